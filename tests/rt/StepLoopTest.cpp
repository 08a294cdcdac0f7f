#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RtTestSupport.h"
#include "rtbase/Clock.h"
#include "rt/Executive.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/RunState.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "rt/VexaSyncOs.h"
#include "tmodel_1_sm_master.h"

int StepLoopResumes();
void StepLoopNoteResume(double at);

namespace {

using rttest::countOf;
using rttest::printed;

double monotonicSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// 2 s of model time at 1 ms, software synchronised: 2000 steps in no less than 2 s of wall time,
// ended through the model's stop (state 6), under the POSIX timer and under polling.
TEST(StepLoopProcess, TwoSecondsPacedByTimerAndByPolling) {
  for (std::string source : {"", "FREE_RUNNING=ON "}) {
    auto start = std::chrono::steady_clock::now();
    rttest::Run r = rttest::runModel("DISPLAY_PRINTF=ON MODEL_STOP_TIME=2 " + source, "0.001 1 1 0 1 2 127.0.0.1:1");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SCOPED_TRACE(source + "\n" + r.out + r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(source.empty() ? "Synchronized with  software timer." : "Synchronized with polling  software timer."),
              std::string::npos);
    EXPECT_NE(r.out.find(" [2000]: STOP asked by the model."), std::string::npos);
    EXPECT_NE(r.out.find(" [2000]: Reset"), std::string::npos);
    // Paced, not free-running: 2000 periods cannot pass in less time. A loaded machine only
    // makes a run longer (missed periods are skipped), so there is no upper bound here.
    EXPECT_GT(wall, 1.9);
    std::system(("rm -rf " + r.dir).c_str());
  }
}

// A step of 1.5 periods with the abort policy after 5: the run ends at the fifth counted
// overrun (the first 10 steps after the pause are grace), through error 20, and the close
// report lists the five steps.
TEST(StepLoopProcess, OverrunsAbortAtTheLimit) {
  rttest::Run r = rttest::runModel("DISPLAY_PRINTF=ON MODEL_STOP_TIME=1 MAX_OVERRUNS=5 VX_TMODEL_DELAY_US=1500 ",
                                   "0.001 1 1 0 1 2 127.0.0.1:1");
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 20);  // ended on that error
  EXPECT_EQ(countOf(r.out, "Aborting real-time simulation."), 1u);
  EXPECT_NE(r.out.find("Error code 20 from Timer."), std::string::npos);
  EXPECT_NE(r.out.find("5 OVERRUNS detected."), std::string::npos);
  EXPECT_EQ(countOf(r.out, "] Overrun detected."), 5u);
  for (const char* step : {" [11] Overrun", " [12] Overrun", " [13] Overrun", " [14] Overrun", " [15] Overrun"})
    EXPECT_NE(r.out.find(step), std::string::npos) << step;
  EXPECT_EQ(r.out.find("STOP asked by the model"), std::string::npos);
  std::system(("rm -rf " + r.dir).c_str());
}

// In-process runs of the executable's road with a host played by a hook.
class StepLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    setenv("DISPLAY_PRINTF", "ON", 1);
    setenv("DEBUG_MAIN_PROC", "ON", 1);
    rttest::createNodeSegment();
    VexaIoRegistriesClear();
    stepTimes.clear();
  }
  void TearDown() override {
    for (const char* v : {"MODEL_STOP_TIME", "MODEL_PAUSE_TIME", "FREE_RUNNING", "ACTION_ON_OVERRUNS",
                          "ACTION_AFTER_N_OVERRUNS", "VX_TMODEL_DELAY_US"})
      unsetenv(v);
    VexaHostPrint_SetEcho(true);
  }
  // The host executes, and again a quarter of a second after each pause (three times in all),
  // noting when it resumed.
  static int run(const char* step) {
    rttest::createNodeSegment();  // the last process to leave removed it
    // The registries are cleared by the set-up; the step times are taken before each step.
    Register_CB_PreExecute(nullptr, [](void*) { stepTimes.push_back(monotonicSeconds()); }, 1, 0.0);
    rttest::HostPlan plan;
    plan.resumes = 3;
    plan.onResume = [] { StepLoopNoteResume(monotonicSeconds()); };
    return rttest::withHost(
        [step](const char* host) {
          const char* args[] = {"tmodel_1_sm_master", step, "1", "1", "0", "1", "2", host};
          return VexaModelMain(8, const_cast<char**>(args), tmodel_1_sm_master);
        },
        plan);
  }
  static inline std::vector<double> stepTimes;
};

}  // namespace

namespace {
int resumesDone = 0;
double lastResume = 0;
}  // namespace
int StepLoopResumes() { return resumesDone; }
void StepLoopNoteResume(double at) {
  ++resumesDone;
  lastResume = at;
}

namespace {

// After a pause the first step runs at once: the timer's tick is pending (timer) or the time
// base restarts (polling). The pause (0.25 s) outlasts the 200 ms step, so the timer's tick is
// pending at the resume; waiting for the clock instead would take up to a whole step, and the
// bound below leaves a busy machine half of one.
TEST_F(StepLoop, FirstStepAfterPauseIsImmediate) {
  for (bool polling : {false, true}) {
    SCOPED_TRACE(polling ? "polling" : "timer");
    if (polling) setenv("FREE_RUNNING", "ON", 1);
    // Model time counts the model's 1 ms step: the pause requested at step 3 takes effect
    // after step 4, at the pause time.
    setenv("MODEL_PAUSE_TIME", "0.004", 1);
    setenv("MODEL_STOP_TIME", "0.006", 1);
    stepTimes.clear();
    resumesDone = 0;
    ASSERT_EQ(run("0.2"), 0);
    std::string out = printed();
    SCOPED_TRACE(out);
    ASSERT_EQ(resumesDone, 2);
    EXPECT_NE(out.find(" [4]: PAUSE mode, IO set to pause value."), std::string::npos);
    EXPECT_NE(out.find(" [6]: STOP asked by the model."), std::string::npos);
    ASSERT_EQ(stepTimes.size(), 6u);
    // Step 5 follows the resume at once instead of waiting for the clock; steps 2 to 4 were
    // paced by it.
    EXPECT_LT(stepTimes[4] - lastResume, 0.1);
    EXPECT_GT(stepTimes[3] - stepTimes[1], 0.3);
    unsetenv("FREE_RUNNING");
    VexaIoRegistriesClear();
    VexaHostPrint_Clear();
  }
}

// Pause policy: after 3 counted overruns the model pauses with the two warnings; counting
// restarts from 0 after the resume (grace again), so it pauses once more later.
TEST_F(StepLoop, OverrunPolicyPausesAndCountsAgain) {
  setenv("ACTION_ON_OVERRUNS", "2", 1);
  setenv("ACTION_AFTER_N_OVERRUNS", "3", 1);
  setenv("VX_TMODEL_DELAY_US", "1500", 1);
  setenv("MODEL_STOP_TIME", "0.040", 1);
  resumesDone = 0;
  ASSERT_EQ(run("0.001"), 0);
  std::string out = printed();
  SCOPED_TRACE(out);
  EXPECT_EQ(VexaGetErrorStatus(), 0);
  EXPECT_EQ(countOf(out, "The maximum number of overruns has been reached."), 2u);
  EXPECT_EQ(countOf(out, "Model will be paused and number of overruns will be resetted."), 2u);
  // 10 grace steps, overruns found at steps 11 to 13; the wait before step 14 applies the
  // policy, so the model pauses after step 14, then again 14 steps after the resume.
  EXPECT_NE(out.find(" [14]: PAUSE mode"), std::string::npos);
  EXPECT_NE(out.find(" [28]: PAUSE mode"), std::string::npos);
  EXPECT_LE(VexaNbOverrun, 3);
}

// The timer period keeps whole seconds: a step of 1 s or more is paced as such.
TEST(SoftwareTimer, PeriodSplitsSecondsAndNanoseconds) {
  struct Case {
    long long us;
    time_t sec;
    long nsec;
  } cases[] = {{1000, 0, 1000000}, {999999, 0, 999999000}, {1000000, 1, 0}, {1500000, 1, 500000000}, {20, 0, 20000}};
  for (auto c : cases) {
    itimerspec p = VexaTimerPeriod(c.us);
    EXPECT_EQ(p.it_interval.tv_sec, c.sec) << c.us;
    EXPECT_EQ(p.it_interval.tv_nsec, c.nsec) << c.us;
    EXPECT_EQ(p.it_value.tv_sec, c.sec);
  }
  // A step of 1.5 s keeps its second: 0.6 s into its first period the period has not ended
  // (with the second dropped it would have, and the wait would count an overrun). The same
  // step again arms nothing.
  VexaIoRegistriesClear();
  sync_OSStruct s{};
  VexaInit_sync_OS(&s);
  ASSERT_EQ(s.timerCreated, 1);
  const int32_t savedCount = VexaNbOverrun, savedLimit = VexaStopOnOverrun;
  const double savedPause = OSLastPause;
  VexaNbOverrun = 0;
  VexaStopOnOverrun = 0;
  OSLastPause = -1e9;  // no grace
  auto busy = [](std::chrono::steady_clock::time_point from, std::chrono::microseconds d) {
    while (std::chrono::steady_clock::now() - from < d) {
    }
  };
  VexaCalculationStep_us = 1500000;
  auto start = std::chrono::steady_clock::now();
  VexaSetSyncOS(&s);
  busy(start, std::chrono::microseconds(600000));
  CB_WaitForTimer_sync_OS(&s);
  EXPECT_EQ(VexaNbOverrun, 0);
  s.armed = 0;
  VexaSetSyncOS(&s);
  EXPECT_EQ(s.armed, 0);
  // A step that took 3.5 periods counts one overrun and starts the next at once; that one ends
  // on the period grid, after the fourth period, so it counts none (a catch-up of the missed
  // periods would find them over and count again).
  VexaCalculationStep_us = 200000;
  start = std::chrono::steady_clock::now();
  VexaSetSyncOS(&s);
  busy(start, std::chrono::microseconds(700000));
  CB_WaitForTimer_sync_OS(&s);
  EXPECT_EQ(VexaNbOverrun, 1);
  CB_WaitForTimer_sync_OS(&s);
  EXPECT_EQ(VexaNbOverrun, 1);
  VexaNbOverrun = savedCount;
  VexaStopOnOverrun = savedLimit;
  OSLastPause = savedPause;
  VexaClose_sync_OS(&s);
  VexaIoRegistriesClear();
  // SIGALRM stays blocked in this thread from here: harmless, the timer is gone.
}

}  // namespace

namespace {

// The software timer takes steps down to 20 us exactly; the polling wait and a step not paced
// by the software timer have no such floor.
TEST(StepClock, SoftwareTimerStepFloor) {
  VexaHostPrint_SetEcho(false);
  const int32_t savedSync = VexaSyncOS;
  struct Case {
    bool paced, polling;
    double us;
    int result;
  } cases[] = {
      {true, false, 20.0, 1}, {true, false, 19.999, -1}, {true, false, 5.0, -1}, {true, true, 5.0, 1}, {false, false, 5.0, 1},
  };
  for (const auto& c : cases) {
    VexaSyncOS = c.paced ? 1 : 0;
    sync_OSStruct s{};
    s.polling = c.polling ? 1 : 0;
    EXPECT_EQ(VexaCheckStepSize(&s, c.us), c.result) << c.us << (c.polling ? " polling" : "") << (c.paced ? "" : " not paced");
  }
  VexaSyncOS = savedSync;
}

// After a resynchronisation (start, pause) the polling wait returns at once and the next wait
// ends two periods after that moment, not one.
TEST(StepClock, PollingFirstDeadlineIsTwoPeriodsAway) {
  const uint64_t savedHz = cpuSpeedHz;
  const double savedStep = VexaCalculationStep;
  cpuSpeedHz = 1000000000ull;
  VexaCalculationStep = 0.002;  // 2,000,000 counter cycles a period
  const uint64_t period = 2000000;
  CB_Pause_sync_OS(nullptr);
  const uint64_t start = ClockCycles();
  CB_WaitForTimer_sync_Polling(nullptr);
  CB_WaitForTimer_sync_Polling(nullptr);
  EXPECT_GE(ClockCycles() - start, 2 * period);
  cpuSpeedHz = savedHz;
  VexaCalculationStep = savedStep;
}

// DELAY_STOP_PAUSE_OVERRUNS: the action at the limit waits that many run passes, counting
// the pass in which the limit is reached.
TEST(StepClock, OverrunActionDelayCountsEveryPass) {
  const int32_t savedLimit = VexaStopOnOverrun, savedDelay = VexaDelayStopPauseOnOverrun, savedCount = VexaNbOverrun;
  const int8_t savedAction = VexaOnOverrunAction;
  for (int32_t delay : {0, 1, 2, 3}) {
    VexaStopOnOverrun = 1;
    VexaOnOverrunAction = 2;  // pause and reset the count
    VexaDelayStopPauseOnOverrun = delay;
    VexaNbOverrun = 1;
    ButtonCommand = 0;
    int passes = 0;
    while (ButtonCommand != CODE_PAUSE && passes < 10) {
      ++passes;
      VexaApplyOverrunPolicy();
    }
    EXPECT_EQ(passes, delay + 1) << "delay " << delay;
    EXPECT_EQ(VexaNbOverrun, 0);
  }
  VexaStopOnOverrun = savedLimit;
  VexaDelayStopPauseOnOverrun = savedDelay;
  VexaNbOverrun = savedCount;
  VexaOnOverrunAction = savedAction;
  bVexaAskResetOverruns = 0;
  ButtonCommand = 0;
}

}  // namespace

// The pause time's window holds the step before it (a single subsystem) or the two before it
// (several), also where the pause time is a multiple of the step that the products t = n x step
// round past: at 50 us, 0.0041 s and 3 x 50 us fell between two steps' times and the model
// never paused.
TEST(StepTimes, PauseWindowHoldsTheStepsBeforeThePauseTime) {
  auto stepsDue = [](double pause, double step, double k, long around) {
    std::vector<long> due;
    for (long n = around - 4; n <= around + 2; ++n)
      if (n >= 0 && VexaPauseDue(double(n) * step, pause, step, k)) due.push_back(n);
    return due;
  };
  struct Named {
    double pause, step;
    long step1;  // the one step due for a single subsystem
  };
  const Named named[] = {{0.0041, 5e-05, 81}, {3 * 5e-05, 5e-05, 2}, {0.00412, 5e-05, 82}, {0.004, 0.001, 3}};
  for (const Named& c : named) {
    EXPECT_EQ(stepsDue(c.pause, c.step, 1, c.step1), (std::vector<long>{c.step1})) << c.pause;
    EXPECT_EQ(stepsDue(c.pause, c.step, 2, c.step1), (std::vector<long>{c.step1 - 1, c.step1})) << c.pause;
  }
  // Every multiple of the step, as a product and as the decimal a user types.
  for (double step : {5e-05, 1e-04, 1e-03}) {
    for (long m = 2; m < 50000; ++m) {
      char text[32];
      std::snprintf(text, sizeof text, "%.6f", double(m) * step);
      for (double pause : {double(m) * step, std::strtod(text, nullptr)}) {
        ASSERT_EQ(stepsDue(pause, step, 1, m), (std::vector<long>{m - 1})) << step << " " << m << " " << pause;
        ASSERT_EQ(stepsDue(pause, step, 2, m), (std::vector<long>{m - 2, m - 1})) << step << " " << m << " " << pause;
      }
    }
  }
}
