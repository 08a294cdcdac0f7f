// The second model's registration: the run-time record, the cleared data areas and the four
// child S-functions registered in order.
#include "tolvane__1_sm/tolvane__1_sm_master.h"

#include <cstring>

#include "blocks/ZqHostBlocks.h"
#include "blocks/genAsyncCtrl.h"
#include "blocks/sfun_async_blocks.h"
#include "simulink/NonFinite.h"

static_assert(sizeof(tolvane_Sizes_T) == 84, "the sizes group is 21 four-byte values on every target");

RT_MODEL_tolvane__1_sm_master_T tolvane__1_sm_master_M_;
RT_MODEL_tolvane__1_sm_master_T* const tolvane__1_sm_master_M = &tolvane__1_sm_master_M_;
rt_DataLoggingInfo tolvane__1_sm_master_loggingInfo;

namespace {

using namespace tolvane;
constexpr time_T kStep = 7.5e-05;
constexpr int kEnd = -1;
constexpr int kMaxSources = 6;

// One port: the signals it reads (inputs) or writes (outputs), in element order.
struct PortSpec {
  int signals[kMaxSources] = {kEnd};
};

enum class Work { PWork, IWork };
struct ChildSpec {
  const char* name;
  const char* path;
  void (*registration)(SimStruct*);
  int numInputs;
  PortSpec inputs[TOLVANE_MAX_CHILD_INPUTS];
  int numOutputs;
  PortSpec outputs[TOLVANE_MAX_CHILD_OUTPUTS];
  int firstParamEntry;  // size entry of its first S-function parameter
  int numParams;
  Work work;
};

// clang-format off
constexpr ChildSpec kChildren[TOLVANE_NUM_CHILDREN] = {
    {"S-Function1", "tolvane__1_sm_master/SM_master/ZqAsyncRecv/S-Function1", sfun_recv_async,
     1, {{{kReceiveIn, kEnd}}}, 3, {{{kReceive0, kEnd}}, {{kReceive1, kEnd}}, {{kReceived, kEnd}}},
     kReceiveParams, 14, Work::PWork},
    {"S-Function", "tolvane__1_sm_master/SM_master/tembra_send_subsystem/Subsystem1/Send1/S-Function", ZQ_SEND,
     1, {{{kReceived, kToProcess, kReceived, kGroup21, kGroup25, kEnd}}}, 0, {},
     kSendHostParams, 1, Work::IWork},
    {"S-Function2", "tolvane__1_sm_master/SM_master/send message 1/S-Function2", sfun_send_async,
     2, {{{kPulse, kEnd}}, {{kToProcess, kEnd}}}, 1, {{{kSendAsyncOut, kEnd}}},
     kSendAsyncParams, 13, Work::PWork},
    {"ZqIPSocketCtrl", "tolvane__1_sm_master/SM_master/ZqIPSocketCtrl", sfun_gen_async_ctrl,
     0, {}, 0, {}, kControllerParams, 27, Work::PWork},
};
// clang-format on

constexpr int portWidth(const PortSpec& port) {
  int width = 0;
  for (const int* s = port.signals; *s != kEnd; ++s) width += kSignalCounts[*s];
  return width;
}
constexpr bool portsFitStorage() {
  for (const ChildSpec& c : kChildren) {
    if (c.numParams > TOLVANE_MAX_DLG_PARAMS) return false;
    for (int p = 0; p < c.numInputs; ++p)
      if (portWidth(c.inputs[p]) > TOLVANE_MAX_INPUT_WIDTH) return false;
  }
  return true;
}
static_assert(portsFitStorage(), "a child's ports or parameters exceed the storage the record holds");

// The size entries of a child's parameters: a size entry, then its values entry unless the
// parameter is empty (read from the initial sizes, which are the layout's).
int paramSizeEntries(const ChildSpec& row, int* entries) {
  int entry = row.firstParamEntry;
  for (int i = 0; i < row.numParams; ++i) {
    entries[i] = entry;
    const double* size = kParamImage.values.data() + paramIndex(entry);
    entry += size[0] * size[1] != 0 ? 2 : 1;
  }
  return row.numParams;
}

struct ChildWork {
  void** pWork = nullptr;
  int_T* iWork = nullptr;
  int numIWork = 0;
};

ChildWork childWork(int child) {
  DW_tolvane__1_sm_master_T& dw = tolvane__1_sm_master_DW;
  switch (child) {
    case TOLVANE_CHILD_RECEIVE: return {&dw.Receive_PWORK, nullptr, 0};
    case TOLVANE_CHILD_SEND_HOST: return {nullptr, dw.SendHost_IWORK, 5};
    case TOLVANE_CHILD_SEND_ASYNC: return {&dw.SendAsync_PWORK, nullptr, 0};
    default: return {&dw.Controller_PWORK, nullptr, 0};
  }
}

const char* const kPortMismatch = "A child S-function declares ports that differ from the model's signals";
const char* const kWorkMismatch = "A child S-function declares more work than the model holds for it";

void attachPorts(const ChildSpec& row, SimStruct* S, tolvane_ChildStorage& st) {
  ssSetNumInputPorts(S, row.numInputs);
  for (int p = 0; p < row.numInputs; ++p) {
    _ssPortInputs& in = st.inputs[p];
    int width = 0;
    for (const int* s = row.inputs[p].signals; *s != kEnd; ++s)
      for (int k = 0; k < kSignalCounts[*s]; ++k)
        st.inputRefs[p][width++] = signalAddress(tolvane__1_sm_master_B, std::uint32_t(*s), std::uint32_t(k));
    in.signal.ptrs = st.inputRefs[p];
    in.signal.vect = nullptr;
    in.attributes.contiguity = 0;
    st.inputDims[p] = width;
    in.numDims = 1;
    in.dims = &st.inputDims[p];
    in.width = width;
    in.unit = 0;
    in.cosimAttribute = 0;
  }
  ssSetNumOutputPorts(S, row.numOutputs);
  for (int p = 0; p < row.numOutputs; ++p) {
    _ssPortOutputs& out = st.outputs[p];
    const int signal = row.outputs[p].signals[0];
    st.outputDims[p] = kSignalCounts[signal];
    out.numDims = 1;
    out.dims = &st.outputDims[p];
    out.width = kSignalCounts[signal];
    out.signalVect = signalAddress(tolvane__1_sm_master_B, std::uint32_t(signal));
    out.unit = 0;
    out.cosimAttribute = 0;
  }
}

void attachWork(SimStruct* S, const ChildWork& w) {
  S->work.pWork = w.pWork;
  S->work.iWork = w.iWork;
  S->work.rWork = nullptr;
  S->work.dWork = nullptr;
  S->work.dWorkCapacity = 0;
  S->sizes.numPWork = w.pWork ? 1 : 0;
  S->sizes.numIWork = w.numIWork;
  S->sizes.numRWork = 0;
  S->sizes.numDWork = 0;
}

// After the block's own sizing: what it declared must be the model's ports (dynamic widths
// are the model's to give) and fit the work the model holds. A mismatch is an error; the
// records go back to the model's storage either way, so nothing is written outside it.
void checkDeclarations(const ChildSpec& row, SimStruct* S, const tolvane_ChildStorage& st, const ChildWork& w) {
  bool same = S->sizes.in.numInputPorts == row.numInputs && S->sizes.out.numOutputPorts == row.numOutputs;
  for (int p = 0; same && p < row.numInputs; ++p)
    same = st.inputs[p].width == DYNAMICALLY_SIZED || st.inputs[p].width == portWidth(row.inputs[p]);
  for (int p = 0; same && p < row.numOutputs; ++p)
    same = st.outputs[p].width == DYNAMICALLY_SIZED || st.outputs[p].width == portWidth(row.outputs[p]);
  if (!same) ssSetErrorStatus(S, kPortMismatch);
  if (S->sizes.numPWork > (w.pWork ? 1 : 0) || S->sizes.numIWork > w.numIWork || S->sizes.numRWork > 0 ||
      S->sizes.numDWork > 0)
    ssSetErrorStatus(S, kWorkMismatch);
}

void registerChild(int index) {
  RT_MODEL_tolvane__1_sm_master_T& m = tolvane__1_sm_master_M_;
  const ChildSpec& row = kChildren[index];
  SimStruct* S = &m.childSFunctions[index];
  tolvane_ChildStorage& st = m.childStorage[index];

  st.sampleTime = 0.0;
  st.offsetTime = 0.0;
  st.taskMap = 0;
  S->stInfo.sampleTimes = &st.sampleTime;
  S->stInfo.offsetTimes = &st.offsetTime;
  S->stInfo.sampleTimeTaskIDs = &st.taskMap;
  S->stInfo.capacity = 1;
  m.blkInfo2[index].rtwSfcnInfo = m.sfcnInfoPtr;
  S->blkInfo.blkInfo2 = &m.blkInfo2[index];

  S->portInfo.inputs = st.inputs;
  S->portInfo.inputCapacity = TOLVANE_MAX_CHILD_INPUTS;
  S->portInfo.outputs = st.outputs;
  S->portInfo.outputCapacity = TOLVANE_MAX_CHILD_OUTPUTS;
  attachPorts(row, S, st);

  S->modelName = row.name;
  S->path = row.path;
  S->sizes.rtModel = &m;
  S->parent = nullptr;
  S->root = S;
  S->simStructVer = SIMSTRUCT_VERSION_LEVEL2;

  int entries[TOLVANE_MAX_DLG_PARAMS];
  const int count = paramSizeEntries(row, entries);
  for (int i = 0; i < count; ++i)
    st.dlgParams[i] = reinterpret_cast<const mxArray*>(paramAddress(tolvane__1_sm_master_P, std::uint32_t(entries[i])));
  S->sfcnParams.dlgNum = count;
  S->sfcnParams.dlgParams = st.dlgParams;

  const ChildWork w = childWork(index);
  attachWork(S, w);

  // Sizes and sample times re-declare ports and work; the compiled values follow.
  row.registration(S);
  if (S->methods.mdlInitializeSizes) S->methods.mdlInitializeSizes(S);
  if (S->methods.mdlInitializeSampleTimes) S->methods.mdlInitializeSampleTimes(S);

  st.sampleTime = kStep;
  st.offsetTime = 0.0;
  st.taskMap = 0;
  S->sizes.numSampleTimes = 1;
  checkDeclarations(row, S, st, w);
  attachPorts(row, S, st);
  attachWork(S, w);
  for (int p = 0; p < row.numInputs; ++p) {
    st.inputs[p].dataTypeId = SS_DOUBLE;
    st.inputs[p].complexSignal = 0;
    st.inputs[p].connected = 1;
    st.inputs[p].bufferDstPort = -1;
  }
  for (int p = 0; p < row.numOutputs; ++p) {
    st.outputs[p].dataTypeId = SS_DOUBLE;
    st.outputs[p].complexSignal = 0;
    st.outputs[p].frameData = 0;
    st.outputs[p].connected = 1;
    st.outputs[p].merged = 0;
  }
  S->sizes.numNonsampledZCs = 0;
}

}  // namespace

extern "C" SimStruct* tolvane__1_sm_master(void) {
  RT_MODEL_tolvane__1_sm_master_T& m = tolvane__1_sm_master_M_;

  rt_InitInfAndNaN(sizeof(real_T));
  std::memset(static_cast<void*>(&m), 0, sizeof m);

  RTWSolverInfo* si = &m.solverInfo;
  rtsiSetSolverName(si, "FixedStepDiscrete");
  tolvane_Timing_T& tm = m.Timing;
  tm.sampleTimeTaskIDsArray[0] = 0;
  tm.sampleTimeTaskIDs = tm.sampleTimeTaskIDsArray;
  tm.sampleTimesArray[0] = kStep;
  tm.offsetTimesArray[0] = 0.0;
  tm.sampleTimes = tm.sampleTimesArray;
  tm.offsetTimes = tm.offsetTimesArray;
  tm.sampleHitArray[0] = 1;
  tm.sampleHits = tm.sampleHitArray;
  tm.perTaskSampleHits = tm.perTaskSampleHitsArray;
  tm.t = tm.tArray;
  tm.tFinal = -1.0;
  tm.stepSize0 = kStep;

  rt_InitDataLoggingInfo(&tolvane__1_sm_master_loggingInfo);
  m.loggingInfo = &tolvane__1_sm_master_loggingInfo;

  rtsiSetSimTimeStepPtr(si, &tm.simTimeStep);
  rtsiSetTPtr(si, &tm.t);
  rtsiSetStepSizePtr(si, &tm.stepSize0);
  rtsiSetErrorStatusPtr(si, &m.errorStatus);
  rtsiSetRTModelPtr(si, &m);
  m.solverInfoPtr = si;
  tm.stepSize = kStep;
  rtsiSetFixedStepSize(si, kStep);
  rtsiSetSolverMode(si, SOLVER_MODE_SINGLETASKING);
  tm.simTimeStep = MAJOR_TIME_STEP;

  m.ModelData.blockIO = &tolvane__1_sm_master_B;
  std::memset(&tolvane__1_sm_master_B, 0, sizeof tolvane__1_sm_master_B);
  m.ModelData.defaultParam = &tolvane__1_sm_master_P;
  m.ModelData.dwork = &tolvane__1_sm_master_DW;
  std::memset(static_cast<void*>(&tolvane__1_sm_master_DW), 0, sizeof tolvane__1_sm_master_DW);

  RTWSfcnInfo* info = &m.sfcnInfo;
  m.sfcnInfoPtr = info;
  rtssSetErrorStatusPtr(info, &m.errorStatus);
  rtssSetNumRootSampTimesPtr(info, &m.Sizes.numSampTimes);
  m.taskTimePtrs[0] = &tm.tArray[0];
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
  m.Sizes.numSampTimes = TOLVANE_NUM_ST;

  m.Sizes.numSFcns = TOLVANE_NUM_CHILDREN;
  for (int i = 0; i < TOLVANE_NUM_CHILDREN; ++i) m.childSFunctionPtrs[i] = &m.childSFunctions[i];
  m.childSfunctions = m.childSFunctionPtrs;
  // Every child is registered, whatever an earlier one left in the error status.
  for (int i = 0; i < TOLVANE_NUM_CHILDREN; ++i) registerChild(i);

  m.Sizes.numContStates = 0;
  m.Sizes.numY = 0;
  m.Sizes.numU = 0;
  m.Sizes.sysDirFeedThru = 0;
  m.Sizes.numSampTimes = TOLVANE_NUM_ST;
  m.Sizes.numBlocks = 125;
  m.Sizes.numBlockIO = kNumSignals;
  m.Sizes.numBlockPrms = kNumParamValues;
  return reinterpret_cast<SimStruct*>(&m);
}
