// vx_rootdemo sessions --start S --limit L [--sweep MS] [--pending MS] PID...
// A node-session registry whose window starts at S and is L ports wide (L is given to it as
// VEXA_MAX_NODE_SESSIONS), asked for one session per process id. Prints "port X" or
// "failed" per id, then "probes N"; the registry's log lines and the reasons of failures go
// to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RootDemo.h"
#include "framework/object/Objects.h"
#include "infrastructure/NodeSessions.h"

namespace {

int usage() { return demoUsage("sessions: wrong arguments"); }

// A whole decimal number within [low, high].
bool readNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < low || v > high) return false;
  value = v;
  return true;
}

}  // namespace

int runSessionsDemo(int argc, char** argv) {
  long start = -1, sweep = 15000, pending = 60000;
  const char* limit = nullptr;
  int i = 0;
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    const char* word = argv[i];
    const char* value = argv[i + 1];
    bool ok = true;
    if (std::strcmp(word, "--start") == 0)
      ok = readNumber(value, 1, 65535, start);
    else if (std::strcmp(word, "--limit") == 0)
      limit = value;
    else if (std::strcmp(word, "--sweep") == 0)
      ok = readNumber(value, 1, 3600000, sweep);
    else if (std::strcmp(word, "--pending") == 0)
      ok = readNumber(value, 0, 3600000, pending);
    else
      ok = false;
    if (!ok) return usage();
  }
  if (start < 0 || !limit) return usage();

  DemoLog log;
  ::setenv(NodeSessions::MaxSessionsEnvVarName, limit, 1);

  int status = 0;
  {
    Objects root("root");
    NodeSessions sessions(NodeSessions::Timing{int(sweep), int(pending)});
    sessions.initialize(nullptr, Integer(start));
    for (; i < argc; ++i) {
      long pid = 0;
      List<String> errors;
      NodeSession* session = nullptr;
      if (readNumber(argv[i], 1, 0x7fffffff, pid))
        session = sessions.createNew(&root, Path(), Posix::ProcessId(pid), &errors);
      else
        errors.pushBackItem(String::format("not a process id: %0", argv[i]));
      if (session) {
        std::printf("port %d\n", session->httpPort);
      } else {
        std::printf("failed\n");
        status = 1;
      }
      for (const String& e : errors) std::fprintf(stderr, "%s\n", e.get());
    }
    std::printf("probes %d\n", sessions.getProbeCount());
    std::fflush(stdout);
    sessions.uninitialize();
    root.deleteAllObjects();
  }
  return status;
}
