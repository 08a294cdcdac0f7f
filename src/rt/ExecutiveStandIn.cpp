// Least forms of the executive's later parts; see ExecutiveStandIn.h.
#include "rt/ExecutiveStandIn.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/ControlSocket.h"
#include "rt/Executive.h"
#include "rt/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rt/Neighbours.h"
#include "rt/RodiZoMain.h"
#include "rt/RodiZoSharedMem.h"
#include "rt/VexaPrint.h"
#include "rt/VexaSockets.h"
#include "rt/VexaSyncOs.h"

namespace {
ExecutiveStepCounts stepCounts{};
alignas(8) unsigned char rtMemory[kRtMemBytes];
double appliedStep = 0;
int hostState = 3;

constexpr int kRecvPending = 9492, kStepCounter = 9776, kLoopEnded = 11108, kHeartbeat = 11112;
constexpr int kNbSendDecls = 11100, kNbRecvLinks = 11104, kCwd = 31914;

}  // namespace

ExecutiveStepCounts& VexaExecutiveStepCounts() { return stepCounts; }

extern "C" {

unsigned char* memRT = nullptr;
char memRT_name[4096];
int32_t VexaNeedSync = 0;

int RT_Init(const char* name, unsigned char** mem, int* handle) {
  std::memset(rtMemory, 0, sizeof rtMemory);
  std::snprintf(memRT_name, sizeof memRT_name, "%s", name ? name : "");
  *reinterpret_cast<int32_t*>(rtMemory + kRecvPending) = 1;
  *reinterpret_cast<int32_t*>(rtMemory + 9764) = 24;
  if (!getcwd(reinterpret_cast<char*>(rtMemory + kCwd), 4096)) rtMemory[kCwd] = 0;
  memRT = rtMemory;
  if (mem) *mem = rtMemory;
  if (handle) *handle = -1;
  appliedStep = 0;
  return 0;
}

void RT_Stop(void) { memRT = nullptr; }

double* VexaRtMemStepCounter(void) { return reinterpret_cast<double*>(rtMemory + kStepCounter); }
double* VexaRtMemAppliedStep(void) { return &appliedStep; }
void VexaRtMemSetHeartbeat(void) { *reinterpret_cast<int32_t*>(rtMemory + kHeartbeat) = 1; }
void VexaRtMemSetStepStarted(void) { *reinterpret_cast<int32_t*>(rtMemory + kRecvPending) = 1; }
void VexaRtMemSetLoopEnded(void) { *reinterpret_cast<int32_t*>(rtMemory + kLoopEnded) = 1; }
void VexaRtMemSetHostState(int state) { hostState = state; }
int32_t* VexaRtMemI32(int offset) {
  return offset >= 0 && offset + 4 <= kRtMemBytes ? reinterpret_cast<int32_t*>(rtMemory + offset) : nullptr;
}
int VexaRtMemLinkCount(void) {
  return *reinterpret_cast<int32_t*>(rtMemory + kNbSendDecls) + *reinterpret_cast<int32_t*>(rtMemory + kNbRecvLinks);
}

int VexaSubSysRateInit(const char*, void**, int*, int, double, double, int) {
  // One subsystem: it clocks itself and merges its status every step.
  typeOfClock = 3;
  VexaStatusDecimation = 1;
  VexaNeedSync = 0;
  return 0;
}
int LienMasterSlave(unsigned char*) { return 0; }
int VexaInitMultiRecvLists(void) { return 0; }
int WaitAllNodeOk(int, unsigned char*, uint16_t, void*) {
  VexaCloseControlSocket();
  return 0;
}
int StartWatchdog(unsigned char*) { return 0; }
int VexaSendStatus(unsigned char*, int) { return 0; }
int VexaMultiReceive(unsigned char*, int) { return 0; }
void VexaWaitForShMem(int) {}
void TrigSubSys(void) {}
void SetSimIconMemory(int, int) {}

int VexaUpdateSR(SimStruct*) {
  stepCounts.updateSR++;
  return 0;
}

int VexaAcq_Data(SimStruct*, int flag) {
  if (flag) stepCounts.acqData++;
  else stepCounts.acqDataPaused++;
  return 0;
}

int VexaAcq_UpdateAcquisition(void* service, SimStruct* model) {
  double end = Vexa_rtmGetT(model) + Vexa_rtmGetStepSize(model);
  uint64_t timeUs = static_cast<uint64_t>(end * 1e6 + 0.5);
  return updateAcquisitionSources(service, &timeUs);
}

int VexaParameters_Update(void* callback, SimStruct* model) {
  stepCounts.parametersUpdate++;
  double next = Vexa_rtmGetT(model) + Vexa_rtmGetStepSize(model);
  uint64_t timeUs = static_cast<uint64_t>(next * 1e6 + 0.5);
  return updateRealTimeParameters(callback, &timeUs);
}

void VexaMonitoring_LogStart(int) { stepCounts.monitoringStarts++; }
void VexaMonitoring_LogStop(int) { stepCounts.monitoringStops++; }

}  // extern "C"
