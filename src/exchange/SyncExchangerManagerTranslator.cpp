#include "exchange/SyncExchangerManagerTranslator.h"

#include "framework/object/PeerWait.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "exchange/ExchangeReflection.h"
#include "exchange/Modifiers.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/SyncExchangerTranslator.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/serialization/SerializableInstance.h"
#include "system/core/Log.h"


using Vexa::MementoData;

namespace {
// The value under key, or null when the map does not hold it.
const String* valueOf(const MementoData& memento, const char* key) {
  auto found = memento.findItem(String(key));
  return found == memento.getEnd() ? nullptr : &found->value;
}
String textOf(const MementoData& memento, const char* key) {
  const String* value = valueOf(memento, key);
  return value ? *value : String();
}
}  // namespace

SyncExchangerManagerTranslator::SyncExchangerManagerTranslator(const SyncExchangerManagerTranslator& other)
    : Object(other),
      manager(other.manager),
      dataPointTranslators(other.dataPointTranslators),
      state(other.state),
      dirty(other.dirty),
      exchangerTranslators(other.exchangerTranslators) {}

SyncExchangerManagerTranslator& SyncExchangerManagerTranslator::operator=(const SyncExchangerManagerTranslator& other) {
  // The map's pairs are destroyed before the copy would read them.
  if (&other == this) return *this;
  Object::operator=(other);
  manager = other.manager;
  dataPointTranslators = other.dataPointTranslators;
  state = other.state;
  dirty = other.dirty;
  exchangerTranslators = other.exchangerTranslators;
  return *this;
}

SyncExchangerManagerTranslator::~SyncExchangerManagerTranslator() {
  for (auto& entry : dataPointTranslators) {
    Vexa::DataPointTranslator* child = entry.value.edit();
    if (!child) continue;
    child->unregisterFromRoot();
    delete child;
  }
}

// ---- mementos and data points

Status SyncExchangerManagerTranslator::getMemento(MementoData& memento) {
  memento.insertItem("type", "model");
  memento.insertItem("path", getName().getObjectPath());
  const char* file = std::getenv("OriginalModelFile");
  if (file && *file) memento.insertItem("file", file);
  const char* subsystem = std::getenv("OriginalSubsysName");
  if (subsystem && *subsystem) {
    std::size_t length = std::strlen(subsystem);
    while (length > 0 && subsystem[length - 1] == ' ') --length;
    memento.insertItem("subsystem", String(subsystem, Integer(length)));
  }
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::getSyncExchangersTranslators(MementoData& map) {
  if (!manager) return STATUS_SUCCESS;
  return manager->getSyncExchangersTranslators(map);
}

Vexa::ConnectionPoint SyncExchangerManagerTranslator::findInProcess(const DataPointInfo& point,
                                                                    Vexa::InOrOut::Type direction) {
  if (!manager) return Vexa::ConnectionPoint();
  return point.isDriverInterface == 1 ? manager->getConnectionPointInDriverInterface(point, direction)
                                      : manager->getConnectionPointInProcess(point, direction);
}

String SyncExchangerManagerTranslator::getDirection(const DataPointInfo& point) {
  const bool in = findInProcess(point, Vexa::InOrOut::INPUT).value.instance != nullptr;
  const bool out = findInProcess(point, Vexa::InOrOut::OUTPUT).value.instance != nullptr;
  if (in && out) return "in_out";
  if (in) return "in";
  if (out) return "out";
  return String();
}

Status SyncExchangerManagerTranslator::restoreObject(const MementoData& memento, ObjectPtr* object) {
  const String* path = valueOf(memento, "path");
  if (!path) {
    Log::dev("Could not restore object from the given memento: PATH member missing");
    Vexa::Memento::dev::printData(memento);
    return STATUS_FAILURE;
  }
  const DataPointInfo point(*path, String());
  const String key = point.name;
  // The key becomes a child name: it must stay below this translator, as one child.
  if (!Vexa::SyncExchangerTranslator::isChildKey(key)) return VX_REPORT(STATUS_FAILURE, "isChildKey(key)");

  auto found = dataPointTranslators.findItem(key);
  if (found != dataPointTranslators.getEnd() && !found->value.get()) {
    // Deleted through the tree meanwhile: the entry is stale, the translator is made again.
    dataPointTranslators.removeItem(found);
    found = dataPointTranslators.getEnd();
  }
  if (found == dataPointTranslators.getEnd()) {
    const String* given = valueOf(memento, "direction");
    const String direction = given ? *given : getDirection(point);
    if (direction.isEmpty()) {
      Log::dev("Could not restore object from the given memento: direction missing");
      Vexa::Memento::dev::printData(memento);
      return STATUS_FAILURE;
    }
    const String* uiName = valueOf(memento, "uiName");
    const Vexa::InOrOut::Type type = direction == "in" ? Vexa::InOrOut::INPUT : Vexa::InOrOut::OUTPUT;
    if (findInProcess(DataPointInfo(key, String()), type).value.instance == nullptr) {
      Log::dev("Could to restore object from the given memento: not found in syncExchanger");
      return STATUS_FAILURE;
    }
    auto* made = new (std::nothrow) Vexa::DataPointTranslator(
        key, ObjectPtr(this), direction, type == Vexa::InOrOut::INPUT ? "parameter" : "acquisition source",
        uiName ? *uiName : key, textOf(memento, "label"), textOf(memento, "simulinkId"));
    if (!made) return STATUS_FAILURE;
    if (Vexa::addNamedChild(*this, *made, key) == STATUS_FAILURE) {
      Log::error("%0: a child named %1 exists already", getName().toString(), key);
      delete made;
      return STATUS_FAILURE;
    }
    found = dataPointTranslators.insertItem(key, Link<Vexa::DataPointTranslator>(made));
  }
  if (object) *object = ObjectPtr(found->value.get());
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::restoreAllObjects(const List<MementoData>& mementos, List<Name>* objects) {
  if (!objects) return VX_REPORT(STATUS_FAILURE, "objects");
  if (objects->getCount() < mementos.getCount()) objects->setCapacity(mementos.getCount());
  for (const MementoData& memento : mementos) {
    ObjectPtr pointer;
    if (restoreObject(memento, &pointer) == STATUS_FAILURE)
      objects->pushBackItem(Name::getEmptyName());
    else
      objects->pushBackItem(pointer.getName());
  }
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::getAllMementos(const List<Name>& names, List<MementoData>* mementos) {
  if (!mementos) return VX_REPORT(STATUS_FAILURE, "mementos");
  if (mementos->getCount() < names.getCount()) mementos->setCapacity(names.getCount());
  for (const Name& name : names) {
    ObjectRef child = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::LOCAL);
    MementoData memento;
    if (child && child.get("memento", memento) == STATUS_FAILURE)
      return VX_REPORT(STATUS_FAILURE, "(*child).get(\"memento\", memento)");
    mementos->pushBackItem(memento);
  }
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::disconnectNode(const Name&) { return STATUS_SUCCESS; }

Status SyncExchangerManagerTranslator::getSyncExchanger(const List<String>& id, ObjectPtr* exchanger) {
  if (!exchanger) return VX_REPORT(STATUS_FAILURE, "exchanger");
  Vexa::SyncExchanger* found = manager ? manager->getSyncExchanger(id) : nullptr;
  *exchanger = found ? ObjectPtr(found->getTranslator()) : ObjectPtr();
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::createSyncExchanger(const List<String>& id, ObjectPtr* exchanger) {
  if (!exchanger) return VX_REPORT(STATUS_FAILURE, "exchanger");
  if (!manager) return VX_REPORT(STATUS_FAILURE, "manager");
  Vexa::SyncExchanger* made = manager->createSyncExchanger(id);
  if (!made) return STATUS_FAILURE;
  *exchanger = ObjectPtr(made->getTranslator());
  return STATUS_SUCCESS;
}

// ---- connections

void SyncExchangerManagerTranslator::constructContextString(MementoData& masterMemento, const MementoData& properties,
                                                            String& context) const {
  auto field = [&masterMemento](const char* key) -> const String& {
    auto found = masterMemento.findItem(String(key));
    if (found == masterMemento.getEnd()) found = masterMemento.insertItem(String(key), String());
    return found->value;
  };
  context.append("{id:");
  context.append(field("id"));
  context.append(",direction:");
  context.append(field("direction"));
  context.append(",label:");
  context.append(field("label"));
  if (const String* alias = valueOf(properties, "masterAlias")) {
    context.append(",alias:");
    context.append(*alias);
  }
  context.append("}");
}

Status SyncExchangerManagerTranslator::findConnectionDirection(const String& first, const String&,
                                                               Vexa::InOrOut::Type& type) {
  type = first.contains("out") ? Vexa::InOrOut::OUTPUT : Vexa::InOrOut::INPUT;
  return STATUS_SUCCESS;
}

namespace {

// What both ends of a connection say about it, read from their translators.
struct PairReading {
  MementoData master;
  MementoData slave;
  String masterId, slaveId;
  List<String> exchangerId;
  Vexa::InOrOut::Type direction = Vexa::InOrOut::INPUT;
};

bool isProxy(const ObjectPtr& slave) { return slave.getName().getObjectPath().beginsWith("/resources/root/proxy/"); }

// Reads both mementos and the slave's handler memento. Remote callers name any objects: an end
// without "id" or a slave without exchanger is refused before anything is registered.
Status readPair(const ObjectPtr& master, const ObjectPtr& slave, const MementoData& properties, PairReading& pair) {
  MementoData handler;
  ObjectRef(master).get("memento", pair.master);
  ObjectRef(slave).get("memento", pair.slave);
  ObjectRef(slave).get("handlerMemento", handler);
  if (!valueOf(pair.master, "id") || textOf(pair.master, "id").isEmpty())
    return VX_REPORT(STATUS_FAILURE, "masterMemento has \"id\"");
  if (!valueOf(pair.slave, "id") || textOf(pair.slave, "id").isEmpty())
    return VX_REPORT(STATUS_FAILURE, "slaveMemento has \"id\"");
  const String handlerId = textOf(handler, "id");
  if (!handlerId.isEmpty()) pair.exchangerId = SyncExchangerManager::getExchangerID(handlerId);
  if (pair.exchangerId.getCount() == 0) return VX_REPORT(STATUS_FAILURE, "exchangerId.getCount() != 0");
  pair.direction = textOf(pair.master, "direction").contains("out") ? Vexa::InOrOut::OUTPUT : Vexa::InOrOut::INPUT;
  pair.masterId = textOf(pair.master, "id");
  pair.slaveId = textOf(pair.slave, "id");
  if (const String* index = valueOf(properties, "masterIdx")) pair.masterId.append(*index);
  if (const String* index = valueOf(properties, "slaveIdx")) pair.slaveId.append(*index);
  return STATUS_SUCCESS;
}

String uiNameOf(const MementoData& memento) {
  String name = textOf(memento, "uiName");
  return name.isEmpty() ? textOf(memento, "id") : name;
}

}  // namespace

Status SyncExchangerManagerTranslator::connect(ObjectPtr master, ObjectPtr slave, const MementoData& properties) {
  const PeerWaitBound peerWaits(SyncExchangerManager::getPeerWaitLimit());
  if (!master || !slave) return STATUS_FAILURE;
  if (isProxy(slave)) return STATUS_SUCCESS;
  if (!manager) return VX_REPORT(STATUS_FAILURE, "manager");
  PairReading pair;
  if (readPair(master, slave, properties, pair) == STATUS_FAILURE) return STATUS_FAILURE;
  String context;
  constructContextString(pair.master, properties, context);
  Vexa::DataPoint::TaggedData tagged("MasterPtCtxData", context);
  const String& label = pair.exchangerId.getCount() > 2 ? pair.exchangerId[2] : pair.exchangerId[0];
  const Vexa::Modifiers::None none;
  const Status status = manager->registerConnection(pair.masterId, pair.exchangerId, pair.slaveId, pair.direction, none,
                                                    &tagged, nullptr, List<String>(), Vexa::InOrOut::INPUT);
  if (status == STATUS_FAILURE)
    Log::error("Unable to register the connection (master:%0, slave:%1/%2)", uiNameOf(pair.master), label,
               uiNameOf(pair.slave));
  else
    Log::debug("Connection successful: %0 to %1/%2", uiNameOf(pair.master), label, uiNameOf(pair.slave));
  return status;
}

Status SyncExchangerManagerTranslator::disconnect(ObjectPtr master, ObjectPtr slave, const MementoData& properties) {
  const PeerWaitBound peerWaits(SyncExchangerManager::getPeerWaitLimit());
  if (!master || !slave) return STATUS_FAILURE;
  if (isProxy(slave)) return STATUS_SUCCESS;
  if (!manager) return VX_REPORT(STATUS_FAILURE, "manager");
  PairReading pair;
  if (readPair(master, slave, properties, pair) == STATUS_FAILURE) return STATUS_FAILURE;
  return manager->unregisterConnection(pair.masterId, pair.exchangerId, pair.slaveId, pair.direction);
}

template <class Each>
Status SyncExchangerManagerTranslator::forAllPairs(const List<Name>& masterNames, const List<Name>& slaveNames,
                                                   const List<MementoData>& properties, List<bool>* result, Each each,
                                                   Integer& succeeded) {
  if (!result) return VX_REPORT(STATUS_FAILURE, "result");
  const Integer Count = masterNames.getCount();
  if (slaveNames.getCount() != Count) return VX_REPORT(STATUS_FAILURE, "slaveNames.getCount() == Count");
  if (properties.getCount() != Count) return VX_REPORT(STATUS_FAILURE, "properties.getCount() == Count");
  if (result->getCount() < Count) result->setCapacity(Count);
  // Every pair may name objects of other servers: one bound for the whole call, however many
  // pairs it carries; once spent, the pairs left fail at once.
  const PeerWaitBound peerWaits(SyncExchangerManager::getPeerWaitLimit());
  for (Integer i = 0; i < Count; ++i) {
    const ObjectPtr master = ObjectPtrsManager::getPointer(masterNames[i], ObjectPtrsManager::Protocol::ALL);
    const ObjectPtr slave = ObjectPtrsManager::getPointer(slaveNames[i], ObjectPtrsManager::Protocol::ALL);
    const bool done = (this->*each)(master, slave, properties[i]) != STATUS_FAILURE;
    if (done) ++succeeded;
    result->pushBackItem(done);
  }
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::connectAll(const List<Name>& masterNames, const List<Name>& slaveNames,
                                                  const List<MementoData>& properties, List<bool>* result) {
  Integer succeeded = 0;
  if (forAllPairs(masterNames, slaveNames, properties, result, &SyncExchangerManagerTranslator::connect, succeeded) ==
      STATUS_FAILURE)
    return STATUS_FAILURE;
  Log::info("Connection successfully made : %0/%1", succeeded, masterNames.getCount());
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::disconnectAll(const List<Name>& masterNames, const List<Name>& slaveNames,
                                                     const List<MementoData>& properties, List<bool>* result) {
  Integer succeeded = 0;
  return forAllPairs(masterNames, slaveNames, properties, result, &SyncExchangerManagerTranslator::disconnect,
                     succeeded);
}

const Descriptor* SyncExchangerManagerTranslator::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SyncExchangerManagerTranslator::getClassDescriptor() {
  return ClassDescriptorBuilder<SyncExchangerManagerTranslator, Object>::build(
      "SyncExchangerManagerTranslator", [](auto& b) {
        b.template virtualField<MementoData>("memento")->setCustomGetter(&SyncExchangerManagerTranslator::getMemento);
        b.field("state", &SyncExchangerManagerTranslator::state);
        b.field("dirty", &SyncExchangerManagerTranslator::dirty);
        b.template virtualField<MementoData>("syncExchangersTranslators")
            ->setCustomGetter(&SyncExchangerManagerTranslator::getSyncExchangersTranslators);
        using T = SyncExchangerManagerTranslator;
        Vexa::Reflection::addMethod(b, "restoreObject", &T::restoreObject);
        Vexa::Reflection::addMethod(b, "restoreAllObjects", &T::restoreAllObjects);
        Vexa::Reflection::addMethod(b, "getAllMementos", &T::getAllMementos);
        Vexa::Reflection::addMethod(b, "connect", &T::connect);
        Vexa::Reflection::addMethod(b, "connectAll", &T::connectAll);
        Vexa::Reflection::addMethod(b, "disconnect", &T::disconnect);
        Vexa::Reflection::addMethod(b, "disconnectAll", &T::disconnectAll);
        Vexa::Reflection::addMethod(b, "disconnectNode", &T::disconnectNode);
        Vexa::Reflection::addMethod(b, "getSyncExchanger", &T::getSyncExchanger);
        Vexa::Reflection::addMethod(b, "createSyncExchanger", &T::createSyncExchanger);
        Vexa::Reflection::addMethod(b, "preInitSyncExchanger", &SyncExchangerManagerTranslator::preInitSyncExchanger);
        Vexa::Reflection::addMethod(b, "initSyncExchanger", &SyncExchangerManagerTranslator::initSyncExchanger);
        Vexa::Reflection::addMethod(b, "setSyncExchangersInitialized",
                              &SyncExchangerManagerTranslator::setSyncExchangersInitialized);
      });
}

Status SyncExchangerManagerTranslator::preInitSyncExchanger(const List<String>& id, const String& text, bool flag,
                                                            float value1, float value2, const List<String>& list) {
  if (!manager) return STATUS_FAILURE;
  Vexa::SyncExchanger* exchanger = manager->getSyncExchanger(id);
  if (!exchanger) return STATUS_FAILURE;
  exchanger->mPreInitText = text;
  exchanger->mPreInitFlag = flag;
  exchanger->mPreInitValue1 = value1;
  exchanger->mPreInitValue2 = value2;
  exchanger->mPreInitList = list;
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::initSyncExchanger(const ObjectPtr& exchangerRef,
                                                         const SerializableInstance& configInstance,
                                                         ObjectPtr* result) {
  const PeerWaitBound peerWaits(SyncExchangerManager::getPeerWaitLimit());
  // Remote input: the configuration must be one, whatever class the caller sent.
  Object* held = configInstance.getObject();
  auto* config = held ? static_cast<Vexa::SyncExchangerConfig*>(
                            held->editAsObject(Vexa::SyncExchangerConfig::getClassDescriptor()))
                      : nullptr;
  const Object* referred = nullptr;
  if (exchangerRef) {
    auto target = *exchangerRef;
    if (target) referred = target->getLocalReference();
  }
  auto* translator =
      referred ? static_cast<const Vexa::SyncExchangerTranslator*>(
                     referred->getAsObject(Vexa::SyncExchangerTranslator::getClassDescriptor()))
               : nullptr;
  if (!manager || !translator || !config) {
    Log::error("I/O Manager: Unable to initialize I/O (invalid argument)");
    return STATUS_FAILURE;
  }
  config->update();
  Vexa::SyncExchanger* exchanger = translator->getExchanger();
  const String referredName = exchangerRef.getName().toString();
  if (!exchanger || manager->initializeSyncExchanger(exchanger, config) == STATUS_FAILURE) {
    Log::debug("I/O Manager: Failed to initialize I/O %0", referredName);
    return STATUS_FAILURE;
  }
  manager->raiseEventTimeStepChanged();
  if (Vexa::SyncExchangerTranslator* own = exchanger->getTranslator()) own->setExchanger(exchanger);
  manager->startSyncExchanger(*exchanger);
  if (exchanger->getId().getCount() != 3)
    return VX_REPORT(STATUS_FAILURE, "syncExchanger->getId().getCount() == 3");
  Log::info("I/O Manager: %0 is started", exchanger->getId()[2]);
  if (result) *result = ObjectPtr(exchanger->getTranslator());
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::setSyncExchangersInitialized() {
  if (!manager) return STATUS_FAILURE;
  manager->setConnectionsDone();
  return STATUS_SUCCESS;
}
