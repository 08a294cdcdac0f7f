#include "exchange/sim/SimCore.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>

#include "system/core/Log.h"

namespace {

// The internal clock's configuration: it drives the step thread.
class ClockConfig : public Vexa::SyncExchangerConfig {
 public:
  Vexa::ExecutionMode getDesiredExecutionMode() const override {
    return Vexa::ExecutionMode{Vexa::ExecutionMode::DRIVE_PROCESS_THREAD, 0, 0, 0};
  }
};

// One warning per process when the machine refuses real-time scheduling.
std::atomic<bool> gRealTimeRefusalReported{false};

}  // namespace

int (*SimCore::smSetScheduling)(pthread_t, int, const sched_param*) = &pthread_setschedparam;

void SimCore::rearmRefusalWarning() { gRealTimeRefusalReported.store(false); }

SimCore::~SimCore() {
  if (!mManager) return;
  mManager->unregisterFromRoot();
  delete mManager;
  mManager = nullptr;
}

Status SimCore::initialize(Sim::Model* model, const ThreadMode& mode, const String& name) {
  mModel = model;
  mThreadMode = mode;
  if (!mManager) {
    mManager = new SyncExchangerManager();
    String objectName = name;
    if (!name.isEmpty()) objectName += "/";
    objectName += SyncExchangerManager::BASE_NAME;
    mManager->setName(Name(objectName));
  }
  mManager->initialize(SyncExchangerManager::DataPointQuery(this, &SimCore::getDataPointFromModel),
                       SyncExchangerManager::ConnectionRegistration(this, &SimCore::connectionRegistrationFromModel),
                       mode, name);
  if (mModel)
    mManager->registerCallback<OverrunStats, Sim::Model>(String(SimEvents::StepOverrun_t::key), mModel,
                                             &Sim::Model::onOverrunDetected, -1);
  mMonitor.initialize(*mManager);
  resetOverrunStats();
  return STATUS_SUCCESS;
}

void SimCore::initializeClock() {
  List<String> id;
  id.pushBackItem(String("softwareclock"));
  id.pushBackItem(String("vyn"));
  id.pushBackItem(String("hardsync"));
  ClockConfig config;
  Vexa::SyncExchanger* clock = mManager->createSyncExchanger(id);
  if (!clock) return;
  if (mManager->initializeSyncExchanger(clock, &config) != STATUS_FAILURE)
    Log::debug("SimCore : Internal software clock has been setup");
}

void SimCore::initializeRun() {
  if (!mModel || !mManager) return;
  const unsigned int step = mModel->mModelTimeStep;
  mManager->setStepTime(step, step);
  if (!mManager->getClockExchanger()) initializeClock();
  mManager->beginSimulation();
  // A pause and a resume: the clocks restart their time base at the start of the run.
  mManager->setRunning(false, step);
  mManager->setRunning(true, step);
  executeOutputsOnce();
}

void SimCore::uninitializeRun() {
  if (!mManager) return;
  mManager->setRunning(false, mModel ? mModel->mModelTimeStep : 0);
}

void SimCore::run() {
  Default actions;
  body(actions);
  // The default actions never stop; a model that ends the process does so from its step.
  std::abort();
}

void SimCore::executeOutputsOnce() { mManager->executeOutputs(); }

void SimCore::executeLoop() {
  mManager->waitForNextStep();
  mManager->beginNextStep();
  mManager->executeInputs();
  stepModel();
  mManager->executeOutputs();
  mMonitor.stepDone();
}

void SimCore::executeMonitoredLoop() {
  using Id = StepMonitor::TimerId;
  mMonitor.startTimer(Id::WAIT);
  mManager->waitForNextStep();
  mMonitor.stopTimer(Id::WAIT);
  mManager->beginNextStep();
  mMonitor.startTimer(Id::INPUTS);
  mManager->executeInputs();
  mMonitor.stopTimer(Id::INPUTS);
  mMonitor.startTimer(Id::STEP_MODEL);
  stepModel();
  mMonitor.stopTimer(Id::STEP_MODEL);
  mMonitor.startTimer(Id::OUTPUTS);
  mManager->executeOutputs();
  mMonitor.stopTimer(Id::OUTPUTS);
  mMonitor.stepDone();
}

void SimCore::enableMonitoring() {
  mMonitoring = true;
  mMonitor.enableMonitoring();
}

void SimCore::disableMonitoring() {
  mMonitoring = false;
  mMonitor.disableMonitoring();
}

namespace {
const char* const kBanner = "#########################################################################################";
}  // namespace

void SimCore::displayResults() const {
  Log::info(kBanner);
  Log::info("####                                  Monitoring Results                             ####");
  Log::info(kBanner);
  if (mMonitoring) displayAllTimerResult();
  displayOverrunResults();
  Log::info(kBanner);
}

void SimCore::displayAllTimerResult() const {
  for (int id = 0; id < StepMonitor::TimerId::COUNT; ++id) displayTimerResult(StepMonitor::TimerId::Type(id));
}

void SimCore::displayTimerResult(StepMonitor::TimerId::Type id) const {
  Log::info("#     %0 timer  ", StepMonitor::timerName(id));
  // A timer that never stopped keeps its starting minimum, the largest double, above its
  // maximum: it measured nothing, and its zeros are no figures.
  if (mMonitor.getTimerMin(id) > mMonitor.getTimerMax(id)) {
    Log::info("#            Average    : none (the timer did not run)");
    Log::info("#            Max        : none");
    Log::info("#            Min        : none");
  } else {
    Log::info("#            Average    : %0 us", mMonitor.getTimerAverage(id));
    Log::info("#            Max        : %0 us", mMonitor.getTimerMax(id));
    Log::info("#            Min        : %0 us", mMonitor.getTimerMin(id));
  }
  Log::info("# -----------------------------------------");
}

void SimCore::displayOverrunResults() const {
  Log::info("#     Overrun Stats :");
  Log::info("#            Total      : %0 ", mMonitor.getOverrunsCount());
  Log::info("#            First      : %0 ", mMonitor.getFirstOverrunStep());
  Log::info("#            Last       : %0 ", mMonitor.getLastOverrunStep());
  Log::info("#            Average    : %0 ", mMonitor.getAverageOverrunStep());
}

void SimCore::setOverrunDetectionStartStep(const unsigned long long& n) {
  Log::info("SimCore: Overrun first step detection set to %0", n);
  mMonitor.setOverrunDetectionStartStep(n);
}

void SimCore::synchronizeStepTime() {
  if (!mModel || !mManager) return;
  const unsigned int step = mModel->mModelTimeStep;
  mManager->setStepTime(step, step);
  mManager->setRunning(true, step);
}

void SimCore::pause() {
  if (mModel && mManager) mManager->setRunning(false, mModel->mModelTimeStep);
}

void SimCore::setThreadMode(ThreadMode mode) {
  mThreadMode = mode;
  if (mManager) mManager->setThreadMode(mode);
}

Vexa::DataPoint::QueryResult SimCore::getDataPointFromModel(const String& name, Vexa::InOrOut::Type direction) {
  if (!mModel) return Vexa::DataPoint::QueryResult();
  return mModel->getDataPointInstance(name, direction);
}

Status SimCore::enterHighPerformanceMode(U32 cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu % CPU_SETSIZE, &set);
  const bool pinned = pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
  sched_param parameter{};
  parameter.sched_priority = 80;
  const bool realTime = smSetScheduling(pthread_self(), SCHED_FIFO, &parameter) == 0;
  if (pinned && realTime) return STATUS_SUCCESS;
  if (!gRealTimeRefusalReported.exchange(true))
    Log::warning("SimCore: the machine refuses the high-performance mode on CPU %0 (%1); the thread runs at normal policy",
                 cpu, String(!realTime ? "real-time scheduling refused" : "CPU affinity refused"));
  return STATUS_FAILURE;
}

Status SimCore::leaveHighPerformanceMode() {
  sched_param parameter{};
  parameter.sched_priority = 0;
  smSetScheduling(pthread_self(), SCHED_OTHER, &parameter);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  return STATUS_SUCCESS;
}

SimCore::ScopedSimCoreThread::ScopedSimCoreThread(ThreadMode& mode) : mMode(mode) {
  if (mMode.mMode == ThreadModes::VYN) enterHighPerformanceMode(mMode.mCpu);
}

SimCore::ScopedSimCoreThread::~ScopedSimCoreThread() {
  if (mMode.mMode == ThreadModes::VYN) leaveHighPerformanceMode();
}
