#include "comm/CommRt.h"
#include "rt/MultiRate.h"
#include "rt/RtLinks.h"
#include "rt/Shutdown.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "comm/HostRequest.h"
#include "comm/SystemNotify.h"
#include "comm/SystemSlots.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaProbe.h"
#include "rt/RtMemory.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "comm/VexaAcq.h"
#include "comm/VexaBlobs.h"
#include "comm/VexaInfoRegister.h"
#include "comm/VexaMonitoring.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSignals.h"
#include "comm/VexaSnapshot.h"
#include "rt/RodiZoSharedMem.h"
#include "rt/SystemCtrl.h"
#include "rt/VexaSyncOs.h"
#include "comm/HostLinkUtil.h"
#include "rtbase/VexaPrint.h"
#include "rt/Watchdog.h"


namespace {

using namespace vexa_link;

// Drain, stop the receive side, close the target requests. The drain is bounded like the
// target-request close that follows: a host output that stays busy cannot hold the close.
void hostLinkClose() {
  const int64_t end = nowMs() + VexaHostLink_Limits().drainMs;
  for (;;) {
    int r = VexaTargetRequest_Handle(-1, nullptr);
    if (r == 16) sleepMs(100);
    else if (r != 0 && r != 11) break;
    if (nowMs() >= end) break;
  }
  VexaHostRequest_Close();
  VEXA_TRACE("BEFORE VexaTargetRequest_Close()");
  VexaTargetRequest_Close();
  VexaParameter_Close();
  VexaSignals_Free();
  VexaProbeCtrl_Close();
  VexaBlobs_Close();
  VexaSnapshot_Close();
}

// What the start-up created outside the process: the node slot, the real-time memory (and
// its watchdog) and the system-control memory. Every end of a process that got as far as
// creating them gives them back; left behind they fill /dev/shm.
void releaseProcessMemories() {
  if (pZqShMemSS) CloseVexaSharedMem(static_cast<int>(getpid()), 0, 0);
  VexaRodiZoRelease();
  if (memRT) {
    if (int32_t watchdog = VexaWatchdogPid(); watchdog > 0) ::kill(watchdog, SIGINT);
    RT_Stop();
  }
  CommRtClose();
  VexaRtLinksReset();
  VexaMonitoring_CloseLogger();
  VexaAcq_CloseAll();  // after the host link: its send path no longer reads the groups
  VexaMRateRelease();
  int fd = -1;
  void* mem = VexaSystemCtrl_Memory(&fd);
  if (mem) VexaSystemCtrl_Stop(&mem, &fd);
}

}  // namespace

extern "C" {

volatile int32_t baseSig = 0, subSig = 0;
volatile int32_t pidChildDied = 0;

int TestStop(void) { return GBLbuf[0]; }

int32_t VexaWatchdogPid(void) {
  // RT memory: watchdog switch at 11116, its process id at 11120.
  int32_t* on = VexaRtMemI32(11116);
  int32_t* pid = VexaRtMemI32(11120);
  // The word is written by other processes too: it names the watchdog only when it is the
  // one this model started (a rewritten word must not make the close signal anyone else).
  return memRT && on && pid && *on && *pid > 1 && *pid == VexaWatchdogStarted() ? *pid : 0;
}

void childGone(int) {
  // The interrupted code may be about to read errno: the handler leaves it as it found it.
  struct Restore {
    int value;
    ~Restore() { errno = value; }
  } restore{errno};
  int status = 0;
  pid_t pid = ::waitpid(-1, &status, WNOHANG);
  if (pid <= 0) return;
  const int32_t watchdog = VexaWatchdogPid();
  if (pidChildDied == 0 || pidChildDied != watchdog || watchdog == 0) pidChildDied = pid;
  if (watchdog != 0 && pidChildDied == watchdog && VexaExecState != 5 && GBLbuf[0] != 1) {
    VEXA_ERROR("WATCHDOG (%d) is gone. Stopping!", static_cast<int>(pidChildDied));
    GBLbuf[0] = 1;
  }
}

void intSignal(int sig) {
  if (global_print_level <= 3) VexaPrintDebug(VEXA_PREFIX_WARNING, "", "Receiving signal %d. Stopping!\n", sig);
  GBLbuf[0] = 1;
}

void usr1Signal(int sig) {
  if (global_print_level <= 3) VexaPrintDebug(VEXA_PREFIX_WARNING, "", "Receiving user signal %d. Stopping!\n", sig);
  GBLbuf[0] = 1;
}

// Called on the root's command thread: it only sets the flag (a print could send to the host,
// which only the communication thread does); the root logs why.
void VexaStopOnRootShutdown(void) { GBLbuf[0] = 1; }

void killThread(int) {
  baseSig = 1;
  subSig = 1;
}

void VexaSetSignalHandlers(void) {
  std::signal(SIGCHLD, childGone);
  std::signal(SIGTERM, intSignal);
  std::signal(SIGHUP, intSignal);
  std::signal(SIGINT, intSignal);
  std::signal(SIGUSR1, usr1Signal);
  std::signal(SIGUSR2, killThread);
}

void VexaCloseHostTargetRequests(void) { hostLinkClose(); }

void VexaCloseBeforeUserFunction(void) {
  VEXA_TRACE("VexaCloseBeforeUserFunction()");
  if (VexaSyncOS && typeOfClock == 3 && sync_OS_ld && sync_OS_ld->polling == 0) VexaClose_sync_OS(sync_OS_ld);
}

int VexaCloseAfterInitError(SimStruct**) {
  hostLinkClose();
  VexaFreeInfoRegister();
  releaseProcessMemories();
  return 0;
}

int VexaClose(SimStruct**) {
  VEXA_TRACE("VexaClose()");
  if (VexaMonitoring_DisplayOnReset()) VexaMonitoring_DisplayBuffer(VexaMonitoring_GetLogger());
  const int32_t ended = VexaExecState;
  VexaExecState = 5;
  switch (ended) {
    case 5:
      // The host asked for the reset: its reply carries the number of subsystems.
      gLastSysCmd.command = 13;
      gLastSysCmd.result = 0;
      gLastSysCmd.requestId = static_cast<int16_t>(nbSubSys);
      gSysFeedbackSent = 0;
      VexaSystemCtrl_Feedback(nullptr);
      break;
    case 6:
      VexaSystemCtrl_Notify(14, 0, nullptr, 1);
      break;
    case 0:
      VexaSystemCtrl_Notify(15, 0, nullptr, 1);
      break;
    default:
      if (pidChildDied != 0 && pidChildDied == VexaWatchdogPid() && initProc)
        VEXA_WARNING("Model state (%d) not expected", static_cast<int>(ended));
      VexaSystemCtrl_Notify(15, 0, nullptr, 1);
      break;
  }
  if (pidChildDied != 0 && VexaExecState != 5)
    VEXA_NOTICE("model_main: exiting because child (pid %d) died", static_cast<int>(pidChildDied));
  VexaFreeInfoRegister();
  if (VexaSimulationMode == 0 && typeOfClock == 3) PrintOverrunMsg();
  VexaClose_sync_OS(sync_OS_ld);
  hostLinkClose();
  releaseProcessMemories();
  return 0;
}

void VexaSysLogDump(void) {
  uint8_t* mem = VexaSysMem_Current();
  if (!mem) return;
  sleepMs(10);
  char path[4200];
  std::snprintf(path, sizeof path, "%s.dump", MODEL_NAME);
  FILE* f = std::fopen(path, "w");
  if (!f) return;
  using namespace vexa_sys;
  const uint32_t limit = VexaSysMem_Limit(mem);
  auto early = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mem + kEarlyWritten));
  auto taken = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mem + kEarlyTaken));
  auto readIndex = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mem + kReadIndex));
  for (uint32_t n = 0; early.load() != taken.load() && limit > 0 && n <= limit; ++n) {
    taken.fetch_add(1);
    uint32_t r = readIndex.load() % limit;
    const uint8_t* slot = mem + kSlots + static_cast<size_t>(kSlotBytes) * r;
    uint16_t command;
    uint32_t length;
    std::memcpy(&command, slot + kFCode, 2);
    std::memcpy(&length, slot + kFTextLength, 4);
    // The text without its terminating zero: the dump is a text file.
    if (command == 5 && length > 1 && length <= kMaxText) std::fwrite(slot + kFrameHeader, 1, length - 1, f);
    readIndex.store(r + 1 >= limit ? 0 : r + 1);
  }
  std::fclose(f);
}

}  // extern "C"
