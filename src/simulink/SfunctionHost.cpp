#include "simulink/SfunctionHost.h"

#include <cstring>

namespace Vexa {

struct SfunctionHost::Child {
  std::unique_ptr<SimStruct> S = std::make_unique<SimStruct>();
  _ssBlkInfo2 blkInfo2{};
  _ssPortInputs inputs[kMaxPorts]{};
  _ssPortOutputs outputs[kMaxPorts]{};
  int inDims[kMaxPorts]{};
  int outDims[kMaxPorts]{};
  time_T sampleTimes[kMaxSampleTimes]{};
  time_T offsetTimes[kMaxSampleTimes]{};
  int_T taskIds[kMaxSampleTimes]{};
  _ssDWorkRecord dwork[kMaxDWork]{};
  std::vector<std::vector<double>> paramStore;
  std::vector<const mxArray*> paramRefs;
  std::vector<std::vector<double>> inputStore;
  std::vector<std::vector<const double*>> inputRefs;
  std::vector<std::vector<unsigned char>> outputStore;
  std::vector<std::vector<unsigned char>> dworkStore;
  std::vector<double> rWork;
  std::vector<int> iWork;
  std::vector<void*> pWork;
  std::vector<int> modes;
};

SfunctionHost::SfunctionHost(double step) : stepSize(step) {
  rtsiSetSolverName(&solverInfo, "FixedStepDiscrete");
  rtsiSetFixedStepSize(&solverInfo, step);
  rtsiSetSolverMode(&solverInfo, SOLVER_MODE_SINGLETASKING);
  rtsiSetErrorStatusPtr(&solverInfo, &errorStatusText);
  rtssSetErrorStatusPtr(&info, &errorStatusText);
  rtssSetNumRootSampTimesPtr(&info, &numSampleTimes);
  rtssSetTPtrPtr(&info, taskTimes);
  rtssSetTStartPtr(&info, &tStart);
  rtssSetTFinalPtr(&info, &tFinal);
  rtssSetTimeOfLastOutputPtr(&info, &timeOfLastOutput);
  rtssSetStepSizePtr(&info, &stepSize);
  rtssSetStopRequestedPtr(&info, &stopFlag);
  rtssSetDerivCacheNeedsResetPtr(&info, &derivReset);
  rtssSetZCCacheNeedsResetPtr(&info, &zcReset);
  rtssSetContTimeOutputInconsistentWithStateAtMajorStepPtr(&info, &contInconsistent);
  rtssSetSampleHitsPtr(&info, &sampleHits);
  rtssSetPerTaskSampleHitsPtr(&info, &perTaskHits);
  rtssSetSimModePtr(&info, &simMode);
  rtssSetSolverInfoPtr(&info, &solverInfoPtr);
}

SfunctionHost::~SfunctionHost() = default;

SimStruct* SfunctionHost::addChild(const ChildSpec& child) {
  auto owned = std::make_unique<Child>();
  Child& c = *owned;
  SimStruct* S = c.S.get();
  std::memset(static_cast<void*>(S), 0, sizeof(SimStruct));
  c.blkInfo2.rtwSfcnInfo = &info;
  S->blkInfo.blkInfo2 = &c.blkInfo2;
  S->stInfo.sampleTimes = c.sampleTimes;
  S->stInfo.offsetTimes = c.offsetTimes;
  S->stInfo.sampleTimeTaskIDs = c.taskIds;
  S->stInfo.capacity = kMaxSampleTimes;
  S->portInfo.inputs = c.inputs;
  S->portInfo.outputs = c.outputs;
  S->portInfo.inputCapacity = kMaxPorts;
  S->portInfo.outputCapacity = kMaxPorts;
  S->work.dWork = c.dwork;
  S->work.dWorkCapacity = kMaxDWork;
  S->modelName = child.name;
  S->path = child.path;
  S->parent = nullptr;
  S->root = S;
  S->simStructVer = SIMSTRUCT_VERSION_LEVEL2;
  for (const auto& p : child.params) {
    std::vector<double> a;
    a.reserve(2 + p.values.size());
    a.push_back(p.rows);
    a.push_back(p.cols);
    a.insert(a.end(), p.values.begin(), p.values.end());
    c.paramStore.push_back(std::move(a));
  }
  for (auto& a : c.paramStore) c.paramRefs.push_back(reinterpret_cast<const mxArray*>(a.data()));
  S->sfcnParams.dlgNum = static_cast<int>(c.paramRefs.size());
  S->sfcnParams.dlgParams = c.paramRefs.empty() ? nullptr : c.paramRefs.data();

  if (child.registration) child.registration(S);
  if (S->methods.mdlInitializeSizes) S->methods.mdlInitializeSizes(S);
  if (S->methods.mdlInitializeSampleTimes) S->methods.mdlInitializeSampleTimes(S);
  // The compiled values: one rate at the base step, every port connected.
  if (S->sizes.numSampleTimes < 1) S->sizes.numSampleTimes = 1;
  c.sampleTimes[0] = stepSize;
  c.offsetTimes[0] = 0;
  c.taskIds[0] = 0;
  S->sizes.numNonsampledZCs = 0;
  allocateStorage(c, child.dynamicWidth);
  children.push_back(std::move(owned));
  return S;
}

void SfunctionHost::allocateStorage(Child& c, int dynamicWidth) {
  SimStruct* S = c.S.get();
  auto fixWidth = [&](int w) { return (w == DYNAMICALLY_SIZED || w < 1) ? (dynamicWidth > 0 ? dynamicWidth : 1) : w; };
  for (int p = 0; p < S->sizes.in.numInputPorts; ++p) {
    _ssPortInputs& in = c.inputs[p];
    in.width = fixWidth(in.width);
    c.inDims[p] = in.width;
    in.numDims = 1;
    in.dims = &c.inDims[p];
    in.connected = 1;
    in.bufferDstPort = -1;
    c.inputStore.emplace_back(static_cast<size_t>(in.width), 0.0);
  }
  for (int p = 0; p < S->sizes.in.numInputPorts; ++p) {
    std::vector<const double*> refs;
    for (double& v : c.inputStore[p]) refs.push_back(&v);
    c.inputRefs.push_back(std::move(refs));
  }
  for (int p = 0; p < S->sizes.in.numInputPorts; ++p) {
    c.inputs[p].signal.vect = c.inputStore[p].data();
    c.inputs[p].signal.ptrs = c.inputRefs[p].data();
  }
  for (int p = 0; p < S->sizes.out.numOutputPorts; ++p) {
    _ssPortOutputs& out = c.outputs[p];
    out.width = fixWidth(out.width);
    c.outDims[p] = out.width;
    out.numDims = 1;
    out.dims = &c.outDims[p];
    out.connected = 1;
    out.merged = 0;
    size_t size = ssGetDataTypeSize(out.dataTypeId);
    c.outputStore.emplace_back(static_cast<size_t>(out.width) * (size ? size : sizeof(double)), 0);
    out.signalVect = c.outputStore.back().data();
  }
  for (int i = 0; i < S->sizes.numDWork; ++i) {
    size_t size = ssGetDataTypeSize(c.dwork[i].dataTypeId);
    int width = c.dwork[i].width > 0 ? c.dwork[i].width : 0;
    c.dworkStore.emplace_back(static_cast<size_t>(width) * (size ? size : sizeof(double)) + 1, 0);
    c.dwork[i].array = c.dworkStore.back().data();
  }
  // A dynamically sized work vector gets one element per signal, as the dynamic ports.
  if (S->sizes.numRWork == DYNAMICALLY_SIZED) S->sizes.numRWork = fixWidth(DYNAMICALLY_SIZED);
  c.rWork.assign(static_cast<size_t>(S->sizes.numRWork > 0 ? S->sizes.numRWork : 0), 0.0);
  c.iWork.assign(static_cast<size_t>(S->sizes.numIWork > 0 ? S->sizes.numIWork : 0), 0);
  c.pWork.assign(static_cast<size_t>(S->sizes.numPWork > 0 ? S->sizes.numPWork : 0), nullptr);
  c.modes.assign(static_cast<size_t>(S->sizes.numModes > 0 ? S->sizes.numModes : 0), 0);
  S->work.rWork = c.rWork.empty() ? nullptr : c.rWork.data();
  S->work.iWork = c.iWork.empty() ? nullptr : c.iWork.data();
  S->work.pWork = c.pWork.empty() ? nullptr : c.pWork.data();
  S->work.modeVector = c.modes.empty() ? nullptr : c.modes.data();
}

int SfunctionHost::start() {
  for (int i = 0; i < childCount(); ++i) {
    SimStruct* S = child(i);
    if (S->methods.mdlStart) S->methods.mdlStart(S);
    if (errorStatusText) return i;
    if (S->methods.mdlInitializeConditions) S->methods.mdlInitializeConditions(S);
    if (errorStatusText) return i;
  }
  return -1;
}

void SfunctionHost::outputs() {
  for (auto& c : children)
    if (c->S->methods.mdlOutputs) c->S->methods.mdlOutputs(c->S.get(), 0);
}

void SfunctionHost::update() {
  for (auto& c : children)
    if (c->S->methods.mdlUpdate) c->S->methods.mdlUpdate(c->S.get(), 0);
  ++ticks;
  t = tStart + static_cast<double>(ticks) * stepSize;
}

void SfunctionHost::terminate() {
  for (auto& c : children)
    if (c->S->methods.mdlTerminate) c->S->methods.mdlTerminate(c->S.get());
}

SimStruct* SfunctionHost::child(int i) { return children[i]->S.get(); }

double* SfunctionHost::input(int i, int port) {
  Child& c = *children[i];
  return port < static_cast<int>(c.inputStore.size()) ? c.inputStore[port].data() : nullptr;
}

const double* SfunctionHost::output(int i, int port) const {
  const Child& c = *children[i];
  return port < static_cast<int>(c.outputStore.size()) ? reinterpret_cast<const double*>(c.outputStore[port].data())
                                                       : nullptr;
}

}  // namespace Vexa
