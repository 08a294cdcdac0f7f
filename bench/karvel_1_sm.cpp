// The first model's per-step numeric work: the transport-delay look-up in steady state
// (against a plain binary search over the same history), one discrete Fourier analyser, and
// the whole model's step with both network solvers against the step's time budget.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "PeerRatio.h"
#include "ScratchDir.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "blocks/genAsyncCtrl.h"
#include "karvel_1_sm/karvel_1_sm_blocks.h"
#include "karvel_1_sm/karvel_1_sm_master.h"
#include "karvel_1_sm/karvel_1_sm_signals.h"
#include "karvel_1_sm/karvel_1_sm_step.h"

namespace {

constexpr int kN = 4096;
constexpr double kTs = 5e-05;

struct FullHistory {
  std::vector<double> buf = std::vector<double>(2 * kN);
  int32_T tail = 0, head = 0, last = 0, size = 0;
  int steps = 0;
  karvel::TDelayHistory view() { return {buf.data(), &tail, &head, &last, &size}; }
  FullHistory() {
    karvel::tdelayStart(view(), kN, 0.0, 0.0);
    while (steps < 3 * kN) advance();
  }
  void advance() {
    ++steps;
    karvel::tdelayWrite(view(), std::sin(steps * 0.01), steps * kTs);
  }
};

// Each iteration is one model step: a new sample, then the look-up one period back.
void TDelayLookUpSteadyState(benchmark::State& state) {
  FullHistory h;
  for (auto _ : state) {
    h.advance();
    const double tm = h.steps * kTs - 1.0 / 60.0;
    benchmark::DoNotOptimize(
        rt_TDelayInterpolate(tm, 0.0, h.buf.data(), kN, &h.last, h.tail, h.head, 0.0, false, false));
  }
}

void TDelayBinarySearch(benchmark::State& state) {
  FullHistory h;
  for (auto _ : state) {
    h.advance();
    const double tm = h.steps * kTs - 1.0 / 60.0;
    // The ring unrolled as two sorted runs: [tail, N) then [0, head].
    const double* t = h.buf.data() + kN;
    const double* lo = t + h.tail;
    const double* hi = t + kN;
    if (h.head < h.tail && tm > t[kN - 1]) {
      lo = t;
      hi = t + h.head + 1;
    }
    const double* p = std::lower_bound(lo, hi, tm);
    const long i = p - t;
    const long j = i == 0 ? kN - 1 : i - 1;
    const double f = (t[i] - tm) / (t[i] - t[j]);
    benchmark::DoNotOptimize(h.buf[j] * f + h.buf[i] * (1 - f));
  }
}

void DiscreteFourierStep(benchmark::State& state) {
  DW_DiscreteFourier_karvel_1_sm_T w{};
  const karvel::DiscreteFourierParams p{60.0, kTs, kTs / 2, 0.5};
  karvel::DiscreteFourierOut out{};
  double th = 0.0;
  for (auto _ : state) {
    karvel::discreteFourier(120.0 * std::cos(th), th, w, p, out);
    karvel::discreteFourierUpdate(w, out, p.trapezoid);
    th = std::fmod(th + kTs * 376.99111843077515, 6.283185307179586);
    benchmark::DoNotOptimize(out.out);
  }
}

// The model registered and started in a scratch folder holding the two structure files, a
// balanced 120 V, 60 Hz setting received and the controllers enabled; terminated at the end.
class RunningModel {
 public:
  RunningModel() {
    namespace fs = std::filesystem;
    GenAsyncCtrlSetClosePollMs(1);
    if (!scratch.ok()) return;
    const fs::path models = fs::path(VX_SOURCE_DIR) / "models/karvel_1_sm";
    for (int b = 1; b <= 2; ++b) {
      const std::string name = "karvel_1_sm_master_powergui_EquivalentModel" + std::to_string(b) + "_State-Space.ssn";
      fs::copy_file(models / name, scratch.path() / name);
    }
    karvel_1_sm_master();
    const double control[3] = {1.0, 1000.0, 0.0};
    for (int k = 0; k < 3; ++k) *karvel::paramAddress(karvel_1_sm_master_P, 83, k) = control[k];
    karvel_1_sm_master_initialize();
    ok = karvel_1_sm_master_M_.errorStatus == nullptr;
    const double source[6] = {120, 120, 120, 0, -120, 120};
    for (int k = 0; k < 3; ++k) karvel::signal<karvel::sig::Received>()[k] = control[k];
    for (int k = 0; k < 6; ++k) karvel::signal<karvel::sig::AsyncRecvValues>()[k] = source[k];
  }
  ~RunningModel() {
    if (scratch.ok()) karvel_1_sm_master_terminate();
  }
  bool ok = false;

 private:
  ScratchDir scratch{"vx_karvel_bench"};
};

// One model step as the executive runs it: the outputs, then the update with its integration.
// Each of 10^5 steps is timed on its own (the first 1000, start-up transients, are left out of
// the statistics); p50, p99 and max are reported against the 50 us budget of the 5e-05 s step.
void ModelStep(benchmark::State& state) {
  constexpr int kWarm = 1000;
  constexpr int kSteps = 100000;
  constexpr double kBudgetUs = 50.0;
  RunningModel model;
  if (!model.ok) {
    state.SkipWithError("the model did not start");
    return;
  }
  std::vector<double> us(kSteps);
  const std::uint64_t minorBefore = karvel::outputEvaluations(true);
  for (auto _ : state) {
    for (int i = 0; i < kWarm; ++i) {
      karvel_1_sm_master_output();
      karvel_1_sm_master_update();
    }
    for (int i = 0; i < kSteps; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      karvel_1_sm_master_output();
      karvel_1_sm_master_update();
      us[i] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  const double minorPerStep = double(karvel::outputEvaluations(true) - minorBefore) / (kWarm + kSteps);
  benchmark::DoNotOptimize(karvel_1_sm_master_X.x[0]);
  std::sort(us.begin(), us.end());
  const double p50 = us[kSteps / 2], p99 = us[kSteps * 99 / 100], max = us.back();
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["max_us"] = max;
  std::printf("first model step (outputs + update, both network solvers, %.2f minor evaluations per step): "
              "p50 %.2f us, p99 %.2f us, max %.2f us; budget %.0f us: p50 %.3f, p99 %.3f, max %.3f of it\n",
              minorPerStep, p50, p99, max, kBudgetUs, p50 / kBudgetUs, p99 / kBudgetUs, max / kBudgetUs);
}

}  // namespace

BENCHMARK(ModelStep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TDelayLookUpSteadyState);
BENCHMARK(TDelayBinarySearch);
BENCHMARK(DiscreteFourierStep);
VX_PEER("TDelayLookUpSteadyState", "TDelayBinarySearch");
