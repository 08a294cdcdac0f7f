#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ProcTasks.h"
#include "RtTestSupport.h"
#include "rt/Executive.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/RunState.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "tmodel_1_sm_master.h"

namespace {

using rttest::countOf;
using rttest::printed;

bool threadAlive(int tid) { return proctasks::alive(tid); }

// Every rate thread that ran a step of the model has ended when the run returns.
void expectRateThreadsEnded(int callingThread) {
  std::vector<int> threads{tmodel_BaseThread()};
  for (int i = 0; i < tmodel_TaskRunCount(); ++i) threads.push_back(tmodel_TaskRuns()[i].thread);
  for (int t : threads) {
    if (t == callingThread) continue;
    EXPECT_FALSE(threadAlive(t)) << t;
  }
}

// The executable: with two slower rates it runs them on threads of their own, the base rate
// and the communication on the calling thread, and stops at the stop time.
TEST(MultiTaskingProcess, SlowerRatesOnThreadsOfTheirOwn) {
  rttest::Run r = rttest::runModel("DISPLAY_PRINTF=ON MODEL_STOP_TIME=0.2 VX_TMODEL_RATES=0.004,0.010 ",
                                   "0.001 1 1 0 1 2 127.0.0.1:1");
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 0);
  for (const char* line : {"Real-time MultiTasking mode (Multi Thread).", "Running subRate every 0.004000s at priority=0",
                           "Running subRate every 0.010000s at priority=0", "Running baseRate/Comm every 0.001000s",
                           " [200]: STOP asked by the model.", " [200]: Reset"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  EXPECT_EQ(r.out.find("Error code 26"), std::string::npos);
  std::system(("rm -rf " + r.dir).c_str());
}

// A slower rate that takes 20 ms of its 4 ms period is still busy at its next three releases:
// each is an overrun, counted at once (no grace after the start), and the limit of 3 aborts.
// The tear-down joins the thread that is still in its long step.
TEST(MultiTaskingProcess, SubRateOverrunsAbortAtTheLimit) {
  rttest::Run r = rttest::runModel(
      "DISPLAY_PRINTF=ON MODEL_STOP_TIME=0.2 MAX_OVERRUNS=3 VX_TMODEL_RATES=0.004 VX_TMODEL_SLOW_DELAY_US=20000 ",
      "0.001 1 1 0 1 2 127.0.0.1:1");
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 20);  // ended on that error
  EXPECT_EQ(countOf(r.out, "Aborting real-time simulation."), 1u);
  EXPECT_NE(r.out.find("Error code 20 from Timer."), std::string::npos);
  EXPECT_NE(r.out.find("3 OVERRUNS detected."), std::string::npos);
  EXPECT_EQ(countOf(r.out, "] Overrun detected."), 3u);
  // The slower rate's long steps overrun on its releases (every fourth step); a busy machine
  // can add overruns of the base rate itself, late timer ticks, so only some must fall there.
  int onRelease = 0;
  for (size_t at = r.out.find("] Overrun detected."); at != std::string::npos;
       at = r.out.find("] Overrun detected.", at + 1)) {
    const size_t open = r.out.rfind('[', at);
    ASSERT_NE(open, std::string::npos);
    const int step = std::atoi(r.out.substr(open + 1, at - open - 1).c_str());
    onRelease += step % 4 == 1;
  }
  EXPECT_GE(onRelease, 1);
  EXPECT_EQ(r.out.find("STOP asked by the model"), std::string::npos);
  std::system(("rm -rf " + r.dir).c_str());
}

// In-process runs, so that the model's record of its slower steps can be read afterwards.
class MultiTasking : public ::testing::Test {
 protected:
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    setenv("DISPLAY_PRINTF", "ON", 1);
    setenv("DEBUG_MAIN_PROC", "ON", 1);
    setenv("VX_TMODEL_RATES", "0.004,0.010", 1);
    VexaIoRegistriesClear();
  }
  void TearDown() override {
    for (const char* v : {"MODEL_STOP_TIME", "MODEL_PAUSE_TIME", "VX_TMODEL_RATES"})
      unsetenv(v);
    VexaHostPrint_SetEcho(true);
    rttest::restoreAffinity();
  }
  // Runs the model; communicationFactor > 0 puts it where the watchdog would, making the task
  // of that many steps the communication thread's.
  // The host executes once the loop runs, and again after each of `resumes` pauses.
  int run(int communicationFactor = 0, int resumes = 0) {
    static int factor;
    factor = communicationFactor;
    rttest::createNodeSegment();
    Register_CB_Init(nullptr, [](void*) {
      if (factor > 0) *VexaRtMemI32(19596) = factor;
    }, 1, 0.0);
    rttest::HostPlan plan;
    plan.resumes = 1 + resumes;
    plan.resumeDelay = 0.05;
    int status = rttest::withHost(
        [this](const char* host) {
          const char* args[] = {"tmodel_1_sm_master", "0.001", "1", "1", "0", "1", "2", host};
          int tasks = tmodel_1_sm_master_NumTasks();
          int r = VexaModelMain(8, const_cast<char**>(args), tmodel_1_sm_master, tasks, 1);
          expectRateThreadsEnded(static_cast<int>(gettid()));
          return r;
        },
        plan);
    out = printed();
    return status;
  }
  static std::vector<tmodel_TaskRun> runsOf(int task) {
    std::vector<tmodel_TaskRun> r;
    for (int i = 0; i < tmodel_TaskRunCount(); ++i)
      if (tmodel_TaskRuns()[i].task == task) r.push_back(tmodel_TaskRuns()[i]);
    return r;
  }
  // Every hit of a slower rate ran once, in order, at its own time, never before the base
  // rate reached that hit, on the CPU of its task.
  void expectRateRuns(int task, int ratio, size_t hits, bool ownThread) {
    SCOPED_TRACE("task " + std::to_string(task));
    std::vector<tmodel_TaskRun> runs = runsOf(task);
    // The release at the last step may be cut off by the stop.
    EXPECT_GE(runs.size() + 1, hits);
    EXPECT_LE(runs.size(), hits);
    int cpu = (task + _assignedCpuMap[_indexAssignedToPhysNode] - FIRST_TID) % VexaNumCpus;
    for (size_t j = 0; j < runs.size(); ++j) {
      EXPECT_DOUBLE_EQ(runs[j].t, static_cast<double>(j * ratio) * 1e-3) << j;
      EXPECT_GE(runs[j].baseSteps, j * ratio) << j;
      if (ownThread) {
        EXPECT_EQ(runs[j].cpu, cpu) << j;
      }
    }
  }
  std::string out;
};

TEST_F(MultiTasking, SubRatesFollowTheBaseRateAndAreJoined) {
  setenv("MODEL_STOP_TIME", "0.2", 1);
  int status = run();
  SCOPED_TRACE(out);
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find(" [200]: STOP asked by the model."), std::string::npos);
  EXPECT_EQ(FWtid, -1);
  expectRateRuns(2, 4, 50, true);
  expectRateRuns(3, 10, 20, true);
}

// A task at the communication rate (4 steps) runs on the calling thread, the base rate on a
// thread of its own; a pause and a resume go through the hand-over of both.

TEST_F(MultiTasking, CommunicationRateOnTheCallingThread) {
  setenv("MODEL_PAUSE_TIME", "0.1", 1);
  setenv("MODEL_STOP_TIME", "0.2", 1);
  int status = run(4, 1);
  SCOPED_TRACE(out);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(FWtid, 2);
  for (const char* line : {"Communication sample time = 0.004000", "Running subRate every 0.010000s",
                           "Running baseRate every 0.001000s", "Running subRate/Comm every 0.004000s"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  // The pause requested at the pause time is merged at the communication thread's next step.
  EXPECT_EQ(countOf(out, "PAUSE mode, IO set to pause value."), 2u);
  EXPECT_EQ(countOf(out, "RUN mode, IO set to run value."), 2u);
  size_t second = out.find("PAUSE mode", out.find("PAUSE mode") + 1);
  ASSERT_NE(second, std::string::npos);
  int pausedAt = std::atoi(out.c_str() + out.rfind('[', second) + 1);
  EXPECT_GE(pausedAt, 100);
  EXPECT_LE(pausedAt, 104);
  EXPECT_NE(out.find("]: STOP asked by the model."), std::string::npos);
  // The stop is merged at the communication thread's next step.
  EXPECT_GE(*VexaActualStep, 200);
  EXPECT_LE(*VexaActualStep, 204);
  size_t steps = static_cast<size_t>(*VexaActualStep);
  expectRateRuns(2, 4, (steps + 3) / 4, false);
  expectRateRuns(3, 10, (steps + 9) / 10, true);
}

}  // namespace
