// The commands of vx_dataex. A command file defines one `DataexCommand` at namespace scope;
// its constructor adds it to the table the dispatcher walks.
#pragma once
#include "common/SubCommands.h"

namespace vx_dataex {

using CommandFunction = tools::CommandFunction;
using DataexCommand = tools::SubCommand;

// The usage of the whole program, for a command's own wrong-argument message.
inline const char* programUsage() { return tools::subCommandsUsage(); }

}  // namespace vx_dataex
