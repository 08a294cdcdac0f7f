// vx_dataex serve [--port P]: publishes a process root over HTTP with the exchanger manager
// "sync_exchanger_manager" under it, which has made the test board [loop, l1, Loop 1] and its
// translator. Prints "port P", then "translator <its path below resources/root>", and serves
// until SIGTERM or SIGINT.
#include <cstdio>
#include <cstring>

#include "common/PublishedRoot.h"
#include "exchange/PointsExchanger.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/PushConnectionsManager.h"
#include "system/core/CommandLine.h"
#include "system/core/Posix.h"
#include "vx_dataex/DataexCommands.h"
#include "vx_dataex/DataexLog.h"

namespace {

int run(int argc, char** argv) {
  long port = 0;
  if (argc == 2 && std::strcmp(argv[0], "--port") == 0) {
    if (!vx_dataex::parseArgument(argv[1], 0, 65535, port))
      return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex serve: bad port: %s", argv[1]);
  } else if (argc != 0) {
    return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex serve: only --port P is accepted");
  }
  vx_dataex::StderrLog log;
  // Every thread started from here on leaves the stop signals to the wait below.
  Posix::blockStopSignals();
  tools::PublishedRoot published;
  if (!published.open(int(port))) {
    std::fprintf(stderr, "vx_dataex serve: cannot listen on port %ld: %s\n", port, published.failure());
    return 1;
  }
  RootObjects& root = published.root();
  auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  manager->registerExchangerType("loop", &ExchangeTest::PointsExchanger::makeBoard);
  List<String> id;
  id.pushBackItem("loop");
  id.pushBackItem("l1");
  id.pushBackItem("Loop 1");
  Vexa::SyncExchanger* board = manager->createSyncExchanger(id);
  if (!board || !published.serve(PushConnectionsManager::create(&root))) {
    std::fprintf(stderr, "vx_dataex serve: cannot serve the exchanger's translator\n");
    return 1;
  }
  const String below = root.getName().getObjectFullPath();
  const String path = board->getTranslator()->getName().getObjectFullPath().getSubString(below.getCount() + 1);
  std::printf("port %d\ntranslator %s\n", published.port(), path.get());
  std::fflush(stdout);
  Posix::waitStopSignal();
  return 0;
}

const vx_dataex::DataexCommand command("serve", "  vx_dataex serve [--port P]", run);

}  // namespace
