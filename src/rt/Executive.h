#pragma once
// Entry points of the executive that the model main template calls: the start-up, the main
// loop and the close, and the per-step services of the one-step function.
#include <cstdint>

#include "comm/VexaMonitoring.h"
#include "rtbase/RunState.h"
#include "simulink/SimStruct.h"

extern "C" {

int VexaInit(int argc, char** argv, SimStruct** model, int numberOfTasks, int firstTaskId, char releaseBuild,
             int unused);
void VexaMainLoop(SimStruct** model, SimStruct* (*continuousUpdate)(SimStruct*), int unused, void* unused2);
int VexaClose(SimStruct** model);
int VexaCloseAfterInitError(SimStruct** model);
void VexaSysLogDump(void);

// Per-step services of the one-step function.
int VexaUpdateSR(SimStruct* model);
int VexaAcq_Data(SimStruct* model, int flag);
int VexaAcq_UpdateAcquisition(void* service, SimStruct* model);
int VexaParameters_Update(void* callback, SimStruct* model);

}  // extern "C"

// Calls of the per-step services, for tests.
struct ExecutiveStepCounts {
  long updateSR, acqData, acqDataPaused, steps;
};
ExecutiveStepCounts& VexaExecutiveStepCounts();
