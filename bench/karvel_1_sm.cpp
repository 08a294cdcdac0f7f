// The first model's per-step numeric work: the transport-delay look-up in steady state
// (against a plain binary search over the same history), one discrete Fourier analyser, and
// the model's step against the step's time budget, bare (outputs and update, both network
// solvers, the blocks' exchange with the asynchronous process) and whole: the executive's own
// step call, as the executable runs it, with the status merge, the pre- and post-execute
// callbacks, the exchanger-manager adapter's two halves, the host acquisition groups, the
// acquisition of every source and the parameter update around the model; in one run on one
// model, its asynchronous process started and answering on a CPU of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "BinDir.h"
#include "PeerRatio.h"
#include "ProcessRoot.h"
#include "ScratchDir.h"
#include "StepPeriod.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/Acquisition.h"
#include "adapter/RodiZoModel.h"
#include "blocks/genAsyncCtrl.h"
#include "rt/Executive.h"
#include "rt/TembraVersionInfo.h"
#include "rt/ModelMain.h"
#include "rt/VexaIO.h"
#include "rtbase/RunState.h"
#include "system/threads/CpuPlacement.h"
#include "system/threads/Thread.h"
#include "RtPlacement.h"
#include "karvel_1_sm/karvel_1_sm_blocks.h"
#include "karvel_1_sm/karvel_1_sm_master.h"
#include "karvel_1_sm/karvel_1_sm_signals.h"
#include "karvel_1_sm/karvel_1_sm_step.h"
#include "rt/AdressTables.h"
#include "rtbase/Neighbours.h"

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
// The executive's neighbours are set up around it in the order of the executable's start-up:
// the adapter made before the model's registration and joined to the node root after it, the
// address tables registered, the acquisition service found, the registry filled from the
// creator files that the model's creator-file writer puts into the folder, one acquisition
// source made per entry; after the model's start the connection files loaded (the folder has
// none) and the manager running. When they cannot be set up, `failure` says why and the model
// runs without them.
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
    // The controller's process, by the name the model gives it, answering what the
    // executable's demo run has it answer.
    std::error_code copied;
    fs::copy_file(fs::path(benchBinDir()) / "async_echo", scratch.path() / "Dravnet", copied);
    setenv("ASYNC_ECHO_SOURCES", "120 120 120 0 -120 120", 1);
    VexaSyncExchangerManager_SystemInitialize();
    // The blocks act only once the executive has started.
    tembrastructInit();
    model = karvel_1_sm_master();
    neighbours = startNeighbours();
    const double control[3] = {1.0, 1000.0, 0.0};
    for (int k = 0; k < 3; ++k) *karvel::paramAddress(karvel_1_sm_master_P, 83, k) = control[k];
    karvel_1_sm_master_initialize();
    // The executable's after-initialisation callbacks: the blocks' areas, the process start.
    CB_VexaAfterInit(0.0);
    CB_VexaAfterInit(kTs);
    unsetenv("ASYNC_ECHO_SOURCES");
    ok = karvel_1_sm_master_M_.errorStatus == nullptr;
    acquisitionService = acquisition;
    pRtModel = model;
    setStatusCode(StatusLocal, CODE_EXECUTE);
    setStatusCode(StatusRequest, CODE_EXECUTE);
    VexaExecState = VEXA_STATE_RUN;
    const double source[6] = {120, 120, 120, 0, -120, 120};
    for (int k = 0; k < 3; ++k) karvel::signal<karvel::sig::Received>()[k] = control[k];
    for (int k = 0; k < 6; ++k) karvel::signal<karvel::sig::AsyncRecvValues>()[k] = source[k];
    if (neighbours && ok) {
      VexaSyncExchangerManager_Start();
      VexaSyncExchangerManager_SetRunning(true, unsigned(kTs * 1e9));
    }
  }
  ~RunningModel() {
    if (!scratch.ok()) return;
    acquisitionService = nullptr;
    pRtModel = nullptr;
    VexaSyncExchangerManager_SetRunning(false, 0);
    VexaSyncExchangerManager_Stop();
    // The process is asked to close and waited for (up to 5 s), as at the executable's end;
    // its memory goes with it.
    setenv("VEXA_ASYNC_CLOSE_NBR_100MS_LOOPS", "5000", 1);
    CB_VexaClose(0.0);
    CB_VexaClose(kTs);
    karvel_1_sm_master_terminate();
    unsetenv("VEXA_ASYNC_CLOSE_NBR_100MS_LOOPS");
    VexaSyncExchangerManager_Uninitialize();
    VexaUnInitAdress();
  }
  SimStruct* model = nullptr;
  bool ok = false;
  bool neighbours = false;
  const char* failure = "";
  Vexa::Acquisition* acquisition = nullptr;
  int sources = 0;

 private:
  bool fail(const char* what) {
    failure = what;
    return false;
  }
  bool startNeighbours() {
    VexaInitAdress();
    vxbench::processRoot();
    if (VexaSyncExchangerManager_Initialize() != 0) return fail("the adapter did not join the node root");
    acquisition = static_cast<Vexa::Acquisition*>(getAcquisitionService());
    if (!acquisition) return fail("no acquisition service (the DataAcquisition plug-in in bin/Services)");
    const std::string writer = benchBinDir() + "/vx_creatorfiles_karvel_1_sm " + scratch.path().string();
    if (std::system(writer.c_str()) != 0) return fail("the model's creator files could not be written");
    if (RodiZoModel_InitializeAcquisitionSources(&karvel_1_sm_master_B) != 0)
      return fail("the acquisition sources' creator file did not load");
    RodiZoModel* registry = getRtModelInstance();
    sources = int(registry->mAcquisitionSources.getCount());
    if (sources == 0) return fail("the creator file names no acquisition source");
    // The sources stay with the service for the rest of the process; a second model of the
    // run finds them made.
    static const bool made = registry->loadAcquisitionSources() == STATUS_SUCCESS;
    (void)made;
    VexaSyncExchangerManager_SetTimeStep(kTs);
    return true;
  }
  ScratchDir scratch{"vx_karvel_bench"};
};

// The model alone: the outputs, then the update with its integration.
void bareStep() {
  karvel_1_sm_master_output();
  karvel_1_sm_master_update();
}

// The executable's step: the executive's own call, the run state's work of one pass of its loop
// (everything but the wait for the clock and the host and target requests between steps).
void wholeStep(SimStruct* model) { VexaRunStep(model); }

// Whether the acquisition plug-in has laid out its buffers for every periodic source listed
// now: it lays them out on its own thread, and only while steps run.
bool laidOutForEverySource(Vexa::Acquisition* acquisition) {
  Integer expected = 0;
  {
    ScopedLock hold(Vexa::AcquisitionSourceRegistry::getLock());
    for (const Vexa::AcquisitionSource* source : Vexa::AcquisitionSourceRegistry::getSources())
      if (source->isPeriodic() && source->getInput()) expected += Integer(source->getDataSize());
  }
  bool pending = true;
  Integer bytes = -1;
  acquisition->getFieldInstance("layoutPending", Instance(&pending, DescriptorHelper<bool>::getDescriptor()));
  acquisition->getFieldInstance("bufferBytes", Instance(&bytes, DescriptorHelper<Integer>::getDescriptor()));
  return !pending && bytes == expected && acquisition->getEmptyBufferQueue() != nullptr;
}

constexpr int kBlock = 1000;
constexpr int kBlocks = 100;
constexpr double kBudgetUs = 50.0;

// The times of one kind of step, in microseconds.
struct StepTimes {
  std::vector<double> us;
  double total = 0;
  double p50 = 0, p99 = 0, max = 0;
  void add(double t) {
    us.push_back(t);
    total += t;
  }
  void sort() {
    std::sort(us.begin(), us.end());
    p50 = us[us.size() / 2];
    p99 = us[us.size() * 99 / 100];
    max = us.back();
  }
  void print(const char* what) const {
    std::printf("%s: p50 %.2f us, p99 %.2f us, max %.2f us; budget %.0f us: p50 %.3f, p99 %.3f, max %.3f of it\n", what,
                p50, p99, max, kBudgetUs, p50 / kBudgetUs, p99 / kBudgetUs, max / kBudgetUs);
  }
};

// The model's step against the 50 us budget of its 5e-05 s step, bare and whole, in one run
// on one model: blocks of 1000 steps of each kind in turn, 10^5 of each timed one by one, at
// the model's period, after a block of each left out of the statistics (start-up transients),
// so that both meet the same machine. The whole steps begin once the acquisition plug-in has
// laid out its buffers for every source. Counters p50_us, p99_us and max_us are the bare
// step's, whole_p50_us, whole_p99_us and whole_max_us the whole step's; the benchmark's own
// time is the bare step's mean.
// The CPUs are taken as the executable takes them: the step thread on the process's CPU of
// rank 1 (where the executive's default assignment puts it), at SCHED_FIFO 80 where allowed,
// and everything the model starts (its asynchronous process, the acquisition consumer) on the
// process's other CPUs; run it under the CPUs given to `make run` (taskset) to compare the two.
void ModelStep(benchmark::State& state) {
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  const std::vector<int> cpus = Vexa::cpuList(all);
  const int stepCpu = cpus.size() > 1 ? cpus[1] : cpus.empty() ? 0 : cpus[0];
  cpu_set_t others = all;
  CPU_CLR(stepCpu, &others);
  // As the executive places them: the asynchronous process on a CPU of its own when two are left.
  Thread::setFreeCpus(others);
  const bool realTime = vxbench::probeFifo(80, "the step runs at the normal policy");
  RunningModel model;
  if (!model.ok) {
    state.SkipWithError("the model did not start");
    return;
  }
  vxbench::Placement placed(stepCpu, realTime, 80);
  const double repliesBefore = karvel::signal<karvel::sig::AsyncSendOut>()[0];
  Vexa::Acquisition* acquisition = model.acquisition;
  long step = 0;
  vxbench::StepPeriod period(kTs);
  bool whole = model.neighbours;
  // A guard of 10^5 steps (5 s) against a plug-in that never lays them out.
  while (whole && !laidOutForEverySource(acquisition) && step < 100000) {
    wholeStep(model.model);
    ++step;
    period.wait();
  }
  if (whole && !laidOutForEverySource(acquisition)) {
    model.failure = "the acquisition plug-in laid out no buffers for all the model's sources";
    whole = false;
  }
  const U64 lostBefore = whole ? acquisition->getLostValues() : 0;
  StepTimes bare, full;
  const std::uint64_t minorBefore = karvel::outputEvaluations(true);
  long minorSteps = 0;
  for (auto _ : state) {
    for (int b = 0; b <= kBlocks; ++b) {
      for (int kind = 0; kind < (whole ? 2 : 1); ++kind) {
        StepTimes* into = b == 0 ? nullptr : kind == 0 ? &bare : &full;
        for (int i = 0; i < kBlock; ++i, ++step, ++minorSteps) {
          const auto t0 = std::chrono::steady_clock::now();
          if (kind == 0) bareStep();
          else wholeStep(model.model);
          const auto t1 = std::chrono::steady_clock::now();
          if (into) into->add(std::chrono::duration<double, std::micro>(t1 - t0).count());
          period.wait();
        }
      }
    }
    state.SetIterationTime(bare.total * 1e-6 / double(bare.us.size()));
  }
  const double minorPerStep = double(karvel::outputEvaluations(true) - minorBefore) / double(minorSteps);
  // The process's reply is its count of exchanges: one per timed step when it answered all.
  const double answered = karvel::signal<karvel::sig::AsyncSendOut>()[0] - repliesBefore;
  benchmark::DoNotOptimize(karvel_1_sm_master_X.x[0]);
  bare.sort();
  state.counters["p50_us"] = bare.p50;
  state.counters["p99_us"] = bare.p99;
  state.counters["max_us"] = bare.max;
  char what[320];
  std::snprintf(what, sizeof what,
                "first model step, bare (outputs + update, both network solvers, %.2f minor evaluations per step)",
                minorPerStep);
  bare.print(what);
  std::printf("step thread on CPU %d at %s; the asynchronous process answered %.0f exchanges in %ld steps\n", stepCpu,
              realTime ? "SCHED_FIFO 80" : "the normal policy", answered, minorSteps);
  if (!whole) {
    std::printf("first model step, whole: not measured (%s)\n", model.failure);
    return;
  }
  full.sort();
  state.counters["whole_p50_us"] = full.p50;
  state.counters["whole_p99_us"] = full.p99;
  state.counters["whole_max_us"] = full.max;
  const U64 lost = acquisition->getLostValues() - lostBefore;
  state.counters["lost_steps"] = double(lost);
  Integer bytes = 0;
  acquisition->getFieldInstance("bufferBytes", Instance(&bytes, DescriptorHelper<Integer>::getDescriptor()));
  std::snprintf(what, sizeof what,
                "first model step, whole (the executive's step call: status merge, pre-execute, adapter before + "
                "outputs + adapter after, host acquisition groups, acquisition of %d sources, %d bytes, parameters + "
                "update, post-execute; no connection file)",
                model.sources, int(bytes));
  full.print(what);
  std::printf("whole / bare: p50 %.3f, p99 %.3f, mean %.3f\n", full.p50 / bare.p50, full.p99 / bare.p99,
              full.total / bare.total);
  if (lost > 0)
    std::printf("  %llu whole steps found no free acquisition buffer (their values were lost, their copy not made)\n",
                static_cast<unsigned long long>(lost));
}

}  // namespace

BENCHMARK(ModelStep)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TDelayLookUpSteadyState);
BENCHMARK(TDelayBinarySearch);
BENCHMARK(DiscreteFourierStep);
VX_PEER("TDelayLookUpSteadyState", "TDelayBinarySearch");
