// The receive-parameter block: publishes its output vector as the model's control values,
// which the host overwrites and reads back while the model runs.
#include <climits>

#include "blocks/BlockParams.h"
#include "blocks/ZqHostBlocks.h"
#include "comm/VexaSignals.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {

void mdlInitializeSizes(SimStruct* S) {
  ssSetNumSFcnParams(S, 2);
  if (ssGetSFcnParamsCount(S) != ssGetNumSFcnParams(S)) return;
  const int width = blocks::intParam(S, 0);
  if (width < 0) {
    // A negative width would read as a dynamically sized port.
    ssSetErrorStatus(S, "RECV_Param: the number of values is negative.");
    return;
  }
  ssSetNumContStates(S, 0);
  ssSetNumDiscStates(S, 0);
  if (!ssSetNumOutputPorts(S, 1)) return;
  ssSetOutputPortWidth(S, 0, width);
  if (!ssSetNumInputPorts(S, 0)) return;
  if (!ssSetNumSampleTimes(S, 1)) return;
  ssSetNumIWork(S, 0);
  blocks::declareNoRealOrPointerWork(S);
}

void mdlInitializeSampleTimes(SimStruct* S) { blocks::continuousFixedInMinorSteps(S); }

void mdlInitializeConditions(SimStruct* S) {
  const int width = blocks::intParam(S, 0);
  real_T* values = ssGetNumOutputPorts(S) > 0 ? ssGetOutputPortRealSignal(S, 0) : nullptr;
  if (width < 0 || (width > 0 && (!values || width > ssGetOutputPortWidth(S, 0)))) {
    // The host would write outside the output vector: nothing is published.
    VEXA_ERROR("RECV_Param: %d values do not fit the block's output", width);
    VexaSetErrorStatus(2, "RECV_Param");
    return;
  }
  VexaRecvSimulinkStruct& d = VexaRecvSimulinkData;
  d.controlCount = width;
  d.controlRegistered = 1;
  d.controlValues = values;
  (void)VexaSignals_Register(width > INT_MAX / 8 ? INT_MAX : width * 8);
  if (tembrastruct.load() == 0) return;
  // The initial values parameter may hold fewer values than the width: the rest start at 0.
  const mxArray* initial = ssGetSFcnParam(S, 1);
  const size_t given = initial ? mxGetNumberOfElements(initial) : 0;
  const real_T* from = initial ? mxGetPr(initial) : nullptr;
  for (int i = 0; i < width; ++i) values[i] = (from && static_cast<size_t>(i) < given) ? from[i] : 0.0;
  // The vector's length bounds the creator file's offsets (a vector too long to count in
  // bytes is bounded short of its end).
  const unsigned bytes = static_cast<unsigned>(width) > UINT_MAX / sizeof(real_T)
                             ? UINT_MAX
                             : static_cast<unsigned>(width * sizeof(real_T));
  (void)RodiZoModel_InitializeAssociatedParametersInVector(values, bytes);
}

void mdlOutputs(SimStruct*, int_T) {}
void mdlTerminate(SimStruct*) {}

}  // namespace

extern "C" void RECV_Param(SimStruct* S) {
  ssSetmdlInitializeSizes(S, mdlInitializeSizes);
  ssSetmdlInitializeSampleTimes(S, mdlInitializeSampleTimes);
  ssSetmdlInitializeConditions(S, mdlInitializeConditions);
  ssSetmdlOutputs(S, mdlOutputs);
  ssSetmdlTerminate(S, mdlTerminate);
}
