#pragma once
// Seams between the executive and the host link and its services (control socket, request
// and data connections, system notifications, acquisition, parameters, snapshots, blobs,
// signals, monitoring, real-time links). HostLinkStandIn.cpp gives each call the least
// behaviour the executive relies on until the host link replaces it, and acts as a host that
// starts the model once its loop runs. Utility seams of the runtime are at the end.
#include <cstdint>

#include "simulink/SimStruct.h"

extern "C" {

// ---- host link set-up ----
struct HR_Init_Struct {
  int32_t recvType;
  int32_t inThread;
  int32_t priority;
  int32_t zero;
  int32_t timeoutExt;
  int32_t* initProc;
  uint32_t cpuSpeedMhz;
};
struct TR_Init_Struct {
  void* sysMem;
  void* rtMem;
  uint16_t* dataPort;
  int32_t* secondProcess;
  int32_t sendType;
  int32_t hostInThread;
  int32_t fileInThread;
  int32_t priority;
  int32_t zero;
  int32_t timeoutExt;
  uint32_t cpuSpeedMhz;
};
int VexaSystemCtrl_Init(const char* name, void** mem, int* handle, uint32_t cpuSpeedMhz);
int VexaHostRequest_Init(HR_Init_Struct* init);
uint16_t VexaGetHostRequestPort(void);
int VexaTargetRequest_Init(TR_Init_Struct* init);
int SendPidPorts(int pid, int zero1, int zero2, uint16_t* requestPort, uint16_t* dataPort, const char* address);
int VexaHostRequest_FinishInit(void);
int VexaTargetRequest_FinishInit(void);
void registerToRTLogSystemAndSetLogTransferMgr(void);
void VexaHostRequest_SetBuffers(void);
// Dispatches pending host requests; 11 when none was pending.
int VexaHostRequest_Handle(int maxRequests, void* unused);
void VexaSystemCtrl_Notify(int code, int value, const char* text, int immediate);
void VexaSystemCtrl_Feedback(int value);
int GetHostModelState(void);
extern int32_t VexaLastSysCtrlCommand;
// Start-up data exchange through the host; answer holds one record per node.
int SendCommrtExtraInfo(uint16_t word, const void* record, void** answer);

// ---- services ----
int VexaAcq_Init(void* probeCtrlParam);
int VexaAcq_MonitoringInit(void);
int VexaAcq_MemInit(void);
int VexaAcq_Synchronize(void);
int VexaAcq_OpenCloseFile(int group, int open);
int VexaProbeCtrl_Init(void);
void VexaProbe_Reply(void);
int VexaBlobs_Initialize(void);
int VexaBlobs_MemInit(void);
int VexaBlobs_Hanlde(void);
int VexaSnapshot_Init(SimStruct* model);
int VexaSnapshot_Take(SimStruct* model, int flag, int initial);
int VexaSnapshot_WaitIsDone(void);
int VexaSnapshot_RestorePrep(SimStruct* model);
int VexaSnapshot_Restore(SimStruct* model);
int VexaSnapshot_IsDone(void);
void VexaSnapshot_Reply(int command, int error, const char* text);
int VexaParameter_Init(void);
int VexaParameter_Update(SimStruct* model);
void VexaParameter_Feedback(int error, const char* text);
int VexaSignals_Alloc(void);
void VexaInitInfoRegister(int logicalNode);
int CommRtInit(uint16_t medium, uint16_t* udpPort, void* linkAddress);

// ---- monitoring ----
struct VexaMonitoringStartup {
  int32_t bossOfMachine, localSubsystems, subsystems;
  uint32_t cpuMhz;
  int32_t logicalNode, master, timeoutExt;
  uint32_t loadId, fullModelId;
  int32_t displayOnPause, displayOnReset, logStep;
  int8_t displayMode;
  char originalModelName[4096];
};
int VexaMonitoring_InitLogger(const VexaMonitoringStartup* startup);
int VexaMonitoring_InitAnalyzer(void);
int VexaMonitoring_RegisterInternalProbes(void);
void VexaMonitoring_FinishCtrlInit(void);
int VexaMonitoring_FinishLoggerInit(void);
int VexaMonitoring_StartLogger(void);
void VexaMonitoring_SyncLogger(void);
void VexaMonitoring_CheckLogger(void);
void VexaMonitoring_CloseStep(double step, int overruns);
int VexaMonitoring_DisplayOnPause(void);
void VexaMonitoring_DisplayBuffer(void);

// ---- utility seams of the runtime ----
// Measured time-stamp counter frequency; 0 when it cannot be measured. The polling wait
// divides by it, so it is the counter's own rate, not the CPU's maximum frequency.
uint64_t VexaMeasureCpuSpeedHz(void);

}  // extern "C"

// ---- the host this stand-in plays ----
// A hook replaces the built-in host: it runs on the step thread at every pass and may post
// ButtonCommand; its result is the request handler's (11: nothing was pending).
using VexaHostStandInHook = int (*)(void);
void VexaHostStandIn_SetHook(VexaHostStandInHook hook);
// Built-in host: execute once the loop runs (VX_HOST_STANDIN=hold: never).
void VexaHostStandIn_Reset();
// Notification codes and deferred replies sent so far (bounded), for tests.
struct VexaHostStandInLog {
  static constexpr int kCapacity = 256;
  int notifications[kCapacity];
  int notificationCount;
  int feedbacks;
};
VexaHostStandInLog& VexaHostStandInRecord();
