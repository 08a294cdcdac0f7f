#include "common/SubCommands.h"

#include <cstring>
#include <string>

#include "system/core/CommandLine.h"

namespace tools {

namespace {
SubCommand*& commandList() {
  static SubCommand* first = nullptr;
  return first;
}
const char*& programName() {
  static const char* name = "";
  return name;
}
}  // namespace

SubCommand::SubCommand(const char* n, const char* u, CommandFunction r) : name(n), usage(u), run(r), next(nullptr) {
  // Keep the registration order of each file; files register in link order.
  SubCommand** slot = &commandList();
  while (*slot) slot = &(*slot)->next;
  *slot = this;
}

const char* subCommandsUsage() {
  static std::string text;
  if (text.empty()) {
    text = std::string("usage: ") + programName() + " COMMAND [ARGUMENTS]\ncommands:\n";
    for (SubCommand* c = commandList(); c; c = c->next) {
      text += c->usage;
      if (text.back() != '\n') text += '\n';
    }
  }
  return text.c_str();
}

int runSubCommands(const char* program, int argc, char** argv) {
  programName() = program;
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(subCommandsUsage());
  if (argc < 2) return Vexa::commandLineError(subCommandsUsage(), "%s: no command given", program);
  for (SubCommand* c = commandList(); c; c = c->next) {
    if (std::strcmp(c->name, argv[1]) == 0) return c->run(argc - 2, argv + 2);
  }
  return Vexa::commandLineError(subCommandsUsage(), "%s: unknown command \"%s\"", program, argv[1]);
}

}  // namespace tools
