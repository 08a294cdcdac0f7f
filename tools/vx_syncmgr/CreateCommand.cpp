// vx_syncmgr create ID-ITEM...: creates the exchanger of that identifier (test factories are
// registered for "myio" and "VexaBoards"; any other type goes to the driver folder). Prints
// "created <unique id>", or exits 1 after the manager's error line.
#include <cstdio>

#include "exchange/SyncExchangerManager.h"
#include "framework/object/Objects.h"
#include "system/core/CommandLine.h"
#include "vx_syncmgr/SyncmgrCommands.h"

namespace {

int run(int argc, char** argv) {
  vx_syncmgr::StderrLog log;
  for (const char* type : {"myio", "VexaBoards"})
    SyncExchangerManager::registerExchangerType(type, &vx_syncmgr::QuietExchanger::make);
  Objects root("/resources/root");
  auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  List<String> id;
  for (int i = 0; i < argc; ++i) id.pushBackItem(argv[i]);
  Vexa::SyncExchanger* made = manager->createSyncExchanger(id);
  if (made) std::printf("created %s\n", Vexa::SyncExchanger::getUniqueID(made->getId()).get());
  root.deleteAllObjects();
  return made ? 0 : 1;
}

const vx_syncmgr::SyncmgrCommand command("create", "  vx_syncmgr create ID-ITEM...", run);

}  // namespace
