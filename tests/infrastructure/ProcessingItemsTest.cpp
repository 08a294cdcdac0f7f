// Work items run once on the caller's thread while others wait with a bound or cancel them;
// queue processors examine and handle each item added through the field "items".
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "framework/object/RootObjects.h"
#include "infrastructure/QueueProcessor.h"
#include "infrastructure/SynchronousProcessingItem.h"
#include "system/core/Commands.h"

namespace {

using Clock = std::chrono::steady_clock;

Integer elapsedMs(Clock::time_point since) {
  return Integer(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A wait that times out returns no earlier than its bound; one that finds the work done
// returns long before its (very long) bound. LATE_MS only catches a wait that never ends.
constexpr Integer SHORT_WAIT_MS = 100;
constexpr Integer LONG_WAIT_MS = 600000;
constexpr Integer LATE_MS = 60000;

class CountingItem : public Vexa::SynchronousProcessingItem {
 public:
  explicit CountingItem(Status answer) : answer(answer) {}
  Status body(U64 argument) override {
    ++calls;
    lastArgument = argument;
    return answer;
  }
  Status answer;
  int calls = 0;
  U64 lastArgument = 0;
};

// What a waiter with the given bound sees: its status and how long it took.
struct WaitOutcome {
  Status status;
  Integer ms;
};
WaitOutcome waitOn(Vexa::SynchronousProcessingItem& item, Integer bound) {
  const auto start = Clock::now();
  const Status status = item.waitForCompletion(bound);
  return {status, elapsedMs(start)};
}

void expectTimedOut(const WaitOutcome& wait, Integer bound) {
  EXPECT_EQ(wait.status, STATUS_FAILURE);
  EXPECT_GE(wait.ms, bound);
  EXPECT_LT(wait.ms, bound + LATE_MS);
}

void expectPromptSuccess(const WaitOutcome& wait) {
  EXPECT_EQ(wait.status, STATUS_SUCCESS);
  EXPECT_LT(wait.ms, LATE_MS);
}

}  // namespace

// ---- one run, then waits: the four states of an item

TEST(SynchronousProcessingItem, RunThenWaitsConsumeTheOneSignal) {
  struct Case {
    const char* what;
    Status bodyAnswer;
  };
  // The work's own failure is reported by run, yet the item is done and signalled all the
  // same.
  for (const Case& c : {Case{"work succeeds", STATUS_SUCCESS}, Case{"work fails", STATUS_FAILURE}}) {
    SCOPED_TRACE(c.what);
    CountingItem item(c.bodyAnswer);
    EXPECT_EQ(item.run(42), c.bodyAnswer);
    EXPECT_EQ(item.calls, 1);
    EXPECT_EQ(item.lastArgument, 42u);
    EXPECT_TRUE(item.isDone());
    expectPromptSuccess(waitOn(item, LONG_WAIT_MS));
    // The successful wait cleared the event: the next one waits for a run that never comes.
    expectTimedOut(waitOn(item, SHORT_WAIT_MS), SHORT_WAIT_MS);
    EXPECT_TRUE(item.isDone());
    // run does not look at done: a second call works and signals again.
    EXPECT_EQ(item.run(7), c.bodyAnswer);
    EXPECT_EQ(item.calls, 2);
    expectPromptSuccess(waitOn(item, LONG_WAIT_MS));
  }
}

TEST(SynchronousProcessingItem, AbortBeforeRunSkipsTheWorkAndNeverSignals) {
  CountingItem item(STATUS_FAILURE);
  EXPECT_EQ(item.abort(), STATUS_SUCCESS);
  EXPECT_EQ(item.aborted.get(), 1);
  EXPECT_FALSE(item.isDone());
  EXPECT_EQ(item.run(1), STATUS_SUCCESS);
  EXPECT_EQ(item.calls, 0);
  EXPECT_TRUE(item.isDone());
  expectTimedOut(waitOn(item, SHORT_WAIT_MS), SHORT_WAIT_MS);
  // The cancellation holds for later runs too.
  EXPECT_EQ(item.run(2), STATUS_SUCCESS);
  EXPECT_EQ(item.calls, 0);
}

TEST(SynchronousProcessingItem, WaitBeforeAnyRunTimesOutAndLeavesTheItemFresh) {
  CountingItem item(STATUS_SUCCESS);
  expectTimedOut(waitOn(item, SHORT_WAIT_MS), SHORT_WAIT_MS);
  EXPECT_EQ(item.waitForCompletion(0), STATUS_FAILURE);
  EXPECT_FALSE(item.isDone());
  EXPECT_EQ(item.aborted.get(), 0);
}

TEST(SynchronousProcessingItem, BaseClassWorkFailsButTheItemIsDoneAndSignalled) {
  Vexa::SynchronousProcessingItem item;
  EXPECT_TRUE(item.transient);
  EXPECT_EQ(item.run(0), STATUS_FAILURE);
  EXPECT_TRUE(item.isDone());
  EXPECT_EQ(item.executedEvent.waitForSignal(0), STATUS_SUCCESS);
}

// ---- queue processors: the insert hook through the object interface

namespace {

class Job : public Vexa::ProcessingItem {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Job, Vexa::ProcessingItem>::build("ProcessingTest::Job", [](auto&) {});
  }
};

// Answers with the statuses of its fields and records which hook saw which item.
class Dispatcher : public Vexa::QueueProcessor {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Dispatcher, Vexa::QueueProcessor>::build("ProcessingTest::Dispatcher", [](auto& b) {
      b.field("accept", &Dispatcher::accept);
      b.field("answer", &Dispatcher::answer);
    });
  }
  Status isValidItem(const Vexa::ProcessingItem* item) override {
    validated.pushBackItem(item);
    return accept;
  }
  Status processItem(Vexa::ProcessingItem* item) override {
    processed.pushBackItem(item);
    return answer;
  }
  I32 accept = STATUS_SUCCESS;
  I32 answer = STATUS_SUCCESS;
  List<const Vexa::ProcessingItem*> validated;
  List<const Vexa::ProcessingItem*> processed;
};

std::string run(std::initializer_list<std::string> items, Status& status) {
  List<String> words;
  for (const std::string& w : items) words.pushBackItem(String(w.c_str()));
  String reply;
  status = Commands::run(words, reply);
  return std::string(reply.get(), size_t(reply.getCount()));
}

struct Tree {
  RootObjects root{"q"};
  Job* a;
  Job* b;
  Tree() {
    (void)Job::getClassDescriptor();
    (void)Dispatcher::getClassDescriptor();
    a = root.createChildObject<Job>(Name("a"));
    b = root.createChildObject<Job>(Name("b"));
  }
  ~Tree() { root.deleteAllObjects(); }
  template <class T>
  T* find(const char* name) {
    return static_cast<T*>(root.editObject(Name(name)));
  }
};

}  // namespace

TEST(QueueProcessor, EachWayOfAddingAnItemRunsTheHooksAsAnswered) {
  struct Answers {
    const char* what;
    Status accept;
    Status answer;
    bool processed;
  };
  const Answers answers[] = {
      {"accepted and handled", STATUS_SUCCESS, STATUS_SUCCESS, true},
      // The handler's failure is not the insertion's: the item was accepted.
      {"accepted, handling fails", STATUS_SUCCESS, STATUS_FAILURE, true},
      {"refused", STATUS_FAILURE, STATUS_SUCCESS, false},
  };
  // Each way gives the processor and the item that the new link designates.
  struct Way {
    const char* what;
    void (*add)(Tree&, const Answers&, Dispatcher*&, Vexa::ProcessingItem*&);
  };
  const Way ways[] = {
      {"a create of a new item on the field",
       [](Tree& tree, const Answers& a, Dispatcher*& d, Vexa::ProcessingItem*& item) {
         d = tree.root.createChildObject<Dispatcher>(Name("d"));
         d->accept = a.accept;
         d->answer = a.answer;
         Status status;
         EXPECT_EQ(run({"create", "q/d", "items", "json", R"({"ProcessingTest::Job":{"name":"j"}})"}, status), "q/d/j");
         EXPECT_EQ(status, STATUS_SUCCESS);
         item = tree.find<Vexa::ProcessingItem>("q/d/j");
       }},
      {"the decoding of a saved processor",
       [](Tree& tree, const Answers& a, Dispatcher*& d, Vexa::ProcessingItem*& item) {
         const std::string document = R"({"ProcessingTest::Dispatcher":{"name":"d","accept":)" + std::to_string(a.accept) +
                                      R"(,"answer":)" + std::to_string(a.answer) + R"(,"items":["a"]}})";
         Status status;
         EXPECT_EQ(run({"create", "q", "json", document}, status), "q/d");
         EXPECT_EQ(status, STATUS_SUCCESS);
         d = tree.find<Dispatcher>("q/d");
         item = tree.a;
       }},
  };
  for (const Way& way : ways) {
    for (const Answers& c : answers) {
      SCOPED_TRACE(std::string(way.what) + ", " + c.what);
      Tree tree;
      Dispatcher* dispatcher = nullptr;
      Vexa::ProcessingItem* item = nullptr;
      way.add(tree, c, dispatcher, item);
      ASSERT_TRUE(dispatcher && item);
      // The link stays listed whatever the hook answered.
      ASSERT_EQ(dispatcher->items.getCount(), 1);
      EXPECT_EQ(dispatcher->items[0].get(), item);
      ASSERT_EQ(dispatcher->validated.getCount(), 1);
      EXPECT_EQ(dispatcher->validated[0], item);
      ASSERT_EQ(dispatcher->processed.getCount(), c.processed ? 1 : 0);
      if (c.processed) {
        EXPECT_EQ(dispatcher->processed[0], item);
      }
      // The hook's own answer, which the descriptor discards.
      EXPECT_EQ(dispatcher->onInsert(dispatcher->items[0]), c.processed ? STATUS_SUCCESS : STATUS_FAILURE);
    }
  }
}

TEST(QueueProcessor, BaseClassListsEveryItemAndHandlesNone) {
  Tree tree;
  Status status;
  run({"create", "q", "json", R"({"Vexa::QueueProcessor":{"name":"p","items":["a","b"]}})"}, status);
  auto* processor = tree.find<Vexa::QueueProcessor>("q/p");
  ASSERT_TRUE(processor);
  EXPECT_FALSE(processor->transient);
  ASSERT_EQ(processor->items.getCount(), 2);
  EXPECT_EQ(processor->items[0].get(), tree.a);
  EXPECT_EQ(processor->items[1].get(), tree.b);
  EXPECT_EQ(processor->onInsert(processor->items[0]), STATUS_FAILURE);
}

TEST(QueueProcessor, EmptyLinkFailsWithoutReachingEitherHook) {
  Tree tree;
  Dispatcher* dispatcher = tree.root.createChildObject<Dispatcher>(Name("d"));
  Status status;
  // A link item has no text form, so a create from a bare word appends an empty link.
  run({"create", "q/d", "items", "q/a"}, status);
  ASSERT_EQ(dispatcher->items.getCount(), 1);
  EXPECT_EQ(dispatcher->items[0].get(), nullptr);
  EXPECT_EQ(dispatcher->onInsert(Link<Vexa::ProcessingItem>()), STATUS_FAILURE);
  EXPECT_EQ(dispatcher->validated.getCount(), 0);
  EXPECT_EQ(dispatcher->processed.getCount(), 0);
}

TEST(QueueProcessor, DirectAppendsPassNoHookAndTheTextListsTheLinks) {
  Tree tree;
  Dispatcher* dispatcher = tree.root.createChildObject<Dispatcher>(Name("d"));
  dispatcher->getItems().pushBackItem(Link<Vexa::ProcessingItem>(tree.a));
  dispatcher->getItems().pushBackItem(Link<Vexa::ProcessingItem>(tree.b));
  EXPECT_EQ(dispatcher->validated.getCount(), 0);
  Status status;
  std::string text = run({"get", "q/d", "items", "text"}, status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  std::erase(text, '\r');
  EXPECT_NE(text.find("{\n  q/a\n  q/b\n}"), std::string::npos) << text;
  // The processor never owns its items: when one goes, its link empties and the rest stay.
  tree.root.deleteObject(tree.a);
  ASSERT_EQ(dispatcher->items.getCount(), 2);
  EXPECT_EQ(dispatcher->items[0].get(), nullptr);
  EXPECT_EQ(dispatcher->items[1].get(), tree.b);
}
