#pragma once
// Software clocks: exchangers that exchange no data and only pace the step thread from the
// performance counter. Vyn clocks busy-poll (the thread owns its processor), NonVyn clocks
// sleep once; HardSync releases steps only on the grid start + k × period (a late step waits
// for the next grid point), SoftSync keeps one deadline per step (late steps run back to back
// until the clock has caught up). Late steps are reported on "_overrun".
#include <cstddef>

#include "exchange/SyncExchanger.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "system/threads/PerformanceCounter.h"
#include "system/threads/Thread.h"

namespace Vexa {
namespace Clocks {

class BaseSoftwareClock : public SyncExchanger {
 public:
  // The time base, in counter cycles except mTimeStep.
  struct Data {
    U64 mStart = 0;         // counter value at the last start
    U64 mNextClock = 0;     // counter value at which the next step is due
    U32 mTimeStep = 0;      // the period, nanoseconds
    U64 mTimeStepCycles = 0;
    I64 mPreviousSlack = 0;  // the previous step's slack (SoftSync)
    // The counter read; tests replace it with a counter of their own.
    U64 (*mNow)() = &PerformanceCounter::getCurrent;

    void setTimeStep(unsigned int ns) {
      mTimeStep = ns;
      mTimeStepCycles = PerformanceCounter::getCyclesFromNanoseconds(ns);
    }
    void setNextClock() { mNextClock += mTimeStepCycles; }
    U64 getCurrent() const { return PerformanceCounter::getDelta(mStart, mNow()); }
    U64 getTarget() const { return PerformanceCounter::getDelta(mStart, mNextClock); }
  };

  BaseSoftwareClock();
  // From the tracked allocator, labelled "SoftwareClock"; null when it fails.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
  // Withdraws what initialize subscribed when uninitialize has not.
  ~BaseSoftwareClock() override;

  void start() override;
  void waitUntilReceiveDone(ConnectionGroup*) override {}
  void readyToReceive(ConnectionGroup*) override {}
  void waitUntilSendDone(ConnectionGroup*) override {}
  void readyToSend(ConnectionGroup*) override {}
  // Subscribes to "TimeStepChanged", "ModelPaused" and "ModelResumed", takes the manager's
  // simulation time as period and registers the "_overrun" raiser. Always 0.
  Status initialize(::SyncExchangerManager* manager, const SyncExchangerConfig* config) override;
  // Withdraws the three subscriptions and the raiser registration.
  void uninitialize() override;

  // Step thread: every "_overrun" callback with {overrun, correcting}; nothing when both clear.
  void notify(bool overrun, bool correcting);
  // {0, 0, 0, 0}: the clock paces the step thread.
  ExecutionMode getDesiredExecutionMode() const { return ExecutionMode{ExecutionMode::DRIVE_PROCESS_THREAD, 0, 0, 0}; }

  // A period of 0 would stop the deadline from moving: it is refused with a warning and the
  // previous period kept. The scheduled tick stays; the new period separates the next ones.
  void onTimeStepChanged(StepTimings* timings);
  void onModelPaused(void*) {}
  // The schedule restarts at the resume: the paused time is not caught up.
  void onModelResumed(unsigned long long*) { start(); }

  const Data& getData() const { return mData; }
  // Cycles from the start of the time base to the entry of the last wait, and to the moment
  // the clock released that step (its due point; the entry for a step released late).
  U64 getLastEntry() const { return mLastEntry; }
  U64 getLastRelease() const { return mLastRelease; }
  bool isSubscribed() const { return mManager != nullptr; }

  Data mData;
  EventRTRaiser<OverrunStats> mOverrunRaiser;
  // The sleep of the NonVyn clocks; tests replace it together with the counter.
  void (*mSleepMicro)(int) = &Thread::sleepMicro;

 protected:
  // The part every wait shares before its middle: elapsed since start; false on the first
  // wait after a start (no wait, nothing reported).
  bool beginWait(U64& elapsed) {
    elapsed = mData.getCurrent();
    mLastEntry = elapsed;
    if (mData.mNextClock == mData.mStart) {
      mLastRelease = elapsed;
      return false;
    }
    return true;
  }
  void busyPollUntil(U64 target) {
    // The stop check is one load per read: a shutdown never waits for more than the period.
    while (mData.getCurrent() < target && !isStopRequested()) {
    }
  }
  void sleepFor(U64 cycles) { mSleepMicro(int(PerformanceCounter::getMicrosecondsFromCycles(cycles))); }

  // Whether the manager subscribed to holds this clock.
  bool isHeldByManager() const;
  // Withdraws the subscriptions and the raiser from the manager subscribed to.
  void withdraw();

  U64 mLastEntry = 0;
  U64 mLastRelease = 0;
  // The manager subscribed to; null when nothing is subscribed.
  ::SyncExchangerManager* mManager = nullptr;
};

namespace SoftwareClocks {
struct Vyn {};
struct NonVyn {};
struct HardSync {};
struct SoftSync {};
}  // namespace SoftwareClocks

template <class Waiting, class Sync>
class SoftwareClock : public BaseSoftwareClock {
 public:
  void waitUntilNextStep() override;
};

}  // namespace Clocks
}  // namespace Vexa

// The factory of "softwareclock": ["softwareclock", "vyn" | "non-vyn", "hardsync" | "softsync"],
// exactly three items, compared exactly. Anything else gives no clock and an error line.
class SotfwareClockFactory : public SyncExchangerAbstractFactory {
 public:
  Vexa::SyncExchanger* create(SyncExchangerManager* manager, const List<String>& id) override;
  // The one instance the library registers.
  static SyncExchangerAbstractFactory* makeFactory();
  // A clock for the identifier, unregistered and not initialised; null as create.
  static Vexa::Clocks::BaseSoftwareClock* createClock(const List<String>& id);
};
