// vx_rootdemo sessions --start S --limit L [--sweep MS] [--pending MS] PID...
// vx_rootdemo services [NAME...]
// vx_rootdemo [--attempt-pause MS] flag raise NAME | flag wait NAME MS | share NAME VALUE | get NAME MS ...
// vx_rootdemo launch --service P/S --data DIR
// vx_rootdemo child-owner [--wait MS] PROGRAM ARGTEXT | child-owner --adopted [--wait MS]
#include <cstdio>
#include <cstring>

#include "RootDemo.h"
#include "system/core/CommandLine.h"

namespace {
const char* const kUsage = "usage: vx_rootdemo sessions --start S --limit L [--sweep MS] [--pending MS] PID...\n"
                           "       vx_rootdemo services [NAME...]\n"
                           "       vx_rootdemo [--attempt-pause MS] (flag raise NAME | flag wait NAME MS | share NAME VALUE | get NAME MS)...\n"
                           "       vx_rootdemo launch --service P/S --data DIR\n"
                           "       vx_rootdemo child-owner [--wait MS] PROGRAM ARGTEXT\n"
                           "       vx_rootdemo child-owner --adopted [--wait MS]\n";

}  // namespace

int demoUsage(const char* what) { return Vexa::commandLineError(kUsage, "vx_rootdemo: %s", what); }

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 2) return demoUsage("a demo is needed");
  if (std::strcmp(argv[1], "sessions") == 0) return runSessionsDemo(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "services") == 0) return runServicesDemo(argc - 2, argv + 2);
  if (isDebuggerForm(argv[1])) return runDebuggerDemo(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "launch") == 0) return runLaunchDemo(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "child-owner") == 0) return runChildDemo(argc - 2, argv + 2);
  return Vexa::commandLineError(kUsage, "vx_rootdemo: unknown demo: %s", argv[1]);
}
