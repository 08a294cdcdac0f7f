// The first model's registration: the run-time record, the cleared data areas and the eleven
// child S-functions registered in order.
#include "karvel_1_sm/karvel_1_sm_master.h"

#include <cstring>
#include <iterator>

#include "blocks/ZqHostBlocks.h"
#include "blocks/genAsyncCtrl.h"
#include "blocks/qev_conversion.h"
#include "blocks/qev_svpwm.h"
#include "blocks/sfun_async_blocks.h"
#include "ssn/block/ssn_sfun_v1.h"

static_assert(sizeof(karvel_Sizes_T) == 84, "the sizes group is 21 four-byte values on every target");

RT_MODEL_karvel_1_sm_master_T karvel_1_sm_master_M_;
RT_MODEL_karvel_1_sm_master_T* const karvel_1_sm_master_M = &karvel_1_sm_master_M_;
rt_DataLoggingInfo karvel_1_sm_master_loggingInfo;

namespace {

using karvel::kNumContStates;
constexpr time_T kStep = 5e-05;
constexpr int kMaxSources = 16;
constexpr int kEnd = -1;

// One port: the signal entries it reads (inputs) or writes (outputs), in element order.
struct PortSpec {
  int entries[kMaxSources] = {kEnd};
  bool contiguous = false;  // the block is given the vector address, not element references
};

enum class Work { None, PWork, IWork };
struct ChildSpec {
  const char* name;
  const char* path;
  void (*registration)(SimStruct*);
  int numInputs;
  PortSpec inputs[KARVEL_MAX_CHILD_INPUTS];
  int numOutputs;
  PortSpec outputs[KARVEL_MAX_CHILD_OUTPUTS];
  int firstParamEntry;
  int numParams;
  // Compiled widths of the ports the block declares dynamically sized (0: not dynamic here).
  int dynamicInputs[KARVEL_MAX_CHILD_INPUTS];
  int dynamicOutputs[KARVEL_MAX_CHILD_OUTPUTS];
};

// clang-format off
constexpr ChildSpec kChildren[KARVEL_NUM_CHILDREN] = {
    {"S-Function1", "karvel_1_sm_master/SM_Master/ZqAsyncRecv/S-Function1", sfun_recv_async,
     1, {{{80, kEnd}}}, 3, {{{81, kEnd}}, {{82, kEnd}}, {{83, kEnd}}}, 40, 14, {0, 0}, {0, 0, 6}},
    {"S-Function", "karvel_1_sm_master/SM_Master/ZqComm/Receive/S-Function", RECV_Param,
     0, {}, 1, {{{111, kEnd}}}, 80, 2, {0, 0}, {0, 0, 0}},
    {"QEV SPWM1", "karvel_1_sm_master/SM_Master/Circuit1/PWM/QEV SPWM1", qev_svpwm,
     2, {{{85, kEnd}, true}, {{120, kEnd}, true}}, 2, {{{121, kEnd}}, {{122, kEnd}}}, 88, 10, {0, 0}, {0, 0, 0}},
    {"QEV Conversion1", "karvel_1_sm_master/SM_Master/Circuit1/PWM/QEV Conversion1", qev_conversion,
     1, {{{121, 122, kEnd}}}, 1, {{{123, kEnd}}}, 108, 5, {6, 0}, {6, 0, 0}},
    {"State-Space", "karvel_1_sm_master/powergui/EquivalentModel1/State-Space", ssn_sfun_v1,
     2, {{{603, 125, 127, 129, kEnd}}, {{124, kEnd}}}, 2, {{{130, kEnd}}, {{131, kEnd}}}, 123, 2, {0, 0}, {0, 0, 0}},
    {"S-Function", "karvel_1_sm_master/SM_Master/tembra_send_subsystem/Subsystem1/Send1/S-Function", ZQ_SEND,
     1, {{{83, 136, 138, 143, 145, 148, 149, 154, 156, 159, 160, 161, 162, 163, 164, kEnd}}}, 0, {}, 152, 1,
     {26, 0}, {0, 0, 0}},
    {"QEV SPWM1", "karvel_1_sm_master/SM_Master/Original Circuit/PWM/QEV SPWM1", qev_svpwm,
     2, {{{385, kEnd}, true}, {{419, kEnd}, true}}, 2, {{{420, kEnd}}, {{421, kEnd}}}, 256, 10, {0, 0}, {0, 0, 0}},
    {"QEV Conversion1", "karvel_1_sm_master/SM_Master/Original Circuit/PWM/QEV Conversion1", qev_conversion,
     1, {{{420, 421, kEnd}}}, 1, {{{422, kEnd}}}, 276, 5, {6, 0}, {6, 0, 0}},
    {"State-Space", "karvel_1_sm_master/powergui/EquivalentModel2/State-Space", ssn_sfun_v1,
     2, {{{592, 424, 425, 426, 427, 428, kEnd}}, {{423, kEnd}}}, 2, {{{429, kEnd}}, {{430, kEnd}}}, 307, 2,
     {0, 0}, {0, 0, 0}},
    {"S-Function2", "karvel_1_sm_master/SM_Master/send message 1/S-Function2", sfun_send_async,
     2, {{{575, kEnd}}, {{136, 138, kEnd}}}, 1, {{{576, kEnd}}}, 375, 13, {0, 6}, {0, 0, 0}},
    {"ZqIPSocketCtrl1", "karvel_1_sm_master/SM_Master/ZqIPSocketCtrl1", sfun_gen_async_ctrl,
     0, {}, 0, {}, 401, 27, {0, 0}, {0, 0, 0}},
};
// clang-format on

// Elements of the signal entries a port reads or writes.
constexpr int portWidth(const PortSpec& port) {
  int width = 0;
  for (const int* e = port.entries; *e != kEnd; ++e) width += int(karvel::kSignalLayout.rows[*e].count);
  return width;
}
constexpr bool inputsFitStorage() {
  for (const ChildSpec& c : kChildren)
    for (int p = 0; p < c.numInputs; ++p)
      if (portWidth(c.inputs[p]) > KARVEL_MAX_INPUT_WIDTH) return false;
  return true;
}
static_assert(inputsFitStorage(), "an input has more elements than its reference array holds");

// Discrete-state vector widths of the two network solvers, as their DWork lies in the model.
constexpr int kNetworkDStateWidths[2][KARVEL_MAX_CHILD_DWORK] = {{14, 16, 6, 6, 6, 6, 6, 18, 18, 1},
                                                                 {14, 16, 6, 6, 6, 6, 6, 15, 15, 1}};
static_assert(sizeof(DW_karvel_1_sm_master_T::NetworkSolver1_DState) / sizeof(real_T) == 97);
static_assert(sizeof(DW_karvel_1_sm_master_T::NetworkSolver2_DState) / sizeof(real_T) == 91);

// The work the model holds for each child: where it lies in the work memory and how much.
struct ChildWork {
  void** pWork = nullptr;
  int_T* iWork = nullptr;
  int numIWork = 0;
  real_T* rWork = nullptr;
  int numRWork = 0;
  real_T* dState = nullptr;
  const int* dStateWidths = nullptr;
};

ChildWork childWork(int child) {
  DW_karvel_1_sm_master_T& dw = karvel_1_sm_master_DW;
  ChildWork w;
  switch (child) {
    case KARVEL_CHILD_ASYNC_RECV: w.pWork = &dw.SFunction_PWork[0]; break;
    case KARVEL_CHILD_SVPWM1: w.pWork = &dw.SFunction_PWork[1]; break;
    case KARVEL_CHILD_CONVERSION1:
      w.pWork = &dw.SFunction_PWork[2];
      w.rWork = dw.QEVConversion1_RWork;
      w.numRWork = 6;
      break;
    case KARVEL_CHILD_NETWORK1:
      w.pWork = &dw.SFunction_PWork[3];
      w.dState = dw.NetworkSolver1_DState;
      w.dStateWidths = kNetworkDStateWidths[0];
      break;
    case KARVEL_CHILD_SEND:
      w.iWork = dw.Send_IWork;
      w.numIWork = 5;
      break;
    case KARVEL_CHILD_SVPWM2: w.pWork = &dw.SFunction_PWork[4]; break;
    case KARVEL_CHILD_CONVERSION2:
      w.pWork = &dw.SFunction_PWork[5];
      w.rWork = dw.QEVConversion2_RWork;
      w.numRWork = 6;
      break;
    case KARVEL_CHILD_NETWORK2:
      w.pWork = &dw.SFunction_PWork[6];
      w.dState = dw.NetworkSolver2_DState;
      w.dStateWidths = kNetworkDStateWidths[1];
      break;
    case KARVEL_CHILD_ASYNC_SEND: w.pWork = &dw.SFunction_PWork2[0]; break;
    case KARVEL_CHILD_ASYNC_CTRL: w.pWork = &dw.SFunction_PWork2[1]; break;
    default: break;
  }
  return w;
}

// The size entry of each dialog parameter of a child: a size entry, then its values entry
// unless the parameter is empty.
int dialogParamEntries(int child, int* entries) {
  for (const karvel::ChildParams& c : karvel::kChildParams) {
    if (c.child != child) continue;
    int entry = c.firstEntry;
    for (int i = 0; i < c.count; ++i) {
      entries[i] = entry;
      const karvel::DialogParam& p = c.params[i];
      bool empty = false;
      switch (p.kind) {
        case karvel::DialogParam::Scalar: empty = false; break;
        case karvel::DialogParam::Text: empty = !*p.text; break;
        case karvel::DialogParam::Zeros: empty = p.rows * p.cols == 0; break;
        case karvel::DialogParam::Empty: empty = true; break;
      }
      entry += empty ? 1 : 2;
    }
    return c.count;
  }
  return 0;
}


const char* const kPortMismatch = "A child S-function declares ports that differ from the model's signals";
const char* const kWorkMismatch = "A child S-function declares more work than the model holds for it";
const char* const kDStateMismatch =
    "A network solver's work vectors differ from the work memory the model holds for them";

// Inputs: element references into the block outputs; a contiguous port gets the address of
// its first element.
void attachInputs(const ChildSpec& row, SimStruct* S, karvel_ChildStorage& st) {
  ssSetNumInputPorts(S, row.numInputs);
  for (int p = 0; p < row.numInputs; ++p) {
    _ssPortInputs& in = st.inputs[p];
    in.unit = 0;
    in.cosimAttribute = 0;
    int width = 0;
    for (const int* e = row.inputs[p].entries; *e != kEnd; ++e) {
      const std::uint32_t count = karvel::kSignalLayout.rows[*e].count;
      for (std::uint32_t k = 0; k < count; ++k)
        st.inputRefs[p][width++] = static_cast<const real_T*>(karvel::signalAddress(karvel_1_sm_master_B, *e, k));
    }
    in.signal.ptrs = st.inputRefs[p];
    in.signal.vect = row.inputs[p].contiguous ? st.inputRefs[p][0] : nullptr;
    in.attributes.contiguity = row.inputs[p].contiguous ? 1 : 0;
    st.inputDims[p] = width;
    in.numDims = 1;
    in.dims = &st.inputDims[p];
    in.width = width;
  }
}

void attachOutputs(const ChildSpec& row, SimStruct* S, karvel_ChildStorage& st) {
  ssSetNumOutputPorts(S, row.numOutputs);
  for (int p = 0; p < row.numOutputs; ++p) {
    _ssPortOutputs& out = st.outputs[p];
    out.unit = 0;
    out.cosimAttribute = 0;
    const int entry = row.outputs[p].entries[0];
    const int width = int(karvel::kSignalLayout.rows[entry].count);
    st.outputDims[p] = width;
    out.numDims = 1;
    out.dims = &st.outputDims[p];
    out.width = width;
    out.signalVect = karvel::signalAddress(karvel_1_sm_master_B, entry, 0);
  }
}

void attachWork(SimStruct* S, karvel_ChildStorage& st, const ChildWork& w) {
  S->work.pWork = w.pWork;
  S->work.iWork = w.iWork;
  S->work.rWork = w.rWork;
  S->work.dWork = st.dWork;
  S->work.dWorkCapacity = w.dState ? KARVEL_MAX_CHILD_DWORK : 0;
  S->sizes.numPWork = w.pWork ? 1 : 0;
  S->sizes.numIWork = w.numIWork;
  S->sizes.numRWork = w.numRWork;
  if (!w.dState) return;
  S->sizes.numDWork = KARVEL_MAX_CHILD_DWORK;
  real_T* at = w.dState;
  for (int i = 0; i < KARVEL_MAX_CHILD_DWORK; ++i) {
    st.dWork[i].width = w.dStateWidths[i];
    st.dWork[i].dataTypeId = SS_DOUBLE;
    st.dWork[i].complexSignal = 0;
    st.dWork[i].array = at;
    st.dWork[i].usedAs = SS_DWORK_USED_AS_DSTATE;
    at += w.dStateWidths[i];
  }
}

// After the block's own sizing: the ports it declared must be the model's, except for the
// widths it leaves to the model (dynamically sized).
void checkPorts(const ChildSpec& row, SimStruct* S, const karvel_ChildStorage& st) {
  bool same = S->sizes.in.numInputPorts == row.numInputs && S->sizes.out.numOutputPorts == row.numOutputs;
  for (int p = 0; same && p < row.numInputs; ++p)
    same = st.inputs[p].width == DYNAMICALLY_SIZED || st.inputs[p].width == portWidth(row.inputs[p]);
  for (int p = 0; same && p < row.numOutputs; ++p)
    same = st.outputs[p].width == DYNAMICALLY_SIZED || st.outputs[p].width == portWidth(row.outputs[p]);
  if (!same) ssSetErrorStatus(S, kPortMismatch);
}

// After the block's own sizing: what it declared must fit the storage the model holds; a
// mismatch is an error and the records go back to that storage, so nothing is written
// outside it.
void checkWork(SimStruct* S, karvel_ChildStorage& st, const ChildWork& w) {
  const int pWorks = w.pWork ? 1 : 0;
  if (S->sizes.numPWork > pWorks || S->sizes.numIWork > w.numIWork ||
      (S->sizes.numRWork > w.numRWork && S->sizes.numRWork != DYNAMICALLY_SIZED)) {
    ssSetErrorStatus(S, kWorkMismatch);
  }
  S->sizes.numPWork = pWorks;
  S->sizes.numIWork = w.numIWork;
  S->sizes.numRWork = w.numRWork;
  if (!w.dState) {
    if (S->sizes.numDWork != 0) ssSetErrorStatus(S, kWorkMismatch);
    S->sizes.numDWork = 0;
    return;
  }
  bool same = S->sizes.numDWork == KARVEL_MAX_CHILD_DWORK;
  real_T* at = w.dState;
  for (int i = 0; i < KARVEL_MAX_CHILD_DWORK; ++i) {
    if (st.dWork[i].width != w.dStateWidths[i]) same = false;
    st.dWork[i].width = w.dStateWidths[i];
    st.dWork[i].dataTypeId = SS_DOUBLE;
    st.dWork[i].array = at;
    at += w.dStateWidths[i];
  }
  if (!same) ssSetErrorStatus(S, kDStateMismatch);
  S->sizes.numDWork = KARVEL_MAX_CHILD_DWORK;
}

void registerChild(int index) {
  RT_MODEL_karvel_1_sm_master_T& m = karvel_1_sm_master_M_;
  const ChildSpec& row = kChildren[index];
  SimStruct* S = &m.childSFunctions[index];
  karvel_ChildStorage& st = m.childStorage[index];

  st.sampleTime = 0.0;
  st.offsetTime = 0.0;
  S->stInfo.sampleTimes = &st.sampleTime;
  S->stInfo.offsetTimes = &st.offsetTime;
  S->stInfo.sampleTimeTaskIDs = &st.taskMap;
  S->stInfo.capacity = 1;

  m.blkInfo2[index].rtwSfcnInfo = m.sfcnInfoPtr;
  S->blkInfo.blkInfo2 = &m.blkInfo2[index];

  S->portInfo.inputs = st.inputs;
  S->portInfo.inputCapacity = KARVEL_MAX_CHILD_INPUTS;
  S->portInfo.outputs = st.outputs;
  S->portInfo.outputCapacity = KARVEL_MAX_CHILD_OUTPUTS;
  attachInputs(row, S, st);
  attachOutputs(row, S, st);

  S->modelName = row.name;
  S->path = row.path;
  S->sizes.rtModel = &m;
  S->parent = nullptr;
  S->root = S;
  S->simStructVer = SIMSTRUCT_VERSION_LEVEL2;

  int entries[KARVEL_MAX_DLG_PARAMS];
  const int count = dialogParamEntries(index, entries);
  for (int i = 0; i < count; ++i)
    st.dlgParams[i] =
        reinterpret_cast<const mxArray*>(karvel::paramAddress(karvel_1_sm_master_P, std::uint32_t(entries[i])));
  S->sfcnParams.dlgNum = count;
  S->sfcnParams.dlgParams = st.dlgParams;

  const ChildWork w = childWork(index);
  attachWork(S, st, w);

  // Sizes and sample times re-declare ports and work; the compiled values follow.
  row.registration(S);
  if (S->methods.mdlInitializeSizes) S->methods.mdlInitializeSizes(S);
  if (S->methods.mdlInitializeSampleTimes) S->methods.mdlInitializeSampleTimes(S);

  st.sampleTime = kStep;
  st.offsetTime = 0.0;
  st.taskMap = 1;
  S->sizes.numSampleTimes = 1;
  checkPorts(row, S, st);
  checkWork(S, st, w);
  // The model fixes the port layout whatever the block declared: its storage is the model's.
  attachInputs(row, S, st);
  attachOutputs(row, S, st);
  for (int p = 0; p < row.numInputs; ++p) {
    _ssPortInputs& in = st.inputs[p];
    if (row.dynamicInputs[p]) in.dataTypeId = SS_DOUBLE;
    in.connected = 1;
    in.bufferDstPort = -1;
  }
  for (int p = 0; p < row.numOutputs; ++p) {
    _ssPortOutputs& out = st.outputs[p];
    if (row.dynamicOutputs[p]) {
      out.dataTypeId = SS_DOUBLE;
      out.complexSignal = 0;
    }
    out.connected = 1;
    out.merged = 0;
  }
  S->sizes.numNonsampledZCs = 0;
}

}  // namespace

extern "C" SimStruct* karvel_1_sm_master(void) {
  RT_MODEL_karvel_1_sm_master_T& m = karvel_1_sm_master_M_;

  rt_InitInfAndNaN(sizeof(real_T));
  karvel::setNonFiniteParameters(karvel_1_sm_master_P);
  std::memset(static_cast<void*>(&m), 0, sizeof m);

  RTWSolverInfo* si = &m.solverInfo;
  rtsiSetSimTimeStepPtr(si, &m.Timing.simTimeStep);
  rtsiSetTPtr(si, &m.Timing.t);
  rtsiSetStepSizePtr(si, &m.Timing.stepSize0);
  rtsiSetdXPtr(si, &m.ModelData.derivs);
  rtsiSetContStatesPtr(si, &m.ModelData.contStates);
  rtsiSetNumContStatesPtr(si, &m.Sizes.numContStates);
  rtsiSetNumPeriodicContStatesPtr(si, &m.Sizes.numPeriodicContStates);
  rtsiSetPeriodicContStateIndicesPtr(si, &m.ModelData.periodicContStateIndices);
  rtsiSetPeriodicContStateRangesPtr(si, &m.ModelData.periodicContStateRanges);
  rtsiSetErrorStatusPtr(si, &m.errorStatus);
  rtsiSetRTModelPtr(si, &m);
  m.Timing.simTimeStep = MAJOR_TIME_STEP;
  m.ModelData.intgData.y = m.ModelData.odeY;
  for (int k = 0; k < 4; ++k) m.ModelData.intgData.f[k] = m.ModelData.odeF[k];
  m.ModelData.contStates = karvel_1_sm_master_X.x;
  m.ModelData.periodicContStateIndices = karvel_1_sm_master_PeriodicIndX;
  m.ModelData.periodicContStateRanges = karvel_1_sm_master_PeriodicRngX;
  rtsiSetSolverData(si, &m.ModelData.intgData);
  rtsiSetSolverName(si, "ode4");

  karvel_Timing_T& tm = m.Timing;
  tm.sampleTimeTaskIDsArray[0] = 0;
  tm.sampleTimeTaskIDsArray[1] = 1;
  tm.sampleTimeTaskIDs = tm.sampleTimeTaskIDsArray;
  tm.sampleTimesArray[0] = 0.0;
  tm.sampleTimesArray[1] = kStep;
  tm.offsetTimesArray[0] = 0.0;
  tm.offsetTimesArray[1] = 0.0;
  tm.sampleTimes = tm.sampleTimesArray;
  tm.offsetTimes = tm.offsetTimesArray;
  tm.t = tm.tArray;
  tm.sampleHitArray[0] = 1;
  tm.sampleHitArray[1] = 1;
  tm.sampleHits = tm.sampleHitArray;
  tm.tFinal = -1.0;
  tm.stepSize0 = kStep;
  tm.stepSize1 = kStep;
  tm.firstInitCondFlag = 1;

  rt_InitDataLoggingInfo(&karvel_1_sm_master_loggingInfo);
  m.loggingInfo = &karvel_1_sm_master_loggingInfo;

  m.solverInfoPtr = si;
  tm.stepSize = kStep;
  rtsiSetFixedStepSize(si, kStep);
  rtsiSetSolverMode(si, SOLVER_MODE_SINGLETASKING);

  m.ModelData.blockIO = &karvel_1_sm_master_B;
  m.ModelData.defaultParam = &karvel_1_sm_master_P;
  m.ModelData.dwork = &karvel_1_sm_master_DW;
  karvel::clearAreas();

  RTWSfcnInfo* info = &m.sfcnInfo;
  m.sfcnInfoPtr = info;
  rtssSetErrorStatusPtr(info, &m.errorStatus);
  rtssSetNumRootSampTimesPtr(info, &m.Sizes.numSampTimes);
  m.taskTimePtrs[0] = &tm.tArray[0];
  m.taskTimePtrs[1] = &tm.tArray[1];
  rtssSetTPtrPtr(info, m.taskTimePtrs);
  rtssSetTStartPtr(info, &tm.tStart);
  rtssSetTFinalPtr(info, &tm.tFinal);
  rtssSetTimeOfLastOutputPtr(info, &tm.timeOfLastOutput);
  rtssSetStepSizePtr(info, &tm.stepSize);
  rtssSetStopRequestedPtr(info, &tm.stopRequestedFlag);
  rtssSetDerivCacheNeedsResetPtr(info, &m.ModelData.derivCacheNeedsReset);
  rtssSetZCCacheNeedsResetPtr(info, &m.ModelData.zCCacheNeedsReset);
  rtssSetContTimeOutputInconsistentWithStateAtMajorStepPtr(info, &m.ModelData.blkStateChange);
  rtssSetSampleHitsPtr(info, &tm.sampleHits);
  rtssSetPerTaskSampleHitsPtr(info, &tm.perTaskSampleHits);
  rtssSetSimModePtr(info, &m.simMode);
  rtssSetSolverInfoPtr(info, &m.solverInfoPtr);
  m.Sizes.numSampTimes = KARVEL_NUM_ST;
  m.Sizes.numSFcns = KARVEL_NUM_CHILDREN;

  for (int i = 0; i < KARVEL_NUM_CHILDREN; ++i) m.childSFunctionPtrs[i] = &m.childSFunctions[i];
  m.childSfunctions = m.childSFunctionPtrs;
  // Every child is registered, whatever an earlier one left in the error status.
  for (int i = 0; i < KARVEL_NUM_CHILDREN; ++i) registerChild(i);

  m.Sizes.numContStates = kNumContStates;
  m.Sizes.numPeriodicContStates = karvel::kNumPeriodicStates;
  m.Sizes.numY = 0;
  m.Sizes.numU = 0;
  m.Sizes.sysDirFeedThru = 0;
  m.Sizes.numSampTimes = KARVEL_NUM_ST;
  m.Sizes.numBlocks = 797;
  m.Sizes.numBlockIO = karvel::kNumSignalEntries;
  m.Sizes.numBlockPrms = 698;
  return reinterpret_cast<SimStruct*>(&m);
}
