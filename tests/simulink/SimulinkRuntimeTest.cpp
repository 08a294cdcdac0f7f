#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "simulink/SfunctionHost.h"
#include "simulink/SimStruct.h"

extern "C" void c_gain_sfunction(SimStruct* S);

namespace {

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(NonFinite, BitsAndTests) {
  rtNaN = 0;
  rt_InitInfAndNaN(8);
  EXPECT_EQ(bits(rtNaN), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(bits(rtInf), 0x7FF0000000000000ULL);
  EXPECT_EQ(bits(rtMinusInf), 0xFFF0000000000000ULL);
  std::uint32_t f;
  std::memcpy(&f, &rtNaNF, sizeof f);
  EXPECT_EQ(f, 0x7FFFFFFFU);
  EXPECT_TRUE(rtIsNaN(rtNaN));
  EXPECT_TRUE(rtIsInf(rtMinusInf));
  EXPECT_FALSE(rtIsInf(rtNaN));
  EXPECT_FALSE(rtIsNaN(1.0));
  EXPECT_TRUE(rtIsNaNF(rtGetNaNF()));
  EXPECT_TRUE(rtIsInfF(rtGetMinusInfF()));
}

struct Engine {
  Engine(std::vector<double> p, std::vector<double> o) : periods(std::move(p)), offsets(std::move(o)) {}
  std::vector<double> periods, offsets;
  std::vector<int> hits, tids;
  void* timing = nullptr;
  SimTimeStep kind = MINOR_TIME_STEP;
  const char* init(double step, double tStart = 0) {
    hits.assign(periods.size(), 0);
    tids.assign(periods.size(), 0);
    return rt_SimInitTimingEngine(static_cast<int>(periods.size()), step, periods.data(), offsets.data(),
                                  hits.data(), tids.data(), tStart, &kind, &timing);
  }
  ~Engine() { rt_SimDestroyTimingEngine(timing); }
};

TEST(TimingEngine, ContinuousAndBaseRate) {
  Engine e{{0, 5e-05}, {0, 0}};
  ASSERT_EQ(e.init(5e-05), nullptr);
  EXPECT_EQ(e.hits, (std::vector<int>{1, 1}));
  EXPECT_EQ(e.kind, MAJOR_TIME_STEP);
  EXPECT_EQ(rt_SimGetNextSampleHit(), 5e-05);
  double t[2] = {-7, -7};
  for (int i = 0; i < 1000; ++i) rt_SimUpdateDiscreteTaskSampleHits(2, e.timing, e.hits.data(), t);
  // From the counter, never accumulated; the model's time is not the engine's to write.
  EXPECT_EQ(rt_SimGetNextSampleHit(), 1001 * 5e-05);
  EXPECT_EQ(t[0], -7);
  EXPECT_EQ(rt_SimGetBaseStepCount(e.timing), 1000u);
}

TEST(TimingEngine, SlowerRateHitsOnItsMultiples) {
  Engine e{{5e-05, 1.5e-04}, {0, 0}};
  ASSERT_EQ(e.init(5e-05), nullptr);
  std::vector<int> rate1Hits;
  if (e.hits[1]) rate1Hits.push_back(0);
  for (int step = 1; step <= 7; ++step) {
    rt_SimUpdateDiscreteTaskSampleHits(2, e.timing, e.hits.data(), nullptr);
    EXPECT_EQ(e.hits[0], 1);
    if (e.hits[1]) rate1Hits.push_back(step);
  }
  EXPECT_EQ(rate1Hits, (std::vector<int>{0, 3, 6}));
}

TEST(TimingEngine, OffsetDelaysFirstHit) {
  Engine e{{1e-3, 3e-3}, {0, 1e-3}};
  ASSERT_EQ(e.init(1e-3), nullptr);
  EXPECT_EQ(e.hits[1], 0);
  std::vector<int> got;
  for (int step = 1; step <= 7; ++step) {
    rt_SimUpdateDiscreteTaskSampleHits(2, e.timing, e.hits.data(), nullptr);
    if (e.hits[1]) got.push_back(step);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 4, 7}));
}

// Multitasking form: the hits of the step being started, with its end time; each task then
// advances its own time by whole periods (offsets kept).
TEST(TimingEngine, MultitaskingEventsAndTaskTimes) {
  Engine e{{0, 1e-3, 4e-3, 3e-3}, {0, 0, 0, 1e-3}};
  ASSERT_EQ(e.init(1e-3), nullptr);
  std::vector<int> perTask(16, 0);
  double t[4] = {0, 0, 0, 0};
  std::vector<int> hits2, hits3;
  for (int step = 0; step < 9; ++step) {
    double end = rt_SimUpdateDiscreteEvents(4, e.timing, e.hits.data(), perTask.data());
    EXPECT_DOUBLE_EQ(end, (step + 1) * 1e-3);
    EXPECT_EQ(e.hits[0], 1);
    EXPECT_EQ(perTask[2 * 4 + 3], e.hits[2] && e.hits[3]) << step;
    if (e.hits[2]) {
      hits2.push_back(step);
      EXPECT_DOUBLE_EQ(t[2], step * 1e-3);  // the task's time is its hit's
      rt_SimUpdateDiscreteTaskTime(t, e.timing, 2);
    }
    if (e.hits[3]) {
      hits3.push_back(step);
      EXPECT_DOUBLE_EQ(t[3], step == 1 ? 0.0 : step * 1e-3);
      rt_SimUpdateDiscreteTaskTime(t, e.timing, 3);
    }
  }
  EXPECT_EQ(hits2, (std::vector<int>{0, 4, 8}));
  EXPECT_EQ(hits3, (std::vector<int>{1, 4, 7}));
  // The single-tasking count is apart; unknown tasks are ignored.
  EXPECT_EQ(rt_SimGetBaseStepCount(e.timing), 0u);
  rt_SimUpdateDiscreteTaskTime(t, e.timing, 4);
  rt_SimUpdateDiscreteTaskTime(t, e.timing, -1);
}

TEST(TimingEngine, RefusesInvalidRates) {
  struct Case {
    std::vector<double> periods, offsets;
    double step, tStart;
  } cases[] = {
      {{0, 7e-05}, {0, 0}, 5e-05, 0},        // not a multiple
      {{}, {}, 1e-3, 0},                    // no rate
      {{1e-3}, {0}, 0, 0},                  // no step
      {{1e-3}, {0}, NAN, 0},                // NaN step
      {{1e-3, 0}, {0, 0}, 1e-3, 0},         // continuous not first
      {{1e-3, 2e-3}, {0, 2e-3}, 1e-3, 0},   // offset not below period
      {{1e-3, 2e-3}, {0, -1e-3}, 1e-3, 0},  // negative offset
      {{1e-3}, {0}, 1e-3, INFINITY},        // start time
      {{5e-4}, {0}, 1e-3, 0},               // faster than the step
  };
  for (auto& c : cases) {
    Engine e{c.periods, c.offsets};
    const char* error = e.init(c.step, c.tStart);
    EXPECT_NE(error, nullptr) << c.periods.size() << " rates, step " << c.step;
    EXPECT_EQ(e.timing, nullptr);
  }
}

TEST(TimingEngine, StartTimeShiftsHits) {
  Engine e{{1e-3}, {0}};
  ASSERT_EQ(e.init(1e-3, 2.0), nullptr);
  EXPECT_DOUBLE_EQ(rt_SimGetNextSampleHit(), 2.001);
}

// ---- child S-functions ----

struct Trace {
  std::vector<std::string> calls;
};
Trace trace;

void recordingSizes(SimStruct* S) {
  trace.calls.push_back(std::string("sizes ") + ssGetPath(S));
  ssSetNumSFcnParams(S, 2);
  ssSetNumContStates(S, 0);
  ssSetNumDiscStates(S, 1);
  ASSERT_TRUE(ssSetNumInputPorts(S, 2));
  ssSetInputPortWidth(S, 0, 3);
  ssSetInputPortWidth(S, 1, DYNAMICALLY_SIZED);
  ASSERT_TRUE(ssSetNumOutputPorts(S, 1));
  ssSetOutputPortWidth(S, 0, 3);
  ssSetNumSampleTimes(S, 1);
  ssSetNumRWork(S, 2);
  ssSetNumIWork(S, 1);
  ssSetNumPWork(S, 1);
  ASSERT_TRUE(ssSetNumDWork(S, 2));
  ssSetDWorkWidth(S, 0, 4);
  ssSetDWorkDataType(S, 0, SS_DOUBLE);
  ssSetDWorkName(S, 0, "state");
  ssSetDWorkUsedAsDState(S, 0, SS_DWORK_USED_AS_DSTATE);
  ssSetDWorkWidth(S, 1, 2);
  ssSetDWorkDataType(S, 1, SS_POINTER_WORK);
  if (ssGetSFcnParamsCount(S) != ssGetNumSFcnParams(S)) ssSetErrorStatus(S, "parameter count");
}
void recordingSampleTimes(SimStruct* S) {
  trace.calls.push_back(std::string("sampleTimes ") + ssGetPath(S));
  ssSetSampleTime(S, 0, INHERITED_SAMPLE_TIME);
  ssSetOffsetTime(S, 0, 0.0);
}
void recordingStart(SimStruct* S) {
  trace.calls.push_back(std::string("start ") + ssGetPath(S));
  if (std::string(ssGetPath(S)) == "m/failing") ssSetErrorStatus(S, "failing block could not start");
}
void recordingConditions(SimStruct* S) { trace.calls.push_back(std::string("conditions ") + ssGetPath(S)); }
void recordingOutputs(SimStruct* S, int_T) {
  const real_T* u = ssGetInputPortRealSignal(S, 0);
  real_T* y = ssGetOutputPortRealSignal(S, 0);
  real_T gain = mxGetPr(ssGetSFcnParam(S, 0))[0];
  for (int i = 0; i < ssGetOutputPortWidth(S, 0); ++i) y[i] = gain * u[i] + ssGetT(S);
}
void recordingTerminate(SimStruct* S) { trace.calls.push_back(std::string("terminate ") + ssGetPath(S)); }
void recordingRegistration(SimStruct* S) {
  ssSetmdlInitializeSizes(S, recordingSizes);
  ssSetmdlInitializeSampleTimes(S, recordingSampleTimes);
  ssSetmdlStart(S, recordingStart);
  ssSetmdlInitializeConditions(S, recordingConditions);
  ssSetmdlOutputs(S, recordingOutputs);
  ssSetmdlTerminate(S, recordingTerminate);
}
void greedySizes(SimStruct* S) {
  if (!ssSetNumInputPorts(S, Vexa::SfunctionHost::kMaxPorts + 1)) return;
  ssSetInputPortWidth(S, Vexa::SfunctionHost::kMaxPorts, 1);  // never reached
}
void greedyRegistration(SimStruct* S) { ssSetmdlInitializeSizes(S, greedySizes); }

using ChildSpec = Vexa::SfunctionHost::ChildSpec;

TEST(SfunctionHost, RegistrationAttachesPortsWorkAndParameters) {
  trace = {};
  Vexa::SfunctionHost host(1e-3);
  ChildSpec child{"gain", "m/gain", recordingRegistration, {{1, 1, {2.0}}, {2, 2, {1, 2, 3, 4}}}, 5};
  SimStruct* S = host.addChild(child);
  EXPECT_EQ(host.errorStatus(), nullptr);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"sizes m/gain", "sampleTimes m/gain"}));
  EXPECT_EQ(S->simStructVer, SIMSTRUCT_VERSION_LEVEL2);
  EXPECT_EQ(ssGetRoot(S), S);
  EXPECT_EQ(ssGetInputPortWidth(S, 1), 5);  // dynamic width imposed
  EXPECT_EQ(S->portInfo.inputs[0].bufferDstPort, -1);
  EXPECT_EQ(ssGetSampleTime(S, 0), 1e-3);  // compiled value replaces inherited
  const mxArray* m = ssGetSFcnParam(S, 1);
  EXPECT_EQ(mxGetM(m), 2u);
  EXPECT_EQ(mxGetN(m), 2u);
  EXPECT_EQ(mxGetNumberOfElements(m), 4u);
  EXPECT_EQ(mxGetPr(m)[3], 4.0);
  EXPECT_EQ(ssGetSFcnParam(S, 2), nullptr);
  ASSERT_NE(ssGetRWork(S), nullptr);
  ssGetRWork(S)[1] = 1.5;
  ssGetIWork(S)[0] = 3;
  ssGetPWork(S)[0] = S;
  static_cast<double*>(ssGetDWork(S, 0))[3] = 9;
  static_cast<void**>(ssGetDWork(S, 1))[1] = S;
  EXPECT_STREQ(ssGetDWorkName(S, 0), "state");

  double* u = host.input(0, 0);
  u[0] = 1;
  u[1] = 2;
  u[2] = 3;
  host.update();
  host.outputs();
  const double* y = host.output(0, 0);
  EXPECT_DOUBLE_EQ(y[0], 2 + 1e-3);
  EXPECT_DOUBLE_EQ(y[2], 6 + 1e-3);
  // Element references see the same storage as the contiguous vector.
  EXPECT_EQ(*ssGetInputPortRealSignalPtrs(S, 0)[2], 3.0);
}

TEST(SfunctionHost, ErrorsKeepRegistrationGoingAndStopStart) {
  trace = {};
  Vexa::SfunctionHost host(1e-3);
  host.addChild(ChildSpec{"a", "m/a", recordingRegistration, {{1, 1, {1}}, {1, 1, {1}}}});
  host.addChild(ChildSpec{"bad", "m/bad", recordingRegistration, {{1, 1, {1}}}});  // wrong parameter count
  EXPECT_STREQ(host.errorStatus(), "parameter count");
  host.addChild(ChildSpec{"greedy", "m/greedy", greedyRegistration, {}});
  EXPECT_EQ(host.childCount(), 3);
  EXPECT_STREQ(host.errorStatus(), "More input ports declared than the block has room for");
  EXPECT_EQ(ssGetNumInputPorts(host.child(2)), 0);

  host.clearErrorStatus();
  host.addChild(ChildSpec{"failing", "m/failing", recordingRegistration, {{1, 1, {1}}, {1, 1, {1}}}});
  host.addChild(ChildSpec{"after", "m/after", recordingRegistration, {{1, 1, {1}}, {1, 1, {1}}}});
  trace = {};
  EXPECT_EQ(host.start(), 3);
  EXPECT_STREQ(host.errorStatus(), "failing block could not start");
  host.terminate();
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"start m/a", "conditions m/a", "start m/bad", "conditions m/bad",
                                                   "start m/failing", "terminate m/a", "terminate m/bad",
                                                   "terminate m/failing", "terminate m/after"}));
}

TEST(SfunctionHost, CSfunctionAndStopRequest) {
  Vexa::SfunctionHost host(1e-3);
  SimStruct* S = host.addChild(ChildSpec{"c", "m/c", c_gain_sfunction, {{1, 1, {3}}}, 2});
  host.input(0, 0)[1] = 2;
  host.outputs();
  EXPECT_EQ(host.output(0, 0)[1], 6.0);
  EXPECT_FALSE(host.stopRequested());
  ssSetStopRequested(S, 1);
  EXPECT_TRUE(host.stopRequested());
}

std::string printed;
int capture(const char* fmt, va_list args) {
  char buf[256];
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  printed += buf;
  return n;
}

TEST(SfunctionHost, PrintfHookCarriesBlockMessages) {
  printed.clear();
  ssSetPrintfHook(capture);
  SimStruct S{};
  S.path = "m/blk";
  ssPrintf("value %d\n", 7);
  ssWarning(&S, "odd input");
  ssSetPrintfHook(nullptr);
  EXPECT_EQ(printed, "value 7\nWARNING: m/blk: odd input\n");
  // Without an attached S-function record the status stays in the child.
  ssSetErrorStatus(&S, "local");
  EXPECT_STREQ(ssGetErrorStatus(&S), "local");
}

}  // namespace
