// Concurrent behaviour of the queues: many producers against one remover, nodes moving
// between queues, the real-time queue's producer against its consumer, locked rings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "system/containers/CircularQueue.h"
#include "system/threads/LockFreeQueue.h"
#include "system/threads/LockFreeQueueRT.h"

namespace {

// 2,000,000 per producer; VX_QUEUE_STRESS_ITEMS lowers it where a sanitizer makes that slow.
int stressItems() {
  const char* v = std::getenv("VX_QUEUE_STRESS_ITEMS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 2000000;
}

std::uint64_t tag(std::uint64_t producer, std::uint64_t seq) { return producer << 40 | seq; }

// Checks each producer's items arrive once each, in order.
struct OrderCheck {
  explicit OrderCheck(int producers) : next(size_t(producers), 0) {}
  std::vector<std::uint64_t> next;
  std::uint64_t faults = 0;
  void see(std::uint64_t item) {
    std::uint64_t p = item >> 40, seq = item & ((1ULL << 40) - 1);
    if (p >= next.size() || seq != next[p]) {
      ++faults;
    } else {
      ++next[p];
    }
  }
};

TEST(LockFreeQueueStress, FourProducersEveryItemOnceInProducerOrder) {
  const int producers = 4, perProducer = stressItems();
  LockFreeQueue<std::uint64_t> q;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) q.pushItem(tag(std::uint64_t(p), std::uint64_t(i)));
    });
  OrderCheck check(producers);
  const std::uint64_t total = std::uint64_t(producers) * std::uint64_t(perProducer);
  std::uint64_t received = 0, item = 0;
  while (received < total) {
    if (q.popItem(item)) {
      check.see(item);
      ++received;
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(check.faults, 0u);
  for (int p = 0; p < producers; ++p) EXPECT_EQ(check.next[size_t(p)], std::uint64_t(perProducer));
  EXPECT_FALSE(q.popItem(item));
  EXPECT_TRUE(q.isEmpty());
}

TEST(LockFreeQueueStress, CommandsMoveToTheExecutedQueueAndBack) {
  // The real-time pattern: others push commands, the step thread moves each node to the
  // executed queue, others pop executed commands. Nodes are recycled into the command queue
  // while pushers are active, which is where a late link write would corrupt a node.
  using Q = LockFreeQueue<std::uint64_t>;
  const int producers = 3, perProducer = stressItems() / 10;
  Q commands, executed;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) commands.pushItem(tag(std::uint64_t(p), std::uint64_t(i)));
    });
  OrderCheck check(producers);
  std::thread step([&] {
    Q::Node* node = nullptr;
    while (!stop.load()) {
      if (commands.dequeue(node)) {
        check.see(node->value);
        executed.enqueue(node);
      }
    }
  });
  const std::uint64_t total = std::uint64_t(producers) * std::uint64_t(perProducer);
  std::uint64_t popped = 0, item = 0;
  while (popped < total)
    if (executed.popItem(item)) ++popped;
  stop.store(true);
  step.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(check.faults, 0u);
  EXPECT_TRUE(commands.isEmpty());
  EXPECT_TRUE(executed.isEmpty());
}

TEST(LockFreeQueueRTStress, ProducerOutrunsConsumerLosingOnlyTheOldest) {
  // A slow consumer makes the producer reuse queued nodes. What arrives must be in order,
  // never duplicated, and every push accounted for: received + dropped + refused == pushed.
  LockFreeQueueRT<std::uint64_t> q;
  q.setCapacity(64);
  const std::uint64_t pushes = std::uint64_t(stressItems() / 4);
  std::atomic<bool> done{false};
  std::uint64_t refused = 0;
  bool lastPushed = false;
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < pushes; ++i) {
      lastPushed = q.pushItem(i);
      if (!lastPushed) ++refused;
    }
    done.store(true);
  });
  std::uint64_t received = 0, last = 0, item = 0, faults = 0;
  bool any = false;
  auto take = [&] {
    if (!q.popItem(item)) return false;
    if (any && item <= last) ++faults;
    last = item;
    any = true;
    ++received;
    return true;
  };
  while (!done.load()) {
    take();
    if (received % 8 == 0) std::this_thread::yield();
  }
  producer.join();
  while (take()) {
  }
  EXPECT_EQ(faults, 0u);
  EXPECT_GT(q.getDroppedCount(), 0u);
  EXPECT_EQ(received + q.getDroppedCount() + refused, pushes);
  // The newest item is never the one lost.
  if (lastPushed) {
    EXPECT_EQ(last, pushes - 1);
  }
}

TEST(ThreadSafeCircularQueueStress, ProducersTakeTurnsAgainstOneConsumer) {
  ThreadSafeCircularQueue<std::uint64_t> q(1024);
  const int producers = 3, perProducer = stressItems() / 20;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) {
        while (q.isFull()) std::this_thread::yield();
        q.pushItem(tag(std::uint64_t(p), std::uint64_t(i)), -1);
      }
    });
  OrderCheck check(producers);
  std::uint64_t item = 0;
  for (std::uint64_t n = 0; n < std::uint64_t(producers) * std::uint64_t(perProducer); ++n) {
    ASSERT_TRUE(q.popItem(item, -1));
    check.see(item);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(check.faults, 0u);
  EXPECT_TRUE(q.isEmpty());
}

}  // namespace
