// Subsystem exchangers: a lock-step round trip between two subsystems, next to the least the
// same hand-over costs. Local memory: the VynToVyn pair between two threads of this process,
// next to a raw std::atomic ping-pong between the same two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "PeerRatio.h"
#include "exchange/subsystem/LocalMemoryExchangers.h"

namespace {

List<String> idOf(const char* name) {
  List<String> id;
  id.pushBackItem(String("subsystem"));
  id.pushBackItem(String());
  id.pushBackItem(String(name));
  return id;
}

// One round trip: this side sends, then waits for the peer's answer; the peer thread answers
// every output with one of its own.
void BM_LocalVynToVynRoundTrip(benchmark::State& state) {
  LocalMemoryExchangerVynToVyn connecting(idOf("a"));
  LocalMemoryExchangerVynToVyn activated(idOf("b"));
  connecting.initializeExchanger();
  LocalLinkData link;
  connecting.getLinkData(link);
  activated.linkToMaster(link);
  std::atomic<bool> done{false};
  std::thread peer([&] {
    for (;;) {
      activated.waitUntilReceiveDone(nullptr);
      activated.readyToReceive(nullptr);
      if (done.load(std::memory_order_relaxed)) break;
      activated.waitUntilSendDone(nullptr);
      activated.readyToSend(nullptr);
    }
  });
  for (auto _ : state) {
    connecting.waitUntilSendDone(nullptr);
    connecting.readyToSend(nullptr);
    connecting.waitUntilReceiveDone(nullptr);
    connecting.readyToReceive(nullptr);
  }
  done.store(true);
  connecting.waitUntilSendDone(nullptr);
  connecting.readyToSend(nullptr);
  peer.join();
}
BENCHMARK(BM_LocalVynToVynRoundTrip)->UseRealTime();

// The same round trip with two bare atomics a cache line apart.
void BM_AtomicPingPongRoundTrip(benchmark::State& state) {
  struct alignas(128) Flag {
    std::atomic<int> value{0};
  };
  Flag ping, pong;
  std::atomic<bool> done{false};
  std::thread peer([&] {
    for (;;) {
      while (!ping.value.load(std::memory_order_acquire)) {
      }
      ping.value.store(0, std::memory_order_relaxed);
      if (done.load(std::memory_order_relaxed)) break;
      pong.value.store(1, std::memory_order_release);
    }
  });
  for (auto _ : state) {
    ping.value.store(1, std::memory_order_release);
    while (!pong.value.load(std::memory_order_acquire)) {
    }
    pong.value.store(0, std::memory_order_relaxed);
  }
  done.store(true);
  ping.value.store(1, std::memory_order_release);
  peer.join();
}
BENCHMARK(BM_AtomicPingPongRoundTrip)->UseRealTime();

VX_FLOOR("BM_LocalVynToVynRoundTrip", "BM_AtomicPingPongRoundTrip");

}  // namespace
