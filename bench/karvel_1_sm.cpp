// The first model's per-step numeric work: the transport-delay look-up in steady state
// (against a plain binary search over the same history) and one discrete Fourier analyser.
#include <benchmark/benchmark.h>

#include "PeerRatio.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "karvel_1_sm/karvel_1_sm_blocks.h"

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

}  // namespace

BENCHMARK(TDelayLookUpSteadyState);
BENCHMARK(TDelayBinarySearch);
BENCHMARK(DiscreteFourierStep);
VX_PEER("TDelayLookUpSteadyState", "TDelayBinarySearch");
