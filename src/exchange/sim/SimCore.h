#pragma once
// A step loop of its own: a sim core owns a manager, paces itself with that manager's clock
// exchanger (an internal software clock when none is configured), and runs the step protocol
// around a Sim::Model, timing each phase when monitoring is on.
//
// Threads: every step operation runs on the thread that owns the sim core; the only input from
// other threads is the manager's real-time command queue, drained at the start of each step.
#include <pthread.h>
#include <sched.h>

#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/sim/SimModel.h"
#include "exchange/sim/StepMonitor.h"

class SimCore {
 public:
  // The loop control of run(): nothing to prepare, never stops.
  struct Default {
    void beforeRun() {}
    bool isRunning() const { return true; }
    void afterRun(SimCore&) {}
  };

  // Puts the current thread into high-performance mode for the scope when the mode is VYN.
  // Created and destroyed on the same thread.
  class ScopedSimCoreThread {
   public:
    explicit ScopedSimCoreThread(ThreadMode& mode);
    ~ScopedSimCoreThread();
    ScopedSimCoreThread(const ScopedSimCoreThread&) = delete;
    ScopedSimCoreThread& operator=(const ScopedSimCoreThread&) = delete;

   private:
    ThreadMode& mMode;
  };

  SimCore() = default;
  SimCore(const SimCore&) = delete;
  SimCore& operator=(const SimCore&) = delete;
  // Takes the manager out of the object tree and deletes it.
  ~SimCore();

  // Stores the model and mode, creates the manager named name + "/" + "sync_exchanger_manager"
  // (bare without a name), subscribes the model and the overrun counter. Always 0.
  Status initialize(Sim::Model* model, const ThreadMode& mode, const String& name);
  // The manager's step times from the model, the internal clock when there is no clock
  // exchanger, the simulation begun, a pause and a resume, and one output half before the
  // first step. Requires a model.
  void initializeRun();
  void uninitializeRun();
  // Makes the internal clock ("softwareclock", "vyn", "hardsync") the manager's clock exchanger.
  void initializeClock();
  // The whole run: initializeRun, actions.beforeRun(), high-performance mode when VYN,
  // executeLoop while actions.isRunning(), then leaves the mode and actions.afterRun(*this).
  template <class Actions>
  void body(Actions& actions);
  // body<Default>: never returns.
  [[noreturn]] void run();

  // One step (step thread; no allocation, no lock, no log).
  void executeLoop();
  // One step with its phases timed.
  void executeMonitoredLoop();
  void stepModel() {
    if (mModel) mModel->step();
  }

  void enableMonitoring();
  void disableMonitoring();
  bool isMonitoring() const { return mMonitoring; }
  // The monitoring report, through the log at information level.
  void displayResults() const;
  void displayOverrunResults() const;
  void displayAllTimerResult() const;
  void displayTimerResult(StepMonitor::TimerId::Type id) const;
  void resetOverrunStats() { mMonitor.resetOverrunStats(); }
  void setOverrunDetectionStartStep(const unsigned long long& n);

  // The model's step time as both manager step times, "TimeStepChanged", then running.
  void synchronizeStepTime();
  void pause();
  void setThreadMode(ThreadMode mode);
  const ThreadMode& getThreadMode() const { return mThreadMode; }

  Vexa::DataPoint::QueryResult getDataPointFromModel(const String& name, Vexa::InOrOut::Type direction);
  // The default model accepts no connection: -1.
  Status connectionRegistrationFromModel(const Vexa::ConnectionPoint&, Vexa::Connection*, Vexa::InOrOut::Type) {
    return STATUS_FAILURE;
  }

  SyncExchangerManager* getManager() const { return mManager; }
  Sim::Model* getModel() const { return mModel; }
  StepMonitor& getMonitor() { return mMonitor; }
  const StepMonitor& getMonitor() const { return mMonitor; }

  // The platform's high-performance mode of the calling thread: pinned to cpu and real-time
  // scheduled. Where the machine refuses it the thread runs at normal policy after one
  // warning per process; nothing fails. -1 when refused.
  static Status enterHighPerformanceMode(U32 cpu);
  static Status leaveHighPerformanceMode();
  // The call that sets the calling thread's policy (pthread_setschedparam); tests replace it
  // to play a machine that refuses real-time scheduling.
  static int (*smSetScheduling)(pthread_t thread, int policy, const sched_param* parameter);
  // Lets the next refusal warn again (tests).
  static void rearmRefusalWarning();

 private:
  // The output half of the protocol once, so that the peers get values before the first step.
  void executeOutputsOnce();

  Sim::Model* mModel = nullptr;
  ThreadMode mThreadMode;
  SyncExchangerManager* mManager = nullptr;
  bool mMonitoring = false;
  StepMonitor mMonitor;
};

template <class Actions>
void SimCore::body(Actions& actions) {
  initializeRun();
  actions.beforeRun();
  const bool vyn = mThreadMode.mMode == ThreadModes::VYN;
  if (vyn) enterHighPerformanceMode(mThreadMode.mCpu);
  while (actions.isRunning()) executeLoop();
  if (vyn) leaveHighPerformanceMode();
  actions.afterRun(*this);
}
