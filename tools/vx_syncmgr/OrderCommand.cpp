// vx_syncmgr order TYPE...: one exchanger per type, made through test factories registered
// under those types; prints "order: " and the types in the manager's priority order.
#include <cstdio>
#include <string>

#include "exchange/SyncExchangerManager.h"
#include "framework/object/Objects.h"
#include "system/core/CommandLine.h"
#include "vx_syncmgr/SyncmgrCommands.h"

namespace {

int run(int argc, char** argv) {
  if (argc < 1) return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr order: at least one TYPE");
  vx_syncmgr::StderrLog log;
  Objects root("/resources/root");
  auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  int status = 0;
  for (int i = 0; i < argc; ++i) {
    SyncExchangerManager::registerExchangerType(argv[i], &vx_syncmgr::QuietExchanger::make);
    List<String> id;
    id.pushBackItem(argv[i]);
    id.pushBackItem(String::format("e%0", i));
    id.pushBackItem(argv[i]);
    if (!manager->createSyncExchanger(id)) status = 1;
  }
  std::string line = "order:";
  for (Vexa::SyncExchanger* e : manager->getExchangersByPriority()) line += std::string(" ") + e->getId()[0].get();
  std::printf("%s\n", line.c_str());
  root.deleteAllObjects();
  return status;
}

const vx_syncmgr::SyncmgrCommand command("order", "  vx_syncmgr order TYPE...", run);

}  // namespace
