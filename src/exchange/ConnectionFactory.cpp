#include "exchange/ConnectionFactory.h"

#include "exchange/Connection.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/Modifiers.h"
#include "framework/reflection/Descriptor.h"
#include "system/core/Log.h"
#include "system/core/Memory.h"
#include "system/core/Posix.h"
#include "system/io/Stream.h"
#include "system/text/Path.h"

namespace Vexa {

const char* const CONNECTION_FACTORY_LIBRARY_NAME = "libPreCompiledConnectionFactoryLib.so";
const char* const CONNECTION_FACTORY_KEY = "GlobalConnectionFactory";

namespace {

const Descriptor* valueType(const ConnectionPoint& point) { return point.value.descriptor; }

String classNameOf(const Descriptor* type) { return type ? type->getClassName() : String("null"); }

// One level of the table: the exact key, or null.
template <class Map>
typename Map::ValueType findExact(const Map& map, const Descriptor* key) {
  Integer at = map.findIndexOf(key);
  return at >= 0 ? map.get(at).value : nullptr;
}

// One level of the table, made on demand under its allocation label.
template <class Inner, class Map>
Inner* findOrInsert(Map& map, const Descriptor* key, const char* label) {
  Integer at = map.findIndexOf(key);
  if (at >= 0) return map.get(at).value;
  Inner* made = createNew<Inner>(label, __FILE__, __LINE__);
  if (made) map.insertItem(key, made);
  return made;
}

// The counterpart of createNew.
template <class T>
void destroy(T* made) {
  made->~T();
  Memory::release(made);
}

bool registryHoldsFactory() {
  Globals* globals = Globals::getInstance();
  return globals && globals->get(CONNECTION_FACTORY_KEY);
}

}  // namespace

Global<ConnectionFactory>& gConnectionFactory() {
  static Global<ConnectionFactory> holder(CONNECTION_FACTORY_KEY);
  return holder;
}

Status initCustomConnectionFactory() {
  if (registryHoldsFactory()) return STATUS_SUCCESS;
  Path path = Path::getModulePath();
  path.append(CONNECTION_FACTORY_LIBRARY_NAME);
  if (!FileSystem::fileExists(path)) {
    Log::error("ConnectionFactory::initCustomConnectionFactory - library file not found -> %0", path);
    return STATUS_FAILURE;
  }
  // Never unloaded: its creators and connections live until exit.
  Posix::Lib library;
  if (library.load(path) != STATUS_SUCCESS) {
    Log::error("ConnectionFactory::initCustomConnectionFactory - Unable to load library -> %0", path);
    return STATUS_FAILURE;
  }
  if (registryHoldsFactory()) return STATUS_SUCCESS;
  return Log::report(STATUS_FAILURE, "initCustomConnectionFactory()", "Status Vexa::initCustomConnectionFactory()",
                     __FILE__, __LINE__);
}

// The process's factory is never destroyed; one made for a test frees the maps it made, never
// the creators, which belong to whoever registered them.
ConnectionFactory::~ConnectionFactory() {
  for (auto& types : mCreators) {
    for (auto& pairs : *types.value) destroy(pairs.value);
    destroy(types.value);
  }
}

void ConnectionFactory::registerAllDataTypes() {}

ConnectionFactory& ConnectionFactory::getFactory() {
  // Without a registry nothing is shared, nor could a creator library register into it: an
  // empty factory of this module's own, with which every creation fails and says so.
  if (!Globals::getInstance()) {
    static ConnectionFactory unshared;
    return unshared;
  }
  // A failed load leaves the empty default factory under the key, so it is tried only once.
  if (initCustomConnectionFactory() != STATUS_SUCCESS)
    Log::report(STATUS_FAILURE, "initCustomConnectionFactory",
                "static Vexa::ConnectionFactory &Vexa::ConnectionFactory::getFactory()", __FILE__, __LINE__);
  return *gConnectionFactory().get();
}

void ConnectionFactory::RegisterAllDataTypes() { getFactory().registerAllDataTypes(); }

ConnectionFactory::CreatorBase* ConnectionFactory::getCreator(const Descriptor* source, const Descriptor* destination,
                                                              const Descriptor* modifier) const {
  if (!source || !destination || !modifier) {
    Log::debug("ConnectionFactory::getCreator - Bad descriptor type");
    return nullptr;
  }
  const Descriptor* missing = source;
  CreatorBase* creator = nullptr;
  if (TypeCreator* types = findExact(mCreators, source)) {
    missing = destination;
    if (TypePairCreator* pairs = findExact(*types, destination)) {
      missing = modifier;
      creator = findExact(*pairs, modifier);
    }
  }
  if (!creator) Log::debug("ConnectionFactory::getCreator - DataPoint with %0 type", missing->getClassName());
  return creator;
}

ConnectionFactory::TypeCreator* ConnectionFactory::createTypeCreator(const Descriptor* source) {
  return findOrInsert<TypeCreator>(mCreators, source, "ConnectionFactory Type Creator");
}

ConnectionFactory::TypePairCreator* ConnectionFactory::createTypePairCreator(const Descriptor* source,
                                                                             const Descriptor* destination) {
  TypeCreator* types = createTypeCreator(source);
  return types ? findOrInsert<TypePairCreator>(*types, destination, "ConnectionFactory Type Pair Creator") : nullptr;
}

Connection* ConnectionFactory::createConnection(const ConnectionPoint& source, const ConnectionPoint& destination,
                                                const Modifiers::Modifier& modifier, ConnectionGroup& group) {
  ConnectionFactory& factory = getFactory();
  const Descriptor* modifierType = modifier.getDescriptor();
  if (CreatorBase* creator = factory.getCreator(valueType(source), valueType(destination), modifierType))
    return creator->createConnection(source, destination, modifier, group);
  if (!valueType(source) || !valueType(destination) || !modifierType)
    Log::error("Cannot create connection with null descriptors");
  else
    Log::error("Cannot create connection for %0 to %1 using %2", valueType(source)->getClassName(),
               valueType(destination)->getClassName(), modifierType->getClassName());
  return nullptr;
}

Connection* ConnectionFactory::createConsolidatedConnections(const List<ConnectionPoint>& sources,
                                                             const List<ConnectionPoint>& destinations,
                                                             const Modifiers::Modifier& modifier,
                                                             ConnectionGroup& group) {
  ConnectionFactory& factory = getFactory();
  // Both lists hold at least one point; an empty one finds no creator rather than reading past it.
  const Descriptor* sourceType = sources.isEmpty() ? nullptr : valueType(sources[0]);
  const Descriptor* destinationType = destinations.isEmpty() ? nullptr : valueType(destinations[0]);
  const Descriptor* modifierType = modifier.getDescriptor();
  if (CreatorBase* creator = factory.getCreator(sourceType, destinationType, modifierType))
    return creator->createConsolidatedConnections(sources, destinations, modifier, group);
  Log::error("Cannot create consolidated connection for %0 to %1 using %2", classNameOf(sourceType),
             classNameOf(destinationType), classNameOf(modifierType));
  return nullptr;
}

ExchangerToExchangerConnection* ConnectionFactory::createExchangerToExchangerConnection(const ConnectionPoint& point,
                                                                                        Connection& first,
                                                                                        Connection& second) {
  ConnectionFactory& factory = getFactory();
  const Descriptor* type = valueType(point);
  if (CreatorBase* creator = factory.getCreator(type, type, Modifiers::Copy::getClassDescriptor()))
    return creator->createExchangerToExchangerConnection(first, second);
  Log::error("Cannot create exchanger to exchanger connection for %0", classNameOf(type));
  return nullptr;
}

ExchangerToExchangerConnection* ConnectionFactory::createConsolidatedExchangerToExchangerConnections(
    const List<ExchangerToExchangerConnection*>& connections) {
  ConnectionFactory& factory = getFactory();
  const Descriptor* type =
      connections.isEmpty() || !connections[0] ? nullptr : connections[0]->getValueDescriptor();
  if (CreatorBase* creator = factory.getCreator(type, type, Modifiers::Copy::getClassDescriptor()))
    return creator->createConsolidatedExchangerToExchangerConnections(connections);
  Log::error("Cannot create exchanger to exchanger connection for %0", classNameOf(type));
  return nullptr;
}

}  // namespace Vexa

extern "C" int exportConnectionFactory() { return 0; }
