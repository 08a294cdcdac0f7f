// The real-time sides of the queues never call the allocator. This program replaces the
// global allocator with one that counts calls per thread (CountingAllocator.h).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "system/threads/LockFreeQueue.h"
#include "system/CountingAllocator.h"
#include "system/threads/LockFreeQueueRT.h"


namespace {

TEST(QueueAllocations, RealTimeProducerNeverAllocates) {
  LockFreeQueueRT<std::uint64_t> q;
  q.setCapacity(256);
  const std::uint64_t pushes = 200000;
  std::atomic<bool> done{false};
  long producerAllocations = -1;
  std::thread producer([&] {
    allocations = 0;
    for (std::uint64_t i = 0; i < pushes; ++i) q.pushItem(i);
    producerAllocations = allocations;
    done.store(true);
  });
  std::uint64_t item = 0, received = 0;
  while (!done.load())
    if (q.popItem(item)) ++received;
  producer.join();
  while (q.popItem(item)) ++received;
  EXPECT_EQ(producerAllocations, 0);
  EXPECT_GT(received, 0u);
  // Pool and queue together still hold exactly the nodes setCapacity made.
  long before = allocations;
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(q.pushItem(std::uint64_t(i)));
  EXPECT_EQ(allocations, before);
  EXPECT_TRUE(q.isFull());
}

TEST(QueueAllocations, StepThreadMovesCommandsWithoutAllocating) {
  using Q = LockFreeQueue<std::uint64_t*>;
  Q commands, executed;
  const int count = 100000;
  std::atomic<bool> stop{false};
  long stepAllocations = -1;
  std::thread step([&] {
    allocations = 0;
    Q::Node* node = nullptr;
    while (!stop.load())
      if (commands.dequeue(node)) executed.enqueue(node);
    stepAllocations = allocations;
  });
  std::uint64_t value = 0;
  std::thread pusher([&] {
    for (int i = 0; i < count; ++i) commands.pushItem(&value);
  });
  int popped = 0;
  std::uint64_t* item = nullptr;
  while (popped < count)
    if (executed.popItem(item)) ++popped;
  stop.store(true);
  step.join();
  pusher.join();
  EXPECT_EQ(stepAllocations, 0);
  EXPECT_EQ(popped, count);
}

}  // namespace
