#pragma once
// What the runtime uses of its neighbours: the model-side adapter (sync exchanger manager,
// model registration, address tables, performance metrics, parameters service) and the
// signal acquisition service. Until the adapter exists, NeighbourStandIns.cpp gives each of
// its calls the least behaviour the runtime relies on and records the calls for tests.
#include <cstdint>

#include "rtbase/AddressTableView.h"
#include "simulink/RtMx.h"

extern "C" {

// Sync exchanger manager, in the order of use (defined in rt/NeighbourStandIns.cpp).
void VexaSyncExchangerManager_SystemInitialize(void);
void VexaSyncExchangerManager_SetTimeStep(double seconds);
void VexaSyncExchangerManager_SetSimulationMode(int mode);
void VexaSyncExchangerManager_SetVynMode(bool vyn);
int VexaSyncExchangerManager_Initialize(void);
bool VexaSyncExchangerManager_AreConnectionsDone(void);
void VexaSyncExchangerManager_Start(void);
int VexaSyncExchangerManager_IsMasterConfigured(void);
void VexaSyncExchangerManager_registerOnOverrunDetectedCallBack(void (*callback)(void));
int VexaSyncExchangerManager_PostConnectionsDone(void);
void VexaSyncExchangerManager_SetRunning(bool running, uint32_t stepNs);
void VexaSyncExchangerManager_WaitBeforeNextStep(void);
int VexaSyncExchangerManager_BeforeStep(void);
int VexaSyncExchangerManager_BeforeStepNoWait(void);
int VexaSyncExchangerManager_AfterStep(void);
void VexaSyncExchangerManager_Stop(void);
void VexaSyncExchangerManager_Uninitialize(void);

// Model registration.
int RodiZoModel_InitializeAcquisitionSources(void* blockOutputs);
int RodiZoModel_InitializeParameters(void* parameters);
// The control values of the receive-parameter block, from `base` (its output vector).
int RodiZoModel_InitializeAssociatedParameters(void* base);
// The same with the vector's length in bytes: a record beyond it is refused.
int RodiZoModel_InitializeAssociatedParametersInVector(void* base, unsigned bytes);

// Address tables (filled by the model's VexaInitAdress). An entry number is valid below its
// count, an element number below the entry's element count (both compared unsigned).
unsigned VexaGetTotalNumParameters(void);
void VexaCopyParametersWithIdAndIndex(void* dst, unsigned n, unsigned skip);
void VexaSetParameterValueF64(unsigned id, unsigned element, double value);
void* VexaGetParameterAdress(unsigned id, unsigned element);
void* VexaGetSignalAdress(unsigned id, unsigned element);

// Where a model keeps its address tables: rtbase/AddressTableView.h.

// Performance metrics.
typedef void (*VexaMetricPrintFn)(const char* name, const char* value, int status);
void VexaPerformanceMetrics_Reset(void);
void VexaPerformanceMetrics_SetPrintCallback(VexaMetricPrintFn fn);
void VexaPerformanceMetrics_Print(int flag);

// Parameters service.
void* getParameterService(void);
void* getParameterUpdateCallback(void);
void setRTParametersUpdateCallback(void (*callback)(const char* name, double value));
int updateRealTimeParameters(void* callback, uint64_t* timeUs);
void updateNRTParameters(unsigned count, const unsigned* ids, const unsigned* indexes, uint64_t timeUs);

// Signal acquisition: the entry points of the acquisition layer (acquisition/Acquisition.h).
// Weak references: the runtime sits below that layer, and a program linked without it runs
// without acquisition (both addresses are then null) instead of failing to link.
void* getAcquisitionService(void) __attribute__((weak));
int updateAcquisitionSources(void* service, uint64_t* timeUs) __attribute__((weak));

}  // extern "C"

// Call record of the stand-ins: the order of calls (bounded) and a count per function. The
// model-registration calls are counted only, not placed in the order.
enum class NeighbourCall : uint8_t {
  SystemInitialize, SetTimeStep, SetSimulationMode, Initialize, IsMasterConfigured, BeforeStep,
  BeforeStepNoWait, AfterStep, Stop, Uninitialize, GetAcquisitionService, UpdateAcquisitionSources,
  GetParameterService, GetParameterUpdateCallback, UpdateRealTimeParameters, InitializeAssociatedParameters,
  InitializeParameters, InitializeAcquisitionSources, Count
};
struct NeighbourCallLog {
  static constexpr int kOrderCapacity = 16384;
  NeighbourCall order[kOrderCapacity];
  int orderCount;
  long counts[static_cast<int>(NeighbourCall::Count)];
  uint64_t firstAcquisitionTimesUs[4];
  uint64_t lastAcquisitionTimeUs;
  double timeStep;
  int masterConfigured;  // what IsMasterConfigured answers
  int initializeResult;  // what Initialize answers
  // The areas handed to the model-registration calls, last call each.
  void* associatedParametersBase;
  unsigned associatedParametersBytes;  // ~0u from the unbounded form
  void* parametersArea;
  void* acquisitionSourcesArea;
};
NeighbourCallLog& VexaNeighbourCallLog();
// Records one call (the stand-ins above the runtime's utilities use it too).
void VexaNeighbourNote(NeighbourCall c);
void VexaNeighbourCallLogReset();
// Records one call, for test programs that stand in for a real neighbour themselves.
void VexaNeighbourCallNote(NeighbourCall call);

extern "C" {
// Snapshot registry (comm/VexaSnapshot.h): {address, bytes, copy of tag} appended while
// snapshots are enabled (1), -1 when disabled.
int VexaSnapshotRegister(void* address, int size, const char* tag);
}
