// The first model's registration read back through its run-time record, its start and
// terminate routines (a start that fails in a child, a start that succeeds), and the
// snapshot copy functions of its main template.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "karvel_1_sm/karvel_1_sm_master.h"
#include "rt/ModelMain.h"

namespace {

RT_MODEL_karvel_1_sm_master_T& M() { return karvel_1_sm_master_M_; }
SimStruct* child(int i) { return M().childSfunctions[i]; }
SimStruct* modelPtr() { return reinterpret_cast<SimStruct*>(&M()); }

const char* const kNetworkFiles[2] = {"karvel_1_sm_master_powergui_EquivalentModel1_State-Space.ssn",
                                      "karvel_1_sm_master_powergui_EquivalentModel2_State-Space.ssn"};

// The model in a scratch working directory holding the structure files the network solvers
// read; which file each solver finds there is the test's to choose.
class KarvelModel : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx_karvel_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    karvel::loadParamDefaults(karvel_1_sm_master_P);
    vexaSizeDwork = vexaSizeBlockIO = vexaSizeRTP = 0;
  }
  void TearDown() override {
    if (registered_) MdlTerminate();
    EXPECT_EQ(chdir(cwd_), 0);
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  // Puts the model's structure file `source` (0 or 1) into the working directory under the
  // name network `as` reads.
  void provide(int source, int as) {
    const char* src = std::getenv("VX_SOURCE_DIR");
    const std::string from = std::string(src ? src : ".") + "/models/karvel_1_sm/" + kNetworkFiles[source];
    ASSERT_EQ(std::system(("cp '" + from + "' " + kNetworkFiles[as]).c_str()), 0);
  }
  void registerModel() {
    ASSERT_EQ(karvel_1_sm_master(), modelPtr());
    registered_ = true;
  }
  std::string dir_;
  char cwd_[PATH_MAX];
  bool registered_ = false;
};

TEST_F(KarvelModel, RegistrationFillsTheRecordTheExecutiveReads) {
  provide(0, 0);
  provide(1, 1);
  registerModel();
  EXPECT_EQ(Vexa_rtmGetErrorStatus(modelPtr()), nullptr) << Vexa_rtmGetErrorStatus(modelPtr());
  SimStruct* m = modelPtr();
  ASSERT_EQ(Vexa_rtmGetNumSampleTimes(m), 2);
  EXPECT_EQ(Vexa_rtmGetSampleTime(m, 0), 0.0);
  EXPECT_EQ(Vexa_rtmGetSampleTime(m, 1), 5e-05);
  EXPECT_EQ(Vexa_rtmGetOffsetTimePtr(m)[0], 0.0);
  EXPECT_EQ(Vexa_rtmGetOffsetTimePtr(m)[1], 0.0);
  EXPECT_EQ(Vexa_rtmGetSampleTimeTaskIDPtr(m)[0], 0);
  EXPECT_EQ(Vexa_rtmGetSampleTimeTaskIDPtr(m)[1], 1);
  EXPECT_EQ(Vexa_rtmGetSampleHitPtr(m)[0], 1);
  EXPECT_EQ(Vexa_rtmGetSampleHitPtr(m)[1], 1);
  EXPECT_EQ(M().Timing.tFinal, -1.0);
  EXPECT_EQ(Vexa_rtmGetStepSize(m), 5e-05);
  EXPECT_EQ(*Vexa_rtmGetSimTimeStepPtr(m), MAJOR_TIME_STEP);
  EXPECT_EQ(M().Timing.firstInitCondFlag, 1);
  RTWSolverInfo* si = Vexa_rtmGetRTWSolverInfo(m);
  EXPECT_STREQ(Vexa_rtsiGetSolverName(si), "ode4");
  EXPECT_EQ(Vexa_rtsiGetFixedStepSize(si), 5e-05);
  EXPECT_EQ(rtsiGetSolverMode(si), SOLVER_MODE_SINGLETASKING);
  EXPECT_EQ(rtsiGetStepSize(si), 5e-05);
  EXPECT_EQ(rtsiGetContStates(si), karvel_1_sm_master_X.x);
  EXPECT_EQ(rtsiGetNumContStates(si), 56);
  // ode4's data: the state copy and the four stage vectors of the model-data group.
  auto* intg = static_cast<ODE4_IntgData*>(rtsiGetSolverData(si));
  ASSERT_NE(intg, nullptr);
  EXPECT_EQ(intg->y, M().ModelData.odeY);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(intg->f[k], M().ModelData.odeF[k]);
  EXPECT_EQ(Vexa_rtmGetNumContStates(m), 56);
  EXPECT_EQ(Vexa_rtmGetNumBlockIO(m), 604);
  EXPECT_EQ(Vexa_rtmGetNumBlockParams(m), 698);
  EXPECT_EQ(Vexa_rtmGetBlockIO(m), &karvel_1_sm_master_B);
  EXPECT_EQ(Vexa_rtmGetDefaultParam(m), &karvel_1_sm_master_P);
  EXPECT_EQ(Vexa_rtmGetDWork(m), &karvel_1_sm_master_DW);
  EXPECT_EQ(Vexa_GetSizesSize(), 84u);
  EXPECT_EQ(M().loggingInfo->maxRows, 1000);
  EXPECT_STREQ(M().loggingInfo->logVarNameModifier, "rt_");
  // The infinities the program image cannot hold.
  EXPECT_EQ(*karvel::paramAddress(karvel_1_sm_master_P, 71), INFINITY);
  EXPECT_EQ(*karvel::paramAddress(karvel_1_sm_master_P, 72), -INFINITY);
}

TEST_F(KarvelModel, ChildrenAreRegisteredInOrderAtTheModelRate) {
  provide(0, 0);
  provide(1, 1);
  registerModel();
  struct Expected {
    const char* name;
    const char* path;  // below "karvel_1_sm_master/"
    int inputs, outputs;
  };
  const Expected expected[KARVEL_NUM_CHILDREN] = {
      {"S-Function1", "SM_Master/ZqAsyncRecv/S-Function1", 1, 3},
      {"S-Function", "SM_Master/ZqComm/Receive/S-Function", 0, 1},
      {"QEV SPWM1", "SM_Master/Circuit1/PWM/QEV SPWM1", 2, 2},
      {"QEV Conversion1", "SM_Master/Circuit1/PWM/QEV Conversion1", 1, 1},
      {"State-Space", "powergui/EquivalentModel1/State-Space", 2, 2},
      {"S-Function", "SM_Master/tembra_send_subsystem/Subsystem1/Send1/S-Function", 1, 0},
      {"QEV SPWM1", "SM_Master/Original Circuit/PWM/QEV SPWM1", 2, 2},
      {"QEV Conversion1", "SM_Master/Original Circuit/PWM/QEV Conversion1", 1, 1},
      {"State-Space", "powergui/EquivalentModel2/State-Space", 2, 2},
      {"S-Function2", "SM_Master/send message 1/S-Function2", 2, 1},
      {"ZqIPSocketCtrl1", "SM_Master/ZqIPSocketCtrl1", 0, 0},
  };
  ASSERT_EQ(M().Sizes.numSFcns, KARVEL_NUM_CHILDREN);
  ASSERT_EQ(extractSimStructFromRTmodelp(modelPtr()), child(0));
  for (int i = 0; i < KARVEL_NUM_CHILDREN; ++i) {
    SCOPED_TRACE(i);
    SimStruct* S = child(i);
    EXPECT_STREQ(ssGetModelName(S), expected[i].name);
    EXPECT_EQ(std::string(ssGetPath(S)), std::string("karvel_1_sm_master/") + expected[i].path);
    EXPECT_EQ(ssGetRoot(S), S);
    EXPECT_EQ(ssGetParentSS(S), nullptr);
    EXPECT_EQ(S->simStructVer, SIMSTRUCT_VERSION_LEVEL2);
    EXPECT_EQ(S->sizes.rtModel, &M());
    // Every child runs at the model's rate, including those asking for a continuous or an
    // inherited one.
    ASSERT_EQ(ssGetNumSampleTimes(S), 1);
    EXPECT_EQ(ssGetSampleTime(S, 0), 5e-05);
    EXPECT_EQ(ssGetOffsetTime(S, 0), 0.0);
    EXPECT_EQ(S->stInfo.sampleTimeTaskIDs[0], 1);
    EXPECT_EQ(vxSsSfcnInfo(S), M().sfcnInfoPtr);
    EXPECT_EQ(ssGetNumInputPorts(S), expected[i].inputs);
    EXPECT_EQ(ssGetNumOutputPorts(S), expected[i].outputs);
    for (int p = 0; p < ssGetNumInputPorts(S); ++p) EXPECT_EQ(S->portInfo.inputs[p].connected, 1);
    for (int p = 0; p < ssGetNumOutputPorts(S); ++p) EXPECT_EQ(S->portInfo.outputs[p].connected, 1);
  }
  // The widths the blocks leave to the model.
  EXPECT_EQ(ssGetInputPortWidth(child(KARVEL_CHILD_SEND), 0), 26);
  EXPECT_EQ(ssGetOutputPortWidth(child(KARVEL_CHILD_ASYNC_RECV), 2), 6);
  EXPECT_EQ(ssGetInputPortWidth(child(KARVEL_CHILD_ASYNC_SEND), 1), 6);
  for (int i : {KARVEL_CHILD_CONVERSION1, KARVEL_CHILD_CONVERSION2}) {
    EXPECT_EQ(ssGetInputPortWidth(child(i), 0), 6);
    EXPECT_EQ(ssGetOutputPortWidth(child(i), 0), 6);
    EXPECT_EQ(ssGetNumRWork(child(i)), 6);
  }
  // The network solvers: ports and discrete-state vectors from their structure files, which
  // the model's signals and work memory match.
  struct Network {
    int child;
    int outputs;
    real_T* dState;
  };
  for (const Network& n : {Network{KARVEL_CHILD_NETWORK1, 18, karvel_1_sm_master_DW.NetworkSolver1_DState},
                           Network{KARVEL_CHILD_NETWORK2, 15, karvel_1_sm_master_DW.NetworkSolver2_DState}}) {
    SimStruct* S = child(n.child);
    EXPECT_EQ(ssGetInputPortWidth(S, 0), 16);
    EXPECT_EQ(ssGetInputPortWidth(S, 1), 6);
    EXPECT_EQ(ssGetOutputPortWidth(S, 0), n.outputs);
    EXPECT_EQ(ssGetOutputPortWidth(S, 1), 6);
    ASSERT_EQ(ssGetNumDWork(S), 10);
    EXPECT_EQ(ssGetDWork(S, 0), n.dState);
    EXPECT_EQ(ssGetDWorkWidth(S, 7), n.outputs);
    EXPECT_EQ(S->work.dWork[7].usedAs, SS_DWORK_USED_AS_DSTATE);
  }
}

// Each child reads its dialog parameters from the size entries of the parameter area: the
// counts, the infinities written at registration, and the text after ten empty parameters.
TEST_F(KarvelModel, ChildrenReadTheirDialogParametersFromTheParameterArea) {
  provide(0, 0);
  provide(1, 1);
  registerModel();
  struct Case {
    int child;
    int count;
    int param;
    size_t rows, cols;
    double first;
  };
  const Case cases[] = {
      {KARVEL_CHILD_ASYNC_RECV, 14, 13, 1, 1, 55},
      {KARVEL_CHILD_RECV_PARAM, 2, 1, 3, 1, 0},
      {KARVEL_CHILD_SVPWM1, 10, 2, 1, 1, INFINITY},
      {KARVEL_CHILD_SVPWM2, 10, 2, 1, 1, INFINITY},
      {KARVEL_CHILD_CONVERSION2, 5, 4, 1, 1, 5e-05},
      {KARVEL_CHILD_SEND, 1, 0, 1, 1, 1},
      {KARVEL_CHILD_ASYNC_SEND, 13, 12, 1, 7, 's'},  // "string5"
      {KARVEL_CHILD_ASYNC_CTRL, 27, 15, 0, 0, 0},
      {KARVEL_CHILD_ASYNC_CTRL, 27, 25, 1, 7, 'D'},  // "Dravnet"
      {KARVEL_CHILD_ASYNC_CTRL, 27, 26, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "child " << c.child << " parameter " << c.param);
    SimStruct* S = child(c.child);
    ASSERT_EQ(ssGetSFcnParamsCount(S), c.count);
    const mxArray* a = ssGetSFcnParam(S, c.param);
    EXPECT_EQ(mxGetM(a), c.rows);
    EXPECT_EQ(mxGetN(a), c.cols);
    if (mxGetNumberOfElements(a)) {
      EXPECT_EQ(mxGetPr(a)[0], c.first);
    }
  }
  EXPECT_EQ(mxGetPr(ssGetSFcnParam(child(KARVEL_CHILD_ASYNC_CTRL), 25))[6], 't');
}

// A child whose size method fails sets the error status; the children after it are
// registered all the same.
TEST_F(KarvelModel, AFailingSizeMethodDoesNotStopTheRegistration) {
  provide(1, 1);  // the first network's structure file is missing
  registerModel();
  ASSERT_NE(Vexa_rtmGetErrorStatus(modelPtr()), nullptr);
  for (int i = KARVEL_CHILD_NETWORK1 + 1; i < KARVEL_NUM_CHILDREN; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(ssGetModelName(child(i)), nullptr);
    EXPECT_EQ(ssGetSampleTime(child(i), 0), 5e-05);
  }
  for (int i : {KARVEL_CHILD_SVPWM2, KARVEL_CHILD_CONVERSION2, KARVEL_CHILD_NETWORK2, KARVEL_CHILD_ASYNC_SEND,
                KARVEL_CHILD_ASYNC_CTRL})
    EXPECT_NE(child(i)->methods.mdlOutputs, nullptr) << i;
  EXPECT_EQ(ssGetNumDWork(child(KARVEL_CHILD_NETWORK2)), 10);
  EXPECT_EQ(ssGetOutputPortWidth(child(KARVEL_CHILD_NETWORK2), 0), 15);
}

// A structure file whose network does not match the model's work memory and signals: the
// error status is set and the block keeps the model's records, so it never writes outside.
TEST_F(KarvelModel, ASolverDeclaringOtherWorkWidthsIsRefused) {
  provide(1, 0);  // the second network's file (15 outputs) where the first (18) is expected
  provide(1, 1);
  registerModel();
  ASSERT_NE(Vexa_rtmGetErrorStatus(modelPtr()), nullptr);
  SimStruct* S = child(KARVEL_CHILD_NETWORK1);
  ASSERT_EQ(ssGetNumDWork(S), 10);
  const int widths[10] = {14, 16, 6, 6, 6, 6, 6, 18, 18, 1};
  const real_T* at = karvel_1_sm_master_DW.NetworkSolver1_DState;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ssGetDWorkWidth(S, i), widths[i]) << i;
    EXPECT_EQ(ssGetDWork(S, i), at) << i;
    at += widths[i];
  }
  EXPECT_EQ(ssGetOutputPortWidth(S, 0), 18);
  // Its start refuses to write initial values into vectors narrower than its network needs
  // or goes on inside the model's records; either way the model does not run.
  MdlStart();
  EXPECT_NE(Vexa_rtmGetErrorStatus(modelPtr()), nullptr);
}

// Children's callbacks recorded in call order, each forwarded to the block's own.
struct Recorder {
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }
  static SfcnMethods& original(SimStruct* S) {
    static SfcnMethods m[KARVEL_NUM_CHILDREN];
    return m[S - M().childSFunctions];
  }
  static int index(SimStruct* S) { return int(S - M().childSFunctions); }
  static void note(const char* what, SimStruct* S) { calls().push_back(what + std::to_string(index(S))); }
  static void start(SimStruct* S) {
    note("start", S);
    if (original(S).mdlStart) original(S).mdlStart(S);
  }
  static void init(SimStruct* S) {
    note("init", S);
    if (original(S).mdlInitializeConditions) original(S).mdlInitializeConditions(S);
  }
  static void terminate(SimStruct* S) {
    note("terminate", S);
    if (original(S).mdlTerminate) original(S).mdlTerminate(S);
  }
  static void failingStart(SimStruct* S) {
    note("start", S);
    ssSetErrorStatus(S, "conversion could not start");
  }
  static void install() {
    calls().clear();
    for (int i = 0; i < KARVEL_NUM_CHILDREN; ++i) {
      SimStruct* S = child(i);
      original(S) = S->methods;
      S->methods.mdlStart = start;
      S->methods.mdlInitializeConditions = init;
      S->methods.mdlTerminate = terminate;
    }
  }
  static bool called(const std::string& what) {
    for (const auto& c : calls())
      if (c == what) return true;
    return false;
  }
};

TEST_F(KarvelModel, AStartFailingInAChildLeavesTheRestUndoneAndTerminatesEveryChild) {
  provide(0, 0);
  provide(1, 1);
  registerModel();
  ASSERT_EQ(Vexa_rtmGetErrorStatus(modelPtr()), nullptr);
  Recorder::install();
  child(KARVEL_CHILD_CONVERSION1)->methods.mdlStart = Recorder::failingStart;
  MdlStart();
  ASSERT_STREQ(Vexa_rtmGetErrorStatus(modelPtr()), "conversion could not start");
  EXPECT_EQ(Recorder::calls(), (std::vector<std::string>{"start2", "start3"}));
  for (int i = KARVEL_CHILD_NETWORK1; i < KARVEL_NUM_CHILDREN; ++i) {
    EXPECT_FALSE(Recorder::called("start" + std::to_string(i))) << i;
    EXPECT_FALSE(Recorder::called("init" + std::to_string(i))) << i;
  }
  // Histories unprepared, sizes unset, the first-initial-condition flag still set.
  const karvel::TDelayHistory h = karvel::tdelayHistory(karvel_1_sm_master_DW, 0, 0);
  EXPECT_EQ(*h.size, 0);
  EXPECT_EQ(karvel_1_sm_master_DW.TransportDelay_PWork[0][0], nullptr);
  EXPECT_EQ(vexaSizeDwork, 0u);
  EXPECT_EQ(M().Timing.firstInitCondFlag, 1);

  Recorder::calls().clear();
  MdlTerminate();
  registered_ = false;
  std::vector<std::string> all;
  for (int i = 0; i < KARVEL_NUM_CHILDREN; ++i) all.push_back("terminate" + std::to_string(i));
  EXPECT_EQ(Recorder::calls(), all);
}

TEST_F(KarvelModel, AStartedModelHasItsHistoriesPeriodicStatesAndSizes) {
  provide(0, 0);
  provide(1, 1);
  registerModel();
  Recorder::install();
  MdlStart();
  ASSERT_EQ(Vexa_rtmGetErrorStatus(modelPtr()), nullptr) << Vexa_rtmGetErrorStatus(modelPtr());
  // Starts of the event and solver blocks, then initial conditions of every child in order.
  std::vector<std::string> order = {"start2", "start3", "start4", "start6", "start7", "start8"};
  for (int i = 0; i < KARVEL_NUM_CHILDREN; ++i) order.push_back("init" + std::to_string(i));
  EXPECT_EQ(Recorder::calls(), order);
  for (int d = 0; d < kTDelayCount; ++d)
    for (int e = 0; e < kTDelayWidth; ++e) {
      SCOPED_TRACE(testing::Message() << "delay " << d << " element " << e);
      const karvel::TDelayHistory h = karvel::tdelayHistory(karvel_1_sm_master_DW, d, e);
      EXPECT_EQ(*h.tail, 0);
      EXPECT_EQ(*h.head, 0);
      EXPECT_EQ(*h.size, kTDelayBufferSize);
      EXPECT_EQ(h.buffer[0], 0.0);
      EXPECT_EQ(h.buffer[kTDelayBufferSize], 0.0);
      EXPECT_EQ(karvel_1_sm_master_DW.TransportDelay_PWork[d][e], h.buffer);
    }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(karvel_1_sm_master_PeriodicIndX[k], 51 + k);
    EXPECT_EQ(karvel_1_sm_master_PeriodicRngX[2 * k], 0.0);
    EXPECT_EQ(karvel_1_sm_master_PeriodicRngX[2 * k + 1], 6.283185307179586);
  }
  EXPECT_EQ(M().Timing.firstInitCondFlag, 0);
  EXPECT_EQ(vexaSizeDwork, sizeof(DW_karvel_1_sm_master_T));
  EXPECT_EQ(vexaSizeBlockIO, 12256u);
  EXPECT_EQ(vexaSizeRTP, 5784u);
  // The harmonic angles stay in [0, 2 pi) from step to step.
  for (int step = 0; step < 2000; ++step) {
    MdlOutputs(0);
    MdlUpdate(0);
    for (int k = 51; k <= 54; ++k) {
      const double x = karvel_1_sm_master_X.x[k];
      ASSERT_TRUE(x >= 0.0 && x < 6.283185307179586) << "state " << k << " = " << x << " after step " << step;
    }
  }
  EXPECT_GT(karvel_1_sm_master_X.x[52], 0.0) << "the harmonic angles advance";
}

// The snapshot copies: value members only in the timing and model-data groups, every work
// member but the references; the counts they return are the target's, whose references they
// leave out.
TEST_F(KarvelModel, SnapshotCopiesLeaveReferencesAlone) {
  provide(0, 0);
  provide(1, 1);
  registerModel();
  SimStruct* m = modelPtr();
  auto* dw = &karvel_1_sm_master_DW;
  std::vector<unsigned char> image(sizeof *dw);
  std::memcpy(image.data(), dw, sizeof *dw);
  auto* imageDw = reinterpret_cast<DW_karvel_1_sm_master_T*>(image.data());
  // The image holds other values, and addresses of some other run.
  imageDw->StopMemory = 42.0;
  imageDw->TransportDelay_Buf[47][8191] = -1.5;
  imageDw->PulseCounter = 7;
  imageDw->Tail_Sign1[5] = -1;
  for (auto& r : imageDw->SFunction_PWork) r = reinterpret_cast<void*>(0x1234);
  for (auto& row : imageDw->TransportDelay_PWork)
    for (auto& r : row) r = reinterpret_cast<void*>(0x5678);
  void* liveRecord = &image;  // any address of this run
  dw->SFunction_PWork[3] = liveRecord;
  EXPECT_EQ(VexaSnapshot_Copy_DWork(image.data(), dw), 3181039u);
  EXPECT_EQ(dw->StopMemory, 42.0);
  EXPECT_EQ(dw->TransportDelay_Buf[47][8191], -1.5);
  EXPECT_EQ(dw->PulseCounter, 7);
  EXPECT_EQ(dw->Tail_Sign1[5], -1);
  EXPECT_EQ(dw->SFunction_PWork[3], liveRecord);
  EXPECT_EQ(dw->TransportDelay_PWork[5][15], nullptr);
  dw->SFunction_PWork[3] = nullptr;

  std::vector<unsigned char> timing(Vexa_GetTimingSize());
  std::memcpy(timing.data(), Vexa_GetTimingPtr(m), timing.size());
  auto* t = reinterpret_cast<karvel_Timing_T*>(timing.data());
  t->clockTick0 = 10000;
  t->tArray[0] = 0.5;
  t->t = nullptr;
  t->sampleHits = nullptr;
  EXPECT_EQ(VexaSnapshot_Copy_TimingData(timing.data(), m), 150u);
  EXPECT_EQ(M().Timing.clockTick0, 10000u);
  EXPECT_EQ(Vexa_rtmGetT(m), 0.5);
  EXPECT_EQ(M().Timing.t, M().Timing.tArray);
  EXPECT_EQ(M().Timing.sampleHits, M().Timing.sampleHitArray);

  std::vector<unsigned char> data(Vexa_GetModelDataSize());
  std::memcpy(data.data(), Vexa_GetModelDataPtr(m), data.size());
  auto* d = reinterpret_cast<karvel_ModelData_T*>(data.data());
  d->odeF[3][55] = 3.25;
  d->intgData.y = nullptr;
  d->dwork = nullptr;
  EXPECT_EQ(VexaSnapshot_Copy_ModelData(data.data(), m), 2243u);
  EXPECT_EQ(M().ModelData.odeF[3][55], 3.25);
  EXPECT_EQ(M().ModelData.intgData.y, M().ModelData.odeY);
  EXPECT_EQ(M().ModelData.dwork, &karvel_1_sm_master_DW);
}

}  // namespace
