#include "comm/SystemNotify.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

#include "comm/SystemSlots.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {
char lastNotification[513];
uint8_t* registered = nullptr;
int registeredFd = -1;

uint64_t uptimeMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}
}  // namespace

extern "C" {

VexaLastSysCmd gLastSysCmd = {0, 0, 0};

int VexaSystemCtrl_Notify(int code, int value, const char* text, int count) {
  VEXA_INFO_INIT("Sending notification request for system control (cmd %d)", code);
  VexaSysRecord rec{static_cast<uint16_t>(code), -1, static_cast<uint16_t>(value), static_cast<uint16_t>(count), 0, 0,
                    0, 0};
  return CS_RequestSysSendData(&rec, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

int VexaSystemCtrl_Feedback(const char* text) {
  if (gSysFeedbackSent != 0) return 0;
  gSysFeedbackSent = 1;
  if (gLastSysCmd.command != 16)
    VEXA_INFO_INIT("Sending feedback request for system control (cmd %d)", gLastSysCmd.command);
  VexaSysRecord rec{gLastSysCmd.command, 0, gLastSysCmd.result, static_cast<uint16_t>(gLastSysCmd.requestId), 0, 0, 0,
                    0};
  return CS_RequestSysSendData(&rec, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

int VexaSystemCtrl_SendModelInfos(void) {
  VexaSysRecord rec{17, 0, 0, 1, 0, 0, static_cast<uint16_t>(GetHostModelState()), -1};
  return CS_RequestSysSendData(&rec, nullptr, 0);
}

int GetHostModelState(void) {
  const int32_t s = VexaExecState;
  if (s == 3 || s == 4) return 8;
  if (s == 1) return 7;
  return 3;
}

void VexaSetSysNotifcationMsg(const char* text) {
  if (!text) return;
  std::strncpy(lastNotification, text, sizeof lastNotification - 1);
  lastNotification[sizeof lastNotification - 1] = '\0';
}

const char* VexaGetSysNotifcationMsg(void) { return lastNotification; }

void VexaRegisterPrints(void) {
  const char* v = std::getenv("PRINT_LOG_LEVEL");
  if (!v || std::strcmp(v, "ALWAYS") == 0) global_print_level = 4;
  else if (std::strcmp(v, "DEBUG_INIT") == 0) global_print_level = 3;
  else if (std::strcmp(v, "DEBUG_RUN") == 0) global_print_level = 2;
  else if (std::strcmp(v, "DEBUG_ALL") == 0) global_print_level = 1;
}

int VexaSystemCtrl_Register(const char* name) {
  const uint32_t limit = VexaSysMem_LimitFromEnvironment();
  uint8_t* mem = VexaSysMem_Open(name, limit, &registeredFd);
  if (!mem) return -1;
  registered = mem;
  VexaSysMem_Use(mem);
  VexaRegisterPrints();
  return 0;
}

int VexaSystemCtrl_UnRegister(const char* name) {
  if (!registered) return 0;
  VexaSysMem_Close(name, registered, registeredFd, 0);
  registered = nullptr;
  registeredFd = -1;
  return 0;
}

void registerLogsToRTLogSystem(void) {
  struct Kept {
    String text;
    int level;
    unsigned long long ms;
  };
  // Copy first: the replay prints, and printing must not walk the ring it reads.
  int n = Log::getKeptCount();
  Kept* kept = new Kept[static_cast<size_t>(n > 0 ? n : 1)];
  for (int i = 0; i < n; ++i) {
    const Log::KeptEntry* e = Log::getKept(i);
    kept[i] = {e->text, e->level, e->uptimeMs};
  }
  Log::stopMemDumpLogger();
  Log::removeAllDelegates();
  auto& rt = Vexa::Logger::LogRT::getInstance();
  for (int i = 0; i < n; ++i) {
    rt.setLogTimestamp(kept[i].ms);
    rt.log(15, 0, kept[i].text.get());
  }
  delete[] kept;
}

void registerToRTLogSystemAndSetLogTransferMgr(void) {
  registerLogsToRTLogSystem();
  Log::delegateRegister("Tembra", &Vexa::Logger::LogRT::getInstance());
  Log::enable("Tembra", "*", global_print_level < 4 ? 15 : 14);
  bFromModelExec = 1;
}

void suspendLogSystem(void) { Log::setSuspended(true); }
void resumeLogSystem(void) { Log::setSuspended(false); }

}  // extern "C"

namespace Vexa::Logger {

LogRT& LogRT::getInstance() {
  static LogRT instance;
  return instance;
}

Status LogRT::log(int level, unsigned, const char* text) {
  const char* prefix = level == 8 ? "ERROR:    " : level == 4 ? "WARNING:  " : "          ";
  if (!text) text = "";
  // The framework's lines end with their own line end; the print adds one.
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  if (global_print_level >= 4) VexaPrint("%s %.*s\n", prefix, static_cast<int>(n), text);
  else VexaPrint(" [ %10.3f ] %s %.*s\n", static_cast<double>(stampMs) * 0.001, prefix, static_cast<int>(n), text);
  return 0;
}

Status LogRT::timestamp(int, unsigned) {
  if (global_print_level < 4) stampMs = uptimeMs();
  return 0;
}

}  // namespace Vexa::Logger
