#pragma once
// Least forms of the executive's parts that later work builds: the RT memory shared with the
// watchdog and the other subsystems (kept process-local here), the multi-rate clock plan
// (one subsystem: this one is the clock master), the master-slave links and the node
// handshake, status exchange, the watchdog, process signals and the close.
#include <cstdint>

#include "rtbase/NodeMap.h"
#include "simulink/SimStruct.h"

extern "C" {

// RT memory (36012 bytes, fields at their offsets).
constexpr int kRtMemBytes = 36012;
extern unsigned char* memRT;
extern char memRT_name[4096];
extern LogicalNodeTable LogicalNodes;  // the model's logical nodes, master first
int RT_Init(const char* name, unsigned char** mem, int* handle);
void RT_Stop(void);
double* VexaRtMemStepCounter(void);
double* VexaRtMemAppliedStep(void);
void VexaRtMemSetHeartbeat(void);
void VexaRtMemSetStepStarted(void);
void VexaRtMemSetLoopEnded(void);
void VexaRtMemSetHostState(int state);
int32_t* VexaRtMemI32(int offset);
int VexaRtMemLinkCount(void);  // declared send plus receive links

// Clock plan, links, handshake, watchdog.
int VexaSubSysRateInit(const char* name, void** mem, int* handle, int logicalNode, double subSysStep,
                       double initialStep, int disableInt);
extern int32_t VexaNeedSync;  // this machine's clock master triggers others
int LienMasterSlave(unsigned char* mem);
int VexaInitMultiRecvLists(void);
int WaitAllNodeOk(int controlSocket, unsigned char* mem, uint16_t port, void* address);
int StartWatchdog(unsigned char* mem);
int VexaSendStatus(unsigned char* mem, int buffer);
int VexaMultiReceive(unsigned char* mem, int which);
void VexaWaitForShMem(int logicalNode);
void TrigSubSys(void);
void SetSimIconMemory(int n, int release);

// Process signals and close.
void VexaSetSignalHandlers(void);
void VexaCloseBeforeUserFunction(void);

}  // extern "C"
