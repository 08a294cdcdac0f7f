#pragma once
// Process-level helpers of the POSIX platform.
#include "system/core/Types.h"

namespace Posix {
ProcessId getProcessId();
// True while a process with this id exists (zombies included); false for ids <= 0.
bool isProcessAlive(ProcessId pid);
}  // namespace Posix
