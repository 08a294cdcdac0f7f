// The commands of vx_dataex. A command file defines one `DataexCommand` at namespace scope;
// its constructor adds it to the table the dispatcher walks.
#pragma once

namespace vx_dataex {

// Runs the command with the arguments after its name; returns the exit status (0 success,
// 1 failure, 2 wrong arguments).
using CommandFunction = int (*)(int argc, char** argv);

struct DataexCommand {
  DataexCommand(const char* name, const char* usage, CommandFunction run);
  const char* name;
  const char* usage;  // one or more lines, each starting with "  vx_dataex <name>"
  CommandFunction run;
  DataexCommand* next;
};

// The usage of the whole program, for a command's own wrong-argument message.
const char* programUsage();

}  // namespace vx_dataex
