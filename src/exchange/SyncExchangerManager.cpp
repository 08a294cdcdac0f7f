#include "exchange/SyncExchangerManager.h"

#include "framework/object/PeerWait.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/DataPointInfo.h"
#include "exchange/ExchangeReflection.h"
#include "exchange/ExchangeSerializers.h"
#include "exchange/LoopbackExchanger.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManagerTranslator.h"
#include "exchange/SyncExchangerTranslator.h"
#include "exchange/sim/Slave.h"
#include "exchange/subsystem/SubSystemExchangerFactory.h"
#include "framework/object/DeferredDelegates.h"
#include "framework/object/System.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/TextDecoder.h"
#include "system/core/Globals.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"
#include "system/threads/Thread.h"

const char* const SyncExchangerManager::BASE_NAME = "sync_exchanger_manager";
const char* const SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION = "DAZ_DISABLE_OPTIMIZE_CONNECTION";
const char* const SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION_VALUE = "1";

using Vexa::SyncExchanger;

namespace {

// A factory over a plain creation function.
class FunctionFactory : public SyncExchangerAbstractFactory {
 public:
  explicit FunctionFactory(SyncExchangerManager::ExchangerCreator c) : create_(c) {}
  SyncExchanger* create(SyncExchangerManager*, const List<String>& id) override { return create_(id); }

 private:
  SyncExchangerManager::ExchangerCreator create_;
};

// Factories a later registration replaced: a lookup made before may still use one, so they
// are kept for the life of the process like the registered ones.
List<SyncExchangerAbstractFactory*>& replacedFactories() {
  static List<SyncExchangerAbstractFactory*> replaced;
  return replaced;
}

// Serialises factory lookups and driver-library loads of every manager of the process.
Lock& factoryLock() {
  static Lock lock;
  return lock;
}

// Deletes the translator first: it reads its exchanger until it is gone.
void deleteWithTranslator(SyncExchanger* exchanger, bool uninitialize) {
  if (Vexa::SyncExchangerTranslator* translator = exchanger->mTranslator.edit()) {
    translator->unregisterFromRoot();
    delete translator;
  }
  if (uninitialize) exchanger->uninitialize();
  delete exchanger;
}

// ".json" for "a/b.JSON"; "" when the file name has no '.'.
String lowerExtension(const String& file) {
  const int dot = file.findLast('.');
  if (dot < 0 || dot < file.findLast('/')) return String();
  String extension = file.getSubString(dot);
  extension.setLowerCase();
  return extension;
}

}  // namespace

// Hands a new version of the priority list to the serving thread. A removed exchanger is
// deleted with the command, on the queuing side, once the step thread no longer walks it;
// its connections leave the transferred lists in the same swap, since they synchronise with
// its groups.
struct SyncExchangerManager::ExchangerListCommand : public Vexa::SyncExchangerCommand {
  ExchangerListCommand(SyncExchangerManager& m, const List<SyncExchanger*>& prepared) : manager(m), list(prepared) {}
  ~ExchangerListCommand() override {
    // Never executed (the manager goes first): the lists still hold them and free them.
    if (executed)
      for (Vexa::Connection* connection : removedConnections) delete connection;
    if (removed) deleteWithTranslator(removed, uninitializeRemoved);
  }
  // Serving thread: a few words swapped, no allocation.
  void execute() override {
    manager.mExchangersByPriority.swap(list);
    if (swapConnections) {
      manager.mInputConnections.swap(inputs);
      manager.mOutputConnections.swap(outputs);
    }
    if (removed && manager.mClockExchanger == removed) manager.mClockExchanger = nullptr;
    executed = true;
  }

  SyncExchangerManager& manager;
  List<SyncExchanger*> list;
  SyncExchanger* removed = nullptr;
  bool uninitializeRemoved = false;
  bool swapConnections = false;
  List<Vexa::Connection*> inputs;
  List<Vexa::Connection*> outputs;
  List<Vexa::Connection*> removedConnections;
  bool executed = false;
};

namespace {
// Takes the connections of exchanger's groups out of list, into removed.
bool takeConnectionsOf(const SyncExchanger* exchanger, List<Vexa::Connection*>& list,
                       List<Vexa::Connection*>& removed) {
  bool changed = false;
  for (Integer i = list.getCount() - 1; i >= 0; --i) {
    if (list[i]->mGroup->mExchanger != exchanger) continue;
    removed.pushBackItem(list[i]);
    list.removeItemAt(i);
    changed = true;
  }
  return changed;
}
}  // namespace

unsigned int Vexa::SyncExchangerPriorities::getSyncExchangerPriority(const String& type) {
  static const ListMap<String, unsigned int> table = [] {
    ListMap<String, unsigned int> rows;
    const struct {
      const char* type;
      unsigned int priority;
    } fixed[] = {{"Synchronization", 100}, {"Spectracom", 100},      {"VexaBoards", 90}, {"VexaBoards_GUI", 90},
                 {"IEC61850", 85},         {"C37118Slave", 80},      {"C37118Slave_GUI", 80}, {"DNP3Slave", 80},
                 {"C37118Master", 70},     {"DNP3Master", 70},       {"default", 50},    {"DataLogger", 1}};
    for (const auto& row : fixed) rows.insertItem(String(row.type), row.priority);
    return rows;
  }();
  auto found = table.findItem(type);
  if (found != table.getEnd()) return found->value;
  return table.findItem(String("default"))->value;
}

SyncExchangerManager::SyncExchangerManager() {
  System::initialize();
  const char* disable = std::getenv(DISABLE_OPTIMIZE_CONNECTION);
  mOptimizeConnections = !(disable && std::strcmp(disable, DISABLE_OPTIMIZE_CONNECTION_VALUE) == 0);
}

SyncExchangerManager::~SyncExchangerManager() {
  // Commands still waiting were never executed: a removed exchanger in one is still listed
  // and deleted below; the command only frees its storage.
  // Commands never executed are dropped; a removal among them still deletes its exchanger,
  // which the tables below no longer hold.
  Vexa::SyncExchangerCommand* command = nullptr;
  while (mRTCommands.popItem(command)) delete command;
  while (mExecutedRTCommands.popItem(command)) delete command;
  clearAllConnections();
  mSecondaryDataPointLookups.clear();
  if (SyncExchangerManagerTranslator* translator = mTranslator.edit()) {
    translator->unregisterFromRoot();
    delete translator;
  }
}

const Descriptor* SyncExchangerManager::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SyncExchangerManager::getClassDescriptor() {
  return ClassDescriptorBuilder<SyncExchangerManager, Object>::build("SyncExchangerManager", [](auto& b) {
    Vexa::Reflection::addMethod(b, "getCurrentThreadMode", &SyncExchangerManager::getCurrentThreadMode);
    Vexa::Reflection::addMethod(b, "requestSyncExchanger", &SyncExchangerManager::requestSyncExchanger);
    Vexa::Reflection::addMethod(b, "raiseEvent", &SyncExchangerManager::raiseEvent);
  });
}

// ---- factory registry

SyncExchangerManager::FactoryMap* SyncExchangerManager::smFactories() {
  static FactoryMap* const map = []() -> FactoryMap* {
    Globals* globals = Globals::getInstance();
    if (!globals) return nullptr;
    const String key("gSyncExchangerFactoryList");
    if (void* found = globals->get(key)) return static_cast<FactoryMap*>(found);
    auto* made = new FactoryMap();
    void* stored = globals->set(key, made);
    if (stored != made) delete made;
    return static_cast<FactoryMap*>(stored);
  }();
  return map;
}

void SyncExchangerManager::registerSyncExchangerFactory(const String& type, SyncExchangerAbstractFactory* factory) {
  FactoryMap* factories = smFactories();
  if (!factories || !factory) return;
  auto found = factories->findItem(type);
  if (found == factories->getEnd()) {
    factories->insertItem(type, factory);
    return;
  }
  if (found->value != factory) replacedFactories().pushBackItem(found->value);
  found->value = factory;
}

void SyncExchangerManager::registerExchangerType(const String& type, ExchangerCreator create) {
  FactoryMap* factories = smFactories();
  if (!factories || !create) return;
  // One factory per function, so that registering a function again keeps its factory.
  static List<Pair<ExchangerCreator, FunctionFactory*>> made;
  static Lock madeLock;
  FunctionFactory* factory = nullptr;
  {
    TScopedLock<Lock> hold(madeLock);
    for (auto& entry : made)
      if (entry.index == create) factory = entry.value;
    if (!factory) {
      factory = new FunctionFactory(create);
      made.pushBackItem(Pair<ExchangerCreator, FunctionFactory*>(create, factory));
    }
  }
  registerSyncExchangerFactory(type, factory);
}

bool SyncExchangerManager::isDriverLibraryType(const String& type) {
  if (type.isEmpty()) return false;
  for (const char* c = type.get(); *c; ++c) {
    const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
    if (!letter && !(*c >= '0' && *c <= '9') && *c != '_') return false;
  }
  // An embedded NUL would end the text before its count.
  return Integer(std::strlen(type.get())) == type.getCount();
}

SyncExchangerAbstractFactory* SyncExchangerManager::getSyncExchangerFactory(const String& type) {
  TScopedLock<Lock> hold(factoryLock());
  FactoryMap* factories = smFactories();
  if (!factories) return nullptr;
  if (auto found = factories->findItem(type); found != factories->getEnd()) return found->value;
  // Types come from connection files and remote callers: only a plain name may become a file
  // name, so nothing outside the drivers folder is ever opened.
  if (!isDriverLibraryType(type)) return nullptr;
  Path library = Path::getModulePath();
  library.append("Drivers");
  library.append(String::format("lib%0.so", type));
  // Never unloaded: the library's factories and static objects live until exit.
  Posix::Lib lib;
  if (lib.load(library) == STATUS_FAILURE) return nullptr;
  auto found = factories->findItem(type);
  return found == factories->getEnd() ? nullptr : found->value;
}

// ---- identifiers and creation

List<String> SyncExchangerManager::getExchangerID(const String& text) {
  List<String> id;
  Integer start = 0;
  for (Integer i = 0; i <= text.getCount(); ++i) {
    if (i < text.getCount() && text[i] != ';') continue;
    id.pushBackItem(text.getSubString(start, i - start));
    start = i + 1;
  }
  return id;
}

SyncExchanger* SyncExchangerManager::getSyncExchanger(const List<String>& id) {
  TScopedLock<Lock> hold(mExchangersLock);
  auto found = mExchangersById.findItem(SyncExchanger::getUniqueID(id));
  return found == mExchangersById.getEnd() ? nullptr : found->value;
}

namespace {
std::atomic<int> peerWaitLimitMs{SyncExchangerManager::PEER_WAIT_LIMIT_MS};
}  // namespace

int SyncExchangerManager::getPeerWaitLimit() { return peerWaitLimitMs.load(std::memory_order_relaxed); }

void SyncExchangerManager::setPeerWaitLimit(int ms) {
  peerWaitLimitMs.store(ms > 0 ? ms : PEER_WAIT_LIMIT_MS, std::memory_order_relaxed);
}

SyncExchanger* SyncExchangerManager::createSyncExchanger(const List<String>& id) {
  // A factory may reach the peer the id names (a subsystem's owner): bounded as a whole.
  const PeerWaitBound peerWaits(getPeerWaitLimit());
  const String key = SyncExchanger::getUniqueID(id);
  // A creation of the same id under way in another thread is waited for, so that one
  // exchanger (and one translator) is made per id; other ids are not held up.
  for (;;) {
    {
      TScopedLock<Lock> hold(mExchangersLock);
      auto found = mExchangersById.findItem(key);
      if (found != mExchangersById.getEnd()) return found->value;
      if (mCreationsInProgress.findIndexOfFirstItem(key) < 0) {
        mCreationsInProgress.pushBackItem(key);
        break;
      }
    }
    Thread::sleepMicro(200);
  }
  // Made without the lock: factories may take their time and call back into the manager.
  SyncExchanger* made = createNewSyncExchanger(id);
  {
    TScopedLock<Lock> hold(mExchangersLock);
    mCreationsInProgress.removeValue(key);
    if (made) mExchangersById.insertItem(key, made);
  }
  if (made) insertByPriority(made);
  return made;
}

SyncExchanger* SyncExchangerManager::createNewSyncExchanger(const List<String>& id) {
  Vexa::SyncExchangerConfig::getSyncExchangerConfigMode() = 1;
  if (id.isEmpty()) {
    Log::error("I/O Manager: No ID provided during Exchanger creation");
    return nullptr;
  }
  const String& type = id[0];
  const String& displayName = id.getCount() >= 3 ? id[2] : id[0];
  SyncExchangerAbstractFactory* factory = getSyncExchangerFactory(type);
  if (!factory) {
    Log::error("I/O Manager: I/O of type %0 not available on this platform", type);
    return nullptr;
  }
  SyncExchanger* exchanger = factory->create(this, id);
  if (!exchanger) return nullptr;
  Log::debug("I/O Manager: %0 created", displayName);

  auto* translator = new (std::nothrow) Vexa::SyncExchangerTranslator();
  String name = SyncExchanger::getUniqueID(id);
  name.append("/translator");
  if (!translator || Vexa::addNamedChild(*this, *translator, name) == STATUS_FAILURE) {
    Log::error("I/O Manager: no translator for %0", SyncExchanger::getPrintableId(id));
    delete translator;
    delete exchanger;
    return nullptr;
  }
  translator->setExchanger(exchanger);
  exchanger->mTranslator = translator;
  return exchanger;
}

void SyncExchangerManager::insertByPriority(SyncExchanger* exchanger) {
  const unsigned int priority = Vexa::SyncExchangerPriorities::getSyncExchangerPriority(exchanger->getId()[0]);
  TScopedLock<Lock> hold(mRTCommandLock);
  List<SyncExchanger*>& prepared = mExchangersByPriorityShadow;
  // The order is kept by this insertion, highest priority first: the place is found from the
  // end, where exchangers of one priority made one after the other go.
  Integer at = prepared.getCount();
  while (at > 0 && Vexa::SyncExchangerPriorities::getSyncExchangerPriority(prepared[at - 1]->getId()[0]) < priority)
    --at;
  prepared.insertItemAt(at, exchanger);
  exchanger->mStepOrderHint = at;
  // While the model does not run and nothing waits to be served, no step walks the order: it
  // takes the exchanger in place, instead of a copy of the whole order per exchanger made.
  if (!isRunning() && mRTCommandsExecuted.load(std::memory_order_acquire) == mRTCommandsQueued) {
    while (mServingRTCommands.exchange(true, std::memory_order_acquire)) Thread::yield();
    mExchangersByPriority.insertItemAt(at, exchanger);
    mServingRTCommands.store(false, std::memory_order_release);
    return;
  }
  queueRTCommandAsync(new ExchangerListCommand(*this, prepared));
  serveInPlaceOfStep();
}

Status SyncExchangerManager::destroySyncExchanger(const List<String>& id, const bool& uninitialize) {
  SyncExchanger* exchanger = nullptr;
  {
    TScopedLock<Lock> hold(mExchangersLock);
    auto found = mExchangersById.findItem(SyncExchanger::getUniqueID(id));
    if (found == mExchangersById.getEnd()) {
      Log::error("I/O Manager: destroySyncExchanger - '%0' not found", SyncExchanger::getPrintableId(id));
      return STATUS_FAILURE;
    }
    Log::debug("I/O Manager: destroySyncExchanger - '%0' found", SyncExchanger::getPrintableId(id));
    exchanger = found->value;
    mExchangersById.removeItem(found);
    // A lookup bound to it would call a deleted exchanger.
    for (Integer i = mSecondaryDataPointLookups.getCount() - 1; i >= 0; --i)
      if (mSecondaryDataPointLookups[i].index == exchanger) mSecondaryDataPointLookups.removeItemAt(i);
  }
  // A slave thread serving it would go on with a deleted exchanger: the slave ends its run and
  // its thread first. Taken out under the lock events are relayed under, deleted outside it.
  Sim::Slave* serving = nullptr;
  {
    TScopedLock<Lock> hold(mRTCommandLock);
    for (Integer i = 0; i < mSlaves.getCount(); ++i) {
      if (mSlaves[i]->getExchanger() != exchanger) continue;
      serving = mSlaves[i];
      mSlaves.removeItemAt(i);
      break;
    }
  }
  // The owner's end of the slave's link would wait for a peer that is no longer there: it goes
  // with the slave.
  const Vexa::SyncExchanger* ownerEnd = serving ? serving->getOwnerEndOfLink() : nullptr;
  const List<String> ownerEndId = ownerEnd ? ownerEnd->getId() : List<String>();
  delete serving;
  if (!ownerEndId.isEmpty()) destroySyncExchanger(ownerEndId, uninitialize);
  // Remote tools reach the translator; it goes with the exchanger, not after it.
  if (Vexa::SyncExchangerTranslator* translator = exchanger->mTranslator.edit()) {
    translator->setExchanger(nullptr);
    translator->unregisterFromRoot();
    delete translator;
  }
  // Queued before the list change, so that no callback reaches it once it is deleted.
  unregisterCallbacks(exchanger);
  // An exchanger made again under this id gets an interface of its own; the old one's storage
  // stays, since connections not yet deleted may still point into it.
  mDriverInterfaces.retire(SyncExchanger::getUniqueID(id));
  {
    TScopedLock<Lock> hold(mRTCommandLock);
    List<SyncExchanger*>& prepared = mExchangersByPriorityShadow;
    prepared.removeValue(exchanger);
    auto* command = new ExchangerListCommand(*this, prepared);
    command->removed = exchanger;
    command->uninitializeRemoved = uninitialize;
    // Its sinks first: they leave their handlers' lists too, and the output list through
    // their own removals (a handler may outlive it), which delete them once served.
    List<Vexa::Connection*> sinks;
    queueSinkRemovalsOf(exchanger, sinks);
    // Its connections would be transferred through its deleted groups.
    const bool fromInputs = takeConnectionsOf(exchanger, mInputConnectionsShadow, command->removedConnections);
    const bool fromOutputs = takeConnectionsOf(exchanger, mOutputConnectionsShadow, command->removedConnections);
    if (fromInputs || fromOutputs) {
      command->swapConnections = true;
      command->inputs = mInputConnectionsShadow;
      command->outputs = mOutputConnectionsShadow;
    }
    // Their registrations go with them: a later unregistration would read a deleted
    // connection, and a new registration under the same key would be taken as made.
    forgetRegistrationsOf(command->removedConnections);
    forgetRegistrationsOf(sinks);
    queueRTCommandAsync(command);
    // Not running: the exchanger is gone when this returns.
    if (serveInPlaceOfStep()) cleanupRTCommands();
  }
  return STATUS_SUCCESS;
}

bool SyncExchangerManager::waitForCallsToEnd(int limitMs) const {
  for (int waited = 0; mCallsInProgress.load(std::memory_order_acquire) != 0; ++waited) {
    if (waited >= limitMs) return false;
    Thread::sleep(1);
  }
  return true;
}

namespace {

// Managers, and queue markers, that a closing owner could not wait for (a call still uses
// them), and managers left to the process's end: never deleted, and reachable to the process's
// last instruction (a leak check at exit runs after the statics are gone).
Lock retiredLock;

void retire(const void* kept) {
  static auto* retired = new List<const void*>;
  TScopedLock<Lock> hold(retiredLock);
  retired->pushBackItem(kept);
}

struct QueueMarker {
  Status pass() { return STATUS_SUCCESS; }
};
QueueMarker queueMarker;

// Waits until the queue has taken everything posted before now: a command that had found the
// manager but not yet called it runs before the marker. False when the marker is not taken
// within limitMs.
bool passQueue(DeferredDelegates& queue, int limitMs) {
  // A queue whose thread does not run executes nothing; on its own thread nothing else runs.
  if (!queue.getProcessor().isReady() || Thread::getCurrentThread() == &queue.getProcessor()) return true;
  auto* marker = new (std::nothrow)
      DeferredDelegates::DeferredDelegate0<Status>(Delegate<Status()>(&queueMarker, &QueueMarker::pass));
  if (!marker) return false;
  marker->disableAutoDelete();
  if (!queue.post(marker)) {
    marker->setCompleted();
    delete marker;
    return true;
  }
  for (int waited = 0; !marker->getIsCompleted(); ++waited) {
    if (waited >= limitMs) {
      retire(marker);
      return false;
    }
    Thread::sleep(1);
  }
  delete marker;
  return true;
}

}  // namespace

bool SyncExchangerManager::deleteWhenUnreached(SyncExchangerManager* manager, DeferredDelegates* rootQueue,
                                               int limitMs) {
  if (!manager) return true;
  // The translators leave the root's registry first, while they still reach it through the
  // manager: leaving the root resets every link to the manager, their parent links among them,
  // and a translator without a parent no longer finds its entry when it is deleted. Each entry
  // would stay, dead, for the root's own teardown, which walks them one by one (seconds for
  // the many exchangers of a large connection file given up part-way).
  const bool processEnds = manager->stopTest && manager->stopTest() != 0;
  if (Objects* root = manager->getRoot(); isRegistryRoot(root)) {
    TScopedLock<Lock> hold(manager->mExchangersLock);
    for (auto& entry : manager->mExchangersById)
      if (Vexa::SyncExchangerTranslator* translator = entry.value->mTranslator.edit()) root->removeObject(translator);
    if (SyncExchangerManagerTranslator* translator = manager->mTranslator.edit()) root->removeObject(translator);
  }
  manager->unregisterFromRoot();
  // A peer's call may have found the manager before it left the root and still run on the
  // root's queue, or on a thread that queue was handed off from.
  const bool passed = !rootQueue || passQueue(*rootQueue, limitMs);
  if (passed && manager->waitForCallsToEnd(limitMs)) {
    if (processEnds) {
      manager->endForProcessEnd();
      retire(manager);
    } else {
      delete manager;
    }
    return true;
  }
  Log::error("The exchangers' manager is still in use by a remote call: it is left undeleted");
  retire(manager);
  return false;
}

Status SyncExchangerManager::requestSyncExchanger(const List<String>& id) {
  const CallInProgress counted(mCallsInProgress);
  // A pairing type answers only a connecting side's full request list.
  if (!id.isEmpty() && SubSystemExchangerFactory::isPairingFactory(getSyncExchangerFactory(id[0])) &&
      !SubSystemExchangerFactory::isRequestId(id))
    return STATUS_FAILURE;
  SyncExchanger* exchanger = createSyncExchanger(id);
  if (!exchanger) return STATUS_FAILURE;
  // The peer that asks may come after this side began its simulation: its exchanger then
  // starts now, as beginSimulation started the others, or a lock-step pair would never hand
  // over its first output and every step would read the peer's output of the same step.
  if (mSimulationBegun.load(std::memory_order_acquire)) (void)startSyncExchanger(*exchanger);
  return STATUS_SUCCESS;
}

Status SyncExchangerManager::getSyncExchangersTranslators(ListMap<String, String>& out) {
  // One entry per exchanger, its unique id under the translator's path.
  TScopedLock<Lock> hold(mExchangersLock);
  for (auto& entry : mExchangersById) {
    const Vexa::SyncExchangerTranslator* translator = entry.value->getTranslator();
    if (translator && out.findItem(entry.index) == out.getEnd())
      out.insertItem(entry.index, translator->getName().toString());
  }
  return STATUS_SUCCESS;
}

SyncExchangerManager* SyncExchangerManager::getManagerForSlave(Sim::Slave* slave) {
  return slave ? slave->getManager() : nullptr;
}

// ---- initialisation

void SyncExchangerManager::initialize(const DataPointQuery& query, const ConnectionRegistration& registration,
                                      const ThreadMode& mode, const String& namePrefix) {
  mDataPointQuery = query;
  mConnectionRegistration = registration;
  mNamePrefix = namePrefix;
  mThreadMode = mode;
  Vexa::ConnectionFactory::RegisterAllDataTypes();
  if (mTranslator.get()) return;
  mTranslator = createChildObject<SyncExchangerManagerTranslator>(Name("translator"), this);
}

Vexa::SyncExchangerConfig* SyncExchangerManager::getDecodedConfig(const Path& path) {
  const String extension = lowerExtension(path);
  const Vexa::SyncExchangerConfig* loaded = nullptr;
  if (extension == ".json")
    loaded = InstanceLoader<Vexa::SyncExchangerConfig>::loadFromFile<JsonDecoder>(path);
  else if (extension == ".vexa")
    loaded = InstanceLoader<Vexa::SyncExchangerConfig>::loadFromFile<TextDecoder>(path);
  auto* config = const_cast<Vexa::SyncExchangerConfig*>(loaded);
  // Whatever the file names, only a configuration is used.
  if (config && !config->getAsObject(Vexa::SyncExchangerConfig::getClassDescriptor())) {
    config->getDescriptor()->deleteInstance(config);
    return nullptr;
  }
  return config;
}

Status SyncExchangerManager::initializeSyncExchanger(SyncExchanger*& exchanger, const Path& configFile) {
  if (!exchanger) return STATUS_FAILURE;
  const List<String> id = exchanger->getId();
  if (id.isEmpty()) return VX_REPORT(STATUS_FAILURE, "exchangerId.getCount() > 0");
  if (!getSyncExchangerFactory(id[0])) return VX_REPORT(STATUS_FAILURE, "factory");
  if (configFile.isEmpty()) return initializeSyncExchanger(exchanger, static_cast<const Vexa::SyncExchangerConfig*>(nullptr));
  Vexa::SyncExchangerConfig* config = getDecodedConfig(configFile);
  if (!config) {
    Log::error("I/O Manager: Configuration file (%0) invalid for exchanger of type %1", configFile, id[0]);
    // Never initialised: it goes, as one whose initialisation fails, so that beginSimulation
    // does not start it and no connection is made to it.
    destroySyncExchanger(id, false);
    exchanger = nullptr;
    return STATUS_FAILURE;
  }
  const Status status = initializeSyncExchanger(exchanger, config);
  config->getDescriptor()->deleteInstance(config);
  return status;
}

Status SyncExchangerManager::initializeSyncExchanger(SyncExchanger*& exchanger,
                                                     const Vexa::SyncExchangerConfig* config) {
  if (!exchanger) return STATUS_FAILURE;
  const String printable = SyncExchanger::getPrintableId(exchanger->getId());
  Log::debug("Initialization of %0", printable);
  const Vexa::ExecutionMode mode = config ? config->getDesiredExecutionMode() : Vexa::ExecutionMode();
  if (mode.mode == Vexa::ExecutionMode::OWN_THREAD) return initializeSlave(exchanger, config, mode);
  if (exchanger->initialize(this, config) == STATUS_FAILURE) {
    Log::error("I/O Manager: %0 initialization error. I/O is disabled.", printable);
    destroySyncExchanger(List<String>(exchanger->getId()), true);
    exchanger = nullptr;
    return STATUS_FAILURE;
  }
  if (initializeDependentSyncExchangers(*exchanger) == STATUS_FAILURE)
    Log::error("I/O Manager: initialization error for dependent I/O of %0.", printable);
  if (mode.mode == Vexa::ExecutionMode::DRIVE_PROCESS_THREAD) {
    if (mClockExchanger) {
      Log::debug("I/O Manager: a I/O running in DRIVE_PROCESS_THREAD has been already registered - Aborting.");
      exchanger = nullptr;
      return STATUS_FAILURE;
    }
    mClockExchanger = exchanger;
  }
  return STATUS_SUCCESS;
}

Status SyncExchangerManager::initializeSlave(SyncExchanger*& exchanger, const Vexa::SyncExchangerConfig* config,
                                             const Vexa::ExecutionMode& mode) {
  // One slave per served exchanger: a second initialisation (a second record of the same id)
  // is given the link the first made.
  {
    TScopedLock<Lock> hold(mRTCommandLock);
    for (Integer i = 0; i < mSlaves.getCount(); ++i) {
      if (mSlaves[i]->getExchanger() != exchanger) continue;
      exchanger = mSlaves[i]->getLink();
      return exchanger ? STATUS_SUCCESS : STATUS_FAILURE;
    }
  }
  ThreadMode threadMode;
  threadMode.mMode = ThreadModes::Value(mode.threadMode <= U32(ThreadModes::VYN) ? mode.threadMode : 0);
  threadMode.mCpu = mode.threadCpu;
  auto* slave = new (std::nothrow) Sim::Slave(exchanger, mode, threadMode, this);
  SyncExchangerManager* inner = slave ? slave->getManager() : nullptr;
  if (!inner) {
    delete slave;
    Log::error("I/O Manager: Error during I/O slave creation - Aborting.");
    exchanger = nullptr;
    return STATUS_FAILURE;
  }
  mSlaves.pushBackItem(slave);
  // It stays registered here but out of this manager's start, steps and stop.
  exchanger->mServedBySlave = true;
  SyncExchanger* served = exchanger;
  // A failed exchanger goes with its slave, as in the other modes: a kept slave would start it
  // with the simulation. The slave's end uninitialises it.
  auto abandon = [&] {
    destroySyncExchanger(List<String>(served->getId()), false);
    exchanger = nullptr;
    return STATUS_FAILURE;
  };
  if (exchanger->initialize(inner, config) == STATUS_FAILURE) {
    Log::error("I/O Manager: %0 initialization error. I/O is disabled.", SyncExchanger::getPrintableId(served->getId()));
    return abandon();
  }
  // The slave's end of the link names this manager: creating it makes this manager create
  // the other end (requestSyncExchanger), which this manager's step then serves.
  List<String> linkId;
  linkId.pushBackItem(String(mode.slaveMode == 0 ? "slave" : "slave_async"));
  linkId.pushBackItem(getName().getOwnerName());
  linkId.pushBackItem(mNamePrefix);
  if (mode.slaveMode == 1) inner->mClockExchanger = exchanger;
  exchanger = slave->createLink(linkId);
  if (!exchanger) {
    Log::error("I/O Manager: Error during I/O slave creation - Aborting.");
    return abandon();
  }
  const Vexa::SyncExchangerConfig defaults;
  return inner->initializeSyncExchanger(exchanger, &defaults);
}

Status SyncExchangerManager::initializeDependentSyncExchangers(SyncExchanger& exchanger) {
  const List<Vexa::ExchangerId> dependents = exchanger.getDependentExchangers();
  if (dependents.isEmpty()) return STATUS_SUCCESS;
  const String printable = SyncExchanger::getPrintableId(exchanger.getId());
  Log::info("Initializing %0 dependent echanger(s) of %1", dependents.getCount(), printable);
  mSecondaryDataPointLookups.pushBackItem(Pair<const SyncExchanger*, DataPointQuery>(
      &exchanger, DataPointQuery(&exchanger, &SyncExchanger::getDataPoint)));
  for (const Vexa::ExchangerId& dependentId : dependents) {
    const String dependentName = SyncExchanger::getPrintableId(dependentId);
    Log::info("Initializing '%0' dependent echanger of %1", dependentName, printable);
    SyncExchanger* dependent = createSyncExchanger(dependentId);
    if (!dependent) {
      Log::error("I/O Manager: Impossible to create dependent I/O %0", dependentName);
      return STATUS_FAILURE;
    }
    Vexa::SyncExchangerConfig* config = exchanger.createConfiguration(*dependent);
    if (!config) {
      Log::error("I/O Manager: Impossible to retrieve the configuration of dependent I/O %0", dependentName);
      destroySyncExchanger(dependentId, false);
      return STATUS_FAILURE;
    }
    auto release = [config] { config->getDescriptor()->deleteInstance(config); };
    if (dependent->initialize(this, config) == STATUS_FAILURE) {
      Log::error("I/O Manager: Impossible to initialize dependent I/O %0", dependentName);
      destroySyncExchanger(dependentId, true);
      release();
      return STATUS_FAILURE;
    }
    for (const Vexa::BasicConnectionInfo& info : exchanger.getConnectionsInfos(*dependent)) {
      if (registerDependentConnection(info) == STATUS_SUCCESS) continue;
      Log::error("I/O Manager: Impossible to register connection: from %0 (%1) to %2 (%3)", info.processPoint,
                 SyncExchanger::getPrintableId(info.exchangerId), info.exchangerPoint,
                 SyncExchanger::getPrintableId(info.otherExchangerId));
      destroySyncExchanger(dependentId, true);
      release();
      return STATUS_FAILURE;
    }
    startSyncExchanger(*dependent);
    release();
  }
  return STATUS_SUCCESS;
}

Status SyncExchangerManager::setThreadMode(ThreadMode mode) {
  mThreadMode = mode;
  return STATUS_SUCCESS;
}

Status SyncExchangerManager::getCurrentThreadMode(ThreadModes* out) {
  const CallInProgress counted(mCallsInProgress);
  if (!out) return STATUS_FAILURE;
  *out = mThreadMode.mMode;
  return STATUS_SUCCESS;
}

// ---- simulation lifecycle

Status SyncExchangerManager::startSyncExchanger(SyncExchanger& exchanger) {
  TScopedLock<Lock> hold(mRTCommandLock);
  if (exchanger.mStarted) return STATUS_SUCCESS;
  exchanger.mStarted = true;
  queueRTCommandAsync(new Vexa::SyncExchangerStartEvent(&exchanger));
  serveInPlaceOfStep();
  return STATUS_SUCCESS;
}

void SyncExchangerManager::beginSimulation() {
  clearStopRequest();
  {
    TScopedLock<Lock> hold(mRTCommandLock);
    serveInPlaceOfStep();
  }
  for (SyncExchanger* exchanger : mExchangersByPriority) {
    if (exchanger->mStarted || exchanger->mServedBySlave) continue;
    exchanger->mStarted = true;
    if (!exchanger->mVirtualIOActive) exchanger->start();
  }
  for (Sim::Slave* slave : mSlaves) slave->startOnce();
  mSimulationBegun.store(true, std::memory_order_release);
}

void SyncExchangerManager::endSimulation() {
  // A step blocked in an exchanger's wait gives up first, so that nobody uses what is stopped;
  // the slaves leave their loops and end their own simulations on their threads.
  mSimulationBegun.store(false, std::memory_order_release);
  for (Sim::Slave* slave : mSlaves) slave->stop();
  requestStop();
  for (SyncExchanger* exchanger : mExchangersByPriority) {
    // Its slave thread stops it once out of its loop.
    if (exchanger->mServedBySlave) continue;
    if (exchanger->mStarted) {
      exchanger->mStarted = false;
      if (!exchanger->mVirtualIOActive) exchanger->stop();
    }
    exchanger->uninitialize();
  }
}

void SyncExchangerManager::setRunning(bool running, unsigned long long time) {
  if (running) {
    // Queued and served here while the step thread still leaves the queue alone: the
    // callbacks have run on return, and nothing else is served off the step thread after.
    raiseEventEx<String>(SimEvents::ModelResumed_t::key, String::format("%0", time));
    {
      TScopedLock<Lock> hold(mRTCommandLock);
      serveInPlaceOfStep();
    }
    mRunning.set(1);
    mResumed.store(true, std::memory_order_seq_cst);
    // A thread that took the step thread's place before it saw the model run is still in it.
    while (mOffStepActors.load(std::memory_order_seq_cst) != 0) Thread::yield();
    mStepOwnsLists.store(true, std::memory_order_seq_cst);
    return;
  }
  mStepOwnsLists.store(false, std::memory_order_seq_cst);
  mResumed.store(false, std::memory_order_seq_cst);
  mRunning.set(0);
  auto found = mEvents.findItem(String(SimEvents::ModelPaused_t::key));
  if (found == mEvents.getEnd()) return;
  String empty;
  auto* paused = new Vexa::SyncExchangerRaiseEventCommand(&found->value->mCallbacks, found->value->mPayloadType,
                                                          Instance(&empty, DescriptorHelper<String>::getDescriptor()));
  if (!paused) return;
  paused->execute();
  delete paused;
}

void SyncExchangerManager::endForProcessEnd() {
  for (Sim::Slave* slave : mSlaves) delete slave;
  mSlaves.clear();
  // Its clean-up of the queue deletes an exchanger whose removal was still queued.
  removeAllSinks();
  // A "self" exchanger holds buffers of this process only; every other type may hold shared
  // memory, sockets or a peer, which its deletion gives back.
  for (auto& entry : mExchangersById)
    if (!dynamic_cast<LoopbackExchanger*>(entry.value)) {
      deleteWithTranslator(entry.value, false);
      entry.value = nullptr;
    }
}

void SyncExchangerManager::clearAllConnections() {
  // A slave joins its thread and deletes its own manager while the exchanger it serves (held
  // here) still exists.
  for (Sim::Slave* slave : mSlaves) delete slave;
  mSlaves.clear();
  // The sinks through their own removals: the output list holds only each handler's first,
  // and a handler may outlive the manager.
  removeAllSinks();
  for (Vexa::Connection* connection : mOutputConnections) delete connection;
  mOutputConnections.clear();
  for (Vexa::Connection* connection : mInputConnections) delete connection;
  mInputConnections.clear();
  // Nothing may keep a deleted connection: a later registration or edit reads these.
  mInputConnectionsShadow.clear();
  mOutputConnectionsShadow.clear();
  mRegisteredConnections.clear();
  mRegisteredDirections.clear();
  mMerged.clear();
  mHandlerListShadows.clear();
  // No connection is left into their storage, and their exchangers are about to go.
  mDriverInterfaces.clear();
  // Lookups bound to the exchangers about to go.
  for (Integer i = mSecondaryDataPointLookups.getCount() - 1; i >= 0; --i)
    if (mSecondaryDataPointLookups[i].index) mSecondaryDataPointLookups.removeItemAt(i);
  for (auto& entry : mExchangersById) deleteWithTranslator(entry.value, false);
  mExchangersById.clear();
  mExchangersByPriority.clear();
  mExchangersByPriorityShadow.clear();
}

// ---- dependent connections

Status SyncExchangerManager::registerDependentConnection(const Vexa::BasicConnectionInfo& info) {
  return registerConnection(info.processPoint, info.exchangerId, info.direction, info.exchangerPoint,
                            info.otherExchangerId, info.otherDirection);
}
