#pragma once
// The blocks that connect a model to the host through the runtime: the send block hands its
// input signals to an acquisition group, the receive-parameter block publishes its output
// vector as the model's control values. Both do their work once, in mdlInitializeConditions.
#include "simulink/SimStruct.h"

extern "C" {

// Registration functions: each installs mdlInitializeSizes, mdlInitializeSampleTimes,
// mdlInitializeConditions, mdlOutputs and mdlTerminate in S.
void ZQ_SEND(SimStruct* S);
void RECV_Param(SimStruct* S);

}  // extern "C"
