#pragma once
// What the runtime uses of its neighbours, as C functions: the model-side adapter (the sync
// exchanger manager, the model registration, the performance metrics and the parameters
// service) and the signal acquisition service. The adapter (adapter/VexaSyncExchangerManager,
// adapter/RodiZoModel, adapter/ParametersClient) and the acquisition layer define them; the
// address tables are the runtime's own (rt/AdressTables).
#include <cstdint>

#include "rtbase/AddressTableView.h"
#include "simulink/RtMx.h"

class Object;

extern "C" {

// Sync exchanger manager, in the order of use. Every call after SystemInitialize acts on the
// process's one adapter; those that reach the manager need a successful Initialize first.
void VexaSyncExchangerManager_SystemInitialize(void);
void VexaSyncExchangerManager_SetSimulationMode(int mode);
void VexaSyncExchangerManager_SetVynMode(bool vyn);
// The loads of connection files ask test before each record and connection and stop once it
// returns non-zero.
void VexaSyncExchangerManager_SetStopTest(int (*test)(void));
// How long the connection files' loads of a start-up may wait in all for peers that do not
// answer; 0 or less: the default (30 s).
void VexaSyncExchangerManager_SetPeerWaitLimit(long ms);
// While the adapter holds the process root (from Initialize to Uninitialize), a write of 2
// into the root's "state" from this machine calls stop instead of shutting the root down under
// the running model; the root is shut down when Uninitialize lets it go.
void VexaSyncExchangerManager_SetRootStop(void (*stop)(void));
// 0 on success, 1 when the process cannot join the node's object root.
int VexaSyncExchangerManager_Initialize(void);
void VexaSyncExchangerManager_SetTimeStep(double seconds);
// 1 once a tool has declared the exchangers initialised ("setSyncExchangersInitialized").
int VexaSyncExchangerManager_AreConnectionsDone(void);
// 1 once the peer of a subsystem pair of this process was found gone (the pair linked, or its
// activated side still waiting for the link), else 0. Its names are removed on the finding.
int VexaSyncExchangerManager_CheckLinkedPeers(void);
void VexaSyncExchangerManager_Start(void);
// 1 when a clock exchanger paces the step, else 0.
int VexaSyncExchangerManager_IsMasterConfigured(void);
void VexaSyncExchangerManager_registerOnOverrunDetectedCallBack(void (*callback)(void));
void VexaSyncExchangerManager_PostConnectionsDone(void);
void VexaSyncExchangerManager_SetRunning(bool running, unsigned int time);
void VexaSyncExchangerManager_WaitBeforeNextStep(void);
int VexaSyncExchangerManager_BeforeStep(void);
void VexaSyncExchangerManager_BeforeStepNoWait(void);
// Always 1: the caller always follows it with its status update.
int VexaSyncExchangerManager_AfterStep(void);
void VexaSyncExchangerManager_Stop(void);
void VexaSyncExchangerManager_Uninitialize(void);
// A block's own exchange point by name: typeName as the registry knows it ("F64", "I32", ...);
// 1 when it was added.
int VexaSyncExchangerManager_RegisterModelInDataPoint(const char* name, void* address, const char* typeName,
                                                      int count);
int VexaSyncExchangerManager_RegisterModelOutDataPoint(const char* name, void* address, const char* typeName,
                                                       int count);

// Model registration: 0 on success, 1 on failure.
int RodiZoModel_InitializeAcquisitionSources(void* blockOutputs);
int RodiZoModel_InitializeParameters(void* parameters);
// The services' objects of what the two calls above loaded (sources, published parameters),
// once both services were found; 0.
int RodiZoModel_LoadAcquisitionSources(void);
int RodiZoModel_LoadParameters(void);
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

// Performance metrics: status 0 normal, 1 warning, 2 error.
typedef void (*VexaMetricPrintFn)(const char* name, const char* value, int status);
void VexaPerformanceMetrics_Reset(void);
void VexaPerformanceMetrics_SetPrintCallback(VexaMetricPrintFn fn);
void VexaPerformanceMetrics_Print(bool flag);

// Parameters service ("Parameters/ParametersService" among the root's services).
Object* getParameterService(void);
void* getParameterUpdateCallback(void);
int setRTParametersUpdateCallback(void* callback);
int updateRealTimeParameters(void* callback, unsigned long long* timeUs);
int updateNRTParameters(unsigned count, const unsigned* ids, const unsigned* indexes, unsigned long long timeUs);

// Signal acquisition: the entry points of the acquisition layer (acquisition/Acquisition.h).
void* getAcquisitionService(void);
int updateAcquisitionSources(void* service, uint64_t* timeUs);
// The step's call: -1 once the service has left (the tree deleted or deactivated it).
int updateAcquisitionStep(void* service, uint64_t* timeUs);

}  // extern "C"

extern "C" {
// Snapshot registry (comm/VexaSnapshot.h): {address, bytes, copy of tag} appended while
// snapshots are enabled (1), -1 when disabled.
int VexaSnapshotRegister(void* address, int size, const char* tag);
}
