// The commands of vx_syncmgr. A command file defines one `SyncmgrCommand` at namespace scope;
// its constructor adds it to the table the dispatcher walks.
#pragma once
#include "common/SubCommands.h"
#include <cstdio>

#include "exchange/SyncExchanger.h"
#include "system/core/Log.h"

namespace vx_syncmgr {

using CommandFunction = tools::CommandFunction;
using SyncmgrCommand = tools::SubCommand;

// The usage of the whole program, for a command's own wrong-argument message.
inline const char* programUsage() { return tools::subCommandsUsage(); }

// The manager's errors on standard error, where scripts judge them.
struct StderrLog : Log::DelegateRecord {
  StderrLog() {
    Log::delegateRegister("stderr", this);
    Log::enable("stderr", "", Log::WARNING | Log::ERROR);
  }
  ~StderrLog() override { Log::delegateUnregister("stderr"); }
  Status write(int, unsigned, const char* text) override {
    std::fputs(text, stderr);
    return STATUS_SUCCESS;
  }
};

// An exchanger that does nothing, for the test factories.
class QuietExchanger : public Vexa::SyncExchanger {
 public:
  using SyncExchanger::SyncExchanger;
  static Vexa::SyncExchanger* make(const List<String>& id) { return new QuietExchanger(id); }
};

}  // namespace vx_syncmgr
