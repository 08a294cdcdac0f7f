// A work item shared between the thread that runs it, a waiter and an aborter, without a
// lock: the waiter woken by the run finds the item done, and an abort racing the run either
// prevents the work (no signal) or comes too late (work done and signalled), never half.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "infrastructure/SynchronousProcessingItem.h"

namespace {

constexpr Integer LONG_WAIT_MS = 20000;

class Work : public Vexa::SynchronousProcessingItem {
 public:
  Status body(U64 argument) override {
    result = argument * 2;
    calls.fetch_add(1);
    return STATUS_SUCCESS;
  }
  U64 result = 0;
  std::atomic<int> calls{0};
};

}  // namespace

TEST(SynchronousProcessingItemThreads, WokenWaiterFindsTheWorkDone) {
  for (int round = 0; round < 200; ++round) {
    Work item;
    std::atomic<bool> waiting{false};
    Status waited = STATUS_FAILURE;
    bool doneSeen = false;
    U64 resultSeen = 0;
    std::thread waiter([&] {
      waiting.store(true);
      waited = item.waitForCompletion(LONG_WAIT_MS);
      doneSeen = item.isDone();
      resultSeen = item.result;
    });
    // Either order of wait and run must work; half the rounds let the waiter block first.
    if (round % 2)
      while (!waiting.load()) std::this_thread::yield();
    EXPECT_EQ(item.run(U64(round)), STATUS_SUCCESS);
    waiter.join();
    ASSERT_EQ(waited, STATUS_SUCCESS);
    EXPECT_TRUE(doneSeen);
    EXPECT_EQ(resultSeen, U64(round) * 2);
  }
}

TEST(SynchronousProcessingItemThreads, AbortRacingRunEitherPreventsTheWorkOrComesLate) {
  for (int round = 0; round < 200; ++round) {
    Work item;
    std::thread aborter([&] { item.abort(); });
    EXPECT_EQ(item.run(1), STATUS_SUCCESS);
    aborter.join();
    EXPECT_TRUE(item.isDone());
    EXPECT_EQ(item.aborted.get(), 1);
    const bool signalled = item.waitForCompletion(0) == STATUS_SUCCESS;
    EXPECT_EQ(signalled, item.calls.load() == 1);
    EXPECT_LE(item.calls.load(), 1);
  }
}
