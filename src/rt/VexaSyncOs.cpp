#include "rt/VexaSyncOs.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rtbase/Clock.h"
#include "rtbase/Neighbours.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rt/VexaCpuMask.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"

namespace {

volatile int resynchronise = 0;
int firstCall = 1;
int firstTimerWait = 1;
uint64_t cyclesPerStep = 0, startCycles = 0, deadline = 0;
timespec waitTimeout{1, 0};

// The timer variant's periods end on a grid of the monotonic clock that starts when the step is
// applied, and the step thread sleeps to the end of its period with one call. The interval
// timer's signal woke it several microseconds later on virtual machines (the signal's path
// through the kernel, then the handler's frame and its return), enough to overrun steps that
// fit. The timer is still created and deleted as before; its signal is no longer used.
long long periodNs = 0, periodEndNs = 0;

long long monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

constexpr uint64_t kLateCycles = 5000;
constexpr int kLateAttempts = 9;

uint64_t computeCyclesPerStep() {
  long double c = static_cast<long double>(cpuSpeedHz) * VexaGetCalculationStep();
  return c > 0 ? static_cast<uint64_t>(c) : 1;
}

double currentStep() { return VexaStepCount(); }

// The signal goes to the calling thread only: another thread of the process, with SIGALRM
// unblocked, would otherwise take it and leave the step thread sleeping.
void createTimerForThisThread(sync_OSStruct* s) {
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGALRM;
  ev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  int rc = timer_create(CLOCK_REALTIME, &ev, &s->timer);
  if (rc != 0) VEXA_ERROR("timer_create error, rc = %d (errno = %d)\n", rc, errno);
  else s->timerCreated = 1;
}

}  // namespace

itimerspec VexaTimerPeriod(long long stepUs) {
  itimerspec period{};
  if (stepUs < 0) stepUs = 0;
  period.it_interval.tv_sec = static_cast<time_t>(stepUs / 1000000);
  period.it_interval.tv_nsec = static_cast<long>((stepUs % 1000000) * 1000);
  period.it_value = period.it_interval;
  return period;
}

extern "C" {

sync_OSStruct* sync_OS_ld = nullptr;
volatile uint64_t mon_sync_hdl_start = 0;

void clock_handler(int) {
  if (G_MONITORING_ON) __atomic_store_n(&mon_sync_hdl_start, ClockCycles(), __ATOMIC_RELAXED);
}

void VexaInit_sync_OS(sync_OSStruct* s) {
  if (!s) return;
  if (!s->polling) {
    timespec res{};
    int rc = clock_getres(CLOCK_REALTIME, &res);
    if (rc != 0) {
      VEXA_ERROR("clock_getres error, rc = %d (errno = %d)\n", rc, errno);
      return;
    }
    if (global_print_level <= VEXA_PRINT_DEBUG_INIT)
      VEXA_INFO_INIT("Clock resolution is %f us", res.tv_sec * 1e6 + res.tv_nsec / 1e3);
    sigemptyset(&s->scratch);
    sigaddset(&s->scratch, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &s->scratch, &s->waitMask);
    sigdelset(&s->waitMask, SIGALRM);
    sigemptyset(&s->scratch);
    struct sigaction sa{};
    sa.sa_handler = clock_handler;
    sigfillset(&sa.sa_mask);
    if (sigaction(SIGALRM, &sa, nullptr) != 0) VEXA_ERROR("Internal error : sigaction not set");
    createTimerForThisThread(s);
  }
  resynchronise = 1;
  firstCall = 1;
  firstTimerWait = 1;
  int r = Register_CB_WaitForTimer(s, s->polling ? CB_WaitForTimer_sync_Polling : CB_WaitForTimer_sync_OS);
  if (global_print_level <= VEXA_PRINT_DEBUG_ALL)
    VEXA_TRACE(s->polling ? "Registered CB_WaitForTimer_sync_Polling" : "Registered CB_WaitForTimer_sync_os");
  if (r != 0) VexaSetErrorStatus(5, "VexaInit_sync_OS");
  Register_CB_Pause(s, CB_Pause_sync_OS);
  s->appliedStep = 0;
}

void VexaSetSyncOS(sync_OSStruct* s) {
  if (!s) return;
  int us = VexaGetCalculationStep_us();
  if (static_cast<double>(us) == s->appliedStep) return;
  if (s->polling) {
    s->step = us;
    if (global_print_level <= VEXA_PRINT_DEBUG_RUN) {
      VEXA_INFO_RUN("clk_res = %d us", us);
      VEXA_INFO_RUN("clk_res_factor = %d", 1);
    }
  } else {
    // The first period ends one step from now, as a relatively armed timer's first expiry.
    const itimerspec period = VexaTimerPeriod(us);
    periodNs = static_cast<long long>(period.it_interval.tv_sec) * 1000000000LL + period.it_interval.tv_nsec;
    periodEndNs = monotonicNs() + periodNs;
    if (global_print_level <= VEXA_PRINT_DEBUG_INIT) VEXA_INFO_INIT("timer time is set to %d us", us);
  }
  s->appliedStep = us;
  s->armed = 1;
}

void CB_WaitForTimer_sync_OS(void*) {
  if (firstTimerWait) {
    firstTimerWait = 0;
    waitTimeout = {1, 0};
  }
  if (periodNs <= 0) {
    // Never armed: only the time-out paces the loop.
    timespec timeout = waitTimeout;
    nanosleep(&timeout, nullptr);
    return;
  }
  const long long now = monotonicNs();
  if (now >= periodEndNs) {
    // The period ended while the step was still computing (or the model was paused): the next
    // step starts at once and ends with the period now running; missed ones are not caught up.
    VexaCountOverrun(currentStep(), 1);
    periodEndNs += ((now - periodEndNs) / periodNs + 1) * periodNs;
  } else {
    const timespec end{static_cast<time_t>(periodEndNs / 1000000000LL), static_cast<long>(periodEndNs % 1000000000LL)};
    // Another signal does not end the period early.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
    periodEndNs += periodNs;
  }
  if (G_MONITORING_ON) __atomic_store_n(&mon_sync_hdl_start, ClockCycles(), __ATOMIC_RELAXED);
}

void CB_WaitForTimer_sync_Polling(void*) {
  if (firstCall) cyclesPerStep = computeCyclesPerStep();
  if (resynchronise) {
    cyclesPerStep = computeCyclesPerStep();
    if (firstCall) ZqInitIOAccess();
    firstCall = 0;
    resynchronise = 0;
    startCycles = ClockCycles();
    deadline = 2 * cyclesPerStep;
    return;
  }
  bool counted = false;
  uint64_t elapsed = ClockCycles() - startCycles;
  if (elapsed > deadline) {
    VexaCountOverrun(currentStep(), 1);
    counted = true;
    uint64_t behind = (elapsed - deadline + cyclesPerStep - 1) / cyclesPerStep;
    deadline += behind * cyclesPerStep;  // missed periods are skipped, not caught up
  }
  for (int attempts = 0;;) {
    do {
      elapsed = ClockCycles() - startCycles;
    } while (elapsed < deadline);
    if (elapsed <= deadline + kLateCycles) break;
    // Held up while spinning: late past the deadline by more than the tolerance.
    if (attempts == 0) {
      double s = currentStep();
      bool graceOver = s - OSLastPause > static_cast<double>(gNbStepWithoutOverruns) * VexaStatusDecimation;
      if (graceOver) {
        if (!counted) VexaCountOverrun(s, 1);
        VexaNbOverrunWaitingForClock++;
      }
      counted = true;
    }
    if (++attempts >= kLateAttempts) break;
    uint64_t behind = (elapsed - deadline) / cyclesPerStep + 1;
    deadline += behind * cyclesPerStep;
  }
  deadline += cyclesPerStep;
  if (G_MONITORING_ON) __atomic_store_n(&mon_sync_hdl_start, ClockCycles(), __ATOMIC_RELAXED);
}

void CB_Pause_sync_OS(void*) {
  resynchronise = 1;
  OSLastPause = currentStep();
}

void VexaRetarget_sync_OS(sync_OSStruct* s) {
  if (!s || s->polling || !s->timerCreated) return;
  timer_delete(s->timer);
  s->timerCreated = 0;
  createTimerForThisThread(s);
  s->appliedStep = 0;  // the new timer is armed by the next VexaSetSyncOS
}

void VexaClose_sync_OS(sync_OSStruct* s) {
  if (!s || s->polling || !s->timerCreated) return;
  timer_delete(s->timer);
  s->timerCreated = 0;
}

int VexaCheckStepSize(sync_OSStruct* s, double stepUs) {
  if (VexaSyncOS && s && !s->polling && stepUs < 20.0) {
    VEXA_ERROR("Could not set the Step size to %.6f s", stepUs / 1e6);
    VEXA_ERROR("Step size must be superior or equal to 20 us in Software synchronized mode");
    VEXA_ERROR("Use Hardware synchronized mode , Vyn mode or adjust the Step size of the model\n");
    return -1;
  }
  return 1;
}

void CB_WaitForTimer_ForExchangerManager(void*) {
  VexaSyncExchangerManager_WaitBeforeNextStep();
  __atomic_store_n(&mon_sync_hdl_start, ClockCycles(), __ATOMIC_RELAXED);
}

char* Vexa_getModelName(const char* blockPath) {
  if (!blockPath || !*blockPath || *blockPath == '/') return strdup("RODIZO_GENERIC_MODELENAME");
  const char* slash = std::strchr(blockPath, '/');
  return slash ? strndup(blockPath, static_cast<size_t>(slash - blockPath)) : strdup(blockPath);
}

}  // extern "C"
