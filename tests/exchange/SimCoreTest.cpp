// The sim core's loop, its step monitor (timers and overrun counter) and its report.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/clocks/SoftwareClock.h"
#include "exchange/sim/OverrunCounting.h"
#include "exchange/sim/SimCore.h"
#include "framework/LogCapture.h"

namespace {

struct CountingModel : Sim::Model {
  void step() override { ++steps; }
  void onOverrunDetected(OverrunStats*) override { ++overruns; }
  long steps = 0;
  long overruns = 0;
};

TEST(MonitoredTimer, RecordsMinimumMaximumAndAverageAndIgnoresAStopWithoutStart) {
  struct Case {
    std::vector<U64> microseconds;
    double min, max, average;
  };
  const Case cases[] = {{{10, 20, 5}, 5, 20, 35.0 / 3}, {{30, 20, 10}, 10, 30, 20}, {{5, 3}, 3, 5, 4}};
  for (const Case& c : cases) {
    MonitoredTimer timer("t");
    for (U64 us : c.microseconds) timer.record(us * 1000);
    EXPECT_DOUBLE_EQ(timer.getMinMicrosecondsF64(), c.min);
    EXPECT_DOUBLE_EQ(timer.getMaxMicrosecondsF64(), c.max);
    EXPECT_NEAR(timer.getAverageMicrosecondsF64(), c.average, 1e-9);
    EXPECT_EQ(timer.getCount(), c.microseconds.size());
  }
  MonitoredTimer timer("t");
  timer.stop();  // no start since construction: nothing counted, no longer idle
  EXPECT_EQ(timer.getCount(), 0u);
  EXPECT_FALSE(timer.isIdle());
  EXPECT_EQ(timer.getMinMicrosecondsF64(), DBL_MAX);
  timer.stop();  // measures from the previous start
  EXPECT_EQ(timer.getCount(), 1u);
  timer.reset();
  EXPECT_TRUE(timer.isIdle());
  EXPECT_EQ(timer.getMinMicrosecondsF64(), DBL_MAX);
}

// The step monitor subscribed to a manager's "_overrun", fed by the notifier a clock uses.
class OverrunFixture {
 public:
  OverrunFixture() {
    EXPECT_EQ(monitor.initialize(manager), STATUS_SUCCESS);
    EXPECT_EQ(notifier.initialize(manager), STATUS_SUCCESS);
    manager.registerCallback<OverrunStats, Sim::Model>(String(SimEvents::StepOverrun_t::key), &model, &Sim::Model::onOverrunDetected,
                                           0);
  }
  void stepTo(U64 step) {
    while (monitor.getStepsCount() < step) monitor.stepDone();
  }
  SyncExchangerManager manager;
  StepMonitor monitor;
  OverrunNotifier notifier;
  CountingModel model;
};

TEST(OverrunCounting, CountsFromTheStartStepAndRaisesOneStepOverrunPerCountedOverrun) {
  struct Event {
    U64 step;
    bool overrun, correcting;
  };
  struct Case {
    const char* name;
    U64 startAt, startSteps;  // setOverrunDetectionStartStep(startSteps) at step startAt
    std::vector<Event> events;
    U64 count, first, last, correcting;
    double average;
  };
  const Case cases[] = {
      {"three overruns", 0, 0, {{10, true, false}, {20, true, false}, {40, true, false}}, 3, 10, 40, 0, 10.0},
      {"below the start step nothing counts", 0, 50, {{10, true, false}, {20, false, true}}, 0, 0, 0, 0, 0.0},
      {"start of 100 set at 500", 500, 100, {{500, true, false}, {599, true, false}, {600, true, false}}, 1, 600, 600, 0,
       0.0},
      {"a first overrun at step 0 leaves the first step to the next", 0, 0, {{0, true, false}, {7, true, false}}, 2, 7,
       7, 0, 0.0},
      {"correcting counted apart and raises nothing", 0, 0, {{3, false, true}, {4, true, false}, {5, false, true}}, 1,
       4, 4, 2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverrunFixture f;
    f.stepTo(c.startAt);
    if (c.startSteps) f.monitor.setOverrunDetectionStartStep(c.startSteps);
    for (const Event& e : c.events) {
      f.stepTo(e.step);
      f.notifier.raise(e.overrun, e.correcting);
    }
    EXPECT_EQ(f.monitor.getOverrunsCount(), c.count);
    EXPECT_EQ(f.monitor.getFirstOverrunStep(), c.first);
    EXPECT_EQ(f.monitor.getLastOverrunStep(), c.last);
    EXPECT_EQ(f.monitor.getCorrectingCount(), c.correcting);
    EXPECT_DOUBLE_EQ(f.monitor.getAverageOverrunStep(), c.average);
    EXPECT_EQ(U64(f.model.overruns), c.count);
  }
}

TEST(OverrunCounting, ResetKeepsTheCorrectingCountAndARaisePeriodOfZeroIsRefused) {
  OverrunFixture f;
  f.stepTo(3);
  f.notifier.raise(false, true);
  f.notifier.raise(true);
  f.monitor.resetOverrunStats();
  EXPECT_EQ(f.monitor.getOverrunsCount(), 0u);
  EXPECT_EQ(f.monitor.getCorrectingCount(), 1u);

  LogCapture log(Log::WARNING);
  StepOverrunAnalyser analyser(0);
  EXPECT_EQ(analyser.getRaiseEvery(), 1u);
  EXPECT_EQ(log.count("every 0 overruns refused"), 1);
  // With a period of 0 a correcting notification would raise "StepOverrun" too.
  SyncExchangerManager manager;
  CountingModel model;
  manager.registerCallback<OverrunStats, Sim::Model>(String(SimEvents::StepOverrun_t::key), &model, &Sim::Model::onOverrunDetected,
                                         0);
  manager.registerEventRTRaiser(analyser.mStepOverrunRaiser, String(SimEvents::StepOverrun_t::key));
  analyser.setupStepsCount(analyser.mStepsCount);
  OverrunStats correcting;
  correcting.correcting = true;
  analyser.onOverrun(&correcting);
  EXPECT_EQ(model.overruns, 0);
}

TEST(SimCore, NamesItsManagerAfterTheGivenNameOrBare) {
  for (const auto& [name, expected] : std::vector<std::pair<const char*, const char*>>{
           {"N", "N/sync_exchanger_manager"}, {"", "sync_exchanger_manager"}}) {
    SimCore core;
    CountingModel model;
    EXPECT_EQ(core.initialize(&model, ThreadMode(), name), STATUS_SUCCESS);
    ASSERT_NE(core.getManager(), nullptr);
    EXPECT_EQ(std::string(core.getManager()->getName().toString().get()), expected);
    EXPECT_EQ(core.connectionRegistrationFromModel(Vexa::ConnectionPoint(), nullptr, Vexa::InOrOut::INPUT),
              STATUS_FAILURE);
  }
}

TEST(SimCore, ARunCreatesTheInternalClockOnceAndPacesTheModel) {
  SimCore core;
  CountingModel model;
  model.mModelTimeStep = 100000;
  core.initialize(&model, ThreadMode(), "clockrun");
  LogCapture log(Log::DEBUG);
  core.initializeRun();
  auto* clock = static_cast<Vexa::Clocks::BaseSoftwareClock*>(core.getManager()->getClockExchanger());
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->getId()[0], String("__Clock__"));
  EXPECT_EQ(clock->getData().mTimeStep, 100000u);
  for (int i = 0; i < 5; ++i) core.executeLoop();
  EXPECT_EQ(model.steps, 5);
  EXPECT_EQ(core.getMonitor().getStepsCount(), 5u);
  // Each release on the clock's grid: one period after the previous one.
  EXPECT_EQ(clock->getLastRelease() % 100000, 0u);
  core.uninitializeRun();
  core.initializeRun();
  EXPECT_EQ(core.getManager()->getClockExchanger(), clock);
  EXPECT_EQ(log.count("SimCore : Internal software clock has been setup"), 1);
  core.uninitializeRun();
}

struct Counting : Vexa::SyncExchanger {
  using SyncExchanger::SyncExchanger;
  void beginNextStep() override { ++begins; }
  static inline int begins = 0;
};

// Both loops, monitored or not, begin each exchanger's next step once per step.
TEST(SimCore, EachLoopBeginsEveryExchangersNextStepEachStep) {
  SyncExchangerManager::registerExchangerType(
      "vx_simcore_counting", [](const List<String>& id) -> Vexa::SyncExchanger* { return new Counting(id); });
  const struct {
    const char* name;
    void (SimCore::*loop)();
    bool monitored;
  } loops[] = {{"plain", &SimCore::executeLoop, false},
               {"monitored, monitoring off", &SimCore::executeMonitoredLoop, false},
               {"monitored, monitoring on", &SimCore::executeMonitoredLoop, true}};
  for (const auto& l : loops) {
    SCOPED_TRACE(l.name);
    SimCore core;
    CountingModel model;
    model.mModelTimeStep = 20000;
    core.initialize(&model, ThreadMode(), "begins");
    core.initializeRun();
    if (l.monitored) core.enableMonitoring();
    List<String> id;
    for (const char* item : {"vx_simcore_counting", "c", "C"}) id.pushBackItem(item);
    ASSERT_NE(core.getManager()->createSyncExchanger(id), nullptr);
    Counting::begins = 0;
    for (int step = 1; step <= 3; ++step) {
      (core.*l.loop)();
      EXPECT_EQ(Counting::begins, step);
    }
    EXPECT_EQ(model.steps, 3);
    core.uninitializeRun();
  }
}

TEST(SimCore, MonitoredLoopTimesThePhasesButNeverTheStepTimer) {
  SimCore core;
  CountingModel model;
  model.mModelTimeStep = 20000;
  core.initialize(&model, ThreadMode(), "monitored");
  core.initializeRun();
  // Without monitoring: the same steps, every timer reads 0.
  core.executeMonitoredLoop();
  EXPECT_EQ(model.steps, 1);
  EXPECT_EQ(core.getMonitor().getTimerAverage(StepMonitor::TimerId::WAIT), 0.0);
  core.enableMonitoring();
  for (int i = 0; i < 4; ++i) core.executeMonitoredLoop();
  EXPECT_EQ(core.getMonitor().getTimer(StepMonitor::TimerId::STEP_MODEL)->getCount(), 4u);
  // The clock holds every step for most of its 20 us period.
  EXPECT_GT(core.getMonitor().getTimerMax(StepMonitor::TimerId::WAIT), 0.0);
  EXPECT_GE(core.getMonitor().getTimerMin(StepMonitor::TimerId::WAIT), 0.0);
  EXPECT_EQ(core.getMonitor().getTimerMin(StepMonitor::TimerId::STEP), DBL_MAX);
  EXPECT_EQ(core.getMonitor().getTimerMax(StepMonitor::TimerId::STEP), 0.0);
  core.enableMonitoring();
  EXPECT_EQ(core.getMonitor().getTimerCount(), 10);
  core.uninitializeRun();
}

TEST(SimCore, ReportWithoutOverrunsReadsZeroWithTheLabelsSpacing) {
  SimCore core;
  CountingModel model;
  core.initialize(&model, ThreadMode(), "report");
  LogCapture log(Log::INFO);
  core.displayResults();
  // The log ends every entry with a new line.
  const std::string banner = std::string(89, '#') + "\n";
  const std::vector<std::string> expected = {
      banner,
      "####                                  Monitoring Results                             ####\n",
      banner,
      "#     Overrun Stats :\n",
      "#            Total      : 0 \n",
      "#            First      : 0 \n",
      "#            Last       : 0 \n",
      "#            Average    : 0 \n",
      banner,
  };
  EXPECT_EQ(log.lines, expected);
}

// A machine without the privilege: every real-time policy is refused, the normal one taken.
int refuseRealTime(pthread_t, int policy, const sched_param*) { return policy == SCHED_OTHER ? 0 : EPERM; }

TEST(SimCore, RefusedRealTimeSchedulingWarnsOnceAndEveryVynRunStillSteps) {
  auto* const saved = SimCore::smSetScheduling;
  SimCore::smSetScheduling = &refuseRealTime;
  SimCore::rearmRefusalWarning();
  LogCapture log(Log::WARNING);
  std::vector<long> steps;
  // On a thread of its own: the high-performance mode pins the thread that runs the loop.
  std::thread runner([&] {
    ThreadMode mode;
    mode.mMode = ThreadModes::VYN;
    mode.mCpu = U32(sched_getcpu() < 0 ? 0 : sched_getcpu());
    struct FiveSteps {
      int left = 5;
      void beforeRun() {}
      bool isRunning() { return left-- > 0; }
      void afterRun(SimCore& core) { core.uninitializeRun(); }
    };
    for (int run = 0; run < 2; ++run) {
      SimCore core;
      CountingModel model;
      model.mModelTimeStep = 20000;
      core.initialize(&model, mode, "refused");
      FiveSteps actions;
      core.body(actions);
      steps.push_back(model.steps);
    }
    SimCore::ScopedSimCoreThread scope(mode);
  });
  runner.join();
  SimCore::smSetScheduling = saved;
  EXPECT_EQ(steps, (std::vector<long>{5, 5}));
  EXPECT_EQ(log.count("real-time scheduling refused"), 1);
  EXPECT_EQ(log.count("the thread runs at normal policy"), 1);
}

}  // namespace
