/* Compiled as C: a C S-function using the accessors. */
#include "simulink/SimStruct.h"

static void cSizes(SimStruct* S) {
  ssSetNumSFcnParams(S, 1);
  if (!ssSetNumInputPorts(S, 1)) return;
  ssSetInputPortWidth(S, 0, DYNAMICALLY_SIZED);
  ssSetInputPortDirectFeedThrough(S, 0, 1);
  if (!ssSetNumOutputPorts(S, 1)) return;
  ssSetOutputPortWidth(S, 0, DYNAMICALLY_SIZED);
  ssSetNumSampleTimes(S, 1);
}

static void cOutputs(SimStruct* S, int_T tid) {
  (void)tid;
  InputRealPtrsType u = ssGetInputPortRealSignalPtrs(S, 0);
  real_T* y = ssGetOutputPortRealSignal(S, 0);
  real_T gain = mxGetPr(ssGetSFcnParam(S, 0))[0];
  for (int_T i = 0; i < ssGetOutputPortWidth(S, 0); ++i) y[i] = gain * *u[i];
}

void c_gain_sfunction(SimStruct* S) {
  ssSetmdlInitializeSizes(S, cSizes);
  ssSetmdlOutputs(S, cOutputs);
}
