#pragma once
// What every model's template defines for the runtime: the accessors of the model structure,
// the snapshot copies and the Mdl* entry points of the model. The executive and the host
// link read the model structure only through these; the model's code provides them.
#include <cstddef>
#include <cstdint>

#include "simulink/SimStruct.h"

extern "C" {

// ---- defined by each model's template ----
void rt_SubRate(void);
SimStruct** extractSimStructFromRTmodelpp(SimStruct** model);
SimStruct* extractSimStructFromRTmodelp(SimStruct* model);
RTWSolverInfo* Vexa_rtmGetRTWSolverInfo(SimStruct* model);
const char* Vexa_rtsiGetSolverName(RTWSolverInfo* si);
double Vexa_rtsiGetFixedStepSize(RTWSolverInfo* si);
void Vexa_rtsiSetSolverStopTime(RTWSolverInfo* si, double t);
void Vexa_rtmSetT(void);
real_T* Vexa_rtmGetdX(SimStruct* model);
time_T* Vexa_rtmGetTPtr(SimStruct* model);
time_T Vexa_rtmGetT(SimStruct* model);
void* Vexa_rtmGetTimingData(SimStruct* model);
int_T* Vexa_rtmGetPerTaskSampleHitsPtr(SimStruct* model);
int_T* Vexa_rtmGetSampleHitPtr(SimStruct* model);
int_T Vexa_rtmGetNumSampleTimes(SimStruct* model);
time_T Vexa_rtmGetSampleTime(SimStruct* model, int i);
int_T Vexa_rtmGetNumBlockParams(SimStruct* model);
int_T Vexa_rtmGetNumBlockIO(SimStruct* model);
void* Vexa_rtmGetBlockIO(SimStruct* model);
real_T* Vexa_rtmGetContStates(SimStruct* model);
int_T Vexa_rtmGetNumContStates(SimStruct* model);
int_T Vexa_rtmGetNumNonSampledZCs(SimStruct* model);
void* Vexa_rtmGetPrevZCSigState(SimStruct* model);
boolean_T Vexa_rtmGetZCCacheNeedsReset(SimStruct* model);
void Vexa_rtmSetZCCacheNeedsReset(SimStruct* model, boolean_T v);
boolean_T Vexa_rtmGetDerivCacheNeedsReset(SimStruct* model);
void Vexa_rtmSetDerivCacheNeedsReset(SimStruct* model, boolean_T v);
size_t Vexa_rtmGetModelDataSize(void);
size_t Vexa_GetModelDataSize(void);
void* Vexa_GetModelDataPtr(SimStruct* model);
size_t Vexa_rtmGetTimingDataSize(void);
size_t Vexa_GetTimingSize(void);
void* Vexa_GetTimingPtr(SimStruct* model);
size_t Vexa_GetSizesSize(void);
void* Vexa_GetSizesPtr(SimStruct* model);
int Vexa_rtmCopyTimingData(SimStruct* model, void** out);
int_T Vexa_rtmGetNumU(SimStruct* model);
int_T Vexa_rtmGetNumY(SimStruct* model);
int_T Vexa_rtmGetNumSFcnParams(SimStruct* model);
boolean_T* Vexa_rtmGetContStateDisabled(SimStruct* model);
real_T* Vexa_rtmGetZcSignalValues(SimStruct* model);
char* Vexa_rtmGetModelName(void);
void* Vexa_rtmGetDWork(SimStruct* model);
const char* Vexa_rtmGetErrorStatus(SimStruct* model);
void Vexa_rtmSetErrorStatus(SimStruct* model, const char* text);
void* Vexa_rtmGetDefaultParam(SimStruct* model);
boolean_T Vexa_rtmGetStopRequested(SimStruct* model);
void Vexa_rtmSetStopRequested(SimStruct* model, boolean_T v);
// Start and final time, time-step kind and step size of the timing block.
time_T Vexa_rtmGetTStart(SimStruct* model);
void Vexa_rtmSetTStart(SimStruct* model, time_T t);
void Vexa_rtmSetTFinal(SimStruct* model, time_T t);
SimTimeStep* Vexa_rtmGetSimTimeStepPtr(SimStruct* model);
time_T Vexa_rtmGetStepSize(SimStruct* model);
time_T* Vexa_rtmGetSampleTimePtr(SimStruct* model);
time_T* Vexa_rtmGetOffsetTimePtr(SimStruct* model);
int_T* Vexa_rtmGetSampleTimeTaskIDPtr(SimStruct* model);
void** Vexa_rtmGetTimingDataPtr(SimStruct* model);
size_t VexaSnapshot_Copy_TimingData(const void* image, SimStruct* model);
size_t VexaSnapshot_Copy_ModelData(const void* image, SimStruct* model);
size_t VexaSnapshot_Copy_DWork(const void* image, void* dwork);

// ---- the model's entry points ----
void VexaInitAdress(void);
void VexaUnInitAdress(void);
void MdlInitializeSizes(void);
void MdlInitializeSampleTimes(void);
void MdlStart(void);
void MdlOutputs(int_T task);
void MdlUpdate(int_T task);
void MdlTerminate(void);
extern size_t vexaSizeDwork;
extern size_t vexaSizeBlockIO;
extern size_t vexaSizeRTP;

}  // extern "C"
