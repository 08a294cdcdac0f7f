#pragma once
// Entry points of the executive that the model main template calls. The start-up, main loop
// and shutdown are built in steps: ExecutiveStandIn.cpp holds the least form of each
// (command line, block error, stop time, a plain step loop) until its real form replaces it.
#include <cstdint>

#include "simulink/SimStruct.h"

extern "C" {

// Values of the command line and run configuration.
extern double calcStep;
extern uint16_t VexaLogicalNode;
extern uint32_t VexaFullModelId;
extern uint32_t VexaLoadId;
extern int32_t VexaMaster;
extern double modelStopTime;

int VexaInit(int argc, char** argv, SimStruct** model, int numberOfTasks, int firstTaskId, char releaseBuild,
             int unused);
int VexaMainLoop(SimStruct** model, SimStruct* (*updateContinuousStates)(SimStruct*), int unused, void* unused2);
int VexaClose(SimStruct** model);
int VexaCloseAfterInitError(SimStruct** model);
void VexaSysLogDump(void);

// Per-step services of the one-step function.
int VexaUpdateSR(SimStruct* model);
int VexaAcq_Data(SimStruct* model, int flag);
int VexaAcq_UpdateAcquisition(void* service, SimStruct* model);
int VexaParameters_Update(void* callback, SimStruct* model);
void VexaMonitoring_LogStart(int probe);
void VexaMonitoring_LogStop(int probe);

}  // extern "C"

// Calls of the per-step services, for tests.
struct ExecutiveStepCounts {
  long updateSR, acqData, parametersUpdate, monitoringStarts, monitoringStops, steps;
};
ExecutiveStepCounts& VexaExecutiveStepCounts();
