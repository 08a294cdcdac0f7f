// A slave simulation's round trip per step: the owning manager's step sends a counter over a
// lock-step "slave" link (both sides busy-polling) to the served exchanger on the slave thread
// and reads its echo, next to a raw std::atomic ping-pong between the same two threads (the
// least the same hand-over costs). Both sides put their two threads on the same two CPUs, the
// last two the program may use; each row's label gives the CPUs each thread was seen on.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "CpuSet.h"
#include "Loopback.h"
#include "PeerRatio.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/sim/Slave.h"
#include "framework/object/RootObjects.h"

namespace {

namespace InOrOut = Vexa::InOrOut;

// The benchmark's thread runs on the first of the program's last two CPUs (vxbench::SenderPinned),
// the slave thread on the second.
const int kSlaveCpu = vxbench::loopCpu(1);

// The CPUs each thread of a row was seen on, noted every 1024th round trip.
vxbench::CpusSeen ownerSeen, slaveSeen;
constexpr U64 kNoteEvery = 1024;

void startSeeing() {
  ownerSeen.clear();
  slaveSeen.clear();
  ownerSeen.note();
}
std::string seenLabel() { return "owner CPU " + ownerSeen.text() + ", slave CPU " + slaveSeen.text(); }

List<String> listOf(std::initializer_list<const char*> items) {
  List<String> id;
  for (const char* item : items) id.pushBackItem(String(item));
  return id;
}

class EchoExchanger : public Vexa::SyncExchanger {
 public:
  explicit EchoExchanger(const List<String>& id) : SyncExchanger(id) {}
  Vexa::DataPoint::QueryResult getDataPoint(const String& name, InOrOut::Type) override {
    Vexa::DataPoint::QueryResult r;
    if (name == "in") r.value = Instance(&in, DescriptorHelper<double>::getDescriptor());
    if (name == "out") r.value = Instance(&out, DescriptorHelper<double>::getDescriptor());
    return r;
  }
  void readyToSend(Vexa::ConnectionGroup*) override {
    out = in;
    if (steps++ % kNoteEvery == 0) slaveSeen.note();
  }
  static Vexa::SyncExchanger* make(const List<String>& id) { return new EchoExchanger(id); }
  double in = 0, out = 0;
  U64 steps = 0;
};

struct OwnThreadConfig : Vexa::SyncExchangerConfig {
  Vexa::ExecutionMode getDesiredExecutionMode() const override {
    return Vexa::ExecutionMode{Vexa::ExecutionMode::OWN_THREAD, 0, U32(ThreadModes::VYN), U32(kSlaveCpu)};
  }
};

struct Model {
  double counter = 0, echo = 0;
  Vexa::DataPoint::QueryResult find(const String& name, InOrOut::Type direction) {
    Vexa::DataPoint::QueryResult r;
    if (name == "sim/counter" && direction == InOrOut::OUTPUT)
      r.value = Instance(&counter, DescriptorHelper<double>::getDescriptor());
    if (name == "sim/echo" && direction == InOrOut::INPUT)
      r.value = Instance(&echo, DescriptorHelper<double>::getDescriptor());
    return r;
  }
};

// One iteration: one step of the owning manager, whose output reaches the slave thread and
// whose input is the slave's echo. The slave runs with no step time: its link paces it.
void BM_SlaveRoundTripPerStep(benchmark::State& state) {
  vxbench::SenderPinned pinned;
  startSeeing();
  Vexa::ConnectionFactory::RegisterAllDataTypes();
  SyncExchangerManager::registerExchangerType("bench_echo", &EchoExchanger::make);
  RootObjects root("/resources/root");
  Model model;
  auto* owner = root.createChildObject<SyncExchangerManager>(Name("bench/sync_exchanger_manager"));
  ThreadMode mode;
  mode.mMode = ThreadModes::VYN;
  owner->initialize(SyncExchangerManager::DataPointQuery(&model, &Model::find),
                    SyncExchangerManager::ConnectionRegistration(), mode, String("bench"));
  Vexa::SyncExchanger* exchanger = owner->createSyncExchanger(listOf({"bench_echo", "e"}));
  const OwnThreadConfig config;
  if (!exchanger || owner->initializeSyncExchanger(exchanger, &config) == STATUS_FAILURE) {
    state.SkipWithError("no slave link");
    root.deleteAllObjects();
    return;
  }
  SyncExchangerManager* inner = owner->getSlaves()[0]->getManager();
  const List<String> link = exchanger->getId();
  if (inner->registerConnection("in", link, "sim/counter", InOrOut::INPUT) == STATUS_FAILURE ||
      inner->registerConnection("out", link, "sim/echo", InOrOut::OUTPUT) == STATUS_FAILURE) {
    state.SkipWithError("the slave's connections cannot be made");
    root.deleteAllObjects();
    return;
  }
  owner->beginSimulation();
  double k = 0;
  for (auto _ : state) {
    owner->waitForNextStep();
    owner->beginNextStep();
    owner->executeInputs();
    model.counter = ++k;
    owner->executeOutputs();
    if (U64(k) % kNoteEvery == 0) ownerSeen.note();
  }
  // Lock-step with one value in flight each way: the echo trails the counter by a few steps.
  if (model.echo < k - 4) state.SkipWithError("the echo did not follow the counter");
  owner->endSimulation();
  root.deleteAllObjects();
  state.SetLabel(seenLabel());
}
BENCHMARK(BM_SlaveRoundTripPerStep)->UseRealTime();

// The same round trip with two bare atomics a cache line apart, between threads on the same
// two CPUs.
void BM_AtomicPingPongSameThreads(benchmark::State& state) {
  vxbench::SenderPinned pinned;
  startSeeing();
  struct alignas(128) Flag {
    std::atomic<int> value{0};
  };
  Flag ping, pong;
  std::atomic<bool> done{false};
  std::thread peer([&] {
    vxbench::pinCurrentThread(kSlaveCpu);
    for (U64 trips = 0;; ++trips) {
      if (trips % kNoteEvery == 0) slaveSeen.note();
      while (!ping.value.load(std::memory_order_acquire)) {
      }
      ping.value.store(0, std::memory_order_relaxed);
      if (done.load(std::memory_order_relaxed)) break;
      pong.value.store(1, std::memory_order_release);
    }
  });
  U64 trips = 0;
  for (auto _ : state) {
    ping.value.store(1, std::memory_order_release);
    while (!pong.value.load(std::memory_order_acquire)) {
    }
    pong.value.store(0, std::memory_order_relaxed);
    if (++trips % kNoteEvery == 0) ownerSeen.note();
  }
  done.store(true);
  ping.value.store(1, std::memory_order_release);
  peer.join();
  state.SetLabel(seenLabel());
}
BENCHMARK(BM_AtomicPingPongSameThreads)->UseRealTime();

VX_FLOOR_TARGET("BM_SlaveRoundTripPerStep", "BM_AtomicPingPongSameThreads", 2);

}  // namespace
