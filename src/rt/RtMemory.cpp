// The RT memory: this subsystem's links, its per-step exchange bookkeeping and the words the
// watchdog process reads, in a named shared memory the watchdog attaches to.
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "rt/RtMemory.h"
#include "rtbase/NodeMap.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"
#include "rt/Watchdog.h"
#include "rtbase/VexaUtils.h"

namespace {
int rtHandle = -1;
constexpr int kRecvPending = 9492, kCreatedWord = 9764, kWatchdogOn = 11116, kWatchdogPid = 11120, kCwd = 31914;
}  // namespace

extern "C" {

int32_t VexaNeedSync = 0;
LogicalNodeTable LogicalNodes{};

int RT_Init(const char* name, unsigned char** mem, int* handle) {
  std::snprintf(memRT_name, sizeof memRT_name, "%s", name ? name : "");
  int fd = -1;
  void* m = VexaShMemInit(memRT_name, kRtMemBytes, &fd, 1);
  if (m == MAP_FAILED) {
    VEXA_ERROR("RT_Init: Cannot create shared memory RT");
    VexaSetErrorStatus(1, "RT_Init");
    return 1;
  }
  VEXA_INFO_INIT("Shared memory RT created");
  memRT = static_cast<unsigned char*>(m);
  rtHandle = fd;
  int32_t one = 1, created = 24;
  std::memcpy(memRT + kRecvPending, &one, 4);
  std::memcpy(memRT + kCreatedWord, &created, 4);
  LogicalNodes = GetAllLogicalNodesOfModel();
  if (!getcwd(reinterpret_cast<char*>(memRT + kCwd), 4096)) memRT[kCwd] = 0;
  memRT[kCwd + 4095] = 0;
  if (mem) *mem = memRT;
  if (handle) *handle = fd;
  *VexaRtMemAppliedStep() = 0;
  return 0;
}

void RT_Stop(void) {
  if (!memRT) return;
  int32_t on, pid;
  std::memcpy(&on, memRT + kWatchdogOn, 4);
  std::memcpy(&pid, memRT + kWatchdogPid, 4);
  // The pid word is written by another process: only the watchdog this model started is
  // signalled, never whatever process a rewritten word names.
  if (on && pid > 1 && pid == VexaWatchdogStarted()) ::kill(pid, SIGINT);
  // The step counter outlives the memory for whatever prints after the close.
  static double lastStep = 0;
  double* inMemory = reinterpret_cast<double*>(memRT + 9776);
  lastStep = *inMemory;
  if (VexaActualStep == inMemory) VexaActualStep = &lastStep;
  unsigned char* m = memRT;
  memRT = nullptr;
  VexaCloseMemoryEx(memRT_name, m, kRtMemBytes, 1);
  if (rtHandle > 0) close(rtHandle);
  rtHandle = -1;
}

}  // extern "C"
