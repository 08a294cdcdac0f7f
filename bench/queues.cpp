// Queues against well-known alternatives, and the shared-memory ring against a plain copy.
// - LockFreeQueue (allocating pushItem/popItem, and the allocation-free enqueue/dequeue of
//   the real-time command path) against moodycamel::ConcurrentQueue and
//   boost::lockfree::queue: 1 and 4 producers, one consumer, items per second.
// - The ring (10240 packets of 257 bytes, writer thread, reader in place): packets and bytes
//   per second, against memcpy of the same 256-byte chunks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <boost/lockfree/queue.hpp>
#include <concurrentqueue/concurrentqueue.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "system/LockFreeQueue.h"
#include "system/LockFreeQueueRT.h"
#include "system/SharedCircularQueue.h"

namespace {

constexpr int kPerProducer = 200000;

// P producer threads push kPerProducer items each; the calling thread pops them all.
template <class Push, class Pop>
void runProducersConsumer(benchmark::State& state, Push push, Pop pop) {
  const int producers = int(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) push(std::uint64_t(p) << 32 | std::uint64_t(i));
      });
    std::uint64_t item = 0, sum = 0;
    for (long n = 0; n < long(producers) * kPerProducer;)
      if (pop(item)) {
        sum += item;
        ++n;
      }
    for (auto& t : threads) t.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * producers * kPerProducer);
}

void LockFreeQueuePushPop(benchmark::State& state) {
  LockFreeQueue<std::uint64_t> q;
  runProducersConsumer(state, [&](std::uint64_t v) { q.pushItem(v); }, [&](std::uint64_t& v) { return q.popItem(v); });
}

// The real-time command path: nodes are made once and only move.
void LockFreeQueueEnqueueDequeue(benchmark::State& state) {
  using Q = LockFreeQueue<std::uint64_t>;
  const int producers = int(state.range(0));
  Q q;
  std::vector<Q::Node> nodes(size_t(producers) * kPerProducer);
  runProducersConsumer(
      state,
      [&](std::uint64_t v) {
        Q::Node* n = &nodes[size_t(v >> 32) * kPerProducer + (v & 0xFFFFFFFF)];
        n->value = v;
        q.enqueue(n);
      },
      [&](std::uint64_t& v) {
        Q::Node* n = nullptr;
        if (!q.dequeue(n)) return false;
        v = n->value;
        return true;
      });
}

void MoodycamelConcurrentQueue(benchmark::State& state) {
  moodycamel::ConcurrentQueue<std::uint64_t> q;
  runProducersConsumer(state, [&](std::uint64_t v) { q.enqueue(v); }, [&](std::uint64_t& v) { return q.try_dequeue(v); });
}

void BoostLockfreeQueue(benchmark::State& state) {
  boost::lockfree::queue<std::uint64_t> q(1024);
  runProducersConsumer(state, [&](std::uint64_t v) { q.push(v); }, [&](std::uint64_t& v) { return q.pop(v); });
}

BENCHMARK(LockFreeQueuePushPop)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LockFreeQueueEnqueueDequeue)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MoodycamelConcurrentQueue)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BoostLockfreeQueue)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// One real-time producer against its consumer; the producer waits while the pool is empty,
// so that nothing is dropped and every item is counted once.
void LockFreeQueueRTOneProducer(benchmark::State& state) {
  LockFreeQueueRT<std::uint64_t> q;
  q.setCapacity(4096);
  for (auto _ : state) {
    std::thread producer([&] {
      for (int i = 0; i < kPerProducer; ++i) {
        while (q.isFull()) std::this_thread::yield();
        while (!q.pushItem(std::uint64_t(i))) {
        }
      }
    });
    std::uint64_t item = 0, sum = 0;
    for (int n = 0; n < kPerProducer;)
      if (q.popItem(item)) {
        sum += item;
        ++n;
      }
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPerProducer);
}
BENCHMARK(LockFreeQueueRTOneProducer)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Packet {
  std::uint8_t data[256];
  std::uint8_t amount;
};
using Ring = SharedCircularQueue<Packet, 10240, NamedEventPosix>;
constexpr int kPackets = 200000;

String benchId() {
  static int n = 0;
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-B%011X", unsigned(getpid()), unsigned(++n));
  return String(text);
}

void RingPackets(benchmark::State& state) {
  String id = benchId();
  Ring reader, writer;
  if (reader.create(id) != STATUS_SUCCESS || writer.open(id) != STATUS_SUCCESS) {
    state.SkipWithError("ring not available");
    return;
  }
  std::vector<std::uint8_t> src(256 * 64, 7), dst(256 * 64);
  for (auto _ : state) {
    std::thread w([&] {
      for (int i = 0; i < kPackets; ++i) {
        Packet* p = writer.getNextWriteItem(-1);
        if (!p) return;
        std::memcpy(p->data, &src[size_t(i % 64) * 256], 256);
        p->amount = 0;
        writer.postWriteItem();
      }
    });
    for (int i = 0; i < kPackets; ++i) {
      Packet* p = reader.getNextReadItem(-1);
      if (!p) break;
      std::memcpy(&dst[size_t(i % 64) * 256], p->data, 256);
      reader.releaseReadItem();
    }
    w.join();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.SetBytesProcessed(state.iterations() * kPackets * 256LL);
}
BENCHMARK(RingPackets)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the same bytes copied twice (in and out of a slot), by one thread.
void PlainMemcpyPackets(benchmark::State& state) {
  std::vector<std::uint8_t> src(256 * 64, 7), dst(256 * 64);
  std::vector<Packet> slots(10240);
  for (auto _ : state) {
    for (int i = 0; i < kPackets; ++i) {
      Packet& p = slots[size_t(i % 10240)];
      std::memcpy(p.data, &src[size_t(i % 64) * 256], 256);
      std::memcpy(&dst[size_t(i % 64) * 256], p.data, 256);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.SetBytesProcessed(state.iterations() * kPackets * 256LL);
}
BENCHMARK(PlainMemcpyPackets)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
