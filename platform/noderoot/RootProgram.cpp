#include "RootProgram.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/object/Settings.h"
#include "framework/object/System.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/NodeRootPort.h"
#include "infrastructure/NodeSessions.h"
#include "network/HttpServer.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"
#include "system/threads/Event.h"

namespace RootProgram {
namespace {

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct StampedLog : Log::DelegateRecord {
  const double start = monotonicSeconds();
  Status write(int, unsigned, const char* text) override {
    const size_t length = std::strlen(text);
    const bool ended = length > 0 && text[length - 1] == '\n';
    // One call per entry: lines of different threads do not mix.
    std::fprintf(stderr, "%.3f %s%s", monotonicSeconds() - start, text, ended ? "" : "\n");
    return STATUS_SUCCESS;
  }
};

struct Options {
  int port = -1;
  int sweepMs = -1;
  int pendingMs = -1;
  int cycles = -1;
};

bool number(const char* text, long minimum, long maximum, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < minimum || v > maximum) return false;
  out = int(v);
  return true;
}

// The word that is wrong, or nullptr when the whole line is right.
const char* parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; i += 2) {
    const char* word = argv[i];
    if (i + 1 >= argc) return word;
    const char* value = argv[i + 1];
    bool ok = false;
    if (std::strcmp(word, "--port") == 0) ok = number(value, 1, 65535, o.port);
    else if (std::strcmp(word, "--sweep") == 0) ok = number(value, 1, 3600000, o.sweepMs);
    else if (std::strcmp(word, "--pending") == 0) ok = number(value, 1, 3600000, o.pendingMs);
    else if (std::strcmp(word, "--cycles") == 0) ok = number(value, 1, 1000, o.cycles);
    if (!ok) return word;
  }
  return nullptr;
}

// The options that shape the root, applied before it is made.
void apply(const Options& o) {
  if (o.port > 0) settings().get()->masterNodeHttpPort = o.port;
  NodeSessions::Timing timing = NodeSessions::getDefaultTiming();
  if (o.sweepMs > 0) timing.sweepMs = o.sweepMs;
  if (o.pendingMs > 0) timing.pendingMs = o.pendingMs;
  NodeSessions::setDefaultTiming(timing);
  // Said once, so that a run (and a test) can tell which figures the registry got.
  Log::info("Node sessions: a sweep at least every %0 ms, a registration dropped after %1 ms", Integer(timing.sweepMs),
            Integer(timing.pendingMs));
  if (o.cycles > 0) SessionRoot::setRootCycles(o.cycles);
}

// The port the root answers on; -1 when it does not answer: without the "Web/Server" service
// the server is bound but never accepts.
int servedPort() {
  Root* root = GlobalRoot::get();
  if (!root || !root->getHttpServer()) return -1;
  if (!root->getServiceInstance("Web/Server")) {
    Log::error("No \"Web/Server\" service in the Services folder beside the executable: the root would not answer");
    return -1;
  }
  return root->getHttpServer()->getPort();
}

}  // namespace

int run(const char* program, int argc, char** argv, Attach attach, const char* extraOptions, const char* extraLines,
        bool founds) {
  char usage[1024];
  std::snprintf(usage, sizeof usage,
                "usage: %s [--port P] [--sweep MS] [--pending MS] [--cycles N]%s\n"
                "  --port P      the node's root port instead of the settings' masterNodeHttpPort\n"
                "  --sweep MS    longest wait between two sweeps of the node sessions\n"
                "  --pending MS  age at which a session that never validated is dropped\n"
                "  --cycles N    root decision cycles of a process that may found the node root\n"
                "%s"
                "Prints \"port N\" once its root serves, and serves until SIGTERM or SIGINT.\n",
                program, extraOptions, extraLines);
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(usage);
  Options options;
  if (const char* wrong = parse(argc, argv, options))
    return Vexa::commandLineError(usage, "%s: unknown option, or a missing or wrong value: %s", program, wrong);
  // Every thread started from here on leaves the stop signals to the wait below.
  Posix::blockStopSignals();

  StampedLog log;
  Log::delegateRegister("stderr", &log);
  Log::enable("stderr", "", Log::DEBUG | Log::INFO | Log::WARNING | Log::ERROR);
  int code = 1;
  if (System::initialize() == STATUS_FAILURE) {
    std::fprintf(stderr, "%s: the framework did not start (settings.json beside the executable)\n", program);
  } else if (NodeRootPort::refuseHeldPort(program, options.port > 0 ? options.port
                                                                    : int(settings().get()->masterNodeHttpPort),
                                          founds)) {
    // Another server on the root's port (or, for the program that founds the root, a node root
    // already): said at once, instead of half a minute of registrations.
  } else {
    apply(options);
    Vexa::SharedPtr<BaseGlobalRoot> holder = attach();
    const int port = holder ? servedPort() : -1;
    if (port > 0) {
      std::printf("port %d\n", port);
      std::fflush(stdout);
      // A write of 2 into the root's "state" shuts the root down from within: its closed event
      // then ends the program as SIGTERM does. The watcher is joined before the root goes.
      Event& closed = holder->getAsRoot()->getClosedEvent();
      std::atomic<bool> leaving{false};
      std::thread watcher([&] {
        while (!leaving.load())
          if (closed.waitForSignal(100) == STATUS_SUCCESS) {
            ::kill(::getpid(), SIGTERM);
            return;
          }
      });
      Posix::waitStopSignal();
      leaving.store(true);
      watcher.join();
      code = 0;
    }
    // The last owner lets go: the root shuts down in order.
    holder = nullptr;
  }
  Log::flush();
  Log::delegateUnregister("stderr");
  return code;
}

}  // namespace RootProgram
