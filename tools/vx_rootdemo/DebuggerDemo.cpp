// vx_rootdemo [--attempt-pause MS] OP...: the shared values of the machine (the object served
// on port 2125, or on VX_SHARED_VALUES_PORT) driven from the command line, one operation after
// another in one process:
//   flag raise NAME     prints "raised NAME"
//   flag wait NAME MS   prints "flag NAME" or "no flag NAME"
//   share NAME VALUE    prints "shared NAME"
//   get NAME MS         prints "value NAME <bytes>:<text>" or "no value NAME"
// --attempt-pause shortens the pauses between the attempts to reach the object on first use.
// 0 when every wait succeeded, 1 when one failed, 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RootDemo.h"
#include "infrastructure/SharedDebugger.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {

bool milliseconds(const char* text, Integer& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < -2147483647L - 1 || v > 2147483647L) return false;
  out = Integer(v);
  return true;
}

bool is(const char* word, const char* expected) { return std::strcmp(word, expected) == 0; }

// The operation at argv[i], run when run is true; the number of words it takes, 0 when it is
// not one.
int operation(int argc, char** argv, int i, bool run, bool& failed) {
  const int left = argc - i;
  Integer ms = 0;
  if (left >= 3 && is(argv[i], "flag") && is(argv[i + 1], "raise")) {
    if (run) {
      SharedDebugger::raiseFlag(String(argv[i + 2]));
      std::printf("raised %s\n", argv[i + 2]);
    }
    return 3;
  }
  if (left >= 4 && is(argv[i], "flag") && is(argv[i + 1], "wait") && milliseconds(argv[i + 3], ms)) {
    if (run) {
      const bool raised = SharedDebugger::waitForFlag(String(argv[i + 2]), ms) == STATUS_SUCCESS;
      failed = failed || !raised;
      std::printf("%sflag %s\n", raised ? "" : "no ", argv[i + 2]);
    }
    return 4;
  }
  if (left >= 3 && is(argv[i], "share")) {
    if (run) {
      SharedDebugger::shareStringValue(String(argv[i + 1]), String(argv[i + 2]));
      std::printf("shared %s\n", argv[i + 1]);
    }
    return 3;
  }
  if (left >= 3 && is(argv[i], "get") && milliseconds(argv[i + 2], ms)) {
    if (run) {
      String value;
      if (SharedDebugger::getSharedStringValue(String(argv[i + 1]), value, ms) == STATUS_SUCCESS) {
        std::printf("value %s %d:", argv[i + 1], int(value.getCount()));
        std::fwrite(value.get(), 1, size_t(value.getCount()), stdout);
        std::printf("\n");
      } else {
        failed = true;
        std::printf("no value %s\n", argv[i + 1]);
      }
    }
    return 3;
  }
  return 0;
}

int usage() { return demoUsage("wrong shared-value operations"); }

}  // namespace

bool isDebuggerForm(const char* word) {
  return is(word, "flag") || is(word, "share") || is(word, "get") || is(word, "--attempt-pause");
}

int runDebuggerDemo(int argc, char** argv) {
  int first = 0;
  if (argc >= 2 && is(argv[0], "--attempt-pause")) {
    Integer pause = 0;
    if (!milliseconds(argv[1], pause) || pause < 0) return usage();
    Debugger::InternalSharedDebugger::setAttemptPause(pause);
    first = 2;
  }
  // The whole line is checked before anything is shared.
  bool failed = false;
  if (first >= argc) return usage();
  for (int i = first; i < argc;) {
    const int used = operation(argc, argv, i, false, failed);
    if (used == 0) return usage();
    i += used;
  }
  NetworkInterfaceManager::edit().initialize();
  for (int i = first; i < argc;) {
    i += operation(argc, argv, i, true, failed);
    std::fflush(stdout);
  }
  NetworkInterfaceManager::edit().cleanup();
  return failed ? 1 : 0;
}
