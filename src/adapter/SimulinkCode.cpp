#include "adapter/SimulinkCode.h"

#include <cstdlib>
#include <cstring>

#include "simulink/RtMx.h"
#include "simulink/SimStruct.h"

namespace {
const mxArray* parameter(SimStruct* S, int index) { return S->sfcnParams.dlgParams[index]; }
// The parameter's array when it holds at least one element: an empty one (0x0 from an empty
// dialog field) has no element 0 to read, and counts as no value.
const mxArray* valueParameter(SimStruct* S, int index) {
  const mxArray* p = parameter(S, index);
  return p && mxGetNumberOfElements(p) > 0 ? p : nullptr;
}
}  // namespace

SimulinkCode::SimulinkCode(void* s) : simStruct(static_cast<SimStruct*>(s)) {
  SimStruct* S = simStruct;
  S->sizes.numContStates = 0;
  S->sizes.numDiscStates = 0;
  S->sizes.numSampleTimes = 1;
  S->sizes.numIWork = 0;
  S->sizes.numRWork = 0;
  S->sizes.numPWork = 0;
  S->sizes.numNonsampledZCs = 0;
  S->sizes.numModes = 0;
  S->sizes.options = 2;
}

String SimulinkCode::getPath() { return String(simStruct->path ? simStruct->path : ""); }

String SimulinkCode::getModelName() {
  const SimStruct* root = simStruct->root;
  return String(root && root->modelName ? root->modelName : "");
}

void SimulinkCode::setErrorStatus(const char* text) { ssSetErrorStatus(simStruct, text); }

void SimulinkCode::setErrorStatus(const String& text) {
  errorText = text;
  if (!errorText.isEmpty()) setErrorStatus(errorText.get());
}

const char* SimulinkCode::getErrorStatus() { return ssGetErrorStatus(simStruct); }

Status SimulinkCode::setParameterCount(int count) {
  simStruct->sizes.numSFcnParams = count;
  return STATUS_SUCCESS;
}

double SimulinkCode::getParameter(int index) {
  const mxArray* p = valueParameter(simStruct, index);
  return p ? mxGetPr(p)[0] : 0.0;
}

Status SimulinkCode::getParameter(int index, double& value) {
  const mxArray* p = valueParameter(simStruct, index);
  if (!p) return STATUS_FAILURE;
  value = mxGetPr(p)[0];
  return STATUS_SUCCESS;
}

String SimulinkCode::getStringParameter(int index) {
  const mxArray* p = parameter(simStruct, index);
  const std::size_t size = 8 * mxGetN(p) + 1;
  char* buffer = static_cast<char*>(std::malloc(size));
  if (!buffer) return String();
  rt_mxGetString(p, buffer, size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size));
  String text(buffer);
  std::free(buffer);
  return text;
}

double* SimulinkCode::getListParameter(int index) { return mxGetPr(parameter(simStruct, index)); }

void SimulinkCode::setContinuousSampleTime() {
  simStruct->stInfo.sampleTimes[0] = 0.0;
  simStruct->stInfo.offsetTimes[0] = 1.0;
}

void SimulinkCode::setInheritedSampleTime() {
  simStruct->stInfo.sampleTimes[0] = -1.0;
  simStruct->stInfo.offsetTimes[0] = 1.0;
}

void SimulinkCode::setSampleTime(int index, double period, double offset) {
  simStruct->stInfo.sampleTimes[index] = period;
  simStruct->stInfo.offsetTimes[index] = offset;
}

void SimulinkCode::setInputPortCount(int count) {
  simStruct->sizes.in.numInputPorts = count;
  for (int i = 0; i < count; ++i) {
    simStruct->portInfo.inputs[i].directFeedThrough = 1;
    simStruct->portInfo.inputs[i].attributes.contiguity = 1;
  }
}

void SimulinkCode::setOutputPortCount(int count) { simStruct->sizes.out.numOutputPorts = count; }
void SimulinkCode::setInputPortWidth(int port, int width) { simStruct->portInfo.inputs[port].width = width; }
void SimulinkCode::setInputPortWidth(int port) { simStruct->portInfo.inputs[port].width = -1; }
void SimulinkCode::setOutputPortWidth(int port, int width) { simStruct->portInfo.outputs[port].width = width; }
void SimulinkCode::setOutputPortWidth(int port) { simStruct->portInfo.outputs[port].width = -1; }
void SimulinkCode::setInputPortDataType(int port, int typeId) { simStruct->portInfo.inputs[port].dataTypeId = typeId; }
void SimulinkCode::setOutputPortDataType(int port, int typeId) { simStruct->portInfo.outputs[port].dataTypeId = typeId; }

// The input's one word: its pointer table when it has one, else its contiguous vector.
void* SimulinkCode::getInputPortRaw(int port) {
  const auto& signal = simStruct->portInfo.inputs[port].signal;
  return signal.ptrs ? const_cast<void*>(static_cast<const void*>(signal.ptrs)) : const_cast<void*>(signal.vect);
}
void* SimulinkCode::getInputPort(int port) { return getInputPortRaw(port); }
void* SimulinkCode::getOutputPortRaw(int port) { return simStruct->portInfo.outputs[port].signalVect; }
void* SimulinkCode::getOutputPort(int port) { return getOutputPortRaw(port); }
int SimulinkCode::getInputPortCount() { return simStruct->sizes.in.numInputPorts; }
int SimulinkCode::getOutputPortCount() { return simStruct->sizes.out.numOutputPorts; }
void SimulinkCode::setNumPWork(int count) { simStruct->sizes.numPWork = count; }
int SimulinkCode::getOutputPortWidth(int port) { return simStruct->portInfo.outputs[port].width; }
int SimulinkCode::getInputPortWidth(int port) { return simStruct->portInfo.inputs[port].width; }
int SimulinkCode::getOutputPortDataType(int port) { return simStruct->portInfo.outputs[port].dataTypeId; }
int SimulinkCode::getInputPortDataType(int port) { return simStruct->portInfo.inputs[port].dataTypeId; }
