#include "system/core/Posix.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace Posix {
ProcessId getProcessId() { return ProcessId(::getpid()); }

bool isProcessAlive(ProcessId pid) {
  if (pid <= 0) return false;
  // EPERM means the process exists but belongs to someone else.
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
}  // namespace Posix
