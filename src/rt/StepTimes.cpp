#include "rt/StepTimes.h"

#include <algorithm>
#include <iterator>

#include "rtbase/Clock.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

int StepTimeHistogram::bucketOf(std::uint64_t ns) {
  if (ns < 128) return static_cast<int>(ns);
  int msb = 63 - __builtin_clzll(ns);
  int shift = msb - 6;  // keeps the top seven bits: 64..127
  int bucket = 128 + (shift - 1) * 64 + static_cast<int>((ns >> shift) - 64);
  return std::min(bucket, kBuckets - 1);
}

double StepTimeHistogram::middleOf(int bucket) {
  if (bucket < 128) return bucket;
  int shift = (bucket - 128) / 64 + 1;
  double low = static_cast<double>((static_cast<std::uint64_t>((bucket - 128) % 64 + 64)) << shift);
  return low + static_cast<double>(1ull << shift) / 2;
}

void StepTimeHistogram::add(std::uint64_t ns) {
  std::uint32_t& c = counts[bucketOf(ns)];
  if (c != UINT32_MAX) ++c;
  ++total;
  largest = std::max(largest, ns);
}

void StepTimeHistogram::clear() {
  std::fill(std::begin(counts), std::end(counts), 0u);
  total = 0;
  largest = 0;
}

double StepTimeHistogram::percentile(double p) const {
  if (total == 0) return 0;
  std::uint64_t wanted = static_cast<std::uint64_t>(p * static_cast<double>(total));
  if (wanted >= total) wanted = total - 1;
  std::uint64_t seen = 0;
  for (int b = 0; b < kBuckets; ++b) {
    seen += counts[b];
    if (seen > wanted) return std::min(middleOf(b), static_cast<double>(largest));
  }
  return static_cast<double>(largest);
}

namespace {
StepTimeHistogram intervals, computes;
std::uint64_t stepStart = 0;      // cycles at the start of the current step
std::uint64_t previousStart = 0;  // cycles at the start of the step before; 0 after a break

std::uint64_t toNs(std::uint64_t cycles) {
  return cpuSpeedMhz ? cycles * 1000 / cpuSpeedMhz : 0;
}

void reportOne(const char* what, const StepTimeHistogram& h) {
  VEXA_NOTICE("\t\t%s (us): p50 %.3f, p99 %.3f, max %.3f over %llu steps", what, h.percentile(0.5) / 1000,
              h.percentile(0.99) / 1000, static_cast<double>(h.max()) / 1000, static_cast<unsigned long long>(h.count()));
}
}  // namespace

extern "C" {

void VexaStepTimes_Begin(void) {
  stepStart = ClockCycles();
  if (previousStart && stepStart > previousStart) intervals.add(toNs(stepStart - previousStart));
  previousStart = stepStart;
}

void VexaStepTimes_End(void) {
  std::uint64_t now = ClockCycles();
  if (stepStart && now > stepStart) computes.add(toNs(now - stepStart));
  stepStart = 0;  // a loop pass without a step records nothing
}

void VexaStepTimes_Break(void) { previousStart = 0; }

void VexaStepTimes_Reset(void) {
  intervals.clear();
  computes.clear();
  stepStart = previousStart = 0;
}

void VexaStepTimes_Report(void) {
  if (!computes.count()) return;
  reportOne("Step interval", intervals);
  reportOne("Step compute", computes);
}

}  // extern "C"
