#pragma once
// System records to the host: replies to system-control commands (one per command),
// notifications, the model information, the print threshold, the redirection of the
// framework's log into the print path, and another process's prints into the same slots.
#include <cstdint>

#include "system/core/Log.h"
#include "system/core/Types.h"

extern "C" {

// The last system-control command: its code, result and echoed request id.
struct VexaLastSysCmd {
  uint16_t command;
  uint16_t result;
  int16_t requestId;
};
extern VexaLastSysCmd gLastSysCmd;
// 1 when no reply is owed (initially 1); the executive's.
extern int32_t gSysFeedbackSent;

int VexaSystemCtrl_Notify(int code, int value, const char* text, int count);
int VexaSystemCtrl_Feedback(const char* text);
int VexaSystemCtrl_SendModelInfos(void);
// 8 run or single step, 7 pause, 3 otherwise.
int GetHostModelState(void);
void VexaSetSysNotifcationMsg(const char* text);
const char* VexaGetSysNotifcationMsg(void);
// Print threshold from PRINT_LOG_LEVEL (exact names; another value keeps the threshold).
void VexaRegisterPrints(void);
int VexaSystemCtrl_Register(const char* name);
int VexaSystemCtrl_UnRegister(const char* name);
void registerToRTLogSystemAndSetLogTransferMgr(void);
void registerLogsToRTLogSystem(void);
void suspendLogSystem(void);
void resumeLogSystem(void);

}  // extern "C"

namespace Vexa::Logger {
// The framework log's delegate "Tembra": each line goes out as a print.
class LogRT : public Log::DelegateRecord {
 public:
  static LogRT& getInstance();
  void setLogTimestamp(uint64_t ms) { stampMs = ms; }
  Status log(int level, unsigned flags, const char* text);
  Status timestamp(int level, unsigned flags);
  Status write(int level, unsigned flags, const char* text) override { return log(level, flags, text); }
  Status date(int level, unsigned flags) override { return timestamp(level, flags); }
  Status flush() override { return 0; }

 private:
  uint64_t stampMs = 0;
};
}  // namespace Vexa::Logger
