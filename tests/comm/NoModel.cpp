// The host link's tests run without a model: the services that read a model (parameters,
// snapshots, acquisition times) link against these, which describe a model with no data.
// The tests of those services on a real model are in model/.
#include "rtbase/ModelInterface.h"

extern "C" {

size_t vexaSizeDwork = 0;
size_t vexaSizeBlockIO = 0;
size_t vexaSizeRTP = 0;

RTWSolverInfo* Vexa_rtmGetRTWSolverInfo(SimStruct*) { return nullptr; }
const char* Vexa_rtsiGetSolverName(RTWSolverInfo*) { return ""; }
double Vexa_rtsiGetFixedStepSize(RTWSolverInfo*) { return 0; }
time_T Vexa_rtmGetT(SimStruct*) { return 0; }
time_T Vexa_rtmGetStepSize(SimStruct*) { return 0; }
int_T Vexa_rtmGetNumBlockParams(SimStruct*) { return 0; }
void* Vexa_rtmGetBlockIO(SimStruct*) { return nullptr; }
real_T* Vexa_rtmGetContStates(SimStruct*) { return nullptr; }
int_T Vexa_rtmGetNumContStates(SimStruct*) { return 0; }
int_T Vexa_rtmGetNumNonSampledZCs(SimStruct*) { return 0; }
boolean_T* Vexa_rtmGetContStateDisabled(SimStruct*) { return nullptr; }
real_T* Vexa_rtmGetZcSignalValues(SimStruct*) { return nullptr; }
void* Vexa_rtmGetDWork(SimStruct*) { return nullptr; }
void* Vexa_rtmGetDefaultParam(SimStruct*) { return nullptr; }
size_t Vexa_GetModelDataSize(void) { return 0; }
void* Vexa_GetModelDataPtr(SimStruct*) { return nullptr; }
size_t Vexa_GetTimingSize(void) { return 0; }
void* Vexa_GetTimingPtr(SimStruct*) { return nullptr; }
size_t Vexa_GetSizesSize(void) { return 0; }
void* Vexa_GetSizesPtr(SimStruct*) { return nullptr; }
size_t VexaSnapshot_Copy_TimingData(const void*, SimStruct*) { return 0; }
size_t VexaSnapshot_Copy_ModelData(const void*, SimStruct*) { return 0; }
size_t VexaSnapshot_Copy_DWork(const void*, void*) { return 0; }

}  // extern "C"
