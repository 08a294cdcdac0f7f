// Cost of step monitoring: one probe stamp (start or stop) next to the bare time-stamp counter
// read it is built on, and one step of the test model with the step loop's monitoring calls
// (stamps, closing the step into the history, the analysis a display switches on) next to the
// same step with monitoring off.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <cstdlib>

#include "PeerRatio.h"
#include "comm/VexaMonitoring.h"
#include "rt/Executive.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "simulink/SimStruct.h"
#include "simulink/TimingEngine.h"
#include "tmodel_1_sm_master.h"

namespace {

mon_logger record{};

// A single-subsystem logger with the internal probes, the way start-up leaves it; `analyse`
// switches on the per-step analysis, as a display does.
void startLogger(bool on, bool analyse) {
  VexaHostPrint_SetEcho(false);
  VexaMonitoring_CloseLogger();
  record.enabled = 1;
  record.historyDepth = 10;
  record.displayMode = 3;
  VexaMonitoring_InitLogger(&record, 1, 1, 1, 1000.0, 1, 1, 0, 1, 1, "bench");
  VexaMonitoring_InitAnalyzer(&record);
  VexaMonitoring_RegisterInternalProbes();
  VexaMonitoring_FinishLoggerInit();
  VexaMonitoring_StartLogger();
  record.displayEnabled = record.fullAnalysis = analyse ? 1 : 0;
  record.enabled = on ? 1 : 0;
}

void BM_Rdtsc(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(__rdtsc());
}
BENCHMARK(BM_Rdtsc);

void BM_ProbeStamp(benchmark::State& state) {
  startLogger(true, false);
  for (auto _ : state) {
    VexaMonitoring_LogStart(kMonMajorComputation);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(record.times[2 * kMonMajorComputation]);
  VexaMonitoring_CloseLogger();
}
BENCHMARK(BM_ProbeStamp);
VX_FLOOR("BM_ProbeStamp", "BM_Rdtsc");

// The test model, started as the model main template does, without the executive's loop.
SimStruct* startModel() {
  static SimStruct* model = [] {
    setenv("VX_TMODEL_DELAY_US", "0", 1);
    localrt_InitInfAndNaN(sizeof(real_T));
    SimStruct* m = tmodel_1_sm_master();
    MdlInitializeSizes();
    MdlInitializeSampleTimes();
    rt_SimInitTimingEngine(Vexa_rtmGetNumSampleTimes(m), Vexa_rtmGetStepSize(m), Vexa_rtmGetSampleTimePtr(m),
                           Vexa_rtmGetOffsetTimePtr(m), Vexa_rtmGetSampleHitPtr(m), Vexa_rtmGetSampleTimeTaskIDPtr(m),
                           Vexa_rtmGetTStart(m), Vexa_rtmGetSimTimeStepPtr(m), Vexa_rtmGetTimingDataPtr(m));
    rt_ODECreateIntegrationData(Vexa_rtmGetRTWSolverInfo(m));
    MdlStart();
    return m;
  }();
  return model;
}

// One pass of the step loop's monitored work around the model's step (the model stamps its
// major and minor computation itself).
void step(SimStruct* model, double n) {
  VexaMonitoring_LogStart(kMonHostRequests);
  VexaMonitoring_LogStop(kMonHostRequests);
  VexaMonitoring_SetStamps(kMonIdleClock, __rdtsc(), __rdtsc());
  VexaMonitoring_CloseStep(n, 0.001, 0);
  VexaMonitoring_LogStart(kMonStatusUpdate);
  VexaMonitoring_LogStop(kMonStatusUpdate);
  Vexa_OneStep(model);
  VexaMonitoring_LogStart(kMonTargetRequests);
  VexaMonitoring_LogStop(kMonTargetRequests);
}

// Argument: 0 monitoring off, 1 on, 2 on with the per-step analysis.
void BM_ModelStep(benchmark::State& state) {
  SimStruct* model = startModel();
  startLogger(state.range(0) > 0, state.range(0) == 2);
  double n = 0;
  for (auto _ : state) step(model, ++n);
  benchmark::DoNotOptimize(record.history);
  VexaMonitoring_CloseLogger();
}
BENCHMARK(BM_ModelStep)->Arg(1)->Arg(2);

void BM_ModelStepMonitoringOff(benchmark::State& state) {
  SimStruct* model = startModel();
  startLogger(false, false);
  double n = 0;
  for (auto _ : state) step(model, ++n);
  VexaMonitoring_CloseLogger();
}
BENCHMARK(BM_ModelStepMonitoringOff)->Arg(1)->Arg(2);
VX_FLOOR("BM_ModelStep", "BM_ModelStepMonitoringOff");

}  // namespace
