// vx_syncmgr serve [--port P] [--run]: a process root over HTTP holding "sync_exchanger_manager"
// and its "translator", with the test type "myio" that remote callers may ask for. Prints "port
// P", polls the connections-done flag every 10 ms as the executive does and prints "connections
// done" once it is set; ends on SIGTERM or SIGINT. The model's memento names the model file and
// subsystem of OriginalModelFile and OriginalSubsysName, which it sets only when they are unset.
// With --run a small model steps every millisecond: "m/counter" (an output counting the steps)
// and "m/in" (an input), and every 100 steps it prints "m/in V m/counter C".
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "common/PublishedRoot.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/object/PushConnectionsManager.h"
#include "system/core/CommandLine.h"
#include "system/core/Posix.h"
#include "system/threads/Thread.h"
#include "vx_syncmgr/SyncmgrCommands.h"

namespace {

// The model of --run: two doubles, each found for its own direction only.
struct DemoModel {
  double counter = 0;
  double in = 0;
  Vexa::DataPoint::QueryResult find(const String& name, Vexa::InOrOut::Type direction) {
    double* value = nullptr;
    if (name == "m/counter" && direction == Vexa::InOrOut::OUTPUT) value = &counter;
    if (name == "m/in" && direction == Vexa::InOrOut::INPUT) value = &in;
    Vexa::DataPoint::QueryResult result;
    if (!value) return result;
    result.value = Instance(value, DescriptorHelper<double>::getDescriptor());
    result.count = 1;
    return result;
  }
};

// Steps the model every millisecond on an absolute schedule until stopping is set.
void stepModel(SyncExchangerManager& manager, DemoModel& model, const std::atomic<bool>& stopping) {
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (unsigned long steps = 1; !stopping.load(std::memory_order_relaxed); ++steps) {
    manager.waitForNextStep();
    manager.beginNextStep();
    manager.executeInputs();
    model.counter += 1;
    manager.executeOutputs();
    if (steps % 100 == 0) {
      std::printf("m/in %.0f m/counter %.0f\n", model.in, model.counter);
      std::fflush(stdout);
    }
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

int run(int argc, char** argv) {
  long port = 0;
  bool runModel = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--run") == 0) {
      runModel = true;
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      ++i;
      port = std::strtol(argv[i], &end, 10);
      if (!*argv[i] || *end || port < 0 || port > 65535)
        return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr serve: bad port: %s", argv[i]);
    } else {
      return Vexa::commandLineError(vx_syncmgr::programUsage(), "vx_syncmgr serve: only --port P and --run are accepted");
    }
  }
  // What the model's memento names, unless the caller said it.
  setenv("OriginalModelFile", "vx_syncmgr/serve.mdl", 0);
  setenv("OriginalSubsysName", "serve", 0);
  vx_syncmgr::StderrLog log;
  Posix::blockStopSignals();
  tools::PublishedRoot published;
  if (!published.open(int(port))) {
    std::fprintf(stderr, "vx_syncmgr serve: cannot listen on port %ld: %s\n", port, published.failure());
    return 1;
  }
  SyncExchangerManager::registerExchangerType("myio", &vx_syncmgr::QuietExchanger::make);
  RootObjects& root = published.root();
  auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  DemoModel model;
  manager->initialize(runModel ? SyncExchangerManager::DataPointQuery(&model, &DemoModel::find)
                               : SyncExchangerManager::DataPointQuery(),
                      SyncExchangerManager::ConnectionRegistration(), ThreadMode(), "");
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
  std::thread stepper;
  if (runModel) {
    manager->beginSimulation();
    manager->setRunning(true, 0);
    stepper = std::thread([&] { stepModel(*manager, model, stopping); });
  }
  Posix::waitStopSignal();
  stopping = true;
  poll.join();
  if (stepper.joinable()) {
    stepper.join();
    manager->setRunning(false, 0);
    manager->endSimulation();
  }
  return 0;
}

const vx_syncmgr::SyncmgrCommand command("serve", "  vx_syncmgr serve [--port P] [--run]", run);

}  // namespace
