#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "framework/ProcessingFixtures.h"
#include "framework/ShellFixtures.h"
#include "framework/object/DeferredCommands.h"

using namespace Processing;

namespace {

// A command that hands its queue off and blocks until released, and one that tells on which
// kind of thread it runs.
struct Blocking {
  explicit Blocking(BaseCircularProcessor* p) : processor(p) {}
  BaseCircularProcessor* processor;
  Gate gate;
  std::atomic<bool> blocked{false};
  Status hold(const List<String>&, String& result) {
    Vexa::SharedPtr<HofProcessorManager> manager = Thread::getCurrentThread()->getAsCircularProcessor()->getChildManager();
    if (!manager->handOff()) return STATUS_FAILURE;
    blocked = true;
    // Held for the whole storm, which under the sanitizer on two loaded cores takes minutes;
    // the bound only keeps a test that never opens the gate from hanging.
    result.append(gate.pass(600000) ? "released" : "timed out");
    return STATUS_SUCCESS;
  }
  Status where(const List<String>&, String& result) {
    BaseCircularProcessor* self = Thread::getCurrentThread()->getAsCircularProcessor();
    result.append(!self ? "connection" : self == processor ? "processing" : "handoff");
    return STATUS_SUCCESS;
  }
};

// While the processing thread blocks in a handed-off command, "set", "create" and "delete"
// arrive through the queue and run on the hand-off thread, and connection threads run
// "get", "search" and "run" directly at the same time. No crash, no race, no lost change.
TEST(DeferredCommandsStorm, ReadsOnConnectionThreadsBesideChangesOnAHandOffThread) {
  Shell::Tree tree;
  DeferredDelegates queue;
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  Blocking blocking(&queue.getProcessor());
  Command hold, where;
  ASSERT_EQ(hold.set("hold", &blocking, &Blocking::hold), STATUS_SUCCESS);
  ASSERT_EQ(where.set("where", &blocking, &Blocking::where), STATUS_SUCCESS);

  String held;
  std::thread holder([&] { DeferredCommands::run(&queue, String("hold"), held); });
  ASSERT_TRUE(waitUntil([&] { return blocking.blocked.load(); }));

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  constexpr int rounds = 200;
  std::thread writer([&] {
    String place;
    DeferredCommands::run(&queue, String("where"), place);
    EXPECT_STREQ(place.get(), "handoff");
    for (int i = 0; i < rounds; ++i) {
      for (const char* line : {"set r/calc level 3", "create r/calc values 7", "create r/calc tags t", "delete r/calc values/0",
                               "set r/calc label changed"}) {
        String out;
        if (DeferredCommands::run(&queue, String(line), out) != STATUS_SUCCESS) {
          failures.fetch_add(1);
          ADD_FAILURE() << line << ": " << out.get();
        }
      }
    }
    writing = false;
  });
  std::vector<std::thread> readers;
  for (const char* line : {"get r/calc values", "get r/calc level text", "get r/calc", "search type Shell::Part",
                           "run r/calc sum 2 3 __output__"})
    readers.emplace_back([&, line] {
      do {
        String reply;
        if (Commands::run(String(line), reply) != STATUS_SUCCESS) {
          failures.fetch_add(1);
          ADD_FAILURE() << line << ": " << reply.get();
        }
      } while (writing.load());
    });
  writer.join();
  for (std::thread& t : readers) t.join();
  blocking.gate.open();
  holder.join();

  EXPECT_STREQ(held.get(), "released");
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(tree.calc->values.getCount(), 3);
  EXPECT_EQ(tree.calc->tags.getCount(), 1);
  EXPECT_EQ(tree.calc->level, 3);
  EXPECT_STREQ(tree.calc->label.get(), "changed");
  String place;
  DeferredCommands::run(&queue, String("where"), place);
  EXPECT_STREQ(place.get(), "processing");
}

// Connection threads each wait for their own deferred calls, one after another, and delete
// each delegate as soon as its wait returns. The processing thread completes some calls before
// their waiter sleeps and wakes the waiter of others: every waiter must be woken, get its own
// call's result, and free a delegate that the completing thread no longer touches.
TEST(DeferredCommandsStorm, EveryWaiterIsWokenWithItsOwnResult) {
  struct Echo : DeferredDelegates::DeferredDelegateN<Status> {
    explicit Echo(int value) : value(value) {}
    void exec() override {
      if (value % 53 == 0) Thread::yield();
      result = value;
      setCompleted();
    }
    int value;
  };
  DeferredDelegates queue;
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  constexpr int waiters = 6, calls = 3000;
  std::atomic<int> finished{0}, wrong{0}, returned{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < waiters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < calls; ++i) {
        Echo* call = new Echo(w * calls + i);
        call->disableAutoDelete();
        ASSERT_TRUE(queue.post(call));
        call->waitForComplete();
        if (call->getResult() != w * calls + i) wrong.fetch_add(1);
        delete call;
        returned.fetch_add(1);
      }
      finished.fetch_add(1);
    });
  if (!waitWhileMoving([&] { return finished.load() == waiters; }, [&] { return returned.load(); })) {
    std::fprintf(stderr, "a waiter of a deferred call was never woken\n");
    std::_Exit(1);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Producers race for the last free slots of a small ring while hand-offs come and go: every
// item is processed exactly once, and the hand-off threads all return to stand-by.
TEST(CircularProcessingStorm, RacingProducersAndHandOffsLoseNothing) {
  Recorder queue(4);
  constexpr int producers = 4, perProducer = 2000;
  std::atomic<int> handOffs{0};
  queue.hook = [&](Item* item) {
    if (item->value % 97 != 0) return;
    Vexa::SharedPtr<HofProcessorManager> manager = Thread::getCurrentThread()->getAsCircularProcessor()->getChildManager();
    if (manager->handOff()) handOffs.fetch_add(1);
    Thread::yield();
  };
  int baseActive = activeCount();
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) queue.add(p * perProducer + i);
    });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(waitUntil([&] { return queue.count() == size_t(producers * perProducer); }));
  std::vector<int> seenCount(producers * perProducer, 0);
  for (const Seen& s : queue.snapshot()) seenCount[size_t(s.value)]++;
  for (int c : seenCount) ASSERT_EQ(c, 1);
  EXPECT_GT(handOffs.load(), 0);
  ASSERT_TRUE(waitUntil([&] { return activeCount() == baseActive; }));
}

// Producers that find the ring full sleep until a processing thread has made room; the
// processing thread itself sleeps whenever the ring runs empty. On the smallest rings both
// happen thousands of times while items race in: every producer must be woken and every item
// processed once, in each producer's order. A lost wake-up leaves a producer asleep for good,
// which the guard turns into a failure instead of a hung test.
TEST(CircularProcessingStorm, ProducersSleepingOnAFullRingAreAllWoken) {
  struct Case {
    Integer capacity;
    int producers, perProducer;
  };
  for (const Case& c : {Case{2, 8, 1500}, Case{3, 4, 3000}, Case{16, 8, 3000}}) {
    SCOPED_TRACE(testing::Message() << "ring of " << c.capacity << " slots");
    Recorder queue(c.capacity);
    queue.hook = [](Item* item) {
      if (item->value % 61 == 0) Thread::yield();
    };
    ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < c.producers; ++p)
      threads.emplace_back([&, p] {
        for (int i = 0; i < c.perProducer; ++i) queue.add(p * c.perProducer + i);
        finished.fetch_add(1);
      });
    if (!waitWhileMoving([&] { return finished.load() == c.producers; }, [&] { return queue.count(); })) {
      std::fprintf(stderr, "a producer waiting for room was never woken (ring of %d slots)\n", int(c.capacity));
      std::_Exit(1);
    }
    for (std::thread& t : threads) t.join();
    const size_t total = size_t(c.producers * c.perProducer);
    ASSERT_TRUE(waitUntil([&] { return queue.count() == total; }));
    std::vector<int> next(size_t(c.producers), 0);
    for (const Seen& s : queue.snapshot()) {
      const int p = s.value / c.perProducer;
      ASSERT_EQ(s.value % c.perProducer, next[size_t(p)]) << "producer " << p << " out of order";
      ++next[size_t(p)];
    }
  }
}

// The processing thread goes to sleep whenever the ring runs empty, and producers wake it only
// when they find it asleep. A lost wake-up leaves an item queued with the thread asleep; it is
// seen only while nothing more is added, so the producers stop at set points and wait, with a
// generous guard, until every item added so far has been processed:
// - rounds: all producers add one item each, each after a short random delay, then wait;
// - turns: the producers take turns, one item each, the next one added a random moment after
//   the item before was processed, which sweeps the moment the thread finds the ring empty,
//   clears the event and goes to sleep.
// Every item must be processed once, in its producer's order, and the ring be empty.
TEST(CircularProcessingStorm, NoItemIsLeftQueuedWhileTheProcessorSleeps) {
  struct Case {
    const char* name;
    Integer capacity;
    int producers, items;  // items per producer
    bool turns;
    unsigned maxDelay;  // in pause instructions
  };
  const Case cases[] = {{"rounds", 1024, 8, 400, false, 2048},
                        {"rounds on a small ring", 3, 6, 400, false, 256},
                        {"turns", 1024, 4, 3000, true, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder queue(c.capacity);
    std::atomic<int> processed{0};
    queue.hook = [&](Item*) { processed.fetch_add(1); };
    ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
    std::atomic<bool> lost{false};
    // Waits, yielding, until `count` items were processed; false once 30 s passed without any
    // item being processed.
    auto waitProcessed = [&](int count) {
      int seen = processed.load();
      auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (seen < count && !lost.load()) {
        Thread::yield();
        const int now = processed.load();
        if (now != seen) {
          seen = now;
          guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        } else if (std::chrono::steady_clock::now() > guard) {
          lost.store(true);
        }
      }
      return !lost.load();
    };
    auto pause = [&](unsigned& seed) {
      seed = seed * 1103515245u + 12345u;
      for (unsigned i = (seed >> 16) % c.maxDelay; i > 0; --i) __builtin_ia32_pause();
    };
    std::barrier start(c.producers + 1);
    std::vector<std::thread> threads;
    for (int p = 0; p < c.producers; ++p)
      threads.emplace_back([&, p] {
        unsigned seed = unsigned(p + 1) * 7919u;
        for (int i = 0; i < c.items; ++i) {
          if (c.turns) {
            // Item i of producer p is item i * producers + p overall.
            if (!waitProcessed(i * c.producers + p)) return;
          } else {
            start.arrive_and_wait();
            if (lost.load()) return;
          }
          pause(seed);
          queue.add(p * c.items + i);
        }
      });
    if (!c.turns)
      for (int r = 0; r < c.items; ++r) {
        start.arrive_and_wait();
        if (!waitProcessed(c.producers * (r + 1))) {
          // Lets the producers see it and leave.
          if (r + 1 < c.items) start.arrive_and_wait();
          break;
        }
      }
    waitProcessed(c.producers * c.items);
    for (std::thread& t : threads) t.join();
    ASSERT_FALSE(lost.load()) << "an item stayed queued while the processing thread slept";
    EXPECT_EQ(queue.getItemCount(), 0);
    std::vector<int> next(size_t(c.producers), 0);
    for (const Seen& s : queue.snapshot()) {
      const int p = s.value / c.items;
      ASSERT_EQ(s.value % c.items, next[size_t(p)]) << "producer " << p << " out of order";
      ++next[size_t(p)];
    }
    for (int n : next) EXPECT_EQ(n, c.items);
  }
}

}  // namespace
