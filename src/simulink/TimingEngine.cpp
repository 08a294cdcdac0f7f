#include "simulink/TimingEngine.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr int kMaxRates = 4096;  // far above any generated model; bounds the allocation

struct TimingRecord {
  int numST;
  real_T stepSize;
  time_T tStart;
  uint64_t counter;
  uint64_t* periodSteps;  // rate 0 continuous: 1
  uint64_t* offsetSteps;
  uint64_t events;        // base steps counted by the multitasking form
  uint64_t* taskTicks;    // periods each task has advanced its time by
};

TimingRecord* current = nullptr;

// Whole number of base steps in value, or -1 when value is not one within 1e-9 relative.
long long wholeSteps(real_T value, real_T step) {
  real_T ratio = value / step;
  if (!std::isfinite(ratio) || ratio < 0 || ratio > 1e15) return -1;
  real_T rounded = std::nearbyint(ratio);
  if (std::fabs(ratio - rounded) > 1e-9 * (rounded > 1 ? rounded : 1)) return -1;
  return static_cast<long long>(rounded);
}

}  // namespace

extern "C" {

const char* rt_SimInitTimingEngine(int_T numST, real_T stepSize, real_T* sampleTimes, real_T* offsetTimes,
                                   int_T* sampleHits, int_T* sampleTimeTaskIDs, time_T tStart,
                                   SimTimeStep* simTimeStep, void** timingData) {
  (void)sampleTimeTaskIDs;
  if (numST < 1 || numST > kMaxRates) return "Invalid number of sample times";
  if (!sampleTimes || !offsetTimes || !sampleHits || !timingData) return "Missing sample time arrays";
  if (!std::isfinite(stepSize) || stepSize <= 0) return "Fixed step size must be finite and positive";
  if (!std::isfinite(tStart)) return "Start time must be finite";
  auto* rec = static_cast<TimingRecord*>(std::calloc(1, sizeof(TimingRecord) + 3 * sizeof(uint64_t) * numST));
  if (!rec) return "Out of memory while initializing the sample time engine";
  rec->numST = numST;
  rec->stepSize = stepSize;
  rec->tStart = tStart;
  rec->periodSteps = reinterpret_cast<uint64_t*>(rec + 1);
  rec->offsetSteps = rec->periodSteps + numST;
  rec->taskTicks = rec->offsetSteps + numST;
  const char* error = nullptr;
  for (int i = 0; i < numST && !error; ++i) {
    real_T period = sampleTimes[i];
    real_T offset = offsetTimes[i];
    if (period == 0.0) {
      if (i != 0) error = "Only the first sample time may be continuous";
      else if (offset != 0.0) error = "A continuous sample time has no offset";
      rec->periodSteps[i] = 1;
      continue;
    }
    long long p = wholeSteps(period, stepSize);
    if (p < 1) {
      error = "Sample time is not a positive integer multiple of the fixed step size";
      break;
    }
    long long o = wholeSteps(offset, stepSize);
    if (o < 0 || o >= p) {
      error = "Sample time offset must be an integer multiple of the step size below the sample time";
      break;
    }
    rec->periodSteps[i] = static_cast<uint64_t>(p);
    rec->offsetSteps[i] = static_cast<uint64_t>(o);
  }
  if (error) {
    std::free(rec);
    return error;
  }
  for (int i = 0; i < numST; ++i) sampleHits[i] = (rec->offsetSteps[i] == 0) ? 1 : 0;
  if (simTimeStep) *simTimeStep = MAJOR_TIME_STEP;
  *timingData = rec;
  current = rec;
  return nullptr;
}

time_T rt_SimGetNextSampleHit(void) {
  if (!current) return std::numeric_limits<double>::infinity();
  return current->tStart + static_cast<real_T>(current->counter + 1) * current->stepSize;
}

time_T rt_SimUpdateDiscreteTaskSampleHits(int_T numST, void* timingData, int_T* sampleHits, time_T* t) {
  (void)t;
  auto* rec = static_cast<TimingRecord*>(timingData);
  if (!rec) return std::numeric_limits<double>::infinity();
  rec->counter += 1;
  int n = numST < rec->numST ? numST : rec->numST;
  if (sampleHits && n > 0) {
    sampleHits[0] = 1;
    for (int i = 1; i < n; ++i) {
      uint64_t o = rec->offsetSteps[i];
      sampleHits[i] = (rec->counter >= o && (rec->counter - o) % rec->periodSteps[i] == 0) ? 1 : 0;
    }
  }
  return rec->tStart + static_cast<real_T>(rec->counter + 1) * rec->stepSize;
}

time_T rt_SimUpdateDiscreteEvents(int_T numST, void* timingData, int_T* sampleHits, int_T* perTaskSampleHits) {
  auto* rec = static_cast<TimingRecord*>(timingData);
  if (!rec) return std::numeric_limits<double>::infinity();
  int n = numST < rec->numST ? numST : rec->numST;
  uint64_t e = rec->events;
  if (sampleHits && n > 0) {
    sampleHits[0] = 1;
    for (int i = 1; i < n; ++i) {
      uint64_t o = rec->offsetSteps[i];
      sampleHits[i] = (e >= o && (e - o) % rec->periodSteps[i] == 0) ? 1 : 0;
    }
    if (perTaskSampleHits)
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) perTaskSampleHits[i * n + j] = sampleHits[i] && sampleHits[j];
  }
  rec->events = e + 1;
  return rec->tStart + static_cast<real_T>(e + 1) * rec->stepSize;
}

void rt_SimUpdateDiscreteTaskTime(time_T* t, void* timingData, int_T tid) {
  auto* rec = static_cast<TimingRecord*>(timingData);
  if (!rec || !t || tid < 0 || tid >= rec->numST) return;
  uint64_t ticks = ++rec->taskTicks[tid];
  t[tid] = rec->tStart + static_cast<real_T>(rec->offsetSteps[tid] + ticks * rec->periodSteps[tid]) * rec->stepSize;
}

void rt_SimDestroyTimingEngine(void* timingData) {
  if (!timingData) return;
  if (current == timingData) current = nullptr;
  std::free(timingData);
}

uint64_t rt_SimGetBaseStepCount(const void* timingData) {
  return timingData ? static_cast<const TimingRecord*>(timingData)->counter : 0;
}

}  // extern "C"
