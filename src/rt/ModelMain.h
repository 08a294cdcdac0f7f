#pragma once
// The model main template: the program road of a model executable (VexaModelMain, called by
// each model's main), the one-step function, and the functions every model's template
// defines for the runtime (rtbase/ModelInterface.h).
#include <cstddef>
#include <cstdint>

#include "rtbase/ModelInterface.h"
#include "simulink/SimStruct.h"

extern "C" {

// ---- process-wide values the one-step function reads (set at start-up) ----
extern uint8_t callAcq;
extern void* acquisitionService;
extern void* parameterServiceCallback;
extern int16_t mon_major_compute_id;
extern int16_t mon_minor_compute_id;

// ---- the template's own functions (model-independent, in ModelMain.cpp) ----
void Vexa_OneStep(SimStruct* model);
void rt_OneStep(SimStruct* model);
SimStruct* rt_UpdateContinuousStates(SimStruct* model);
void VexaHarvoTrim(void);
void VexaSyncExchangerManagerStop(void);
void localrt_InitInfAndNaN(size_t realSize);

}  // extern "C"

// What the road does differently for a model without continuous states: once the sample-time
// engine runs it sets the solver name instead of creating integration data, and it hands its
// own continuous-state routine (one that does nothing) to the main loop.
struct VexaDiscreteRoad {
  const char* solverName;
  SimStruct* (*continuousStates)(SimStruct* model);
};

// The road of main: registration, start-up, sample-time engine, start, the main loop,
// terminate and close. Returns the process's exit status. The model's number of tasks and
// its base task id (-1 single-tasking; 0, or 1 with a continuous task, multitasking); null
// `discrete` for a model with continuous states.
int VexaModelMain(int argc, char** argv, SimStruct* (*registration)(void), int numberOfTasks = 2, int firstTaskId = -1,
                  const VexaDiscreteRoad* discrete = nullptr);
