// The step loop: one pass per step or idle period. Each pass handles host requests, waits for
// the step clock, does the work of the execution state, checks the stop and pause times and
// the model's own stop and error, and hands queued target requests to the host link.
// In single-thread mode one thread has both roles; in multi-thread mode the base-rate thread
// advances the step, waits for the clock and releases the other rates, and the communication
// thread (the same thread unless a task has the communication rate) exchanges status and
// runs the services. The two hand over through the communication task's semaphores only.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/select.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "rtbase/Clock.h"
#include "rt/Executive.h"
#include "rt/MultiRate.h"
#include "rt/RtLinks.h"
#include "rt/RtMemory.h"
#include "comm/HostRequest.h"
#include "comm/SystemNotify.h"
#include "comm/TargetRequest.h"
#include "comm/VexaAcq.h"
#include "comm/VexaBlobs.h"
#include "comm/VexaMonitoring.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSnapshot.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rt/RodiZoSharedMem.h"
#include "rt/StepTimes.h"
#include "rt/VexaCpuMask.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "rt/VexaSyncOs.h"
#include "rtbase/VexaUtils.h"
#include "system/threads/Atomic.h"
#include "system/threads/CoreAssignment.h"

namespace {

constexpr uint16_t kTimingPort = 0x378;

struct LoopState {
  SimStruct* model;
  TaskArgList* args;
  bool multi;     // multi-thread mode
  bool base;      // this thread advances the step and waits for the clock
  bool comm;      // this thread exchanges status and runs the services
  bool separate;  // the other role is on another thread
  bool ended;     // this thread's loop is over (a communication thread of its own)
  int waitingToGo;
  bool pauseAnnounced;
  long singleSteps;
  long timedSteps;
  uint64_t timedStart;
  int hostResult;
  bool targetPending;
  time_t notedTime;
};

void portByte(uint8_t b) {
  if (timing_outp) ZqOutPortByte(kTimingPort, b);
}

double stepCounter() { return VexaStepCount(); }

void idleSleep() {
  timeval tv{gPauseSleepMs / 1000, (gPauseSleepMs % 1000) * 1000};
  select(0, nullptr, nullptr, nullptr, &tv);
}

void printTime(time_t t) {
  char text[64];
  if (!ctime_r(&t, text)) text[0] = '\0';
  size_t n = std::strlen(text);
  if (n && text[n - 1] == '\n') text[n - 1] = '\0';
  VEXA_NOTICE("\t\t%s", text);
}

bool pacedInRealTime() { return VexaSyncOS == 1 || VexaSimulationMode != 1; }

// Callbacks of one point for the step and the supplementary sample times whose hit falls on
// this step (remainder r of the step number by the rate ratio).
template <class Dispatch>
void dispatchRates(Dispatch dispatch, double stepNumber, long remainder) {
  dispatch(0.0);
  dispatch(Vexa_rtsiGetFixedStepSize(Vexa_rtmGetRTWSolverInfo(pRtModel)));
  for (int i = 0; i < nbSampleTime; ++i) {
    long long ratio = static_cast<long long>(sampleTimeInterval[i] / BaseSampleTime + 0.5);
    if (ratio > 0 && static_cast<long long>(stepNumber) % ratio == remainder) dispatch(sampleTimeInterval[i]);
  }
}

double fixedStep() { return Vexa_rtsiGetFixedStepSize(Vexa_rtmGetRTWSolverInfo(pRtModel)); }

// Status exchange of a single subsystem: merge when paused or at the status decimation.
void singleSubsystemMerge() {
  if (statusCode(StatusLocal) == CODE_PAUSE) {
    UpdateStatusGlobal(&StatusLocal, nullptr);
  } else if (VexaUpdateSkipCount > VexaStatusDecimation) {
    VexaUpdateSkipCount = 1;
    UpdateStatusGlobal(&StatusLocal, nullptr);
  }
}

void statusExchange(bool inPause) {
  if (nbSubSys <= 1) {
    singleSubsystemMerge();
  } else if (!VexaMaster) {
    if (inPause || VexaRtMemLinkCount() == 0) {
      VexaSendStatus(memRT, inPause ? 2 : 1);
      VexaMultiReceive(memRT, inPause ? 2 : 0);
    }
  } else if (inPause || VexaRtMemLinkCount() == 0) {
    VexaSendStatus(memRT, inPause ? 2 : 1);
    VexaMultiReceive(memRT, inPause ? 1 : 0);
  }
}

void refuseSnapshotWhenDisabled() {
  if (statusSnapshot == 5) {
    statusSnapshot = 9;
    VexaSnapshot_Feedback(51, 0, "Snapshot not taken because snapshot is disabled.");
    if (global_print_level < VEXA_PRINT_DEBUG_INIT) VEXA_WARNING(" [%.0f]: Snapshot not taken. Snapshot disabled", stepCounter());
  } else if (statusSnapshot == 14 || statusSnapshot == 10) {
    statusSnapshot = 11;
    VexaSnapshot_Feedback(52, 0, "Snapshot not restored because snapshot is disabled.");
    if (global_print_level < VEXA_PRINT_DEBUG_INIT)
      VEXA_WARNING(" [%.0f]: Snapshot not restored. Snapshot disabled", stepCounter());
  }
}

void pauseServices(LoopState& L) {
  if (statusParam == 2) {
    VexaParameter_Update(L.model);
    VexaParameters_Update(parameterServiceCallback, L.model);
  }
  if (statusBlobs == 2) VexaBlobs_Hanlde();
  VexaBlobs_SendWaiting();
  if (!snapshotEnabled) {
    refuseSnapshotWhenDisabled();
    return;
  }
  switch (statusSnapshot) {
    case 5: VexaSnapshot_Take(L.model, 1, 0); break;
    case 14: VexaSnapshot_RestorePrep(L.model); break;
    case 10:
      VexaSnapshot_Restore(L.model);
      L.pauseAnnounced = false;  // the pause actions repeat after a restore
      break;
    case 32: VexaSnapshot_IsDone(); break;
    default: break;
  }
}

// The end states raise the loop-end flag. A communication thread of its own only leaves: the
// base rate must still see the state to report it, and raises the flag itself.
void endLoop(LoopState& L) {
  if (L.separate && !L.base) L.ended = true;
  else GBLbuf[0] = 1;
}

void pauseWorkOfCommunication(LoopState& L);
void postCommReply(LoopState& L) { VexaTaskPost(L.args->replySems, L.args->replyFlags, FWtid); }
void waitCommReply(LoopState& L) { VexaTaskWait(L.args->replySems, L.args->replyFlags, FWtid); }

void pauseWork(LoopState& L) {
  VexaSwitchState = VEXA_STATE_PAUSE;
  if (L.base) {
    VexaStepTimes_Break();
    VexaMonitoring_ClearBoundary();
  }
  if (L.comm) pauseWorkOfCommunication(L);
  if (L.base && L.separate) {
    waitCommReply(L);
    VexaTaskPost(L.args->unblockSems, L.args->unblockFlags, FWtid);
  }
  if (L.hostResult == 11 && !L.targetPending) idleSleep();
}

void pauseWorkOfCommunication(LoopState& L) {
  if (!L.pauseAnnounced) {
    L.notedTime = time(nullptr);
    VexaPauseWorkers();
    CB_VexaPause();
    VEXA_NOTICE(" [%.f]: PAUSE mode, IO set to pause value.", stepCounter());
    if (bVexaAskResetOverruns) {
      VEXA_WARNING("The maximum number of overruns has been reached.");
      VEXA_WARNING("Model will be paused and number of overruns will be resetted.");
      bVexaAskResetOverruns = 0;
    }
    if (VexaNbOverrun != -1 && VexaStopOnOverrun != -1 && typeOfClock != 1 && pacedInRealTime()) VexaPrintOverrunTotal();
    if (stepCounter() != 0 && pacedInRealTime()) VexaPrintPerformanceMetrics();
    printTime(L.notedTime);
    if (stepCounter() > 1 && VexaMonitoring_DisplayOnPause() == 1) VexaMonitoring_DisplayBuffer(VexaMonitoring_GetLogger());
    L.timedSteps = 0;
    L.pauseAnnounced = true;
  }
  CB_VexaDuringPause();
  statusExchange(true);
  VexaAcq_Data(L.model, 0);
  pauseServices(L);
  VexaRtMemSetHeartbeat();
  if (statusCode(StatusLocal) == CODE_EXECUTE) {
    L.notedTime = time(nullptr);
    VEXA_NOTICE(" [%.0f]: RUN mode, IO set to run value.", stepCounter() + 1);
    VexaApplyCalculationStep();
    CB_VexaFromPause();
    L.waitingToGo = WaitToGo;
    if (pacedInRealTime())
      VEXA_NOTICE("\t\t%s step size = %d us.", typeOfClock == 1 ? "Approximative" : "Synchronized", VexaGetCalculationStep_us());
    printTime(L.notedTime);
    VexaAcq_OpenCloseFile(-1, 1);
  }
  if (L.separate) postCommReply(L);
}

void stepTimeMessage(LoopState& L) {
  if (std::atomic_ref<int32_t>(VexaVynState).load(std::memory_order_relaxed) == 1) return;
  if (L.timedSteps == 0) L.timedStart = ClockCycles();
  L.timedSteps++;
  if (VexaMessagePrecisionFactor > 0 && cpuSpeedMhz != 0 && L.timedSteps == 1000000 / VexaMessagePrecisionFactor) {
    double us = VexaMessagePrecisionFactor * (static_cast<double>(ClockCycles() - L.timedStart) / cpuSpeedMhz) / 1000000.0;
    VexaPrint("          [%.f]: Step of %6.3f us\n", stepCounter(), us);
    L.timedSteps = 0;
  }
}

void preExecute() {
  if (!PreExecute) return;
  VexaMonitoring_LogStart(kMonPreExecution);
  dispatchRates(CB_VexaPreExecute, stepCounter() + fixedStep(), 1);
  VexaMonitoring_LogStop(kMonPreExecution);
}

// Releases every other task that hits at this step. A task whose reply is not there yet is
// still in its previous step: an overrun, counted without the clock's grace.
void releaseTasks(LoopState& L) {
  const TaskArgList& a = *L.args;
  for (int i = FIRST_TID + 1; i < NUMST; ++i) {
    if (!a.sampleHits[i]) continue;
    if (!VexaTaskTryWait(a.replySems, a.replyFlags, i)) VexaCountOverrun(stepCounter(), 0);
    VexaTaskPost(a.unblockSems, a.unblockFlags, i);
  }
}

void advanceBaseTime(LoopState& L) {
  const TaskArgList& a = *L.args;
  if (Vexa_rtmGetSampleTime(L.model, 0) == 0.0) a.continuousUpdate(L.model);
  else a.discreteTimeUpdate(Vexa_rtmGetTPtr(L.model), Vexa_rtmGetTimingData(L.model), 0);
  if (FIRST_TID == 1) a.discreteTimeUpdate(Vexa_rtmGetTPtr(L.model), Vexa_rtmGetTimingData(L.model), 1);
}

// The exchange and acquisition halves of a step, on the communication thread.
void afterStepOfCommunication(LoopState& L) {
  if (VexaSyncExchangerManager_AfterStep() != 0) VexaUpdateSR(L.model);
  if (callAcq) VexaAcq_Data(L.model, 1);
  VexaAcq_UpdateAcquisition(acquisitionService, L.model);
}

void modelStep(LoopState& L) {
  if (L.comm) {
    VexaMonitoring_LogStart(kMonStatusUpdate);
    statusExchange(false);
    VexaMonitoring_LogStop(kMonStatusUpdate);
  }
  if (!L.multi) {
    preExecute();
    portByte(2);
    Vexa_OneStep(L.model);
    portByte(0);
    relaxedIncrement(VexaExecutiveStepCounts().steps);
    return;
  }
  if (L.base) {
    portByte(2);
    const TaskArgList& a = *L.args;
    double next = a.nextSampleHit(Vexa_rtmGetNumSampleTimes(L.model), Vexa_rtmGetTimingData(L.model), a.sampleHits,
                                  Vexa_rtmGetPerTaskSampleHitsPtr(L.model));
    Vexa_rtsiSetSolverStopTime(Vexa_rtmGetRTWSolverInfo(L.model), next);
    releaseTasks(L);
    preExecute();
    if (L.comm) VexaSyncExchangerManager_BeforeStep();
    VexaParameters_Update(parameterServiceCallback, L.model);
    VexaMonitoring_LogStart(mon_major_compute_id);
    MdlOutputs(FIRST_TID);
    VexaMonitoring_LogStop(mon_major_compute_id);
    VexaMonitoring_LogStart(mon_minor_compute_id);
    MdlUpdate(FIRST_TID);
    VexaMonitoring_LogStop(mon_minor_compute_id);
    if (L.comm) afterStepOfCommunication(L);
    advanceBaseTime(L);
    portByte(0);
    relaxedIncrement(VexaExecutiveStepCounts().steps);
    return;
  }
  // The communication task's own step, released by the base rate.
  preExecute();
  VexaSyncExchangerManager_BeforeStep();
  VexaParameters_Update(parameterServiceCallback, L.model);
  MdlOutputs(FWtid);
  MdlUpdate(FWtid);
  afterStepOfCommunication(L);
  L.args->discreteTimeUpdate(Vexa_rtmGetTPtr(L.model), Vexa_rtmGetTimingData(L.model), FWtid);
  postCommReply(L);
}

// Single-step accounting and the post-execute callbacks: the base rate's; with a communication
// thread of its own, the base rate holds it at the single step's end.
void singleStepAndPostExecute(LoopState& L, bool single) {
  if (single) {
    L.pauseAnnounced = true;
    if (L.base) {
      L.singleSteps++;
      bool last = L.singleSteps % VexaStatusDecimation == 0;
      if (last) {
        setStatusCode(StatusLocal, CODE_PAUSE);
        setStatusCode(StatusRequest, CODE_PAUSE);
      }
      VEXA_NOTICE(" [%.0f]: SINGLE STEP mode, IO set to run value.", stepCounter());
      printTime(time(nullptr));
      CB_VexaSingleStep();
      if (L.separate) waitCommReply(L);
      if (last) VexaExecState = VEXA_STATE_PAUSE;
      if (L.separate) postCommReply(L);
    }
  }
  if (L.base && PostExecute) {
    VexaMonitoring_LogStart(kMonPostExecution);
    dispatchRates(CB_VexaPostExecute, stepCounter() + fixedStep(), 1);
    VexaMonitoring_LogStop(kMonPostExecution);
  }
  tembrastruct = 0;
  // The step's end closes its monitoring record: the entry of step n holds the wait before it
  // and its own work, so a pause after n steps shows step n last.
  if (L.base && !single) VexaMonitoring_CloseStep(stepCounter(), calcStep, VexaNbOverrun);
}

void runWork(LoopState& L, bool runEntry) {
  if (runEntry) {
    VexaSwitchState = VEXA_STATE_RUN;
    // Priority and CPU shield belong to the base rate: a communication thread of its own runs
    // below it on purpose.
    if (L.base && desiredPrio != 0) {
      if (ZqSetThreadPrio(0, desiredPrio, desiredAlgo) == -1) VEXA_ERROR("Error setting main priority to %d", desiredPrio);
      else VEXA_NOTICE("Main priority set to %d", desiredPrio);
      // A real-time step whose pages can be paged out misses its deadline: lock them.
      if (desiredAlgo != SCHED_OTHER && mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        VEXA_WARNING("Could not lock the process memory (error %d %s): steps may be delayed by paging", errno,
                     std::strerror(errno));
      desiredPrio = 0;
    }
    VexaPrintHandleRequestImmediately = 0;
    if (L.base && !L.waitingToGo && std::atomic_ref<int32_t>(VynInitDone).load(std::memory_order_acquire) == 0)
      _disable_interrupts();
    if (L.comm) VexaEnableWorkers();
    L.singleSteps = 0;
  }
  if (L.waitingToGo) {
    if (L.comm) statusExchange(false);
    return;
  }
  bool single = VexaExecState == VEXA_STATE_SINGLE_STEP;
  if (single) {
    VexaSwitchState = VEXA_STATE_SINGLE_STEP;
    if (L.comm) VexaAcq_OpenCloseFile(-1, 1);
  }
  VexaRtMemSetStepStarted();
  if (L.base) {
    VexaStepTimes_Begin();
    VexaAdvanceStepCount();
    VexaUpdateSkipCount++;
    VexaApplyCalculationStep();
    stepTimeMessage(L);
    if (sync_OS_ld && VexaSyncOS) VexaSetSyncOS(sync_OS_ld);
  }
  modelStep(L);
  if (!L.comm) {
    singleStepAndPostExecute(L, single);
    return;
  }
  if (statusParam == 2) VexaParameter_Update(L.model);
  if (statusBlobs == 2) {
    VexaMonitoring_LogStart(kMonUserBlobs);
    VexaBlobs_Hanlde();
    VexaMonitoring_LogStop(kMonUserBlobs);
  }
  VexaBlobs_SendWaiting();
  if (snapshotEnabled && VexaVynMode == 0) {
    if (statusSnapshot == 5) VexaSnapshot_Take(L.model, 1, 0);
    else if (statusSnapshot == 32) VexaSnapshot_IsDone();
  } else if (statusSnapshot == 5) {
    refuseSnapshotWhenDisabled();
  }
  VexaRtMemSetHeartbeat();
  L.pauseAnnounced = false;
  singleStepAndPostExecute(L, single);
}

// The wait for the clock, and the delay from the timer's handler (when it ran during this
// wait) to the step thread's wake-up.
void stampClockWait(uint64_t waitFrom) {
  const uint64_t woke = ClockCycles();
  VexaMonitoring_SetStamps(kMonIdleClock, waitFrom, woke);
  const uint64_t handler = __atomic_load_n(&mon_sync_hdl_start, __ATOMIC_RELAXED);
  if (handler >= waitFrom && handler <= woke) VexaMonitoring_SetStamps(kMonSyncJitter, handler, woke);
}

// Pass step 3: the step clock.
void waitClockAndExecuteIO(LoopState& L);
void stepClock(LoopState& L) {
  if (VexaSimulationMode == 1 || (L.base && typeOfClock == 1)) {
    if (VexaSimulationMode == 1 && VexaExecState == VEXA_STATE_RUN && L.waitingToGo) {
      if (CB_VexaWaitToGo() == 1) idleSleep();
      else L.waitingToGo = 0;
    }
    return;
  }
  if (!L.base) {
    // A communication thread of its own steps when the base rate releases it.
    VexaTaskWait(L.args->unblockSems, L.args->unblockFlags, FWtid);
    return;
  }
  if (VexaExecState != VEXA_STATE_PAUSE) waitClockAndExecuteIO(L);
  // The base rate does not overtake the communication thread at its steps.
  if (!L.separate) return;
  double counted = stepCounter();
  long long rate = FWrate > 0 ? FWrate : 1;
  bool commStep = counted == 0 || static_cast<long long>(counted - 1) % rate == 0;
  if (commStep || VexaExecState == VEXA_STATE_SINGLE_STEP || L.singleSteps > 0) {
    waitCommReply(L);
    postCommReply(L);
  }
}

void waitClockAndExecuteIO(LoopState& L) {
  if (L.waitingToGo) {
    if (CB_VexaWaitToGo() == 1) {
      idleSleep();
      return;
    }
    L.waitingToGo = 0;
  }
  if (VexaExecState == VEXA_STATE_RUN) {
    portByte(4);
    const uint64_t waitFrom = ClockCycles();
    switch (typeOfClock) {
      case 2:
      case 4:
        VexaWaitForShMem(VexaLogicalNode);
        break;
      case 3:
        CB_VexaWaitForTimer();
        if (VexaNeedSync) TrigSubSys();
        break;
      case 5:
        if (VexaNeedSync) TrigSubSys();
        break;
      default:
        VEXA_ERROR(" [%.f] Invalid type of synchronization (%d)", stepCounter(), typeOfClock);
        break;
    }
    stampClockWait(waitFrom);
    if (VexaSimulationMode == 0) VexaApplyOverrunPolicy();
    portByte(0);
  }
  if (ExecuteIO) {
    VexaMonitoring_LogStart(kMonSynchronizedIo);
    portByte(1);
    dispatchRates(CB_VexaExecuteIO, stepCounter(), 0);
    portByte(0);
    VexaMonitoring_LogStop(kMonSynchronizedIo);
  }
}

// Pass step 5: stop and pause times, on the thread that advances the step counter.
void checkTimes(LoopState& L) {
  if ((VexaSimulationMode == 0 && typeOfClock == 3) || (VexaSimulationMode == 1 && VexaMaster)) {
    double step = fixedStep();
    double t = stepCounter() * step;
    double k = nbSubSys <= 1 ? 1.0 : 2.0;
    if (modelPauseTime != 0 && VexaPauseDue(t, modelPauseTime, step, k)) ButtonCommand = CODE_PAUSE;
    double margin = nbSubSys <= 1 ? 0.0 : step;
    // Half a step of slack: the time is a product of the step and may fall short by an ulp.
    if (modelStopTime != 0 && t >= modelStopTime - margin - 0.5 * step) Vexa_rtmSetStopRequested(L.model, 1);
  }
}

// Pass steps 6-7: the model's stop request and its error feed the status merge, which is the
// communication thread's.
void checkModel(LoopState& L) {
  if (Vexa_rtmGetStopRequested(L.model) && !(statusCode(StatusRequest) >= CODE_STOP_ERROR && statusCode(StatusRequest) <= CODE_MODEL_STOP)) {
    setStatusCode(StatusRequest, CODE_MODEL_STOP);
    if (nbSubSys <= 1) UpdateStatusGlobal(&StatusLocal, nullptr);
    VEXA_TRACE(" ");
    VEXA_WARNING(" [%.f]: Stop Simulation detected.", stepCounter());
  }
  const char* error = Vexa_rtmGetErrorStatus(L.model);
  if (error && !(statusCode(StatusRequest) >= CODE_STOP_ERROR && statusCode(StatusRequest) <= CODE_MODEL_STOP)) {
    setStatusCode(StatusRequest, CODE_STOP_ERROR);
    if (nbSubSys <= 1) UpdateStatusGlobal(&StatusLocal, nullptr);
    VEXA_WARNING(" [%.f]: Simulink error detected : '%s'", stepCounter(), error);
  }
}

}  // namespace

extern "C" {

// The pause window [pause - k steps, pause) moved down by a millionth of a step: t and the
// window's ends are products that may each round by an ulp, so a pause time on a multiple of
// the step could fall between two steps' times and never be taken (at a 50 us step, 0.0041 s
// is one such time).
int VexaPauseDue(double t, double pauseTime, double step, double k) {
  const double slack = step * 1e-6;
  return pauseTime - k * step - slack <= t && t < pauseTime - slack;
}

void VexaPrintStopByRole(void) {
  if (nbSubSys <= 1) VEXA_ERROR("Stopping simulation.");
  else if (!VexaMaster) VEXA_ERROR("Received stop simulation request from the Master.");
  else VEXA_ERROR("Master requests slave(s) to stop simulation.");
}

void VexaApplyCalculationStep(void) {
  double* stored = VexaRtMemAppliedStep();
  if (calcStep != *stored) {
    VexaCalculationStep = calcStep;
    *stored = calcStep;
  }
  double us = calcStep * 1e6;
  double whole = std::trunc(us);
  long long v = static_cast<long long>(whole) + (us - whole >= 0.5 ? 1 : 0);
  VexaCalculationStep_us = v > 0x7fffffffLL ? 0x7fffffff : static_cast<int32_t>(v);
}

void VexaRunStep(SimStruct* model) {
  static LoopState L{};
  L.model = model;
  L.base = L.comm = true;
  runWork(L, false);
  VexaStepTimes_End();
}

void VexaExecutionMainLoop(TaskArgList* args) {
  LoopState L{};
  L.model = args->model;
  L.args = args;
  L.waitingToGo = WaitToGo;
  L.targetPending = true;
  VEXA_TRACE("VexaExecutionMainLoop()");
  L.multi = VexaMultiThreadMode != 0;
  if (L.multi) VexaWaitLoopThreadStart();
  L.base = !L.multi || pthread_equal(pthread_self(), baseRatePid);
  L.comm = !L.multi || pthread_equal(pthread_self(), fireWirePid);
  L.separate = L.multi && FWtid != -1;
  if (L.comm && VexaMonitoring_StartLogger() != 0)
    VEXA_WARNING("Monitoring values from different nodes will not be synchronised.");
  if (L.base) {
    if (snapshotEnabled) VexaSnapshot_StepZero(L.model);
    VexaApplyCalculationStep();
    if (VexaSyncOS && typeOfClock == 3 && sync_OS_ld) VexaSetSyncOS(sync_OS_ld);
    if (typeOfClock == 3) VexaNbOverrun = 0;
    VexaStepTimes_Reset();
    VexaMonitoring_ClearBoundary();
  }
  if (L.comm) {
    VexaSyncExchangerManager_PostConnectionsDone();
    VexaPerformanceMetrics_Reset();
    VexaSystemCtrl_Notify(20, 0, nullptr, 1);
    std::atomic_ref<int32_t>(initProc).store(1, std::memory_order_release);  // the receive thread reads it
    if (pZqShMemSS) static_cast<unsigned char*>(pZqShMemSS)[kRsLoopStarted] = 1;
  }

  while (GBLbuf[0] == 0 && !L.ended) {
    VexaMonitoring_CheckLogger();
    // Host and target requests have one reader each: only the communication thread reads.
    if (L.comm) {
      VexaMonitoring_LogStart(kMonHostRequests);
      L.hostResult = VexaHostRequest_Handle(-1, nullptr);
      VexaMonitoring_LogStop(kMonHostRequests);
    } else {
      L.hostResult = 11;
    }
    int32_t state = VexaExecState;
    if (state != VEXA_STATE_STOP && state != VEXA_STATE_RESET && state != VEXA_STATE_MODEL_STOP) stepClock(L);
    switch (VexaExecState) {
      case VEXA_STATE_STOP:
        VexaPrintHandleRequestImmediately = 1;
        if (L.base) {
          VexaPrintStopByRole();
          VexaPrintErrorStatus();
        }
        endLoop(L);
        VexaRtMemSetHeartbeat();
        break;
      case VEXA_STATE_PAUSE:
        pauseWork(L);
        break;
      case VEXA_STATE_RUN:
        runWork(L, true);
        if (L.base) VexaStepTimes_End();
        break;
      case VEXA_STATE_SINGLE_STEP:
        runWork(L, false);
        if (L.base) VexaStepTimes_End();
        break;
      case VEXA_STATE_RESET:
        VexaPrintHandleRequestImmediately = 1;
        endLoop(L);
        break;
      case VEXA_STATE_MODEL_STOP:
        VexaPrintHandleRequestImmediately = 1;
        if (L.base) VEXA_WARNING(" [%.f]: STOP asked by the model.", stepCounter());
        endLoop(L);
        break;
      default:
        idleSleep();
        break;
    }
    if (L.base) checkTimes(L);
    if (L.comm) {
      checkModel(L);
      VexaMonitoring_LogStart(kMonTargetRequests);
      L.targetPending = VexaTargetRequest_Handle(-1, nullptr) != 3;
      VexaMonitoring_LogStop(kMonTargetRequests);
    }
  }
  if (L.base) _enable_interrupts();
  if (L.comm) {
    VexaStopWorkers();
    CB_VexaPreReset();
  }
  // The other loop thread may be waiting for this one: wake it to see the end.
  if (L.separate && L.comm) postCommReply(L);
  if (L.separate && L.base) VexaTaskPost(args->unblockSems, args->unblockFlags, FWtid);
}

}  // extern "C"
