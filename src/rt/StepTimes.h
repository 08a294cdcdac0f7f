#pragma once
// Per-step timing of the base rate from the step loop's own clock (the time-stamp counter):
// the interval between the starts of consecutive run steps and the compute time of each
// step, kept as histograms in fixed storage (no allocation, no lock: only the base-rate
// thread records), reported once at the end of the loop as p50, p99 and max.
#include <cstdint>

extern "C" {
// Base-rate thread, at the start and at the end of each run step.
void VexaStepTimes_Begin(void);
void VexaStepTimes_End(void);
// Base-rate thread: the next step starts after a pause, its interval is not a step interval.
void VexaStepTimes_Break(void);
// Empties both histograms (start of a run).
void VexaStepTimes_Reset(void);
// Prints "Step interval (us): ..." and "Step compute (us): ..." when steps were recorded.
void VexaStepTimes_Report(void);
}

// The recorder itself, in nanoseconds; also used by the tests.
class StepTimeHistogram {
 public:
  // 128 exact nanosecond buckets, then 64 buckets per power of two: within 1.6 % up to
  // about 9 minutes.
  static constexpr int kBuckets = 128 + 33 * 64;

  void add(std::uint64_t ns);
  void clear();
  std::uint64_t count() const { return total; }
  std::uint64_t max() const { return largest; }
  // The value below which fraction p of the recorded values lie (a bucket's middle; the
  // largest value for the last one); 0 without values.
  double percentile(double p) const;

 private:
  static int bucketOf(std::uint64_t ns);
  static double middleOf(int bucket);
  std::uint32_t counts[kBuckets] = {};
  std::uint64_t total = 0;
  std::uint64_t largest = 0;
};
