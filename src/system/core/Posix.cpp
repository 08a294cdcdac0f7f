#include "system/core/Posix.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "system/core/Log.h"

namespace Posix {
ProcessId getProcessId() { return ProcessId(::getpid()); }

bool isProcessAlive(ProcessId pid) {
  if (pid <= 0) return false;
  // EPERM means the process exists but belongs to someone else.
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool isProcessRunning(ProcessId pid) {
  if (pid <= 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char text[512] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // "pid (name) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
  const char* close = n ? std::strrchr(text, ')') : nullptr;
  if (!close || close[1] != ' ') return false;
  const char state = close[2];
  return state != 'Z' && state != 'X' && state != 'x';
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

I64 getCurrentTime() {
  return I64(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

Path getProcessModulePath() {
  Path file;
  return Linux::getProcessFilename(file) == STATUS_SUCCESS ? file.getParent() : Path();
}

namespace {
sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void blockStopSignals() {
  sigset_t set = stopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitStopSignal() {
  sigset_t set = stopSignalSet();
  int signal = 0;
  sigwait(&set, &signal);
  return signal;
}

void quitApplication(int code) {
  Log::flush();
  std::exit(code);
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

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

namespace Posix {
String getEnv(const char* name) {
  const char* value = name ? std::getenv(name) : nullptr;
  return value ? String(value) : String();
}

const char* getLibExtension() { return ".so"; }

Status Lib::load(const Path& path) {
  if (loaded) {
    error = "a library is loaded already";
    return STATUS_FAILURE;
  }
  handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* why = ::dlerror();
    error = why ? why : "dlopen failed";
    return STATUS_FAILURE;
  }
  error.setEmpty();
  loaded = true;
  return STATUS_SUCCESS;
}

void* Lib::getProc(const char* name) const {
  if (!loaded || !handle || !name) return nullptr;
  return ::dlsym(handle, name);
}

void Lib::unload() {
  if (loaded && handle) ::dlclose(handle);
  handle = nullptr;
  loaded = false;
}
}  // namespace Posix

namespace Vexa {
Folder::Iterator::Iterator(const Path& where, int flags) : folder(where) {
  DIR* dir = where.isEmpty() ? nullptr : ::opendir(where.c_str());
  if (!dir) return;
  valid = true;
  while (dirent* e = ::readdir(dir)) {
    const String name(e->d_name);
    if (name == "." || name == "..") continue;
    Path full(where);
    full.append(name);
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) continue;
    const bool file = S_ISREG(st.st_mode);
    const bool folderEntry = S_ISDIR(st.st_mode);
    if ((file && (flags & FILES)) || (folderEntry && (flags & FOLDERS))) entries.push_back({name, file});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

Path Folder::Iterator::getPath() const {
  if (isEnd()) return Path();
  Path full(folder);
  full.append(entries[at].name);
  return full;
}
}  // namespace Vexa

namespace Linux {
Status getProcessFilename(Path& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return STATUS_FAILURE;
  path = Path(String(buffer, int(n)));
  return STATUS_SUCCESS;
}

Status getProcessFolder(Path& path) {
  Path file;
  if (getProcessFilename(file) == STATUS_FAILURE) return STATUS_FAILURE;
  path = file.getParent();
  return STATUS_SUCCESS;
}
}  // namespace Linux
