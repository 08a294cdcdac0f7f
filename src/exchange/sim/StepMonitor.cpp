#include "exchange/sim/StepMonitor.h"

#include <algorithm>

MonitoredTimer::MonitoredTimer(const String&) {
  PerformanceCounter::initialize();
  startCycles = stopCycles = PerformanceCounter::getCurrent();
}

void MonitoredTimer::stop() {
  stopCycles = PerformanceCounter::getCurrent();
  if (mNotStarted) {
    mNotStarted = false;
    return;
  }
  // The base class's interval, not the total this class reports under the same name.
  record(Timer::getCycles());
}

void MonitoredTimer::record(U64 cycles) {
  const double us = PerformanceCounter::getMicrosecondsF64FromCycles(cycles);
  mTotalMicroseconds += us;
  mTotalCycles += cycles;
  ++mCount;
  mAverageMicroseconds = mTotalMicroseconds / double(mCount);
  mMinMicroseconds = std::min(us, mMinMicroseconds);
  mMaxMicroseconds = std::max(us, mMaxMicroseconds);
}

void MonitoredTimer::reset() {
  mTotalCycles = 0;
  mTotalMicroseconds = 0;
  mMinMicroseconds = DBL_MAX;
  mMaxMicroseconds = 0;
  mCount = 0;
  mAverageMicroseconds = 0;
  mNotStarted = true;
}

StepMonitor::~StepMonitor() { disableMonitoring(); }

Status StepMonitor::initialize(SyncExchangerManager& manager) {
  if (manager.registerCallback<OverrunStats, StepOverrunAnalyser>(OverrunNotifier::getEventName(), &mAnalyser,
                                             &StepOverrunAnalyser::onOverrun, -1) == STATUS_FAILURE)
    return STATUS_FAILURE;
  mAnalyser.setupStepsCount(mAnalyser.mStepsCount);
  return manager.registerEventRTRaiser<OverrunStats>(mAnalyser.mStepOverrunRaiser,
                                                      String(SimEvents::StepOverrun_t::key));
}

void StepMonitor::enableMonitoring() {
  for (int id = 0; id < TimerId::COUNT; ++id)
    mTimers.pushBackItem(new MonitoredTimer(timerName(TimerId::Type(id))));
}

void StepMonitor::disableMonitoring() {
  for (MonitoredTimer* timer : mTimers) delete timer;
  mTimers.clear();
}

void StepMonitor::reset() {
  for (MonitoredTimer* timer : mTimers) timer->reset();
}

String StepMonitor::timerName(TimerId::Type id) {
  switch (id) {
    case TimerId::STEP: return "STEP";
    case TimerId::WAIT: return "WAIT";
    case TimerId::INPUTS: return "INPUTS";
    case TimerId::OUTPUTS: return "OUTPUTS";
    case TimerId::STEP_MODEL: return "STEP_MODEL";
    default: return "UNKNOWN TIMER";
  }
}

void StepMonitor::stepDone() {
  // With the start step at 0 the statistics of the first step (set-up costs) are dropped.
  if (mAnalyser.mOwnStepsCount == mOverrunDetectionStartStep && !mTimers.isEmpty()) reset();
  ++mAnalyser.mOwnStepsCount;
}

const MonitoredTimer* StepMonitor::getTimer(TimerId::Type id) const {
  if (Integer(id) < 0 || Integer(id) >= mTimers.getCount()) return nullptr;
  return mTimers[Integer(id)];
}

double StepMonitor::getTimerAverage(TimerId::Type id) const {
  const MonitoredTimer* timer = getTimer(id);
  return timer ? timer->getAverageMicrosecondsF64() : 0.0;
}
double StepMonitor::getTimerMax(TimerId::Type id) const {
  const MonitoredTimer* timer = getTimer(id);
  return timer ? timer->getMaxMicrosecondsF64() : 0.0;
}
double StepMonitor::getTimerMin(TimerId::Type id) const {
  const MonitoredTimer* timer = getTimer(id);
  return timer ? timer->getMinMicrosecondsF64() : 0.0;
}

void StepMonitor::setOverrunDetectionStartStep(const unsigned long long& n) {
  mOverrunDetectionStartStep = n;
  mAnalyser.mStartStep = mAnalyser.mOwnStepsCount + n;
}

void StepMonitor::resetOverrunStats() {
  mAnalyser.mOverrunsCount = 0;
  mAnalyser.mFirstOverrunStep = 0;
  mAnalyser.mLastOverrunStep = 0;
  mAnalyser.mStartStep = mAnalyser.mOwnStepsCount + mOverrunDetectionStartStep;
}

double StepMonitor::getAverageOverrunStep() const {
  if (mAnalyser.mOverrunsCount == 0) return 0.0;
  return (double(mAnalyser.mLastOverrunStep) - double(mAnalyser.mFirstOverrunStep)) / double(mAnalyser.mOverrunsCount);
}
