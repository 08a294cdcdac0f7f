// Wake-up latency of the step loop's software clocks (POSIX timer and counter polling) at
// 1 ms and 100 us, as a histogram, next to the machine's own timer latency measured by
// cyclictest in the same run. Latency = wake time - the period boundary it waited for. The
// figure of interest is ours minus cyclictest's (both at the normal scheduling policy: the
// benchmark must not take the machine from the other jobs).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rt/HostLinkStandIn.h"
#include "rt/RodiZoMain.h"
#include "rt/VexaIO.h"
#include "rt/VexaPrint.h"
#include "rt/VexaSyncOs.h"

namespace {

double nowUs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

void report(benchmark::State& state, std::vector<double>& lat, const char* name, int periodUs) {
  if (lat.empty()) return;
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) { return lat[std::min(lat.size() - 1, static_cast<size_t>(p * lat.size()))]; };
  state.counters["min_us"] = lat.front();
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["max_us"] = lat.back();
  // Histogram in buckets of 10 us (the last one collects the rest).
  constexpr int kBuckets = 12;
  int counts[kBuckets] = {};
  for (double v : lat) counts[std::min(kBuckets - 1, std::max(0, static_cast<int>(v / 10)))]++;
  std::printf("\n%s, period %d us, %zu wakes: latency histogram\n", name, periodUs, lat.size());
  for (int b = 0; b < kBuckets; ++b) {
    if (!counts[b]) continue;
    char label[32];
    if (b == kBuckets - 1) std::snprintf(label, sizeof label, ">= %d us", b * 10);
    else std::snprintf(label, sizeof label, "%3d-%3d us", b * 10, b * 10 + 9);
    std::printf("  %-10s %6d %s\n", label, counts[b],
                std::string(std::min(60, counts[b] * 60 / static_cast<int>(lat.size()) + 1), '#').c_str());
  }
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
  double start = nowUs();
  VexaSetSyncOS(&s);
  double origin;
  if (polling) {
    CB_VexaWaitForTimer();  // restarts the time base; the next wake is two periods later
    origin = nowUs() + periodUs;
  } else {
    origin = start;
  }
  for (int i = 1; i <= wakes; ++i) {
    CB_VexaWaitForTimer();
    double late = nowUs() - (origin + static_cast<double>(i) * periodUs);
    // A wake a whole period late was a missed tick: count it against the tick it served.
    while (late >= periodUs) {
      late -= periodUs;
      origin += periodUs;
    }
    lat.push_back(late < 0 ? 0 : late);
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
  for (auto _ : state) lat = measure(polling, period, wakes);
  report(state, lat, polling ? "polling" : "POSIX timer", period);
}
BENCHMARK(BM_StepClockWake)->ArgNames({"polling", "period_us"})->Args({0, 1000})->Args({0, 100})->Args({1, 1000})->Args({1, 100})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// The machine's own timer latency: cyclictest (rt-tests), same periods, normal policy.
void BM_Cyclictest(benchmark::State& state) {
  int period = static_cast<int>(state.range(0));
  int loops = period >= 1000 ? 1000 : 5000;
  std::string cmd = "cyclictest -q -i " + std::to_string(period) + " -l " + std::to_string(loops) + " -h 120 2>&1";
  std::string out;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("cyclictest cannot be started");
      return;
    }
    char line[512];
    while (fgets(line, sizeof line, p)) out += line;
    if (pclose(p) != 0 && out.find("# Min Latencies") == std::string::npos) {
      std::printf("\ncyclictest did not run here:\n%s\n", out.c_str());
      state.SkipWithError("cyclictest failed");
      return;
    }
  }
  // Histogram lines: "<us> <count>"; fold into 10 us buckets like ours.
  std::vector<double> lat;
  const char* q = out.c_str();
  while (*q) {
    const char* eol = std::strchr(q, '\n');
    std::string l(q, eol ? static_cast<size_t>(eol - q) : std::strlen(q));
    unsigned us, count;
    if (l[0] != '#' && std::sscanf(l.c_str(), "%u %u", &us, &count) == 2)
      for (unsigned i = 0; i < count; ++i) lat.push_back(us);
    else if (l.rfind("# Max Latencies", 0) == 0 || l.rfind("# Histogram Overflows", 0) == 0)
      std::printf("\ncyclictest %s", (l + "\n").c_str());
    q = eol ? eol + 1 : q + l.size();
  }
  report(state, lat, "cyclictest", period);
}
BENCHMARK(BM_Cyclictest)->ArgNames({"period_us"})->Arg(1000)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
