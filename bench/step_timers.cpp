// Wake-up lateness of the step loop's software clocks (POSIX timer and counter polling) at
// 1 ms and 100 us, next to the machine's own timer latency measured by cyclictest in the
// same run, at the same policy and priority (SCHED_FIFO 80 with memory locked where the
// machine allows it, else both at the normal policy) and on the same CPU.
// Lateness = wake time - the period boundary the wait was for, on the grid of the timer's
// origin taken after it is armed. A wake two periods late is a lateness of two periods (it
// is not folded onto a later tick), and every wake a period or more late is an overrun.
// cyclictest's own figures are taken as they are (its clock catches up after a stall).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Cyclictest.h"
#include "RtPlacement.h"
#include "rtbase/Clock.h"
#include "rtbase/VexaUtils.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "rt/VexaSyncOs.h"

namespace {

constexpr int kPriority = 80;

double nowUs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The polling clock counts time-stamp cycles at the measured processor speed: its wakes are
// timed on that same clock, so that an error in the measured speed is not taken for lateness.
double cyclesUs() { return static_cast<double>(ClockCycles()) * 1e6 / static_cast<double>(cpuSpeedHz); }

// Whether this process may run at the real-time policy; decided once, said once.
bool realTimeAllowed() {
  static const bool allowed =
      vxbench::probeFifo(kPriority, "both clocks and cyclictest run at the normal policy");
  return allowed;
}

// Puts the calling thread on the bench CPU at the policy of the comparison; restores on exit.
class Placement : public vxbench::Placement {
 public:
  Placement() : vxbench::Placement(benchCpu(), realTimeAllowed(), kPriority) {}
};

void report(benchmark::State& state, std::vector<double>& lat, const char* name, int periodUs) {
  if (lat.empty()) return;
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) { return lat[std::min(lat.size() - 1, static_cast<size_t>(p * lat.size()))]; };
  long overruns = static_cast<long>(lat.end() - std::lower_bound(lat.begin(), lat.end(), double(periodUs)));
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["p99.9_us"] = pct(0.999);
  state.counters["max_us"] = lat.back();
  state.counters["overruns"] = double(overruns);
  std::printf("\n%-12s period %4d us, %5zu wakes: p50 %6.1f  p99 %6.1f  p99.9 %7.1f  max %8.1f us, %ld overruns\n",
              name, periodUs, lat.size(), pct(0.5), pct(0.99), pct(0.999), lat.back(), overruns);
}

// Runs the registered wait n times and returns each wake's lateness.
std::vector<double> measure(bool polling, int periodUs, int wakes) {
  VexaIoRegistriesClear();
  VexaResetExecutiveState();
  global_print_level = VEXA_PRINT_ALWAYS;
  static double step = 0;
  VexaActualStep = &step;
  calcStep = VexaCalculationStep = periodUs * 1e-6;
  VexaCalculationStep_us = periodUs;
  if (!cpuSpeedHz) cpuSpeedHz = VexaMeasureCpuSpeedHz();
  sync_OSStruct s{};
  s.polling = polling ? 1 : 0;
  VexaInit_sync_OS(&s);
  std::vector<double> lat;
  lat.reserve(static_cast<size_t>(wakes));
  VexaSetSyncOS(&s);
  double (*now)() = polling ? cyclesUs : nowUs;
  double origin;
  if (polling) {
    CB_VexaWaitForTimer();  // restarts the time base
    CB_VexaWaitForTimer();  // the first tick of the new base: the grid starts here
    origin = now();
  } else {
    origin = now();  // armed: its ticks fall at most this late behind
  }
  // Neither clock makes up for a missed tick: the wake after a stall serves the next tick on
  // the grid. That wake's whole lateness counts; the one after it is measured from the next
  // grid tick, so that one stall is not counted again at every later wake.
  double due = origin + periodUs;
  for (int i = 1; i <= wakes; ++i) {
    CB_VexaWaitForTimer();
    double at = now();
    lat.push_back(at > due ? at - due : 0);
    double nextOnGrid = origin + (std::floor((at - origin) / periodUs) + 1) * periodUs;
    due = std::max(due + periodUs, nextOnGrid);
    step += 1;
  }
  VexaClose_sync_OS(&s);
  VexaIoRegistriesClear();
  return lat;
}

void BM_StepClockWake(benchmark::State& state) {
  bool polling = state.range(0) != 0;
  int period = static_cast<int>(state.range(1));
  int wakes = period >= 1000 ? 1000 : 5000;
  std::vector<double> lat;
  for (auto _ : state) {
    Placement here;
    lat = measure(polling, period, wakes);
  }
  report(state, lat, polling ? "polling" : "POSIX timer", period);
}
BENCHMARK(BM_StepClockWake)->ArgNames({"polling", "period_us"})->Args({0, 1000})->Args({0, 100})->Args({1, 1000})->Args({1, 100})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// The machine's own timer latency: cyclictest (rt-tests), same periods, policy and CPU.
void BM_Cyclictest(benchmark::State& state) {
  int period = static_cast<int>(state.range(0));
  int loops = period >= 1000 ? 1000 : 5000;
  std::vector<double> lat;
  for (auto _ : state) {
    std::string error;
    lat = runCyclictest(period, loops, benchCpu(), realTimeAllowed() ? kPriority : 0, error);
    if (lat.empty()) {
      std::printf("\n%s\n", error.c_str());
      state.SkipWithError("cyclictest failed");
      return;
    }
  }
  report(state, lat, "cyclictest", period);
}
BENCHMARK(BM_Cyclictest)->ArgNames({"period_us"})->Arg(1000)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
