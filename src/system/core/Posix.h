#pragma once
// Process-level helpers of the POSIX platform.
#include "system/core/Types.h"
#include "system/text/Path.h"

namespace Posix {
ProcessId getProcessId();
// True while a process with this id exists (zombies included); false for ids <= 0.
bool isProcessAlive(ProcessId pid);

// The first call records the application's start; the uptime counts from it (from the
// process's start when it was never called).
void initApplicationTime();
U64 getApplicationUptime();
// The folder of the running executable ("" when /proc/self/exe cannot be read).
Path getProcessModulePath();
bool isFolder(const Path& path);
// The working folder ("" when it cannot be read).
Path getCurrentFolder();
}  // namespace Posix

namespace Vexa {
struct Folder {
  static Path getCurrent() { return Posix::getCurrentFolder(); }
};
}  // namespace Vexa
