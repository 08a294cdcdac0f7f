// vx_objserver [--port P] [--protocols MIN-MAX] [--wide] [--shm] [--idle-ms MS]: publishes a
// small object tree over HTTP, as a process root would; --wide adds "wide", an object of 200
// fields; --shm serves the tree through shared memory as well (its manager object is
// "shared_memory"); --idle-ms shortens the time an idle keep-alive connection is kept (for
// tests of that limit); --body-grace-ms and --body-min-rate shorten the time a request body
// may fall behind and set the rate it must keep (for tests of a dribbled body). Prints "port P" once it accepts clients, serves until SIGTERM (or
// SIGINT), then shuts the servers down and exits 0.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/PublishedRoot.h"
#include "network/shm/SharedMemoryServer.h"
#include "system/core/CommandLine.h"
#include "system/core/Posix.h"
#include "vx_objserver/ObjServerTree.h"
#include "vx_objserver/WideObject.h"

namespace {

struct Options {
  int port = 0;
  int minimum = HttpServer::MINIMUM_PROTOCOL_VERSION;
  int maximum = HttpServer::MAXIMUM_PROTOCOL_VERSION;
  bool wide = false;
  bool shm = false;
  HttpServer::Limits limits;
};

// 0 when the command line is right, or the position of the option that is wrong.
int parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    char* end = nullptr;
    if (std::strcmp(argv[i], "--wide") == 0) {
      options.wide = true;
      continue;
    }
    if (std::strcmp(argv[i], "--shm") == 0) {
      options.shm = true;
      continue;
    }
    if (std::strcmp(argv[i], "--port") == 0 && value) {
      long port = std::strtol(value, &end, 10);
      if (*end || port < 0 || port > 65535) return i;
      options.port = int(port);
    } else if (std::strcmp(argv[i], "--idle-ms") == 0 && value) {
      long ms = std::strtol(value, &end, 10);
      if (*end || ms < 1 || ms > 3600000) return i;
      options.limits.idleMs = int(ms);
    } else if (std::strcmp(argv[i], "--body-grace-ms") == 0 && value) {
      long ms = std::strtol(value, &end, 10);
      if (*end || ms < 0 || ms > 3600000) return i;
      options.limits.bodyGraceMs = int(ms);
    } else if (std::strcmp(argv[i], "--body-min-rate") == 0 && value) {
      long rate = std::strtol(value, &end, 10);
      if (*end || rate < 1 || rate > (1L << 30)) return i;
      options.limits.minRate = int(rate);
    } else if (std::strcmp(argv[i], "--protocols") == 0 && value) {
      long minimum = std::strtol(value, &end, 10);
      if (*end != '-') return i;
      long maximum = std::strtol(end + 1, &end, 10);
      if (*end || minimum < 1 || maximum < minimum || maximum > HttpServer::MAXIMUM_PROTOCOL_VERSION) return i;
      options.minimum = int(minimum);
      options.maximum = int(maximum);
    } else {
      return i;
    }
    ++i;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: vx_objserver [--port P] [--protocols MIN-MAX] [--wide] [--shm] [--idle-ms MS] [--body-grace-ms MS]\n"
      "                    [--body-min-rate BYTES]\n"
      "  --port P             the HTTP port (0, the default: one the system chooses)\n"
      "  --protocols MIN-MAX  the protocol versions it accepts\n"
      "  --wide               adds \"wide\", an object of 200 fields\n"
      "  --shm                serves the tree through shared memory as well\n"
      "  --idle-ms MS         closes a keep-alive connection idle this long (default 30000)\n"
      "  --body-grace-ms MS   how long a request body may fall behind its minimum rate (default 10000)\n"
      "  --body-min-rate B    the bytes per second a request body must keep after its grace (default 16384)\n"
      "Prints \"port P\" once it accepts clients, and serves until SIGTERM or SIGINT.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  Options options;
  if (const int wrong = parse(argc, argv, options))
    return Vexa::commandLineError(kUsage, "vx_objserver: unknown option, or a missing or wrong value: %s", argv[wrong]);
  // Every thread started from here on leaves the stop signals to the wait below.
  Posix::blockStopSignals();

  tools::PublishedRoot published;
  if (!published.open(options.port, options.minimum, options.maximum)) {
    std::fprintf(stderr, "vx_objserver: cannot listen on port %d: %s\n", options.port, published.failure());
    return 1;
  }
  HttpServer::Limits limits = published.http().getLimits();
  limits.idleMs = options.limits.idleMs;
  limits.bodyGraceMs = options.limits.bodyGraceMs;
  limits.minRate = options.limits.minRate;
  published.http().setLimits(limits);
  RootObjects* root = &published.root();
  ObjServer::Tree tree(*root);
  if (options.wide) root->createChildObject<ObjServer::Wide>(Name("wide"));
  Vexa::SharedPtr<SharedMemoryServer> shm;
  if (options.shm) {
    shm = new SharedMemoryServer();
    shm->initialize(root, &published.commands(), Link<PushConnectionsManager>(tree.pushConnections));
  }
  if (!published.serve(tree.pushConnections)) {
    std::fprintf(stderr, "vx_objserver: cannot accept clients\n");
    if (shm) shm->shutdown();
    return 1;
  }
  std::printf("port %d\n", published.port());
  std::fflush(stdout);

  Posix::waitStopSignal();
  // Its connections' rings close first, so that no client waits on a process that is going.
  if (shm) shm->shutdown();
  published.close();
  return 0;
}
