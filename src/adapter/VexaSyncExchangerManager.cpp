#include "adapter/VexaSyncExchangerManager.h"

#include <atomic>
#include <cmath>
#include <new>

#include "adapter/RodiZoModel.h"
#include "adapter/ZqInOut.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/sim/OverrunCounting.h"
#include "exchange/subsystem/SharedMemoryExchangers.h"
#include "framework/object/DeferredDelegates.h"
#include "framework/object/PeerWait.h"
#include "framework/object/System.h"
#include "infrastructure/MasterRoot.h"
#include "infrastructure/Root.h"
#include "rtbase/Neighbours.h"
#include "system/core/Log.h"
#include "system/core/Memory.h"
#include "system/core/PerformanceMetrics.h"
#include "system/core/Posix.h"

const char* const SyncExhchangerManagerInfo::SimModeInfo[5] = {
    "Hardware synchronized", "Simulation", "Software synchronized", "Simulation with no data loss",
    "Simulation with low priority"};

namespace {

VexaSyncExchangerManager* gSyncExchangerManager = nullptr;
PerformanceMetrics gPerformanceMetrics;
VexaMetricPrintFn VexaPerformanceMetrics_PrintFn = nullptr;

const char* const kInitializeSignature = "Status VexaSyncExchangerManager::initialize()";

SyncExchangerManager* managerOf(const VexaSyncExchangerManager* adapter) {
  return adapter ? adapter->syncExchangerManager : nullptr;
}

void printMetric(BasePerformanceMetric* metric) {
  String text;
  int state = 0;
  metric->getFormattedValue(text, state, PerformanceMetrics::currentContextFlags());
  const String name = metric->getName();
  const int status = state == 0 ? 0 : state == 1 ? 1 : 2;
  if (VexaPerformanceMetrics_PrintFn) VexaPerformanceMetrics_PrintFn(name.c_str(), text.c_str(), status);
}

}  // namespace

VexaSyncExchangerManager::VexaSyncExchangerManager()
    : mModel(getRtModelInstance()), mSimulationMode(-1), mVynMode(false), mOnOverrunDetected(nullptr) {}

VexaSyncExchangerManager::~VexaSyncExchangerManager() { mGlobalRoot = Vexa::SharedPtr<BaseGlobalRoot>(); }

bool VexaSyncExchangerManager::toNanoseconds(double seconds, unsigned int& ns) {
  // A decimal step such as 6.5e-05 s is held just below its value; truncating its product
  // would lose a whole nanosecond per step. The nudge is far below any real fraction.
  const double product = seconds * 1e9;
  const double value = product + product * 1e-12;
  if (!(value >= 1.0) || value >= 4294967296.0) return false;
  ns = static_cast<unsigned int>(value);
  return true;
}

Status VexaSyncExchangerManager::initialize() {
  (void)System::initialize();
  Log::initializeMemDumpLogger();
  mGlobalRoot = GlobalRoot::attach(0);
  if (!mGlobalRoot) return Log::report(STATUS_FAILURE, "mGlobalRoot", kInitializeSignature, __FILE__, __LINE__);
  ThreadMode mode;
  mode.mMode = mVynMode ? ThreadModes::VYN : ThreadModes::NON_VYN;
  mode.mCpu = 0;
  Root* root = mGlobalRoot->getAsRoot();
  if (!root) return Log::report(STATUS_FAILURE, "root", kInitializeSignature, __FILE__, __LINE__);
  root->saveInfosToFile();
  auto* manager = new (std::nothrow) SyncExchangerManager();
  if (!manager) return Log::report(STATUS_FAILURE, "manager", kInitializeSignature, __FILE__, __LINE__);
  manager->parent = root;
  manager->stopTest = loadAbandoned;
  (void)manager->setName(Name(SyncExchangerManager::BASE_NAME));
  syncExchangerManager = manager;
  manager->setSimulationMode(mSimulationMode >= 0 && mSimulationMode <= 4 ? SEM_SimulationMode::Value(mSimulationMode)
                                                                          : SEM_SimulationMode::Not_Set);
  manager->initialize(SyncExchangerManager::DataPointQuery(this, &VexaSyncExchangerManager::getDataPoint),
                      SyncExchangerManager::ConnectionRegistration(this, &VexaSyncExchangerManager::connectionRegistration),
                      mode, String());
  // Block points stored for an earlier manager of this process are found by this one too.
  if (ZqInOut::ConnectionRegistrator* blocks = gZqInOutRegistrator().get(); blocks && blocks->hasPoints())
    (void)blocks->init();
  if (MasterRoot* master = masterRoot()) {
    master->setOwnerStop(mRootStop);
    (void)manager->registerCallback<unsigned long long>(SimEvents::ModelResumed_t::key, master,
                                                        &MasterRoot::onModelResume, -1);
    (void)manager->registerCallback<void>(SimEvents::ModelPaused_t::key, master, &MasterRoot::onModelPause, -1);
  }
  return STATUS_SUCCESS;
}

void VexaSyncExchangerManager::uninitialize() {
  if (SyncExchangerManager* manager = syncExchangerManager) {
    syncExchangerManager = nullptr;
    Root* root = mGlobalRoot ? mGlobalRoot->getAsRoot() : nullptr;
    (void)SyncExchangerManager::deleteWhenUnreached(manager, root ? &root->getDelegates() : nullptr);
  }
  // The model no longer steps with the tree: releasing the root shuts it down.
  if (MasterRoot* master = masterRoot()) master->setOwnerStop(nullptr);
  mGlobalRoot = Vexa::SharedPtr<BaseGlobalRoot>();
}

MasterRoot* VexaSyncExchangerManager::masterRoot() const {
  Root* root = mGlobalRoot ? mGlobalRoot->getAsRoot() : nullptr;
  return root ? static_cast<MasterRoot*>(root->editAsObject(MasterRoot::getClassDescriptor())) : nullptr;
}

void VexaSyncExchangerManager::setRootStop(void (*stop)()) {
  mRootStop = stop;
  if (MasterRoot* master = masterRoot()) master->setOwnerStop(stop);
}

void VexaSyncExchangerManager::beginSimulation() {
  SyncExchangerManager* manager = syncExchangerManager;
  if (!manager) return;
  initializeConnections();
  unsigned int ns = 0;
  if (toNanoseconds(timeStep, ns)) manager->setStepTime(ns);
  manager->beginSimulation();
}

void VexaSyncExchangerManager::endSimulation() {
  if (SyncExchangerManager* manager = syncExchangerManager) manager->endSimulation();
}

int VexaSyncExchangerManager::onBeforeStep() {
  SyncExchangerManager* manager = syncExchangerManager;
  if (!manager) return 0;
  (void)manager->waitForNextStep();
  manager->beginNextStep();
  manager->executeInputs();
  return 0;
}

void VexaSyncExchangerManager::onBeforeStepNoWait() {
  SyncExchangerManager* manager = syncExchangerManager;
  if (!manager) return;
  manager->beginNextStep();
  manager->executeInputs();
}

void VexaSyncExchangerManager::onWaitBeforeNextStep() {
  if (SyncExchangerManager* manager = syncExchangerManager) (void)manager->waitForNextStep();
}

int VexaSyncExchangerManager::onAfterStep() {
  if (SyncExchangerManager* manager = syncExchangerManager) manager->executeOutputs();
  return 0;
}

void VexaSyncExchangerManager::setRunning(bool running, unsigned long long time) {
  if (SyncExchangerManager* manager = syncExchangerManager) manager->setRunning(running, time);
}

int VexaSyncExchangerManager::registerModelDataPoint(const char* name, void* address, const char* typeName,
                                                     Vexa::InOrOut::Type direction, int count) {
  return mModel ? mModel->registerDataPoint(name, address, typeName, direction, count) : 0;
}

Vexa::DataPoint::QueryResult VexaSyncExchangerManager::getDataPoint(const String& name,
                                                                    Vexa::InOrOut::Type direction) const {
  if (!mModel) return Vexa::DataPoint::QueryResult();
  Vexa::DataPoint::QueryResult registered = mModel->getDataPointFromRegisteredList(name, direction);
  if (registered.isFound()) return registered;
  return mModel->getDataPoint(name, direction == Vexa::InOrOut::INPUT ? mModel->mParameters : mModel->mAcquisitionSources);
}

Status VexaSyncExchangerManager::connectionRegistration(const Vexa::ConnectionPoint&, Vexa::Connection*,
                                                        Vexa::InOrOut::Type) {
  return STATUS_FAILURE;
}

void VexaSyncExchangerManager::onOverrunDetected(OverrunStats*) {
  if (OverrunCallback callback = mOnOverrunDetected) callback();
}

void VexaSyncExchangerManager::registerSyncExchangerOnOverrunDetectedCallBack(OverrunCallback callback) {
  if (!callback) return;
  if (SyncExchangerManager* manager = syncExchangerManager)
    (void)manager->registerCallback<OverrunStats>(OverrunNotifier::getEventName(), this,
                                                  &VexaSyncExchangerManager::onOverrunDetected, -1);
  mOnOverrunDetected = callback;
}

void VexaSyncExchangerManager_SetPeerWaitLimit(long ms) {
  SyncExchangerManager::setPeerWaitLimit(ms > 0 && ms < 0x7fffffff ? int(ms) : 0);
}

void VexaSyncExchangerManager::initializeConnections() {
  // The loads of a start-up wait for peers that do not answer (the owners of subsystem
  // records) no longer than one call may in all, however many records name them.
  const PeerWaitBound peerWaits(SyncExchangerManager::getPeerWaitLimit());
  const String pattern("connections_dib_ios*.vexa");
  List<String> found;
  getConnectionFiles('*', pattern, Vexa::Folder::getCurrent(), found);
  if (found.isEmpty()) {
    Log::logFormat(Log::DEBUG, "No connections file found that matches the search pattern: %0", pattern);
  } else {
    for (const String& name : found)
      if (loadSyncExchangerConnections(Path(name), String("text")) == STATUS_FAILURE)
        Log::logFormat(Log::DEBUG, "Failed to load file  %0", name);
  }
  (void)loadSyncExchangerConnections(Path("connections.vexa"), String("text"));
  (void)loadSyncExchangerConnections(Path("connections.json"), String("json"));
}

void VexaSyncExchangerManager::getConnectionFiles(const char& wildcard, const String& pattern, const Path& folder,
                                                  List<String>& found) {
  List<String> parts;
  pattern.splitString(wildcard, parts);
  if (parts.getCount() != 2) {
    Log::logFormat(Log::ERROR, "[ERROR] The search-pattern %0 with wildcard \"%1\" did not generate two sub-strings",
                   pattern, String(&wildcard, 1));
    return;
  }
  const String& prefix = parts[0];
  const String& suffix = parts[1];
  Vexa::Folder::Iterator entries(folder, Vexa::Folder::Iterator::FILES);
  if (entries.isEnd()) {
    Log::logFormat(Log::DEBUG, "Folder in path \"%0\" is Empty!", folder);
    return;
  }
  for (; !entries.isEnd(); entries.next()) {
    if (!entries.isFile()) continue;
    const String name = entries.getName();
    if (name.getCount() >= prefix.getCount() + suffix.getCount() && name.beginsWith(prefix) && name.endsWith(suffix)) {
      Log::logFormat(Log::DEBUG, "connections file found: %0", name);
      found.pushBackItem(name);
    }
  }
}

VexaSyncExchangerManager* getVexaSyncExchangerManager() { return gSyncExchangerManager; }

extern "C" {

void VexaSyncExchangerManager_SystemInitialize(void) {
  if (gSyncExchangerManager) return;
  void* memory = createNew(sizeof(VexaSyncExchangerManager), 1, "Vexa Sync Exchanger Manager", __FILE__, __LINE__);
  if (memory) gSyncExchangerManager = new (memory) VexaSyncExchangerManager();
}

void VexaSyncExchangerManager_SetSimulationMode(int mode) {
  if (gSyncExchangerManager) gSyncExchangerManager->mSimulationMode = mode;
}

void VexaSyncExchangerManager_SetVynMode(bool vyn) {
  if (gSyncExchangerManager) gSyncExchangerManager->mVynMode = vyn;
}

void VexaSyncExchangerManager_SetStopTest(int (*test)(void)) {
  if (!gSyncExchangerManager) return;
  gSyncExchangerManager->loadAbandoned = test;
  if (SyncExchangerManager* manager = managerOf(gSyncExchangerManager)) manager->stopTest = test;
}

void VexaSyncExchangerManager_SetRootStop(void (*stop)(void)) {
  if (gSyncExchangerManager) gSyncExchangerManager->setRootStop(stop);
}

int VexaSyncExchangerManager_Initialize(void) {
  if (!gSyncExchangerManager) return 1;
  return gSyncExchangerManager->initialize() == STATUS_FAILURE ? 1 : 0;
}

void VexaSyncExchangerManager_SetTimeStep(double seconds) {
  if (!gSyncExchangerManager) return;
  unsigned int ns = 0;
  if (!VexaSyncExchangerManager::toNanoseconds(seconds, ns)) {
    Log::logFormat(Log::ERROR, "VexaSyncExchangerManager: a step of %0 s is no whole number of nanoseconds "
                               "from 1 to 4294967295; the step time stays as it was", seconds);
  } else if (SyncExchangerManager* manager = managerOf(gSyncExchangerManager)) {
    manager->setStepTime(ns);
  }
  gSyncExchangerManager->setTimeStep(seconds);
}

void VexaSyncExchangerManager_Start(void) {
  if (gSyncExchangerManager) gSyncExchangerManager->beginSimulation();
}

int VexaSyncExchangerManager_BeforeStep(void) { return gSyncExchangerManager ? gSyncExchangerManager->onBeforeStep() : 0; }

void VexaSyncExchangerManager_BeforeStepNoWait(void) {
  if (gSyncExchangerManager) gSyncExchangerManager->onBeforeStepNoWait();
}

void VexaSyncExchangerManager_WaitBeforeNextStep(void) {
  if (gSyncExchangerManager) gSyncExchangerManager->onWaitBeforeNextStep();
}

int VexaSyncExchangerManager_AfterStep(void) {
  if (gSyncExchangerManager) (void)gSyncExchangerManager->onAfterStep();
  return 1;
}

void VexaSyncExchangerManager_SetRunning(bool running, unsigned int time) {
  if (gSyncExchangerManager) gSyncExchangerManager->setRunning(running, static_cast<unsigned long long>(time));
}

int VexaSyncExchangerManager_IsMasterConfigured(void) {
  SyncExchangerManager* manager = managerOf(gSyncExchangerManager);
  return manager && manager->getClockExchanger() ? 1 : 0;
}

int VexaSyncExchangerManager_AreConnectionsDone(void) {
  SyncExchangerManager* manager = managerOf(gSyncExchangerManager);
  return manager && manager->areConnectionsDone() ? 1 : 0;
}

int VexaSyncExchangerManager_CheckLinkedPeers(void) { return BaseSharedMemoryExchanger::checkLinkedPeers() > 0 ? 1 : 0; }

void VexaSyncExchangerManager_PostConnectionsDone(void) {
  if (SyncExchangerManager* manager = managerOf(gSyncExchangerManager)) manager->postConnectionsDone();
}

void VexaSyncExchangerManager_registerOnOverrunDetectedCallBack(void (*callback)(void)) {
  if (gSyncExchangerManager) gSyncExchangerManager->registerSyncExchangerOnOverrunDetectedCallBack(callback);
}

void VexaSyncExchangerManager_Stop(void) {
  if (gSyncExchangerManager) gSyncExchangerManager->endSimulation();
}

void VexaSyncExchangerManager_Uninitialize(void) {
  if (gSyncExchangerManager) gSyncExchangerManager->uninitialize();
}

int VexaSyncExchangerManager_RegisterModelInDataPoint(const char* name, void* address, const char* typeName,
                                                      int count) {
  return gSyncExchangerManager
             ? gSyncExchangerManager->registerModelDataPoint(name, address, typeName, Vexa::InOrOut::INPUT, count)
             : 0;
}

int VexaSyncExchangerManager_RegisterModelOutDataPoint(const char* name, void* address, const char* typeName,
                                                       int count) {
  return gSyncExchangerManager
             ? gSyncExchangerManager->registerModelDataPoint(name, address, typeName, Vexa::InOrOut::OUTPUT, count)
             : 0;
}

void VexaPerformanceMetrics_SetPrintCallback(VexaMetricPrintFn fn) { VexaPerformanceMetrics_PrintFn = fn; }

void VexaPerformanceMetrics_Print(bool flag) {
  // Without a print routine nothing could be printed: the metrics are not asked.
  if (!VexaPerformanceMetrics_PrintFn) return;
  gPerformanceMetrics.queryMetrics(flag ? 1 : 0, printMetric);
}

void VexaPerformanceMetrics_Reset(void) { gPerformanceMetrics.reset(); }

}  // extern "C"
