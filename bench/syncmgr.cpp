// The exchanger manager's real-time paths beside their plainest equivalents.
// - One command queued by a producer thread, executed on the step thread (the calling thread,
//   serving the queue as waitForNextStep does) and deleted back on the producer's side, against
//   boost::lockfree::spsc_queue carrying a pointer to the same kind of object between the same
//   two threads, out and back, with the same bound of 33 in flight: commands per second.
// - The step walk (beginNextStep, executeInputs, executeOutputs) over 8 exchangers with 16
//   no-op connections each (8 in, 8 out), against a plain loop making the same virtual calls on
//   the same objects in the same order: the walk's own overhead over the calls it must make.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <thread>
#include <vector>

#include "PeerRatio.h"
#include "exchange/Connection.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"

namespace {

constexpr long kCommands = 100000;

// Counts its executions on the executing thread.
class NoopCommand : public Vexa::SyncExchangerCommand {
 public:
  explicit NoopCommand(long* executed) : executed(executed) {}
  void execute() override { ++*executed; }
  long* executed;
};

void CommandQueueRoundTrip(benchmark::State& state) {
  SyncExchangerManager manager;
  manager.setRunning(true, 0);
  for (auto _ : state) {
    long executed = 0;
    std::thread producer([&] {
      for (long i = 0; i < kCommands; ++i) manager.queueRTCommand(new NoopCommand(&executed));
    });
    while (executed < kCommands) manager.waitForNextStep();
    producer.join();
    manager.cleanupRTCommands();
  }
  manager.setRunning(false, 0);
  state.SetItemsProcessed(state.iterations() * kCommands);
}

void BoostSpscPointerRoundTrip(benchmark::State& state) {
  // Out and back, as the manager's queue and return queue; at most 33 in flight.
  boost::lockfree::spsc_queue<Vexa::SyncExchangerCommand*, boost::lockfree::capacity<64>> out, back;
  for (auto _ : state) {
    long executed = 0;
    std::thread producer([&] {
      long inFlight = 0;
      Vexa::SyncExchangerCommand* done = nullptr;
      for (long i = 0; i < kCommands; ++i) {
        while (back.pop(done)) {
          delete done;
          --inFlight;
        }
        while (inFlight > 32) {
          std::this_thread::yield();
          while (back.pop(done)) {
            delete done;
            --inFlight;
          }
        }
        ++inFlight;
        out.push(new NoopCommand(&executed));
      }
      while (inFlight > 0)
        if (back.pop(done)) delete done, --inFlight;
    });
    Vexa::SyncExchangerCommand* command = nullptr;
    while (executed < kCommands)
      while (out.pop(command)) {
        command->execute();
        back.push(command);
      }
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

BENCHMARK(CommandQueueRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BoostSpscPointerRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
VX_PEER("CommandQueueRoundTrip", "BoostSpscPointerRoundTrip");

// ---- the step walk

constexpr int kExchangers = 8;
constexpr int kPerDirection = 8;

class NoopExchanger : public Vexa::SyncExchanger {
 public:
  explicit NoopExchanger(const List<String>& id) : SyncExchanger(id) {}
  static Vexa::SyncExchanger* make(const List<String>& id) { return new NoopExchanger(id); }
  void beginNextStep() override { ++calls; }
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override { ++calls; }
  void readyToReceive(Vexa::ConnectionGroup*) override { ++calls; }
  void waitUntilSendDone(Vexa::ConnectionGroup*) override { ++calls; }
  void readyToSend(Vexa::ConnectionGroup*) override { ++calls; }
  void afterIO() override { ++calls; }
  long calls = 0;
};

class NoopConnection : public Vexa::Connection {
 public:
  using Connection::Connection;
  void transfer() override { ++transfers; }
  long transfers = 0;
};

// The manager with its exchangers and connections; the plain loop uses the same objects.
struct StepSetup {
  StepSetup() {
    SyncExchangerManager::registerExchangerType("myio", &NoopExchanger::make);
    for (int e = 0; e < kExchangers; ++e) {
      List<String> id;
      id.pushBackItem("myio");
      id.pushBackItem(String::format("e%0", e));
      exchangers.push_back(manager.createSyncExchanger(id));
    }
    for (Vexa::SyncExchanger* e : exchangers) {
      for (int k = 0; k < kPerDirection; ++k) {
        manager.queueConnectionListEdit<Vexa::AddToList>(Vexa::InOrOut::INPUT, new NoopConnection(e->mInputGroup));
        manager.queueConnectionListEdit<Vexa::AddToList>(Vexa::InOrOut::OUTPUT, new NoopConnection(e->mOutputGroup));
      }
    }
    manager.setRunning(true, 0);
  }
  ~StepSetup() { manager.setRunning(false, 0); }
  SyncExchangerManager manager;
  std::vector<Vexa::SyncExchanger*> exchangers;
};

void StepWalk(benchmark::State& state) {
  StepSetup setup;
  SyncExchangerManager& manager = setup.manager;
  for (auto _ : state) {
    manager.beginNextStep();
    manager.executeInputs();
    manager.executeOutputs();
  }
  state.SetItemsProcessed(state.iterations() * kExchangers * kPerDirection * 2);
  state.SetLabel("8 exchangers x (8 in + 8 out)");
}

// The calls stay virtual, as the manager's are: the compiler, which sees the exchanger and
// connection classes here, must not turn them into tested direct calls with inlined bodies.
__attribute__((optimize("no-devirtualize", "no-devirtualize-speculatively"))) void PlainVirtualCalls(
    benchmark::State& state) {
  StepSetup setup;
  // The lists as the manager holds them, copied once so that the loop reads plain arrays.
  std::vector<Vexa::Connection*> inputs(setup.manager.getInputConnections().begin(),
                                        setup.manager.getInputConnections().end());
  std::vector<Vexa::Connection*> outputs(setup.manager.getOutputConnections().begin(),
                                         setup.manager.getOutputConnections().end());
  std::vector<Vexa::SyncExchanger*> exchangers(setup.manager.getExchangersByPriority().begin(),
                                               setup.manager.getExchangersByPriority().end());
  for (auto _ : state) {
    for (Vexa::SyncExchanger* e : exchangers) e->beginNextStep();
    size_t i = 0;
    for (Vexa::SyncExchanger* e : exchangers) {
      e->waitUntilReceiveDone(&e->mInputGroup);
      for (int k = 0; k < kPerDirection; ++k) inputs[i++]->transfer();
      e->readyToReceive(&e->mInputGroup);
    }
    i = 0;
    for (Vexa::SyncExchanger* e : exchangers) {
      e->waitUntilSendDone(&e->mOutputGroup);
      for (int k = 0; k < kPerDirection; ++k) outputs[i++]->transfer();
      e->readyToSend(&e->mOutputGroup);
      e->afterIO();
    }
  }
  state.SetItemsProcessed(state.iterations() * kExchangers * kPerDirection * 2);
  state.SetLabel("8 exchangers x (8 in + 8 out)");
}

BENCHMARK(StepWalk)->Repetitions(3);
BENCHMARK(PlainVirtualCalls)->Repetitions(3);
VX_FLOOR("StepWalk", "PlainVirtualCalls");

}  // namespace
