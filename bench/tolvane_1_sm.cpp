// The second model's step, outputs then update as the executive runs them, at the model's
// period, against the 75 us budget of its 7.5e-05 s step, beside the first model's step in the
// same run. The two models are separate programs with the same entry points, so the first
// model's step is measured by its own benchmark program, started from here (at its own period),
// and its figures are read from its report.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BinDir.h"
#include "ScratchDir.h"
#include "StepPeriod.h"
#include "blocks/genAsyncCtrl.h"
#include "rt/ModelMain.h"
#include "tolvane__1_sm/tolvane__1_sm_master.h"

namespace {

constexpr int kWarm = 1000;
constexpr int kSteps = 100000;
constexpr double kBudgetUs = 75.0;
constexpr double kTs = 7.5e-05;

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  bool ok = false;
};

// The model registered and started in a scratch folder, the receive block's outputs holding
// (1, 2, 3) as the asynchronous process would answer; terminated at the end.
class RunningModel {
 public:
  RunningModel() {
    GenAsyncCtrlSetClosePollMs(1);
    if (!scratch.ok()) return;
    tolvane__1_sm_master();
    tolvane__1_sm_master_initialize();
    ok = tolvane__1_sm_master_M_.errorStatus == nullptr;
    for (int k = 0; k < 3; ++k) *tolvane::signalAddress(tolvane__1_sm_master_B, tolvane::kReceived, k) = k + 1.0;
  }
  ~RunningModel() {
    if (scratch.ok()) tolvane__1_sm_master_terminate();
  }
  bool ok = false;

 private:
  ScratchDir scratch{"vx_tolvane_bench"};
};

// The first model's step figures from its benchmark program's report (counters p50_us,
// p99_us and max_us of its ModelStep); not ok when the program or a counter is missing.
Figures firstModel() {
  Figures f;
  const std::string program = benchBinDir() + "/bench_karvel_1_sm";
  if (::access(program.c_str(), X_OK) != 0) return f;
  char out[] = "/tmp/vx_tolvane_bench_first_XXXXXX";
  const int fd = ::mkstemp(out);
  if (fd < 0) return f;
  ::close(fd);
  // Its JSON report goes to a file; its table goes nowhere.
  const std::string command = program + " --benchmark_filter='^ModelStep' --benchmark_out_format=json --benchmark_out=" +
                              out + " >/dev/null 2>&1";
  const int rc = std::system(command.c_str());
  std::string report;
  if (std::FILE* p = std::fopen(out, "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) report.append(buf, n);
    std::fclose(p);
  }
  ::unlink(out);
  auto counter = [&report](const char* name, double& out) {
    const std::string key = std::string("\"") + name + "\":";
    const auto at = report.find(key);
    if (at == std::string::npos) return false;
    char* end = nullptr;
    out = std::strtod(report.c_str() + at + key.size(), &end);
    return end != report.c_str() + at + key.size();
  };
  f.ok = rc == 0 && counter("p50_us", f.p50) && counter("p99_us", f.p99) && counter("max_us", f.max);
  return f;
}

// Each of 10^5 steps, at the model's period, timed on its own, after 1000 steps left out of
// the statistics; the benchmark's own time is their mean.
void ModelStep(benchmark::State& state) {
  RunningModel model;
  if (!model.ok) {
    state.SkipWithError("the model did not start");
    return;
  }
  std::vector<double> us(kSteps);
  double total = 0;
  for (auto _ : state) {
    vxbench::StepPeriod period(kTs);
    for (int i = 0; i < kWarm; ++i) {
      MdlOutputs(0);
      MdlUpdate(0);
      period.wait();
    }
    for (int i = 0; i < kSteps; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      MdlOutputs(0);
      MdlUpdate(0);
      us[i] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      total += us[i];
      period.wait();
    }
    state.SetIterationTime(total * 1e-6 / kSteps);
  }
  benchmark::DoNotOptimize(tolvane__1_sm_master_B.values[0]);
  std::sort(us.begin(), us.end());
  Figures second{us[kSteps / 2], us[kSteps * 99 / 100], us.back(), true};
  state.counters["p50_us"] = second.p50;
  state.counters["p99_us"] = second.p99;
  state.counters["max_us"] = second.max;
  std::printf("second model step (outputs + update): p50 %.3f us, p99 %.3f us, max %.2f us; budget %.0f us: "
              "p50 %.4f, p99 %.4f, max %.3f of it\n",
              second.p50, second.p99, second.max, kBudgetUs, second.p50 / kBudgetUs, second.p99 / kBudgetUs,
              second.max / kBudgetUs);
  const Figures first = firstModel();
  if (!first.ok) {
    std::printf("first model step: not measured (bench_karvel_1_sm missing or failed)\n");
    return;
  }
  std::printf("first model step (its own program, same measure): p50 %.3f us, p99 %.3f us, max %.2f us\n", first.p50,
              first.p99, first.max);
  std::printf("second / first: p50 %.4f, p99 %.4f, max %.4f\n", second.p50 / first.p50, second.p99 / first.p99,
              second.max / first.max);
}

}  // namespace

BENCHMARK(ModelStep)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
