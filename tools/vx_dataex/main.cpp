// vx_dataex: the dispatcher. Commands register themselves (see DataexCommands.h).
#include <cstring>
#include <string>

#include "system/core/CommandLine.h"
#include "vx_dataex/DataexCommands.h"

namespace vx_dataex {

namespace {
DataexCommand*& commandList() {
  static DataexCommand* first = nullptr;
  return first;
}
}  // namespace

DataexCommand::DataexCommand(const char* n, const char* u, CommandFunction r) : name(n), usage(u), run(r), next(nullptr) {
  // Keep the registration order of each file; files register in link order.
  DataexCommand** slot = &commandList();
  while (*slot) slot = &(*slot)->next;
  *slot = this;
}

const char* programUsage() {
  static std::string text;
  if (text.empty()) {
    text = "usage: vx_dataex COMMAND [ARGUMENTS]\ncommands:\n";
    for (DataexCommand* c = commandList(); c; c = c->next) {
      text += c->usage;
      if (text.back() != '\n') text += '\n';
    }
  }
  return text.c_str();
}

}  // namespace vx_dataex

int main(int argc, char** argv) {
  using namespace vx_dataex;
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(programUsage());
  if (argc < 2) return Vexa::commandLineError(programUsage(), "vx_dataex: no command given");
  for (DataexCommand* c = commandList(); c; c = c->next) {
    if (std::strcmp(c->name, argv[1]) == 0) return c->run(argc - 2, argv + 2);
  }
  return Vexa::commandLineError(programUsage(), "vx_dataex: unknown command \"%s\"", argv[1]);
}
