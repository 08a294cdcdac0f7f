// vx_syncmgr: the dispatcher. Commands register themselves (see SyncmgrCommands.h).
#include <cstring>
#include <string>

#include "system/core/CommandLine.h"
#include "vx_syncmgr/SyncmgrCommands.h"

namespace vx_syncmgr {

namespace {
SyncmgrCommand*& commandList() {
  static SyncmgrCommand* first = nullptr;
  return first;
}
}  // namespace

SyncmgrCommand::SyncmgrCommand(const char* n, const char* u, CommandFunction r) : name(n), usage(u), run(r), next(nullptr) {
  SyncmgrCommand** slot = &commandList();
  while (*slot) slot = &(*slot)->next;
  *slot = this;
}

const char* programUsage() {
  static std::string text;
  if (text.empty()) {
    text = "usage: vx_syncmgr COMMAND [ARGUMENTS]\ncommands:\n";
    for (SyncmgrCommand* c = commandList(); c; c = c->next) {
      text += c->usage;
      if (text.back() != '\n') text += '\n';
    }
  }
  return text.c_str();
}

}  // namespace vx_syncmgr

int main(int argc, char** argv) {
  using namespace vx_syncmgr;
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(programUsage());
  if (argc < 2) return Vexa::commandLineError(programUsage(), "vx_syncmgr: no command given");
  for (SyncmgrCommand* c = commandList(); c; c = c->next) {
    if (std::strcmp(c->name, argv[1]) == 0) return c->run(argc - 2, argv + 2);
  }
  return Vexa::commandLineError(programUsage(), "vx_syncmgr: unknown command \"%s\"", argv[1]);
}
