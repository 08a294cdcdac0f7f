// What the connections of every shape share: the points they keep, their modifier, and the
// creator that checks the points before a shape reads them.
#include "Creators.h"

namespace Connections {

ModifierParameters parametersOf(const Mod::Modifier& modifier) {
  ModifierParameters p;
  // The creator is chosen by the modifier's exact class, so each cast holds.
  const Descriptor* type = modifier.getDescriptor();
  if (type == Mod::Scale::getClassDescriptor()) {
    p.factor = static_cast<const Mod::Scale&>(modifier).factor;
  } else if (type == Mod::Threshold::getClassDescriptor()) {
    p.threshold = static_cast<const Mod::Threshold&>(modifier).threshold;
  } else if (type == Mod::Saturation::getClassDescriptor()) {
    const auto& saturation = static_cast<const Mod::Saturation&>(modifier);
    p.low = saturation.minimum;
    p.high = saturation.maximum;
    // Limits given the wrong way round still limit, in ascending order.
    if (p.low > p.high) std::swap(p.low, p.high);
  }
  return p;
}

Mod::Modifier* makeModifier(const Descriptor* modifierClass, const ModifierParameters& p) {
  if (modifierClass == Mod::Scale::getClassDescriptor()) {
    auto* made = new Mod::Scale();
    made->factor = p.factor;
    return made;
  }
  if (modifierClass == Mod::Threshold::getClassDescriptor()) {
    auto* made = new Mod::Threshold();
    made->threshold = p.threshold;
    return made;
  }
  if (modifierClass == Mod::Saturation::getClassDescriptor()) {
    auto* made = new Mod::Saturation();
    made->minimum = p.low;
    made->maximum = p.high;
    return made;
  }
  if (modifierClass == Mod::Copy::getClassDescriptor()) return new Mod::Copy();
  return new Mod::None();
}

bool makePlain(const ConnectionPoint& source, const ConnectionPoint& destination, const Key&, Params& params) {
  params.from = addressOf(source);
  params.to = writableAddressOf(destination);
  return true;
}

bool makeArray(const ConnectionPoint& source, const ConnectionPoint& destination, const Key& key, Params& params) {
  makePlain(source, destination, key, params);
  if (key.fixedCount) {
    params.count = key.fixedCount;
    return true;
  }
  if (source.count != destination.count || source.count < 1) {
    Log::error("PreCompiledConnectionFactory: cannot connect %0 elements of %1 to %2 elements of %3", source.count,
               key.source->getClassName(), destination.count, key.destination->getClassName());
    return false;
  }
  params.count = source.count;
  return true;
}

bool noBitField(const ConnectionPoint& point, const Descriptor* type) {
  Log::error("PreCompiledConnectionFactory: the bit array point %0 of %1 has no valid range", point.info.id,
             type->getClassName());
  return false;
}

List<Params> joinRuns(const List<Params>& pairs, size_t fromSize, size_t toSize) {
  List<Params> runs;
  for (const Params& p : pairs) {
    if (!runs.isEmpty()) {
      Params& last = runs[runs.getCount() - 1];
      const size_t n = size_t(last.count), m = size_t(p.count);
      const bool continues = p.from == last.from + n * fromSize && p.to == last.to + n * toSize &&
                             std::memcmp(&p.mod, &last.mod, sizeof p.mod) == 0;
      const bool apart = last.to + (n + m) * toSize <= last.from || last.from + (n + m) * fromSize <= last.to;
      if (continues && apart) {
        last.count += p.count;
        continue;
      }
    }
    runs.pushBackItem(p);
  }
  return runs;
}

BasicConnection::BasicConnection(ConnectionGroup& group, const List<ConnectionPoint>& sources,
                                 const List<ConnectionPoint>& destinations, const List<Params>& params,
                                 const Descriptor* modifierClass)
    : Connection(group), params(params), sources(sources), destinations(destinations), modifierClass(modifierClass) {}

BasicConnection::~BasicConnection() = default;

ConnectionPoint BasicConnection::getSource() const { return sources[0]; }
ConnectionPoint BasicConnection::getDestination() const { return destinations[0]; }
SharedPtr<Modifier> BasicConnection::getModifier() const {
  return SharedPtr<Modifier>(makeModifier(modifierClass, params[0].mod));
}

bool Creator::prepare(const ConnectionPoint& source, const ConnectionPoint& destination, const ModifierParameters& mod,
                      Params& params) const {
  if (!source.isFound() || !destination.isFound()) return false;
  if (source.value.descriptor != key.source || destination.value.descriptor != key.destination) {
    Log::error("PreCompiledConnectionFactory: points of %0 and %1 given to the creator of %2 to %3",
               source.value.descriptor ? source.value.descriptor->getClassName() : String("null"),
               destination.value.descriptor ? destination.value.descriptor->getClassName() : String("null"),
               key.source->getClassName(), key.destination->getClassName());
    return false;
  }
  params.mod = mod;
  return makeParams(source, destination, key, params);
}

Connection* Creator::createConnection(const ConnectionPoint& source, const ConnectionPoint& destination,
                                      const Modifier& modifier, ConnectionGroup& group) {
  List<Params> params;
  if (!prepare(source, destination, parametersOf(modifier), params.pushBackItem())) return nullptr;
  List<ConnectionPoint> sources, destinations;
  sources.pushBackItem(source);
  destinations.pushBackItem(destination);
  return forms.single(group, sources, destinations, params, modifierClass);
}

Connection* Creator::createConsolidatedConnections(const List<ConnectionPoint>& sources,
                                                   const List<ConnectionPoint>& destinations, const Modifier& modifier,
                                                   ConnectionGroup& group) {
  if (sources.isEmpty() || sources.getCount() != destinations.getCount()) {
    Log::error("PreCompiledConnectionFactory: %0 sources for %1 destinations", sources.getCount(),
               destinations.getCount());
    return nullptr;
  }
  const ModifierParameters mod = parametersOf(modifier);
  List<Params> params;
  for (Integer i = 0; i < sources.getCount(); ++i)
    if (!prepare(sources[i], destinations[i], mod, params.pushBackItem())) return nullptr;
  return forms.consolidated(group, sources, destinations, params, modifierClass);
}

ExchangerToExchangerConnection* Creator::createExchangerToExchangerConnection(Connection& first, Connection& second) {
  if (!forms.exchanging || !first.mGroup || !second.mGroup) return nullptr;
  // Both connections join the same two points; first is the receiving exchanger's.
  List<Params> params;
  if (!prepare(first.getSource(), first.getDestination(), ModifierParameters(), params.pushBackItem())) return nullptr;
  return forms.exchanging(*first.mGroup, *second.mGroup, key.source, params);
}

ExchangerToExchangerConnection* Creator::createConsolidatedExchangerToExchangerConnections(
    const List<ExchangerToExchangerConnection*>& connections) {
  if (!forms.consolidatedExchanging || connections.isEmpty()) return nullptr;
  List<Params> params;
  const LibraryExchangerConnection* first = nullptr;
  for (ExchangerToExchangerConnection* connection : connections) {
    const LibraryExchangerConnection* known = LibraryExchangerConnection::find(connection, forms.kind);
    if (!first) first = known;
    // One connection drives both groups' protocols for all: they must share them.
    if (!known || known->mDestinationGroup != first->mDestinationGroup ||
        known->mSourceGroup != first->mSourceGroup) {
      Log::error("PreCompiledConnectionFactory: cannot consolidate exchanger to exchanger connections of %0",
                 key.source->getClassName());
      return nullptr;
    }
    params.pushBackItems(known->params);
  }
  return forms.consolidatedExchanging(*first->mDestinationGroup, *first->mSourceGroup, key.source, params);
}

void registerCreator(Vexa::ConnectionFactory& factory, const Key& key, const Descriptor* modifierClass,
                     MakeFunction make, const Forms& forms) {
  if (!key.source || !key.destination || !modifierClass) return;
  auto* pairs = factory.createTypePairCreator(key.source, key.destination);
  if (!pairs || pairs->hasItem(modifierClass)) return;
  pairs->insertItem(modifierClass, new Creator(key, modifierClass, make, forms));
}

}  // namespace Connections
