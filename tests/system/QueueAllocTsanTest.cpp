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

// A queue keeps the nodes it emptied for its next pushes: allocations follow the most items
// ever in flight, not the number pushed, and everything goes with the queue.
TEST(QueueAllocations, PushesReuseTheNodesOfPoppedItems) {
  struct Case {
    int inFlight;
  };
  for (const Case c : {Case{1}, Case{31}, Case{32}, Case{33}, Case{5000}}) {
    SCOPED_TRACE(c.inFlight);
    const int rounds = 100;
    long made = 0, freedInUse = 0, releasesBeforeEnd = 0;
    std::uint64_t received = 0;
    {
      const long a0 = allocations, r0 = releases;
      LockFreeQueue<std::uint64_t> q;
      std::uint64_t item = 0;
      for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < c.inFlight; ++i) q.pushItem(std::uint64_t(i));
        while (q.popItem(item)) ++received;
      }
      made = allocations - a0;
      freedInUse = releases - r0;
      releasesBeforeEnd = releases;
    }
    // The dummy node, the items' nodes, and the nodes of one batch that waits to be handed
    // over to the pushers (at most 31).
    EXPECT_LE(made, 1 + c.inFlight + 31);
    EXPECT_EQ(freedInUse, 0);
    EXPECT_EQ(releases - releasesBeforeEnd, made);  // the destructor freed every node made
    EXPECT_EQ(received, std::uint64_t(rounds) * std::uint64_t(c.inFlight));
  }
}

TEST(QueueAllocations, AQueueFedOnlyByEnqueueFreesWhatItPops) {
  // The executed-command pattern: nodes made by one queue's pushItem end in another's popItem.
  // The second queue made none itself, so it frees them instead of piling them up.
  using Q = LockFreeQueue<std::uint64_t*>;
  Q commands, executed;
  std::uint64_t value = 0;
  const int count = 10000;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < count; ++i) commands.pushItem(&value);
    Q::Node* node = nullptr;
    while (commands.dequeue(node)) executed.enqueue(node);
    const long r0 = releases;
    std::uint64_t* item = nullptr;
    int popped = 0;
    while (executed.popItem(item)) ++popped;
    EXPECT_EQ(popped, count);
    EXPECT_EQ(releases - r0, count);
  }
}

}  // namespace
