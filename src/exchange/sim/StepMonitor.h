#pragma once
// Step statistics of a step loop: per-phase timers and the overrun counter.
#include <cfloat>

#include "exchange/sim/OverrunCounting.h"
#include "system/containers/List.h"
#include "system/threads/PerformanceCounter.h"

// The statistics of one phase over many steps, in microseconds.
class MonitoredTimer : public Timer {
 public:
  // The name is not kept.
  explicit MonitoredTimer(const String& name);
  void start() {
    mNotStarted = false;
    startCycles = stopCycles = PerformanceCounter::getCurrent();
  }
  // Records one measurement; a stop without a start since construction or reset records
  // nothing and only clears the not-started flag.
  void stop();
  // Clears the statistics; the counter values stay.
  void reset();
  // Records a measurement of that many cycles, as stop does (tests feed known durations).
  void record(U64 cycles);

  double getTimeMicrosecondsF64() const { return mTotalMicroseconds; }
  double getAverageMicrosecondsF64() const { return mAverageMicroseconds; }
  double getMinMicrosecondsF64() const { return mMinMicroseconds; }
  double getMaxMicrosecondsF64() const { return mMaxMicroseconds; }
  U64 getCycles() const { return mTotalCycles; }
  U64 getCount() const { return mCount; }
  bool isIdle() const { return mNotStarted; }

  U64 mTotalCycles = 0;
  double mTotalMicroseconds = 0;
  double mMinMicroseconds = DBL_MAX;
  double mMaxMicroseconds = 0;
  U64 mCount = 0;
  double mAverageMicroseconds = 0;
  bool mNotStarted = true;
};

class StepMonitor {
 public:
  struct TimerId {
    enum Type : int { STEP = 0, WAIT = 1, INPUTS = 2, OUTPUTS = 3, STEP_MODEL = 4, COUNT = 5 };
  };

  StepMonitor() = default;
  StepMonitor(const StepMonitor&) = delete;
  StepMonitor& operator=(const StepMonitor&) = delete;
  ~StepMonitor();

  // Subscribes the counter to "_overrun" and registers its "StepOverrun" raiser; -1 when an
  // event of that name exists with another payload.
  Status initialize(SyncExchangerManager& manager);
  // Appends five timers, ids 0 to 4; timers already present stay.
  void enableMonitoring();
  void disableMonitoring();
  // Clears every timer's statistics; the step count stays.
  void reset();
  static String timerName(TimerId::Type id);

  // Step thread. Ids without a timer are ignored.
  void startTimer(TimerId::Type id) {
    if (Integer(id) >= 0 && Integer(id) < mTimers.getCount()) mTimers[Integer(id)]->start();
  }
  void stopTimer(TimerId::Type id) {
    if (Integer(id) >= 0 && Integer(id) < mTimers.getCount()) mTimers[Integer(id)]->stop();
  }
  // Ends a step: the timers are cleared once at the detection start step, then the count grows.
  void stepDone();
  U64 getStepsCount() const { return mAnalyser.mOwnStepsCount; }

  // 0 for an id without a timer.
  double getTimerAverage(TimerId::Type id) const;
  double getTimerMax(TimerId::Type id) const;
  double getTimerMin(TimerId::Type id) const;
  const MonitoredTimer* getTimer(TimerId::Type id) const;
  Integer getTimerCount() const { return mTimers.getCount(); }

  // ---- overruns
  // Overruns are ignored for the next n steps, counted from now.
  void setOverrunDetectionStartStep(const unsigned long long& n);
  // Count, first and last to 0, the ignored steps measured from now; correcting count kept.
  void resetOverrunStats();
  U64 getOverrunsCount() const { return mAnalyser.mOverrunsCount; }
  U64 getCorrectingCount() const { return mAnalyser.mCorrectingCount; }
  U64 getFirstOverrunStep() const { return mAnalyser.mFirstOverrunStep; }
  U64 getLastOverrunStep() const { return mAnalyser.mLastOverrunStep; }
  // (last − first) / count, 0 without overruns.
  double getAverageOverrunStep() const;
  // Counting is always on.
  void enableOverrunMonitoring() {}

  StepOverrunAnalyser mAnalyser;
  List<MonitoredTimer*> mTimers;
  U64 mOverrunDetectionStartStep = 0;
};
