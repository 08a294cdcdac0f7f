#include "system/core/Posix.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace Posix {
ProcessId getProcessId() { return ProcessId(::getpid()); }

bool isProcessAlive(ProcessId pid) {
  if (pid <= 0) return false;
  // EPERM means the process exists but belongs to someone else.
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

namespace {
using Clock = std::chrono::steady_clock;
U64 nowMs() {
  return U64(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}
// Taken while the library loads, which is the process's start for our purposes.
const U64 processStartMs = nowMs();
std::atomic<U64> applicationStartMs{0};
}  // namespace

void initApplicationTime() {
  U64 expected = 0;
  applicationStartMs.compare_exchange_strong(expected, nowMs());
}

U64 getApplicationUptime() {
  U64 start = applicationStartMs.load();
  return nowMs() - (start ? start : processStartMs);
}

Path getProcessModulePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return Path();
  return Path(String(buffer, int(n))).getParent();
}

bool isFolder(const Path& path) {
  struct stat st;
  return !path.isEmpty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Path getCurrentFolder() {
  char buffer[PATH_MAX];
  if (!::getcwd(buffer, sizeof buffer)) return Path();
  return Path(buffer);
}
}  // namespace Posix
