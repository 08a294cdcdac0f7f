// Deferred commands and their queue against the plain thread hand-shakes doing the same work.
// - A text command's round trip through DeferredCommands::run (queue, processing thread,
//   completion event) with 1, 4 and 16 producer threads, against the same requests handed
//   to one server thread through a mutex, a condition variable and a std::deque, each
//   requester waiting on its own condition variable (with one producer, a ping-pong).
// - CircularProcessing: producers add items that a processing thread takes, against a
//   mutex-protected std::deque with a condition variable and a consumer thread.
// Thread timings vary from run to run: each figure is the median of repetitions.
// The processing thread pins itself to CPU 0; each peer's serving thread is pinned there too,
// and the producers of both sides run on the CPUs the program may use. Each row's label says
// the CPUs the serving thread and the producers were seen on.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "CpuSet.h"
#include "PeerRatio.h"
#include "framework/object/DeferredCommands.h"
#include "system/core/Commands.h"

namespace {

constexpr int kRoundTrips = 2000;  // per producer and iteration
constexpr int kItems = 200000;     // per iteration, over all producers
// The CPU that our processing thread pins itself to, and so the peers' serving threads.
constexpr int kServingCpu = 0;

// CPUs seen by the serving thread and by the producers of the running benchmark.
vxbench::CpusSeen servingCpus, producerCpus;

void startCpuNotes() {
  servingCpus.clear();
  producerCpus.clear();
}
void labelCpus(benchmark::State& state) {
  state.SetLabel("serving CPU " + servingCpus.text() + ", producers CPU " + producerCpus.text());
}

Status noop(const List<String>&, String& reply) {
  servingCpus.note();
  reply.append("ok");
  return STATUS_SUCCESS;
}

template <class Call>
void runProducers(benchmark::State& state, Call call) {
  const int producers = int(state.range(0));
  startCpuNotes();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([&] {
        producerCpus.note();
        for (int i = 0; i < kRoundTrips; ++i) call();
        producerCpus.note();
      });
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * producers * kRoundTrips);
  labelCpus(state);
}

void DeferredCommandRoundTrip(benchmark::State& state) {
  Command command;
  command.set("bench_noop", &noop);
  DeferredDelegates queue;
  queue.startAutoProcessing();
  List<String> words;
  words.pushBackItem(String("bench_noop"));
  std::atomic<long> wrong{0};
  runProducers(state, [&] {
    String out;
    if (DeferredCommands::run(&queue, words, out) != STATUS_SUCCESS) wrong.fetch_add(1);
    benchmark::DoNotOptimize(out.get());
  });
  if (wrong.load()) state.SkipWithError("a round trip failed");
}

// One server thread answers requests taken from a locked deque; each requester waits for its
// own answer.
struct Request {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  Status result = STATUS_FAILURE;
  String* out = nullptr;
};

class PingPongServer {
 public:
  PingPongServer() : thread([this] { serve(); }) {}
  ~PingPongServer() {
    {
      std::lock_guard<std::mutex> hold(m);
      closing = true;
    }
    cv.notify_one();
    thread.join();
  }
  Status call(String& out) {
    Request r;
    r.out = &out;
    {
      std::lock_guard<std::mutex> hold(m);
      requests.push_back(&r);
    }
    cv.notify_one();
    std::unique_lock<std::mutex> wait(r.m);
    r.cv.wait(wait, [&] { return r.done; });
    return r.result;
  }

 private:
  void serve() {
    vxbench::pinCurrentThread(kServingCpu);
    List<String> words;
    for (;;) {
      Request* r;
      {
        std::unique_lock<std::mutex> wait(m);
        cv.wait(wait, [&] { return closing || !requests.empty(); });
        if (requests.empty()) return;
        r = requests.front();
        requests.pop_front();
      }
      Status s = noop(words, *r->out);
      std::lock_guard<std::mutex> hold(r->m);
      r->result = s;
      r->done = true;
      r->cv.notify_one();
    }
  }
  std::mutex m;
  std::condition_variable cv;
  std::deque<Request*> requests;
  bool closing = false;
  std::thread thread;
};

void ConditionVariablePingPong(benchmark::State& state) {
  PingPongServer server;
  std::atomic<long> wrong{0};
  runProducers(state, [&] {
    String out;
    if (server.call(out) != STATUS_SUCCESS) wrong.fetch_add(1);
    benchmark::DoNotOptimize(out.get());
  });
  if (wrong.load()) state.SkipWithError("a round trip failed");
}

void roundTripRuns(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3);
}
BENCHMARK(DeferredCommandRoundTrip)->Apply(roundTripRuns);
BENCHMARK(ConditionVariablePingPong)->Apply(roundTripRuns);
VX_PEER_TARGET("DeferredCommandRoundTrip", "ConditionVariablePingPong", 2);

struct Counted {
  long value;
};

// The items live in one array made before timing; the queue neither allocates nor deletes.
class Summing : public AutoProcessedCircularProcessing<Counted> {
 public:
  Summing() : AutoProcessedCircularProcessing<Counted>(1024) {}
  ~Summing() override { stopAutoProcessing(); }
  void processItem(Counted* item) override {
    if ((item->value & 1023) == 0) servingCpus.note();
    sum.store(sum.load(std::memory_order_relaxed) + item->value, std::memory_order_relaxed);
    taken.store(taken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  bool isDeletedAfterProcessing(Counted*) override { return false; }
  std::atomic<long> sum{0}, taken{0};
};

void CircularProcessingAddProcess(benchmark::State& state) {
  const int producers = int(state.range(0));
  std::vector<Counted> items(kItems);
  for (int i = 0; i < kItems; ++i) items[size_t(i)].value = i;
  Summing queue;
  queue.startAutoProcessing();
  startCpuNotes();
  for (auto _ : state) {
    long target = queue.taken.load() + kItems;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([&, p] {
        producerCpus.note();
        for (int i = p; i < kItems; i += producers) queue.addItem(&items[size_t(i)]);
        producerCpus.note();
      });
    for (auto& t : threads) t.join();
    while (queue.taken.load(std::memory_order_acquire) < target) std::this_thread::yield();
  }
  benchmark::DoNotOptimize(queue.sum.load());
  state.SetItemsProcessed(state.iterations() * kItems);
  labelCpus(state);
}

void LockedDequeAddProcess(benchmark::State& state) {
  const int producers = int(state.range(0));
  std::vector<Counted> items(kItems);
  for (int i = 0; i < kItems; ++i) items[size_t(i)].value = i;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Counted*> queue;
  std::atomic<long> sum{0}, taken{0};
  bool closing = false;
  startCpuNotes();
  std::thread consumer([&] {
    vxbench::pinCurrentThread(kServingCpu);
    for (;;) {
      Counted* item;
      {
        std::unique_lock<std::mutex> wait(m);
        cv.wait(wait, [&] { return closing || !queue.empty(); });
        if (queue.empty()) return;
        item = queue.front();
        queue.pop_front();
      }
      if ((item->value & 1023) == 0) servingCpus.note();
      sum.store(sum.load(std::memory_order_relaxed) + item->value, std::memory_order_relaxed);
      taken.store(taken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
  });
  for (auto _ : state) {
    long target = taken.load() + kItems;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([&, p] {
        producerCpus.note();
        for (int i = p; i < kItems; i += producers) {
          {
            std::lock_guard<std::mutex> hold(m);
            queue.push_back(&items[size_t(i)]);
          }
          cv.notify_one();
        }
        producerCpus.note();
      });
    for (auto& t : threads) t.join();
    while (taken.load(std::memory_order_acquire) < target) std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> hold(m);
    closing = true;
  }
  cv.notify_one();
  consumer.join();
  benchmark::DoNotOptimize(sum.load());
  state.SetItemsProcessed(state.iterations() * kItems);
  labelCpus(state);
}

void queueRuns(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3);
}
BENCHMARK(CircularProcessingAddProcess)->Apply(queueRuns);
BENCHMARK(LockedDequeAddProcess)->Apply(queueRuns);
VX_PEER_TARGET("CircularProcessingAddProcess", "LockedDequeAddProcess", 2);

}  // namespace
