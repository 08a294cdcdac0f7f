// Least forms of the executive's later parts; see ExecutiveStandIn.h.
#include "rt/ExecutiveStandIn.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/ControlSocket.h"
#include "rt/Executive.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "system/threads/Atomic.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rt/RodiZoSharedMem.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaSockets.h"
#include "rt/VexaSyncOs.h"

namespace {
ExecutiveStepCounts stepCounts{};
double appliedStep = 0;
int hostState = 3;

constexpr int kRecvPending = 9492, kStepCounter = 9776, kLoopEnded = 11108, kHeartbeat = 11112;
constexpr int kNbSendDecls = 11100, kNbRecvLinks = 11104, kCwd = 31914;

}  // namespace

ExecutiveStepCounts& VexaExecutiveStepCounts() { return stepCounts; }

extern "C" {


double* VexaRtMemStepCounter(void) {
  static double detached = 0;  // before the memory exists or after it is gone
  return memRT ? reinterpret_cast<double*>(memRT + kStepCounter) : &detached;
}
double* VexaRtMemAppliedStep(void) { return &appliedStep; }
void VexaRtMemSetHeartbeat(void) {
  if (memRT) *reinterpret_cast<int32_t*>(memRT + kHeartbeat) = 1; }
void VexaRtMemSetStepStarted(void) {
  if (memRT) *reinterpret_cast<int32_t*>(memRT + kRecvPending) = 1; }
void VexaRtMemSetLoopEnded(void) {
  if (memRT) *reinterpret_cast<int32_t*>(memRT + kLoopEnded) = 1; }
void VexaRtMemSetHostState(int state) { hostState = state; }
int32_t* VexaRtMemI32(int offset) {
  return memRT && offset >= 0 && offset + 4 <= kRtMemBytes ? reinterpret_cast<int32_t*>(memRT + offset) : nullptr;
}
int VexaRtMemLinkCount(void) {
  if (!memRT) return 0;
  // Other processes can write this memory: a sum out of range counts as none.
  const int64_t n = int64_t{*reinterpret_cast<int32_t*>(memRT + kNbSendDecls)} + *reinterpret_cast<int32_t*>(memRT + kNbRecvLinks);
  return n > 0 && n <= INT32_MAX ? static_cast<int>(n) : 0;
}

void SetSimIconMemory(int, int) {}

}  // extern "C"
