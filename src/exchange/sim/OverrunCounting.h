#pragma once
// Overruns, from the clock that detects them to the step loop that counts them. A clock calls
// the "_overrun" callbacks directly on the step thread; the step monitor's counter is one of
// them and raises "StepOverrun" towards the model. The whole road is direct calls over
// preregistered callback lists: nothing allocates, locks or queues on it.
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "system/core/Log.h"
#include "system/core/Types.h"

// Raises "_overrun" from the real-time thread. The name is the whole event name: every
// publisher and subscriber uses exactly it.
class OverrunNotifier {
 public:
  // "_overrun".
  static const String& getEventName();
  Status initialize(SyncExchangerManager& manager);
  // Nothing when both flags are clear; otherwise every "_overrun" callback, in list order.
  void raise(bool overrun, bool correcting) const;
  void raise(bool overrun) const { raise(overrun, false); }

  EventRTRaiser<OverrunStats> mOverrunRaiser;
};

// Which steps count: notifications arriving while the step count is below mStartStep are
// ignored entirely.
namespace OverrunRecording {
struct StartAtSpecificStep {
  class Type {
   public:
    virtual ~Type() = default;
    // Points p at the count of steps done that the recording reads.
    virtual void setupStepsCount(U64*& p) = 0;

    bool isRecorded() const { return mStepsCount && *mStepsCount >= mStartStep; }
    U64 stepsCount() const { return mStepsCount ? *mStepsCount : 0; }

    U64* mStepsCount = nullptr;
    U64 mStartStep = 0;
  };
};
}  // namespace OverrunRecording

// When to raise "StepOverrun": every mRaiseEvery counted overruns.
namespace OverrunNotification {
struct RaiseEveryNxOverruns {
  template <class Recording>
  class Type : public Recording::Type {
   public:
    // A period of 0 would raise on every notification, correcting ones included: refused, 1
    // is kept.
    explicit Type(U32 raiseEvery = 1);

    // Step thread: after a counted overrun.
    void notifyOverrun(OverrunStats* stats) {
      ++mPendingOverruns;
      if (mPendingOverruns < mRaiseEvery) return;
      mStepOverrunRaiser.raise(stats);
      mPendingOverruns = 0;
    }
    U32 getRaiseEvery() const { return mRaiseEvery; }

    EventRTRaiser<OverrunStats> mStepOverrunRaiser;
    U32 mRaiseEvery = 1;
    U32 mPendingOverruns = 0;
  };
};
}  // namespace OverrunNotification

namespace Counter {
namespace Common {
// The counting every counter shares; onOverrun is the "_overrun" callback.
template <class Notification, class Recording>
class OverrunsCounter : public Notification::template Type<Recording> {
 public:
  using Notification::template Type<Recording>::Type;
  // Step thread, inside the clock's wait: a handful of additions, no allocation.
  void onOverrun(OverrunStats* stats) {
    if (!stats || !this->isRecorded()) return;
    const U64 step = this->stepsCount();
    if (stats->overrun) {
      ++mOverrunsCount;
      mLastOverrunStep = step;
      if (mFirstOverrunStep == 0) mFirstOverrunStep = step;
      this->notifyOverrun(stats);
    } else if (stats->correcting) {
      ++mCorrectingCount;
    }
  }

  U64 mOverrunsCount = 0;
  U64 mCorrectingCount = 0;
  U64 mFirstOverrunStep = 0;
  U64 mLastOverrunStep = 0;
};
}  // namespace Common

// The counter that counts the steps itself.
struct StepOverrun {
  template <class Notification, class Recording>
  class Type : public Common::OverrunsCounter<Notification, Recording> {
   public:
    using Common::OverrunsCounter<Notification, Recording>::OverrunsCounter;
    void setupStepsCount(U64*& p) override { p = &mOwnStepsCount; }

    U64 mOwnStepsCount = 0;
  };
};
}  // namespace Counter

template <class CounterPolicy, class Notification, class Recording>
class StepAnalyser : public CounterPolicy::template Type<Notification, Recording> {
 public:
  using CounterPolicy::template Type<Notification, Recording>::Type;
};

using StepOverrunAnalyser =
    StepAnalyser<Counter::StepOverrun, OverrunNotification::RaiseEveryNxOverruns, OverrunRecording::StartAtSpecificStep>;

template <class Recording>
OverrunNotification::RaiseEveryNxOverruns::Type<Recording>::Type(U32 raiseEvery) {
  if (raiseEvery == 0) {
    Log::warning("Overrun notification every 0 overruns refused: every overrun is notified");
    raiseEvery = 1;
  }
  mRaiseEvery = raiseEvery;
}
