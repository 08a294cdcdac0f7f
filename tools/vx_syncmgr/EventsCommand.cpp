// vx_syncmgr events: callbacks of priorities 5, 7, 5, -1 and 0 on one event, in that order;
// one raise; prints "order: " and the priorities in call order, the first-registered 5 as
// "5a" and the second as "5b".
#include <cstdio>
#include <cstring>
#include <string>

#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/Objects.h"
#include "system/core/CommandLine.h"
#include "vx_syncmgr/SyncmgrCommands.h"

namespace {

const char* const kUsage =
    "  vx_syncmgr events\n"
    "      registers callbacks of priorities 5, 7, 5, -1, 0 on one event, raises it and prints\n"
    "      the call order\n";

std::string order;

struct Subscriber {
  void onEvent(void*) { order += std::string(" ") + label; }
  const char* label;
};

int run(int argc, char** argv) {
  if (argc == 1 && (!std::strcmp(argv[0], "--help") || !std::strcmp(argv[0], "-h"))) return Vexa::commandLineHelp(kUsage);
  if (argc > 0) return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr events: no arguments expected");
  vx_syncmgr::StderrLog log;
  Objects root("/resources/root");
  auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  Subscriber subscribers[] = {{"5a"}, {"7"}, {"5b"}, {"-1"}, {"0"}};
  const short priorities[] = {5, 7, 5, -1, 0};
  int status = 0;
  for (int i = 0; i < 5; ++i) {
    if (manager->registerCallback<void>("demo", &subscribers[i], &Subscriber::onEvent, priorities[i]) != STATUS_SUCCESS)
      status = 1;
  }
  // The model does not run: the raise is served before it returns.
  if (manager->raiseEvent("demo", "") != STATUS_SUCCESS) status = 1;
  std::printf("order:%s\n", order.c_str());
  root.deleteAllObjects();
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}

const vx_syncmgr::SyncmgrCommand command("events", kUsage, run);

}  // namespace
