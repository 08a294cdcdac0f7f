// vx_syncmgr queue: while the model runs and its step thread is held, a producer queues 34
// raises. With 33 commands in flight the 34th call waits; it returns once the step thread has
// served the queue far enough to free a place: one command executed is enough, so it may return
// while the step thread is still serving the rest.
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>

#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/Objects.h"
#include "system/core/CommandLine.h"
#include "vx_syncmgr/SyncmgrCommands.h"

namespace {

const char* const kUsage =
    "  vx_syncmgr queue\n"
    "      queues 34 commands while the step thread is held: prints \"in flight: 33\" while the\n"
    "      34th waits, then \"34th waited for a drain\" once the step thread served the queue\n";

struct Tick {
  void onTick(void*) { calls.fetch_add(1); }
  std::atomic<int> calls{0};
};

// Until done, or a generous guard against a hang.
template <class F>
bool waitUntil(F done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

int run(int argc, char** argv) {
  if (argc == 1 && (!std::strcmp(argv[0], "--help") || !std::strcmp(argv[0], "-h"))) return Vexa::commandLineHelp(kUsage);
  if (argc > 0) return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr queue: no arguments expected");
  vx_syncmgr::StderrLog log;
  Objects root("/resources/root");
  auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  Tick tick;
  if (manager->registerCallback<void>("tick", &tick, &Tick::onTick, 0) != STATUS_SUCCESS) return 1;
  manager->setRunning(true, 0);

  std::atomic<bool> release{false};
  std::thread step([&] {
    waitUntil([&] { return release.load(); });
    manager->waitForNextStep();
  });
  std::atomic<int> started{0};
  std::atomic<bool> returned{false};
  int servedAtReturn = -1;
  std::thread producer([&] {
    for (int i = 1; i <= 34; ++i) {
      started = i;
      manager->raiseEvent("tick", "");
    }
    // The step thread is held until the 34th call is seen waiting, so a raise served by the
    // time this call returned shows that it waited for the step thread.
    servedAtReturn = tick.calls.load();
    returned = true;
  });

  int status = 0;
  if (waitUntil([&] { return started.load() == 34 && manager->getRTCommandsInFlight() == 33; }) && !returned.load()) {
    std::printf("in flight: %d\n", manager->getRTCommandsInFlight());
  } else {
    std::printf("in flight: %d, 34th returned: %s\n", manager->getRTCommandsInFlight(), returned ? "yes" : "no");
    status = 1;
  }
  std::fflush(stdout);
  release = true;
  step.join();
  producer.join();
  if (servedAtReturn >= 1) {
    std::printf("34th waited for a drain\n");
  } else {
    std::printf("34th returned before the step thread served (%d served)\n", servedAtReturn);
    status = 1;
  }
  manager->setRunning(false, 0);
  root.deleteAllObjects();
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}

const vx_syncmgr::SyncmgrCommand command("queue", kUsage, run);

}  // namespace
