// The watchdog process beside the model: whether it runs and with which time-out (from the
// environment), and its start.
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "comm/CommRt.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"
#include "rt/Watchdog.h"

namespace {
constexpr int kLoopEnded = 11108, kWatchdogOn = 11116, kWatchdogPid = 11120;
constexpr int kDefaultMs = 5000;

bool wholeNumber(const char* text, long* value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end || errno || v > INT_MAX || v < INT_MIN) return false;
  *value = v;
  return true;
}
}  // namespace

extern "C" {

int VexaWatchdogDecide(int noDataLoss, int* timeoutMs) {
  int on = 0, ms = 0;
  if (!noDataLoss) {
    const char* w = std::getenv("WATCHDOG");
    long v = 0;
    if (!w) {
      on = 1, ms = kDefaultMs;
    } else if (std::strcmp(w, "OFF") == 0) {
      on = 0;
    } else if (std::strcmp(w, "ON") == 0) {
      on = 1, ms = kDefaultMs;
    } else if (wholeNumber(w, &v) && v != 0) {
      on = 1, ms = static_cast<int>(v);
    } else {
      VEXA_WARNING("Invalid WATCH_DOG delay. Setting to default value: 5000 ms.");
      on = 1, ms = kDefaultMs;
    }
    if (const char* t = std::getenv("WATCHDOG_TIMEOUT")) {
      if (!wholeNumber(t, &v) || v < 1) {
        VEXA_WARNING("Invalid WATCHDOG delay. Setting to default value: 5000 ms.");
        v = kDefaultMs;
      }
      ms = static_cast<int>(v);
    }
    if (const char* e = std::getenv("ENABLE_WATCHDOG")) {
      if (std::strcmp(e, "OFF") == 0) on = 0, ms = 0;
      else on = 1;
    }
  }
  if (timeoutMs) *timeoutMs = ms;
  return on;
}

int VexaWatchdogPath(char* out, int size) {
  const char* root = std::getenv("REDHAWK_RODIZO_ROOT");
  if (!root) return 0;
  std::string r = strcasecmp(root, "Automatic") == 0 ? "/usr/rodizo/" : root;
  std::string path = r.empty() ? "watchdog" : r + (r.back() == '/' ? "" : "/") + "common/bin/watchdog";
  std::snprintf(out, static_cast<size_t>(size), "%s", path.c_str());
  return 1;
}

static pid_t startedWatchdog = 0;

pid_t VexaWatchdogStarted(void) { return startedWatchdog; }

int StartWatchdog(unsigned char* m) {
  if (!m) return 0;
  int timeoutMs = 0;
  int32_t on = VexaWatchdogDecide(VexaNoDataLoss, &timeoutMs);
  char path[4200];
  if (on && !VexaWatchdogPath(path, sizeof path)) {
    VEXA_WARNING("Cannot find Watchdog executable file. Watchdog will be disabled");
    on = 0;
  }
  std::memcpy(m + kWatchdogOn, &on, 4);
  if (on) {
    int32_t zero = 0;
    std::memcpy(m + kLoopEnded, &zero, 4);
    std::memcpy(m + kWatchdogPid, &zero, 4);
    // Everything the child needs is made before the fork: after it only exec and write.
    char ms[16];
    std::snprintf(ms, sizeof ms, "%d", timeoutMs);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(path, path, memRT_name, ms, static_cast<char*>(nullptr));
      char text[64];
      int n = std::snprintf(text, sizeof text, "Internal error : execl(), errno = %d\n", errno);
      if (n > 0 && ::write(1, text, static_cast<size_t>(n)) < 0) _exit(127);
      _exit(127);
    }
    if (pid < 0) {
      VEXA_ERROR("Internal error : fork(), errno = %d", errno);
      return 0;
    }
    startedWatchdog = pid;
    VexaShmemLinkWatchesPeer = 0;
    int32_t seen = 0;
    for (int i = 0; i < 1000 && seen == 0; ++i) {
      std::memcpy(&seen, m + kWatchdogPid, 4);
      if (seen == 0) {
        timespec t{0, 1000000};
        nanosleep(&t, nullptr);
      }
    }
    if (seen == pid) setpriority(PRIO_PROCESS, static_cast<id_t>(pid), VexaSimulationMode ? 30 : 40);
    else VEXA_WARNING("Could not confirm the watchdog is properly running");
  }
  if (!on) VEXA_WARNING("WATCHDOG disabled.");
  return 0;
}

}  // extern "C"
