// The second model in-process, without the executive's loop: its registration read back
// through the record and the main template's accessors, the state its start leaves, the
// output and update arithmetic a step shows, the stop request, the clock, terminate after a
// failed start, the snapshot copies, and outside values that must never break a step.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "comm/VexaSignals.h"
#include "rt/ModelMain.h"
#include "tolvane__1_sm/tolvane__1_sm_master.h"

namespace {

using namespace tolvane;

RT_MODEL_tolvane__1_sm_master_T& M() { return tolvane__1_sm_master_M_; }
DW_tolvane__1_sm_master_T& DW() { return tolvane__1_sm_master_DW; }
SimStruct* modelPtr() { return reinterpret_cast<SimStruct*>(&M()); }
SimStruct* child(int i) { return M().childSfunctions[i]; }
real_T* P(int entry, int element = 0) { return paramAddress(tolvane__1_sm_master_P, entry, element); }
real_T* B(int signal, int element = 0) { return signalAddress(tolvane__1_sm_master_B, signal, element); }

constexpr double kStep = 7.5e-05;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class TolvaneModel : public ::testing::Test {
 protected:
  void SetUp() override {
    loadParamDefaults(tolvane__1_sm_master_P);
    vexaSizeDwork = vexaSizeBlockIO = vexaSizeRTP = 0;
    // The host-exchange table of send blocks is process-wide; every test starts one model.
    VexaRecvSimulinkData.filledCount = 0;
  }
  void TearDown() override {
    if (registered_) MdlTerminate();
  }
  void registerModel() {
    ASSERT_EQ(tolvane__1_sm_master(), modelPtr());
    registered_ = true;
  }
  void start() {
    registerModel();
    MdlStart();
    ASSERT_EQ(Vexa_rtmGetErrorStatus(modelPtr()), nullptr) << Vexa_rtmGetErrorStatus(modelPtr());
  }
  // One step as the template runs it: outputs, then (where the parameter service writes) the
  // test's change, then the update.
  template <class Between>
  void step(Between between) {
    MdlOutputs(0);
    between();
    MdlUpdate(0);
  }
  void step() {
    step([] {});
  }
  bool registered_ = false;
};

TEST_F(TolvaneModel, RegistrationFillsTheRecordTheExecutiveReads) {
  registerModel();
  SimStruct* m = modelPtr();
  EXPECT_EQ(Vexa_rtmGetErrorStatus(m), nullptr);
  ASSERT_EQ(Vexa_rtmGetNumSampleTimes(m), 1);
  EXPECT_EQ(Vexa_rtmGetSampleTime(m, 0), kStep);
  EXPECT_EQ(Vexa_rtmGetOffsetTimePtr(m)[0], 0.0);
  EXPECT_EQ(Vexa_rtmGetSampleTimeTaskIDPtr(m)[0], 0);
  EXPECT_EQ(Vexa_rtmGetSampleHitPtr(m)[0], 1);
  EXPECT_EQ(Vexa_rtmGetStepSize(m), kStep);
  EXPECT_EQ(Vexa_rtmGetTStart(m), 0.0);
  EXPECT_EQ(M().Timing.tFinal, -1.0);
  EXPECT_EQ(M().Timing.stepSize0, kStep);
  EXPECT_EQ(Vexa_rtmGetTPtr(m), &M().Timing.tArray[0]);
  EXPECT_EQ(*Vexa_rtmGetSimTimeStepPtr(m), MAJOR_TIME_STEP);
  RTWSolverInfo* si = Vexa_rtmGetRTWSolverInfo(m);
  ASSERT_NE(si, nullptr);
  EXPECT_STREQ(Vexa_rtsiGetSolverName(si), "FixedStepDiscrete");
  EXPECT_EQ(Vexa_rtsiGetFixedStepSize(si), kStep);
  EXPECT_EQ(rtsiGetSolverMode(si), SOLVER_MODE_SINGLETASKING);
  EXPECT_EQ(Vexa_rtmGetNumContStates(m), 0);
  EXPECT_EQ(Vexa_rtmGetNumU(m), 0);
  EXPECT_EQ(Vexa_rtmGetNumY(m), 0);
  EXPECT_EQ(Vexa_rtmGetNumBlockIO(m), 32);
  EXPECT_EQ(Vexa_rtmGetNumBlockParams(m), 450);
  EXPECT_EQ(M().Sizes.numBlocks, 125);
  EXPECT_EQ(M().Sizes.numSFcns, 4);
  EXPECT_EQ(M().Sizes.sysDirFeedThru, 0);
  EXPECT_EQ(Vexa_rtmGetBlockIO(m), &tolvane__1_sm_master_B);
  EXPECT_EQ(Vexa_rtmGetDefaultParam(m), &tolvane__1_sm_master_P);
  EXPECT_EQ(Vexa_rtmGetDWork(m), &tolvane__1_sm_master_DW);
  EXPECT_EQ(Vexa_rtmGetContStates(m), nullptr);
  EXPECT_EQ(Vexa_rtmGetdX(m), nullptr);
  // The groups the snapshots copy whole, at their 64-bit sizes.
  EXPECT_EQ(Vexa_GetSizesSize(), 84u);
  EXPECT_EQ(Vexa_GetModelDataSize(), sizeof(tolvane_ModelData_T));
  EXPECT_EQ(Vexa_GetTimingSize(), sizeof(tolvane_Timing_T));
  EXPECT_EQ(M().loggingInfo->maxRows, 1000);
  EXPECT_EQ(M().loggingInfo->decimation, 1);
  EXPECT_STREQ(M().loggingInfo->logVarNameModifier, "rt_");
  for (int s = 0; s < kNumSignals; ++s)
    for (int k = 0; k < kSignalCounts[s]; ++k) EXPECT_EQ(*B(s, k), 0.0) << s;
  char* a = Vexa_rtmGetModelName();
  char* b = Vexa_rtmGetModelName();
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "tolvane__1_sm_master");
  EXPECT_NE(a, b);
  std::free(a);
  std::free(b);
}

// The S-function parameter i of a child: its size entry's rows, columns and values.
std::vector<double> childParam(SimStruct* S, int i) {
  const mxArray* p = ssGetSFcnParam(S, i);
  std::vector<double> v;
  if (!p) return v;
  const size_t n = mxGetNumberOfElements(p);
  v.assign(mxGetPr(p), mxGetPr(p) + n);
  return v;
}
std::string textParam(SimStruct* S, int i) {
  std::string s;
  for (double c : childParam(S, i)) s += static_cast<char>(c);
  return s;
}

TEST_F(TolvaneModel, ChildrenAreRegisteredInOrderWithTheModelsPortsAndParameters) {
  registerModel();
  struct Port {
    std::vector<int> signals;
  };
  struct Expected {
    const char* name;
    const char* path;
    std::vector<Port> inputs;
    std::vector<int> outputs;
    int params;
    int firstSizeEntry;
    int pWork, iWork;
  };
  const Expected expected[TOLVANE_NUM_CHILDREN] = {
      {"S-Function1", "tolvane__1_sm_master/SM_master/ZqAsyncRecv/S-Function1", {{{2}}}, {3, 4, 5}, 14, 5, 1, 0},
      {"S-Function",
       "tolvane__1_sm_master/SM_master/tembra_send_subsystem/Subsystem1/Send1/S-Function",
       {{{5, 13, 5, 21, 25}}},
       {},
       1,
       87,
       0,
       5},
      {"S-Function2", "tolvane__1_sm_master/SM_master/send message 1/S-Function2", {{{30}}, {{13}}}, {31}, 13, 97, 1, 0},
      {"ZqIPSocketCtrl", "tolvane__1_sm_master/SM_master/ZqIPSocketCtrl", {}, {}, 27, 123, 1, 0},
  };
  for (int i = 0; i < TOLVANE_NUM_CHILDREN; ++i) {
    SCOPED_TRACE(i);
    const Expected& e = expected[i];
    SimStruct* S = child(i);
    ASSERT_EQ(S, &M().childSFunctions[i]);
    EXPECT_STREQ(S->modelName, e.name);
    EXPECT_STREQ(S->path, e.path);
    EXPECT_EQ(S->sizes.rtModel, &M());
    EXPECT_EQ(S->parent, nullptr);
    EXPECT_EQ(S->root, S);
    EXPECT_EQ(S->simStructVer, 5120229);
    EXPECT_EQ(S->stInfo.sampleTimes[0], kStep);
    EXPECT_EQ(S->stInfo.offsetTimes[0], 0.0);
    EXPECT_EQ(S->stInfo.sampleTimeTaskIDs[0], 0);
    EXPECT_EQ(S->sizes.numNonsampledZCs, 0);
    EXPECT_EQ(S->blkInfo.blkInfo2->rtwSfcnInfo, &M().sfcnInfo);
    EXPECT_NE(S->methods.mdlInitializeConditions, nullptr);
    EXPECT_NE(S->methods.mdlOutputs, nullptr);
    EXPECT_NE(S->methods.mdlTerminate, nullptr);
    ASSERT_EQ(ssGetNumInputPorts(S), int(e.inputs.size()));
    for (int p = 0; p < int(e.inputs.size()); ++p) {
      std::vector<const real_T*> refs;
      for (int s : e.inputs[p].signals)
        for (int k = 0; k < kSignalCounts[s]; ++k) refs.push_back(B(s, k));
      ASSERT_EQ(ssGetInputPortWidth(S, p), int(refs.size()));
      for (size_t k = 0; k < refs.size(); ++k) EXPECT_EQ(ssGetInputPortRealSignalPtrs(S, p)[k], refs[k]) << p << "/" << k;
      EXPECT_EQ(S->portInfo.inputs[p].connected, 1);
      EXPECT_EQ(S->portInfo.inputs[p].bufferDstPort, -1);
    }
    ASSERT_EQ(ssGetNumOutputPorts(S), int(e.outputs.size()));
    for (int p = 0; p < int(e.outputs.size()); ++p) {
      EXPECT_EQ(ssGetOutputPortSignal(S, p), B(e.outputs[p]));
      EXPECT_EQ(ssGetOutputPortWidth(S, p), kSignalCounts[e.outputs[p]]);
      EXPECT_EQ(S->portInfo.outputs[p].connected, 1);
      EXPECT_EQ(S->portInfo.outputs[p].merged, 0);
    }
    ASSERT_EQ(ssGetSFcnParamsCount(S), e.params);
    EXPECT_EQ(reinterpret_cast<const real_T*>(ssGetSFcnParam(S, 0)), P(e.firstSizeEntry));
    EXPECT_EQ(ssGetNumPWork(S), e.pWork);
    EXPECT_EQ(ssGetNumIWork(S), e.iWork);
  }
  // The parameter values the children read, through their own references.
  SimStruct* recv = child(TOLVANE_CHILD_RECEIVE);
  EXPECT_EQ(childParam(recv, 0), std::vector<double>{1});
  EXPECT_EQ(textParam(recv, 7), "string1");
  EXPECT_EQ(childParam(recv, 13), std::vector<double>{55});
  EXPECT_EQ(childParam(child(TOLVANE_CHILD_SEND_HOST), 0), std::vector<double>{1});
  SimStruct* send = child(TOLVANE_CHILD_SEND_ASYNC);
  EXPECT_EQ(childParam(send, 2), std::vector<double>{3});
  EXPECT_EQ(textParam(send, 12), "string5");
  SimStruct* ctrl = child(TOLVANE_CHILD_CONTROLLER);
  EXPECT_EQ(childParam(ctrl, 2), std::vector<double>{25000});
  EXPECT_EQ(textParam(ctrl, 13), "127.100.100.1");
  EXPECT_EQ(reinterpret_cast<const real_T*>(ssGetSFcnParam(ctrl, 13)), P(149));
  EXPECT_EQ(textParam(ctrl, 14), "0.0.0.0");
  for (int i = 15; i < 25; ++i) EXPECT_TRUE(childParam(ctrl, i).empty()) << i;
  EXPECT_EQ(textParam(ctrl, 25), "Dravnet");
  EXPECT_EQ(reinterpret_cast<const real_T*>(ssGetSFcnParam(ctrl, 26)), P(165));
}

TEST_F(TolvaneModel, StartCopiesTheColumnOrderedEntriesIntoRowOrderedMatrices) {
  // A marker per element tells the two orders apart.
  for (int e : {int(kNetwork1Matrix), int(kNetwork2A), int(kNetwork2C)})
    for (int k = 0; k < 36; ++k) *P(e, k) = e * 100 + k;
  for (int e : {int(kNetwork2B), int(kNetwork2D)})
    for (int k = 0; k < 18; ++k) *P(e, k) = e * 100 + k;
  *P(kDelayInitial) = 4.5;
  start();
  struct Matrix {
    void* slot;
    int entry, rows, cols;
  };
  const Matrix matrices[] = {{DW().Network1_PWORK[3], kNetwork1Matrix, 6, 6},
                             {DW().Network2_PWORK[0], kNetwork2A, 6, 6},
                             {DW().Network2_PWORK[1], kNetwork2B, 6, 3},
                             {DW().Network2_PWORK[2], kNetwork2C, 6, 6},
                             {DW().Network2_PWORK[3], kNetwork2D, 6, 3}};
  for (const Matrix& x : matrices) {
    ASSERT_NE(x.slot, nullptr) << x.entry;
    const auto* m = static_cast<const real_T*>(x.slot);
    for (int r = 0; r < x.rows; ++r)
      for (int c = 0; c < x.cols; ++c) EXPECT_EQ(m[r * x.cols + c], x.entry * 100 + c * x.rows + r) << x.entry;
  }
  EXPECT_NE(DW().Network2_PWORK[8], nullptr);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(DW().Network2_DSTATE[k], *P(kNetwork2Initial, k));
  EXPECT_EQ(DW().Delay_DSTATE, 4.5);
  EXPECT_EQ(*B(kReceiveIn), 2.0);
  for (int32_T first : DW().SineFirstStep) EXPECT_EQ(first, 1);
  EXPECT_EQ(DW().PulseCounter, 0);
  EXPECT_EQ(vexaSizeDwork, sizeof(DW_tolvane__1_sm_master_T));
  EXPECT_EQ(vexaSizeBlockIO, 52u * 8u);
  EXPECT_EQ(vexaSizeRTP, 450u * 8u);
  // A later change of a start-only entry takes effect at the next start only.
  *P(kNetwork1Matrix, 0) = 99;
  EXPECT_EQ(static_cast<const real_T*>(DW().Network1_PWORK[3])[0], kNetwork1Matrix * 100);
}

TEST_F(TolvaneModel, FirstOutputsAreTheSinesAtTheirPhases) {
  start();
  MdlOutputs(0);
  const double third = 179.62924780409975 * std::sin(2 * M_PI / 3);  // 155.5635...
  const double expected[3] = {0.0, -third, third};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(*B(kSineAOut + k), expected[k], 1e-9) << k;
    EXPECT_NEAR(*B(kSineDOut + k), expected[k], 1e-9) << k;
  }
  EXPECT_NEAR(*B(kSineAOut + 1), -155.5635, 1e-4);
  EXPECT_EQ(Vexa_rtmGetStopRequested(modelPtr()), 0);
}

TEST_F(TolvaneModel, SinesFollowTheModelTimeAcrossManySteps) {
  start();
  // The rotation of the memories stays on amplitude * sin(2 pi 60 t + phase).
  const double amplitude = 179.62924780409975, phase[3] = {0, -2 * M_PI / 3, 2 * M_PI / 3};
  for (int n = 0; n < 20000; ++n) {
    MdlOutputs(0);
    if (n % 997 == 0 || n == 19999) {
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(*B(kSineAOut + k), amplitude * std::sin(2 * M_PI * 60 * n * kStep + phase[k]), 1e-8) << n;
    }
    MdlUpdate(0);
  }
  EXPECT_DOUBLE_EQ(Vexa_rtmGetT(modelPtr()), 20000 * kStep);
}

TEST_F(TolvaneModel, AReceivedValueEntersTheFirstNetworkTwice) {
  start();
  struct Case {
    int index;
    double value;
  };
  for (const Case c : {Case{0, 1.0}, Case{1, -3.25}, Case{2, 1e6}}) {
    SCOPED_TRACE(c.index);
    for (int k = 0; k < 3; ++k) *B(kReceived, k) = k == c.index ? c.value : 0.0;
    MdlOutputs(0);
    for (int k = 0; k < 3; ++k) {
      const double sine = *B(kSineAOut + k);
      const double v = k == c.index ? c.value : 0.0;
      EXPECT_EQ(*B(kNetwork1, k), sine - 2 * v);
      EXPECT_EQ(*B(kNetwork1, k + 3), v);
      // Unit gains: what goes to the process and to the host repeats it.
      EXPECT_EQ(B(kToProcess)[k], *B(kNetwork1, k));
      EXPECT_EQ(B(kGroup29)[k], v);
    }
    MdlUpdate(0);
  }
}

TEST_F(TolvaneModel, SecondNetworkOutputsComeFromTheStateBeforeTheUpdate) {
  start();
  const double* x0 = DW().Network2_DSTATE;
  double before[6];
  std::memcpy(before, x0, sizeof before);
  MdlOutputs(0);
  const double u[3] = {*B(kSineDOut), *B(kSineDOut + 1), *B(kSineDOut + 2)};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(*B(kNetwork2, k), kC00 * before[2 * k] + kC01 * before[2 * k + 1] + kD0 * u[k]);
    EXPECT_DOUBLE_EQ(*B(kNetwork2, k + 3), kC30 * before[2 * k] + kC31 * before[2 * k + 1] + kD3 * u[k]);
    EXPECT_EQ(B(kGroup21)[k], *B(kNetwork2, k));
    EXPECT_EQ(B(kGroup25)[k], *B(kNetwork2, k + 3));
  }
  MdlUpdate(0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(x0[2 * k], kA00 * before[2 * k] + kA01 * before[2 * k + 1] + kB0 * u[k]);
    EXPECT_DOUBLE_EQ(x0[2 * k + 1], kA10 * before[2 * k] + kA11 * before[2 * k + 1] + kB1 * u[k]);
  }
}

TEST_F(TolvaneModel, TheAccumulatorRequestsTheStopWhenItBecomesNonZero) {
  struct Case {
    const char* name;
    double increment;
    int stopStep;  // -1: never
  };
  const Case cases[] = {{"zero", 0.0, -1},     {"one", 1.0, 0},         {"NaN", kNaN, 0},
                        {"tiny", -1e-300, 0},  {"infinite", kInf, 0},   {"set at step 5", 1.0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (registered_) MdlTerminate();
    SetUp();
    const bool late = c.stopStep > 0;
    if (!late) *P(kAccumulatorIncrement) = c.increment;
    start();
    int stoppedAt = -1;
    for (int n = 0; n < 10 && stoppedAt < 0; ++n) {
      step([&] {
        if (late && n == c.stopStep - 1) *P(kAccumulatorIncrement) = c.increment;
      });
      if (Vexa_rtmGetStopRequested(modelPtr())) stoppedAt = n;
    }
    EXPECT_EQ(stoppedAt, c.stopStep);
  }
}

TEST_F(TolvaneModel, PulseGeneratorSendsByPeriodAndWidth) {
  struct Case {
    double period, width, amplitude;
    std::vector<double> pulses;
  };
  const Case cases[] = {{2, 2, 1, {1, 1, 1, 1, 1}},
                        {2, 1, 1, {1, 0, 1, 0, 1}},
                        {3, 1, 4, {4, 0, 0, 4, 0}},
                        {kNaN, 2, 1, {1, 1, 1, 1, 1}},   // counter held at 0
                        {2, kNaN, 1, {0, 0, 0, 0, 0}}};  // never inside the width
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    if (registered_) MdlTerminate();
    SetUp();
    *P(kPulsePeriod) = c.period;
    *P(kPulseWidth) = c.width;
    *P(kPulseAmplitude) = c.amplitude;
    start();
    std::vector<double> seen;
    for (size_t n = 0; n < c.pulses.size(); ++n) {
      MdlOutputs(0);
      seen.push_back(*B(kPulse));
      MdlUpdate(0);
    }
    EXPECT_EQ(seen, c.pulses);
  }
}

TEST_F(TolvaneModel, PulseCounterRestartsAtTheTopOfItsRange) {
  *P(kPulsePeriod) = 1e300;
  start();
  DW().PulseCounter = INT32_MAX - 1;
  step();
  EXPECT_EQ(DW().PulseCounter, INT32_MAX);
  step();
  EXPECT_EQ(DW().PulseCounter, 0);
}

TEST_F(TolvaneModel, ClockHighWordCarriesTheLowWordsWrap) {
  start();
  tolvane_Timing_T& tm = M().Timing;
  tm.clockTick0 = 0xFFFFFFFEu;
  step();
  const double before = Vexa_rtmGetT(modelPtr());
  EXPECT_EQ(tm.clockTick0, 0xFFFFFFFFu);
  EXPECT_EQ(tm.clockTickH0, 0u);
  step();
  EXPECT_EQ(tm.clockTick0, 0u);
  EXPECT_EQ(tm.clockTickH0, 1u);
  EXPECT_EQ(Vexa_rtmGetT(modelPtr()), 4294967296.0 * kStep);
  EXPECT_NEAR(Vexa_rtmGetT(modelPtr()) - before, kStep, 1e-9);
}

// Children replaced by recorders, for the failure paths of start and terminate.
std::vector<int> calls;
void failInitialize(SimStruct* S) { ssSetErrorStatus(S, "child failed"); }
void recordInitialize(SimStruct* S) { calls.push_back(100 + int(S - &M().childSFunctions[0])); }
void recordTerminate(SimStruct* S) { calls.push_back(200 + int(S - &M().childSFunctions[0])); }

TEST_F(TolvaneModel, AFailedChildStopsTheStartAndTerminateStillReleasesEverything) {
  registerModel();
  calls.clear();
  child(TOLVANE_CHILD_RECEIVE)->methods.mdlInitializeConditions = recordInitialize;
  child(TOLVANE_CHILD_SEND_HOST)->methods.mdlInitializeConditions = failInitialize;
  child(TOLVANE_CHILD_SEND_ASYNC)->methods.mdlInitializeConditions = recordInitialize;
  child(TOLVANE_CHILD_CONTROLLER)->methods.mdlInitializeConditions = recordInitialize;
  for (int i = 0; i < TOLVANE_NUM_CHILDREN; ++i) child(i)->methods.mdlTerminate = recordTerminate;
  MdlStart();
  EXPECT_STREQ(Vexa_rtmGetErrorStatus(modelPtr()), "child failed");
  EXPECT_EQ(calls, std::vector<int>{100});
  for (int32_T first : DW().SineFirstStep) EXPECT_EQ(first, 0);
  EXPECT_NE(DW().Network1_PWORK[3], nullptr);
  calls.clear();
  MdlTerminate();
  registered_ = false;
  EXPECT_EQ(calls, (std::vector<int>{200, 201, 202, 203}));
  EXPECT_EQ(DW().Network1_PWORK[3], nullptr);
  for (int slot : {0, 1, 2, 3, 8}) EXPECT_EQ(DW().Network2_PWORK[slot], nullptr) << slot;
}

TEST_F(TolvaneModel, SnapshotCopiesBringBackValuesAndLeavePointersAlone) {
  start();
  for (int n = 0; n < 37; ++n) step();
  // The image: the groups as they are now.
  std::vector<unsigned char> dwork(sizeof(DW_tolvane__1_sm_master_T)), timing(Vexa_GetTimingSize()),
      modelData(Vexa_GetModelDataSize());
  std::memcpy(dwork.data(), &DW(), dwork.size());
  std::memcpy(timing.data(), Vexa_GetTimingPtr(modelPtr()), timing.size());
  std::memcpy(modelData.data(), Vexa_GetModelDataPtr(modelPtr()), modelData.size());
  std::vector<double> expected;
  for (int n = 0; n < 100; ++n) {
    step();
    for (int s : {int(kSineAOut), kSineAOut + 1, int(kSineDOut), int(kNetwork2)}) expected.push_back(*B(s));
  }
  // Pointers in the image that are not the live ones must stay untouched by the copies.
  void* const matrices = DW().Network1_PWORK[3];
  std::memset(dwork.data() + offsetof(DW_tolvane__1_sm_master_T, Network1_PWORK), 0xAB, 24 * sizeof(void*));
  std::memset(timing.data() + offsetof(tolvane_Timing_T, t), 0xCD, sizeof(void*));
  std::memset(modelData.data() + offsetof(tolvane_ModelData_T, blockIO), 0xEF, sizeof(void*));
  EXPECT_EQ(VexaSnapshot_Copy_DWork(dwork.data(), &DW()), 288u);
  EXPECT_EQ(VexaSnapshot_Copy_TimingData(timing.data(), modelPtr()), 89u);
  EXPECT_EQ(VexaSnapshot_Copy_ModelData(modelData.data(), modelPtr()), 3u);
  EXPECT_EQ(DW().Network1_PWORK[3], matrices);
  EXPECT_EQ(M().Timing.t, M().Timing.tArray);
  EXPECT_EQ(M().ModelData.blockIO, &tolvane__1_sm_master_B);
  EXPECT_EQ(M().Timing.clockTick0, 37u);
  std::vector<double> again;
  for (int n = 0; n < 100; ++n) {
    step();
    for (int s : {int(kSineAOut), kSineAOut + 1, int(kSineDOut), int(kNetwork2)}) again.push_back(*B(s));
  }
  EXPECT_EQ(again, expected);  // bit for bit
}

// Values from outside the model: the asynchronous process's (on the receive block's output
// port) and the host's parameter writes (between outputs and update, into any entry). None
// may fault or hang a step; NaN in the arithmetic is the model's behaviour and stays.
TEST_F(TolvaneModel, OutsideValuesNeverBreakAStep) {
  const double values[] = {kNaN, kInf, -kInf, 1e308, -1e308, 4294967296.0};
  start();
  auto reset = [&] {
    loadParamDefaults(tolvane__1_sm_master_P);
    for (int k = 0; k < 3; ++k) *B(kReceived, k) = 0.0;
    Vexa_rtmSetStopRequested(modelPtr(), 0);
    DW().Delay_DSTATE = 0.0;
    // The entries read at the first output only are read again.
    for (int32_T& first : DW().SineFirstStep) first = 1;
  };
  for (double v : values) {
    for (int k = 0; k < 3; ++k) {
      reset();
      *B(kReceived, k) = v;
      for (int n = 0; n < 3; ++n) step();
      EXPECT_TRUE(std::isnan(*B(kNetwork1, k)) || std::isinf(*B(kNetwork1, k)) || std::isfinite(v))
          << v << " at " << k;
    }
    for (int e = 0; e < kNumParamEntries; ++e) {
      reset();
      // Written where the parameter service writes, before the steps that read it.
      for (int k = 0; k < int(kParamImage.rows[e].count); ++k) *P(e, k) = v;
      for (int n = 0; n < 3; ++n) step();
    }
  }
  // Out-of-range entries are refused rather than read outside the area.
  EXPECT_EQ(P(kNumParamEntries), nullptr);
  EXPECT_EQ(P(kNetwork1Matrix, 36), nullptr);
  EXPECT_EQ(B(kNumSignals), nullptr);
}

// Entries only the start reads (delay, matrices, initial state) with outside values too.
TEST_F(TolvaneModel, StartOnlyEntriesWithOutsideValuesNeverBreakAStep) {
  for (double v : {kNaN, kInf, -1e308}) {
    for (int e : {int(kDelayInitial), int(kNetwork1Matrix), int(kNetwork2A), int(kNetwork2B), int(kNetwork2C),
                  int(kNetwork2D), int(kNetwork2Initial)}) {
      if (registered_) MdlTerminate();
      SetUp();
      for (int k = 0; k < int(kParamImage.rows[e].count); ++k) *P(e, k) = v;
      start();
      for (int n = 0; n < 3; ++n) step();
    }
  }
}

}  // namespace
