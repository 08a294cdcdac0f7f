// The dispatcher of a program made of subcommands. A command file defines one `SubCommand` at
// namespace scope; its constructor adds it to the program's table, in link order, and main
// hands its arguments to runSubCommands.
#pragma once

namespace tools {

// Runs the command with the arguments after its name; returns the exit status (0 success,
// 1 failure, 2 wrong arguments).
using CommandFunction = int (*)(int argc, char** argv);

struct SubCommand {
  SubCommand(const char* name, const char* usage, CommandFunction run);
  const char* name;
  const char* usage;  // one or more lines, each starting with "  <program> <name>"
  CommandFunction run;
  SubCommand* next;
};

// "usage: <program> COMMAND [ARGUMENTS]", then every command's usage, for a command's own
// wrong-argument message.
const char* subCommandsUsage();

// --help, a missing or unknown command, or the command's own exit status.
int runSubCommands(const char* program, int argc, char** argv);

}  // namespace tools
