// vx_syncmgr serve [--port P]: a process root over HTTP holding "sync_exchanger_manager" and its
// "translator", with the test type "myio" that remote callers may ask for. Prints "port P",
// polls the connections-done flag every 10 ms as the executive does and prints "connections
// done" once it is set; ends on SIGTERM or SIGINT.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>

#include "common/PublishedRoot.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/PushConnectionsManager.h"
#include "system/core/CommandLine.h"
#include "system/core/Posix.h"
#include "system/threads/Thread.h"
#include "vx_syncmgr/SyncmgrCommands.h"

namespace {

int run(int argc, char** argv) {
  long port = 0;
  if (argc == 2 && std::strcmp(argv[0], "--port") == 0) {
    char* end = nullptr;
    port = std::strtol(argv[1], &end, 10);
    if (!*argv[1] || *end || port < 0 || port > 65535)
      return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr serve: bad port: %s", argv[1]);
  } else if (argc != 0) {
    return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr serve: only --port P is accepted");
  }
  vx_syncmgr::StderrLog log;
  Posix::blockStopSignals();
  tools::PublishedRoot published;
  if (!published.open(int(port))) {
    std::fprintf(stderr, "vx_syncmgr serve: cannot listen on port %ld\n", port);
    return 1;
  }
  SyncExchangerManager::registerExchangerType("myio", &vx_syncmgr::QuietExchanger::make);
  RootObjects& root = published.root();
  auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  manager->initialize(SyncExchangerManager::DataPointQuery(), SyncExchangerManager::ConnectionRegistration(),
                      ThreadMode(), "");
  if (!published.serve(PushConnectionsManager::create(&root))) {
    std::fprintf(stderr, "vx_syncmgr serve: cannot serve the manager\n");
    return 1;
  }
  std::printf("port %d\n", published.port());
  std::fflush(stdout);
  std::atomic<bool> stopping{false};
  std::thread poll([&] {
    while (!stopping.load() && !manager->areConnectionsDone()) Thread::sleepMicro(10000);
    if (manager->areConnectionsDone()) {
      std::printf("connections done\n");
      std::fflush(stdout);
    }
  });
  Posix::waitStopSignal();
  stopping = true;
  poll.join();
  return 0;
}

const vx_syncmgr::SyncmgrCommand command("serve", "  vx_syncmgr serve [--port P]", run);

}  // namespace
