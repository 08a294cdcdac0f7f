// Software clocks against a counter of the test's own: every release time is read from the
// clock and compared with its grid, never with the time the test took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/clocks/SoftwareClock.h"
#include "exchange/sim/OverrunCounting.h"
#include "framework/LogCapture.h"

namespace {

using Vexa::Clocks::BaseSoftwareClock;

// The test's counter: each read returns the current value and moves on by gTick cycles (a
// busy poll must see time pass); a sleep moves it by the time slept.
U64 gNow = 0;
U64 gTick = 0;
std::vector<int> gSleeps;
U64 fakeNow() {
  const U64 now = gNow;
  gNow += gTick;
  return now;
}
void fakeSleep(int us) {
  gSleeps.push_back(us);
  gNow += U64(us) * 1000;
}

struct OverrunRecorder {
  void onOverrun(OverrunStats* stats) { seen.push_back(*stats); }
  std::vector<OverrunStats> seen;
};

List<String> clockId(const char* waiting, const char* sync) {
  List<String> id;
  id.pushBackItem("softwareclock");
  id.pushBackItem(waiting);
  id.pushBackItem(sync);
  return id;
}

constexpr U64 kPeriod = 1000000;  // 1 ms in counter cycles (nanoseconds)
constexpr U64 kOrigin = 5000000000ull;

class ClockFixture {
 public:
  ClockFixture(const char* waiting, const char* sync, U64 period = kPeriod) {
    gNow = kOrigin;
    gTick = 1;
    gSleeps.clear();
    manager.setStepTime(unsigned(period));
    clock = SotfwareClockFactory::createClock(clockId(waiting, sync));
    if (!clock) return;
    clock->mData.mNow = &fakeNow;
    clock->mSleepMicro = &fakeSleep;
    manager.registerCallback<OverrunStats>(OverrunNotifier::getEventName(), &recorder, &OverrunRecorder::onOverrun, 0);
    clock->initialize(&manager, nullptr);
    clock->start();
  }
  ~ClockFixture() {
    manager.setRunning(false, 0);
    delete clock;
  }
  // Enters the wait at origin + at and returns the release time (cycles from origin).
  U64 waitAt(U64 at) {
    gNow = clock->getData().mStart + at;
    clock->waitUntilNextStep();
    return clock->getLastRelease();
  }

  SyncExchangerManager manager;
  OverrunRecorder recorder;
  BaseSoftwareClock* clock = nullptr;
};

TEST(SoftwareClockFactory, ExactlyThreeItemsOfTheFourWordsMakeAClockAnythingElseAnErrorLine) {
  const std::vector<std::vector<const char*>> refused = {
      {"softwareclock", "vyn"},
      {"softwareclock", "vyn", "hardsync", "x"},
      {"softwareclock", "Vyn", "hardsync"},
      {"softwareclock", "vyn", "HardSync"},
      {"softwareclock", "non_vyn", "softsync"},
      {"softwareclock", "hardsync", "vyn"},
      {"softwareclock", "", ""},
      {"softwareclock"},
  };
  for (const auto& words : refused) {
    List<String> id;
    for (const char* w : words) id.pushBackItem(w);
    LogCapture log;
    EXPECT_EQ(SotfwareClockFactory::createClock(id), nullptr) << Vexa::SyncExchanger::getUniqueID(id).get();
    EXPECT_EQ(log.count("invalid software clock identifier"), 1);
  }
  // Through the manager's registry: the same refusal, and no exchanger is registered.
  SyncExchangerManager manager;
  LogCapture log;
  EXPECT_EQ(manager.createSyncExchanger(clockId("Vyn", "hardsync")), nullptr);
  EXPECT_EQ(manager.getExchangersByPriority().getCount(), 0);
  for (const char* waiting : {"vyn", "non-vyn"})
    for (const char* sync : {"hardsync", "softsync"}) EXPECT_NE(manager.createSyncExchanger(clockId(waiting, sync)), nullptr);
}

TEST(SoftwareClock, HardSyncReleasesALateStepOnTheNextGridPointInBothWaitingKinds) {
  for (const char* waiting : {"vyn", "non-vyn"}) {
    SCOPED_TRACE(waiting);
    ClockFixture f(waiting, "hardsync");
    ASSERT_NE(f.clock, nullptr);
    // The first wait after a start does not wait and reports nothing; the next step is due
    // one period after the start.
    EXPECT_EQ(f.waitAt(0), 0u);
    EXPECT_EQ(f.clock->getData().mNextClock - f.clock->getData().mStart, kPeriod);
    EXPECT_EQ(f.waitAt(kPeriod / 4), kPeriod);
    // Entry exactly on time: no overrun, no wait.
    EXPECT_EQ(f.waitAt(2 * kPeriod), 2 * kPeriod);
    EXPECT_TRUE(f.recorder.seen.empty());
    // Due at 3P, entered at 3P + 2.5P: 4P and 5P skipped, released at 6P, next due 7P.
    EXPECT_EQ(f.waitAt(3 * kPeriod + 5 * kPeriod / 2), 6 * kPeriod);
    ASSERT_EQ(f.recorder.seen.size(), 1u);
    EXPECT_TRUE(f.recorder.seen[0].overrun);
    EXPECT_FALSE(f.recorder.seen[0].correcting);
    EXPECT_EQ(f.clock->getData().mNextClock - f.clock->getData().mStart, 7 * kPeriod);
  }
}

TEST(SoftwareClock, NonVynSleepsOnceForTheRemainderAndVynNeverSleeps) {
  {
    ClockFixture f("non-vyn", "hardsync");
    f.waitAt(0);
    f.waitAt(kPeriod / 4);
    f.waitAt(2 * kPeriod);  // on time: a sleep of 0 still yields
    EXPECT_EQ(gSleeps, (std::vector<int>{750, 0}));
  }
  {
    ClockFixture f("vyn", "softsync");
    f.waitAt(0);
    f.waitAt(kPeriod / 4);
    EXPECT_TRUE(gSleeps.empty());
    EXPECT_GE(gNow - f.clock->getData().mStart, kPeriod);
  }
}

TEST(SoftwareClock, SoftSyncReleasesLateStepsAtOnceAndReportsOverrunThenCorrecting) {
  for (const char* waiting : {"vyn", "non-vyn"}) {
    SCOPED_TRACE(waiting);
    ClockFixture f(waiting, "softsync");
    f.waitAt(0);
    // Lateness at the steps due at P..7P: on time, 0.5P, 1P, 0.6P, 0.6P, 0.2P, on time.
    const U64 lateness[] = {0, kPeriod / 2, kPeriod, 6 * kPeriod / 10, 6 * kPeriod / 10, 2 * kPeriod / 10, 0};
    std::vector<U64> releases;
    for (int k = 0; k < 7; ++k) releases.push_back(f.waitAt(U64(k + 1) * kPeriod + lateness[k]));
    for (int k = 0; k < 7; ++k) EXPECT_EQ(releases[k], U64(k + 1) * kPeriod + lateness[k]) << k;
    // The deadline moves by one period per step whatever happened.
    EXPECT_EQ(f.clock->getData().mNextClock - f.clock->getData().mStart, 8 * kPeriod);
    const std::vector<std::pair<bool, bool>> expected = {{true, false}, {true, false}, {false, true},
                                                         {false, true}, {false, true}};
    ASSERT_EQ(f.recorder.seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(f.recorder.seen[i].overrun, expected[i].first) << i;
      EXPECT_EQ(f.recorder.seen[i].correcting, expected[i].second) << i;
    }
  }
}

TEST(SoftwareClock, AStepTimeChangeTakesEffectAfterTheTickAlreadyScheduled) {
  ClockFixture f("non-vyn", "hardsync", 50000);
  f.waitAt(0);  // next due at 50 us
  LogCapture log(Log::DEBUG);
  f.manager.setStepTime(100000);
  EXPECT_EQ(log.count("BaseSoftwareClock::onTimeStepChanged (Ts = 100000 ns)"), 1);
  EXPECT_EQ(f.waitAt(10000), 50000u);
  EXPECT_EQ(f.waitAt(60000), 150000u);
  EXPECT_EQ(f.waitAt(160000), 250000u);
  EXPECT_TRUE(f.recorder.seen.empty());
}

TEST(SoftwareClock, APeriodOfZeroIsRefusedWithAWarningAndTheLateStepStillFindsItsGridPoint) {
  ClockFixture f("vyn", "hardsync");
  f.waitAt(0);
  LogCapture log(Log::WARNING);
  f.manager.setStepTime(0);
  EXPECT_EQ(log.count("time step of 0 ns is refused"), 1);
  EXPECT_EQ(f.clock->getData().mTimeStep, kPeriod);
  // Without the refusal this wait would never return.
  EXPECT_EQ(f.waitAt(kPeriod + kPeriod / 2), 2 * kPeriod);
}

TEST(SoftwareClock, AResumeAfterAHundredPeriodsRestartsTheScheduleWithoutBurstOrOverrun) {
  for (const char* sync : {"hardsync", "softsync"}) {
    SCOPED_TRACE(sync);
    ClockFixture f("non-vyn", sync);
    f.waitAt(0);
    f.waitAt(kPeriod);
    f.manager.setRunning(false, kPeriod);
    const U64 resumeAt = f.clock->getData().mStart + 102 * kPeriod;
    gNow = resumeAt;
    f.manager.setRunning(true, kPeriod);
    EXPECT_EQ(f.clock->getData().mStart, resumeAt);
    // The step at the resume goes at once; the next one is due one period after the resume.
    EXPECT_EQ(f.waitAt(0), 0u);
    EXPECT_EQ(f.waitAt(kPeriod / 10), kPeriod);
    EXPECT_EQ(f.waitAt(kPeriod + kPeriod / 10), 2 * kPeriod);
    EXPECT_TRUE(f.recorder.seen.empty());
  }
}

// A counter that stands still, so that a busy wait can end only on the stop; its reads are
// counted, so that the test knows the wait is polling.
std::atomic<U64> gFrozenNow{0};
std::atomic<long> gFrozenReads{0};
U64 frozenNow() {
  gFrozenReads.fetch_add(1, std::memory_order_relaxed);
  return gFrozenNow.load(std::memory_order_relaxed);
}

TEST(SoftwareClock, AVynBusyWaitEndsOnAStopRequest) {
  for (const char* sync : {"hardsync", "softsync"}) {
    SCOPED_TRACE(sync);
    ClockFixture f("vyn", sync);
    f.waitAt(0);
    // Entered a quarter period before the due point, on a counter that never gets there.
    gFrozenNow = f.clock->getData().mStart + kPeriod / 4;
    gFrozenReads = 0;
    f.clock->mData.mNow = &frozenNow;
    std::atomic<bool> released{false};
    std::thread step([&] {
      f.clock->waitUntilNextStep();
      released = true;
    });
    while (gFrozenReads.load() < 1000 && !released) std::this_thread::yield();
    EXPECT_FALSE(released.load()) << "released before its due point";
    f.clock->requestStop();
    // A generous guard against a hang only: past it, the counter moves on and the test fails.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!released && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
    EXPECT_TRUE(released.load()) << "the stop did not end the wait";
    gFrozenNow = f.clock->getData().mStart + 100 * kPeriod;
    step.join();
    f.clock->clearStopRequest();
  }
}

TEST(SoftwareClock, DestroyingAClockWithdrawsItsSubscriptions) {
  // A clock deleted on its own, one its manager holds and destroys, one its manager holds
  // that is uninitialised first (it lives on, so its "_overrun" raiser can be seen withdrawn),
  // and one no manager holds that is uninitialised, then deleted on its own.
  enum End { Deleted, DestroyedByManager, UninitializedFirst, UninitializedThenDeleted };
  for (const End end : {Deleted, DestroyedByManager, UninitializedFirst, UninitializedThenDeleted}) {
    SCOPED_TRACE(int(end));
    const bool own = end == Deleted || end == UninitializedThenDeleted;
    SyncExchangerManager manager;
    manager.setStepTime(unsigned(kPeriod));
    EventRTRaiser<StepTimings> timeStep;
    EventRTRaiser<void> paused;
    EventRTRaiser<unsigned long long> resumed;
    ASSERT_EQ(manager.registerEventRTRaiser(timeStep, String(SimEvents::TimeStepChanged_t::key)), STATUS_SUCCESS);
    ASSERT_EQ(manager.registerEventRTRaiser(paused, String(SimEvents::ModelPaused_t::key)), STATUS_SUCCESS);
    ASSERT_EQ(manager.registerEventRTRaiser(resumed, String(SimEvents::ModelResumed_t::key)), STATUS_SUCCESS);
    OverrunRecorder recorder;
    manager.registerCallback<OverrunStats>(OverrunNotifier::getEventName(), &recorder, &OverrunRecorder::onOverrun, 0);
    BaseSoftwareClock* clock =
        own ? SotfwareClockFactory::createClock(clockId("vyn", "hardsync"))
            : static_cast<BaseSoftwareClock*>(manager.createSyncExchanger(clockId("vyn", "hardsync")));
    ASSERT_NE(clock, nullptr);
    clock->initialize(&manager, nullptr);
    for (const auto* callbacks : {timeStep.mCallbacks, paused.mCallbacks, resumed.mCallbacks})
      EXPECT_EQ(callbacks->getCount(), 1);
    EXPECT_TRUE(clock->mOverrunRaiser.isRegistered());
    clock->notify(true, false);
    EXPECT_EQ(recorder.seen.size(), 1u);
    if (end == UninitializedFirst || end == UninitializedThenDeleted) {
      clock->uninitialize();
      EXPECT_FALSE(clock->mOverrunRaiser.isRegistered());
      clock->notify(true, false);
      EXPECT_EQ(recorder.seen.size(), 1u);
    }
    if (own)
      delete clock;
    else
      EXPECT_EQ(manager.destroySyncExchanger(clockId("vyn", "hardsync"), end == DestroyedByManager), STATUS_SUCCESS);
    for (const auto* callbacks : {timeStep.mCallbacks, paused.mCallbacks, resumed.mCallbacks})
      EXPECT_EQ(callbacks->getCount(), 0);
    // Raises after the clock is gone reach nobody (ASan would see a call into freed memory).
    manager.setStepTime(2 * unsigned(kPeriod));
    manager.setRunning(false, 0);
    manager.setRunning(true, 0);
    manager.setRunning(false, 0);
  }
}

TEST(SoftwareClock, NotifyCallsTheOverrunSubscribersOnlyWhenAFlagIsSet) {
  ClockFixture f("vyn", "hardsync");
  f.clock->notify(false, false);
  EXPECT_TRUE(f.recorder.seen.empty());
  f.clock->notify(true, false);
  ASSERT_EQ(f.recorder.seen.size(), 1u);
  EXPECT_TRUE(f.recorder.seen[0].overrun);
  EXPECT_FALSE(f.recorder.seen[0].correcting);
}

}  // namespace
