#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "framework/LogCapture.h"
#include "framework/ProcessingFixtures.h"

using namespace Processing;

namespace {

BaseCircularProcessor* currentProcessor() { return Thread::getCurrentThread()->getAsCircularProcessor(); }

std::vector<int> values(const std::vector<Seen>& seen) {
  std::vector<int> out;
  for (const Seen& s : seen) out.push_back(s.value);
  return out;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

// Items added before the thread starts are drained first, in order, on the processing thread,
// which knows itself as a circular processor; other threads do not.
TEST(CircularProcessing, ItemsAddedBeforeRunAreDrainedInOrder) {
  Recorder queue;
  for (int i = 0; i < 5; ++i) queue.add(i);
  EXPECT_EQ(currentProcessor(), nullptr);
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  EXPECT_TRUE(queue.getProcessor().isReady());
  for (int i = 5; i < 8; ++i) queue.add(i);
  ASSERT_TRUE(waitUntil([&] { return queue.count() == 8; }));
  std::vector<Seen> seen = queue.snapshot();
  EXPECT_EQ(values(seen), range(0, 8));
  for (const Seen& s : seen) EXPECT_EQ(s.thread, &queue.getProcessor());
  // Once the ring is empty the new-item event is cleared: the thread waits, it does not spin.
  ASSERT_TRUE(waitUntil([&] { return queue.getNewItemEvent()->waitForSignal(0) != 0; }));
  EXPECT_EQ(queue.getItemCount(), 0);
}

// A ring of 1024 slots holds 1023 items. The next producer waits for room outside the
// queue's lock, so the consumer keeps taking items and the waiting item arrives last.
TEST(CircularProcessing, FullRingMakesTheProducerWaitWithoutBlockingTheConsumer) {
  Recorder queue(1024);
  for (int i = 0; i < 1023; ++i) queue.add(i);
  EXPECT_EQ(queue.getItemCount(), 1023);
  std::atomic<bool> entering{false}, added{false};
  std::thread producer([&] {
    entering = true;
    queue.add(1023);
    added = true;
  });
  ASSERT_TRUE(waitUntil([&] { return entering.load(); }));
  EXPECT_FALSE(added.load());
  EXPECT_EQ(queue.getItemCount(), 1023);
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  producer.join();
  EXPECT_TRUE(added.load());
  ASSERT_TRUE(waitUntil([&] { return queue.count() == 1024; }));
  EXPECT_EQ(values(queue.snapshot()), range(0, 1024));
}

// Stopping an idle processor ends its thread; a busy one ends after the item it executes,
// and what is left stays in the ring, unprocessed, for the holder.
TEST(CircularProcessing, StopEndsAfterTheCurrentItemAndLeavesTheRest) {
  Recorder idle;
  ASSERT_EQ(idle.startAutoProcessing(), STATUS_SUCCESS);
  EXPECT_NE(idle.getProcessor().getClosedEvent().waitForSignal(0), 0);
  idle.stopAutoProcessing();
  EXPECT_EQ(idle.getProcessor().getClosedEvent().waitForSignal(0), 0);
  EXPECT_FALSE(idle.getProcessor().isReady());
  EXPECT_TRUE(idle.left.empty());

  Recorder busy;
  Gate gate;
  std::atomic<bool> inFirst{false};
  busy.hook = [&](Item* item) {
    if (item->value != 0) return;
    inFirst = true;
    gate.pass();
  };
  ASSERT_EQ(busy.startAutoProcessing(), STATUS_SUCCESS);
  busy.add(0);
  ASSERT_TRUE(waitUntil([&] { return inFirst.load(); }));
  for (int i = 1; i < 4; ++i) busy.add(i);
  // The stop request comes while item 0 executes; the join follows once it is let go.
  busy.getProcessor().stop();
  gate.open();
  busy.stopAutoProcessing();
  EXPECT_EQ(values(busy.snapshot()), std::vector<int>{0});
  EXPECT_EQ(busy.left, range(1, 4));
}

// A start returns once the thread says its main loop is reached, even when a stop made during
// the first drain has ended that loop already: the owner is woken by the thread itself, not by
// a look at its state that comes too late to see it.
TEST(CircularProcessing, StartReturnsWhenAStopDuringTheFirstDrainEndedTheThread) {
  // Kept, with the outcome, when the start never returns: the stuck thread still uses them.
  auto* queue = new Recorder;
  struct Outcome {
    std::atomic<bool> returned{false};
    Status status = STATUS_FAILURE;
  };
  auto outcome = std::make_shared<Outcome>();
  queue->add(0);
  queue->add(1);
  queue->hook = [queue](Item* item) {
    if (item->value == 0) queue->getProcessor().stop();
  };
  std::thread owner([queue, outcome] {
    outcome->status = queue->startAutoProcessing();
    outcome->returned = true;
  });
  if (!waitUntil([&] { return outcome->returned.load(); })) {
    owner.detach();
    FAIL() << "the start never returned";
  }
  owner.join();
  EXPECT_EQ(outcome->status, STATUS_SUCCESS);
  EXPECT_FALSE(queue->getProcessor().isReady());
  EXPECT_EQ(queue->getProcessor().getClosedEvent().waitForSignal(0), 0);
  queue->stopAutoProcessing();
  EXPECT_EQ(values(queue->snapshot()), std::vector<int>{0});
  EXPECT_EQ(queue->left, std::vector<int>{1});
  delete queue;
}

// The item that is about to block hands the queue off: a stand-by thread takes further items
// while it blocks. A second hand-off on the same manager does nothing, and the same manager
// serves the whole item. Releasing the last pointer gives the queue back; the stand-by thread
// is kept and reused by the next hand-off.
TEST(CircularProcessing, HandOffServesTheQueueWhileTheItemBlocks) {
  Recorder queue;
  Gate gates[2];
  std::atomic<int> round{0};
  int baseActive = activeCount(), baseMax = maxCount();
  std::atomic<int> activeDuring{-1}, maxDuring{-1};
  std::atomic<bool> second{true}, sameManager{false}, blocked{false};
  std::atomic<const Thread*> blockedThread{nullptr};
  queue.hook = [&](Item* item) {
    if (item->value >= 0) return;
    BaseCircularProcessor* self = currentProcessor();
    Vexa::SharedPtr<HofProcessorManager> manager = self->getChildManager();
    EXPECT_TRUE(manager->handOff());
    second = manager->handOff();
    sameManager = self->getChildManager() == manager;
    activeDuring = activeCount();
    maxDuring = maxCount();
    blockedThread = Thread::getCurrentThread();
    blocked = true;
    gates[round.load()].pass();
  };
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  for (; round < 2; ++round) {
    blocked = false;
    size_t before = queue.count();
    queue.add(-1);
    ASSERT_TRUE(waitUntil([&] { return blocked.load(); }));
    for (int i = 0; i < 50; ++i) queue.add(round * 100 + i);
    ASSERT_TRUE(waitUntil([&] { return queue.count() == before + 50; }));
    std::vector<Seen> seen = queue.snapshot();
    for (size_t i = before; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].value, round * 100 + int(i - before));
      EXPECT_NE(seen[i].thread, blockedThread.load()) << "processed by the blocked thread";
    }
    EXPECT_FALSE(second.load());
    EXPECT_TRUE(sameManager.load());
    EXPECT_EQ(activeDuring.load(), baseActive + 1);
    // The first hand-off makes the stand-by processor; the second reuses it.
    EXPECT_EQ(maxDuring.load(), baseMax + 1);
    gates[round.load()].open();
    ASSERT_TRUE(waitUntil([&] { return activeCount() == baseActive; }));
    EXPECT_EQ(maxCount(), baseMax + 1);
    EXPECT_EQ(queue.getProcessor().getHandedOffPool()->getStandByCount(), 1);
  }
  queue.stopAutoProcessing();
  // The pool's stand-by processors end with it.
  EXPECT_EQ(maxCount(), baseMax);
}

// Two hand-off threads are active, one of them blocked in an item: giving the first hand-off
// back sends the idle one to stand-by, never the one that executes.
TEST(CircularProcessing, ReclaimPrefersTheHandOffThreadThatWaitsForItems) {
  Recorder queue;
  Gate outerGate, innerGate;
  std::atomic<const Thread*> innerThread{nullptr};
  std::atomic<bool> outerIn{false}, innerIn{false}, outerReleased{false};
  int baseActive = activeCount();
  queue.hook = [&](Item* item) {
    if (item->value >= 0) return;
    Vexa::SharedPtr<HofProcessorManager> manager = currentProcessor()->getChildManager();
    EXPECT_TRUE(manager->handOff());
    if (item->value == -1) {
      outerIn = true;
      outerGate.pass();
      manager.clear();
      outerReleased = true;
    } else {
      innerThread = Thread::getCurrentThread();
      innerIn = true;
      innerGate.pass();
    }
  };
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  HandedOffPool* pool = queue.getProcessor().getHandedOffPool();
  queue.add(-1);
  ASSERT_TRUE(waitUntil([&] { return outerIn.load(); }));
  queue.add(-2);
  ASSERT_TRUE(waitUntil([&] { return innerIn.load(); }));
  EXPECT_EQ(pool->getActiveCount(), 2);
  EXPECT_EQ(activeCount(), baseActive + 2);
  outerGate.open();
  ASSERT_TRUE(waitUntil([&] { return outerReleased.load() && activeCount() == baseActive + 1; }));
  EXPECT_EQ(pool->getActiveCount(), 1);
  EXPECT_TRUE(pool->isActive(innerThread.load()));
  innerGate.open();
  ASSERT_TRUE(waitUntil([&] { return activeCount() == baseActive; }));
  EXPECT_EQ(pool->getStandByCount(), 2);
  // The queue still runs, on its own thread again.
  queue.add(7);
  ASSERT_TRUE(waitUntil([&] { return queue.count() == 3; }));
  EXPECT_EQ(queue.snapshot().back().thread, &queue.getProcessor());
}

// A processor whose stand-by threads cannot start: the hand-off is refused with one log
// line instead of waiting for a thread that never runs, and the item keeps its queue.
class RefusingProcessor : public BaseCircularProcessor {
 public:
  explicit RefusingProcessor(Recorder& q) : queue(q) {}
  ~RefusingProcessor() override {
    stop();
    join();
  }
  void process() override { queue.processOne(); }
  Status startHandOffThread(Thread&) override { return STATUS_FAILURE; }
  Recorder& queue;
};

TEST(CircularProcessing, HandOffIsRefusedWhenNoStandByThreadStarts) {
  Recorder queue;
  std::atomic<int> answer{-1}, again{-1};
  int baseMax = maxCount();
  queue.hook = [&](Item*) {
    Vexa::SharedPtr<HofProcessorManager> manager = currentProcessor()->getChildManager();
    answer = manager->handOff();
    again = manager->handOff();
  };
  LogCapture log(Log::ERROR | Log::WARNING);
  {
    RefusingProcessor processor(queue);
    ASSERT_EQ(processor.run(queue.getNewItemEvent()), STATUS_SUCCESS);
    queue.add(1);
    queue.add(2);
    ASSERT_TRUE(waitUntil([&] { return queue.count() == 2; }));
  }
  EXPECT_EQ(answer.load(), 0);
  EXPECT_EQ(again.load(), 0);
  EXPECT_EQ(log.count("hand-off refused"), 4);
  EXPECT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(maxCount(), baseMax);
}

}  // namespace
