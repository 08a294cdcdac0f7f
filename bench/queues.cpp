// Queues against well-known alternatives, and the shared-memory ring against a plain copy.
// - LockFreeQueue (allocating pushItem/popItem, and the allocation-free enqueue/dequeue of
//   the real-time command path) against moodycamel::ConcurrentQueue and
//   boost::lockfree::queue: 1 and 4 producers, one consumer, items per second.
// - The ring (10240 packets of 257 bytes, writer thread, reader in place): packets and bytes
//   per second, against boost::lockfree::spsc_queue moving the same packets between the same
//   two threads (one copy in, one copy out on both sides).
// Thread timings vary from run to run: each figure is the median of repetitions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <boost/lockfree/queue.hpp>
#include <boost/lockfree/spsc_queue.hpp>
#include <concurrentqueue/concurrentqueue.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "system/threads/LockFreeQueue.h"
#include "system/threads/LockFreeQueueRT.h"
#include "system/ipc/SharedCircularQueue.h"
#include "PeerRatio.h"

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

// Enough rounds, three times over, for a figure that holds from run to run.
void queueRuns(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
}
BENCHMARK(LockFreeQueuePushPop)->Apply(queueRuns);
BENCHMARK(LockFreeQueueEnqueueDequeue)->Apply(queueRuns);
BENCHMARK(MoodycamelConcurrentQueue)->Apply(queueRuns);
BENCHMARK(BoostLockfreeQueue)->Apply(queueRuns);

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
BENCHMARK(RingPackets)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);

// The same packets through a two-thread single-producer queue: the writer copies each packet
// in from the same 64 sources, the reader copies it out in place; each side yields while the
// queue is full or empty.
void SpscQueuePackets(benchmark::State& state) {
  using Queue = boost::lockfree::spsc_queue<Packet, boost::lockfree::capacity<10240>>;
  auto queue = std::make_unique<Queue>();
  std::vector<Packet> src(64);
  for (Packet& p : src) {
    std::memset(p.data, 7, sizeof p.data);
    p.amount = 0;
  }
  std::vector<std::uint8_t> dst(256 * 64);
  for (auto _ : state) {
    std::thread w([&] {
      for (int i = 0; i < kPackets; ++i)
        while (!queue->push(src[size_t(i % 64)])) std::this_thread::yield();
    });
    for (int i = 0; i < kPackets; ++i)
      while (!queue->consume_one([&](const Packet& p) { std::memcpy(&dst[size_t(i % 64) * 256], p.data, 256); }))
        std::this_thread::yield();
    w.join();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.SetBytesProcessed(state.iterations() * kPackets * 256LL);
}
BENCHMARK(SpscQueuePackets)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);

}  // namespace
VX_PEER_TARGET("LockFreeQueuePushPop", "MoodycamelConcurrentQueue", 2);
VX_PEER("LockFreeQueueEnqueueDequeue", "MoodycamelConcurrentQueue");
VX_PEER("LockFreeQueuePushPop", "BoostLockfreeQueue");
VX_PEER("RingPackets", "SpscQueuePackets");
