// The manager's step protocol, its real-time command queue with the connection-list edits,
// and its events; the test thread plays the step thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/TokenExchanger.h"
#include "framework/LogCapture.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace sync_exchanger_manager_step_test {

namespace {

using ExchangeTest::joinTokens;
using ExchangeTest::TokenConnection;
using ExchangeTest::TokenExchanger;
using ExchangeTest::Tokens;
namespace InOrOut = Vexa::InOrOut;

// The creators have no context: they write into the running test's tokens.
Tokens* gTokens = nullptr;
Vexa::SyncExchanger* makeTokenExchanger(const List<String>& id) { return new TokenExchanger(id, *gTokens); }

List<String> idOf(const char* type, const char* name) {
  List<String> id;
  id.pushBackItem(type);
  id.pushBackItem(name);
  return id;
}

// A guard against a hang, never a measure: the awaited event normally comes at once.
template <class F>
bool waitFor(F done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

class StepFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    gTokens = &tokens;
    // A type of the priority table (90) and one of the default priority (50).
    SyncExchangerManager::registerExchangerType("VexaBoards", makeTokenExchanger);
    SyncExchangerManager::registerExchangerType("myio", makeTokenExchanger);
  }
  void TearDown() override { gTokens = nullptr; }

  TokenExchanger& create(const char* type, const char* name) {
    Vexa::SyncExchanger* made = manager.createSyncExchanger(idOf(type, name));
    EXPECT_NE(made, nullptr);
    return *static_cast<TokenExchanger*>(made);
  }
  TokenConnection* connection(TokenExchanger& exchanger, const char* name, InOrOut::Type direction) {
    bool output = direction == InOrOut::OUTPUT;
    return new TokenConnection(output ? exchanger.mOutputGroup : exchanger.mInputGroup, tokens, name, output);
  }
  // Handed to the manager, which owns it from then on.
  TokenConnection* add(TokenExchanger& exchanger, const char* name, InOrOut::Type direction) {
    TokenConnection* made = connection(exchanger, name, direction);
    EXPECT_EQ(manager.queueConnectionListEdit<Vexa::AddToList>(direction, made), STATUS_SUCCESS);
    return made;
  }
  // One step as the model-side adapter runs it; "model" stands for the model's computation.
  std::string step() {
    tokens.clear();
    manager.waitForNextStep();
    manager.beginNextStep();
    manager.executeInputs();
    tokens.push_back("model");
    manager.executeOutputs();
    return joinTokens(tokens);
  }
  std::string names(InOrOut::Type direction) {
    Tokens out;
    const auto& list = direction == InOrOut::OUTPUT ? manager.getOutputConnections() : manager.getInputConnections();
    for (Vexa::Connection* c : list) out.push_back(static_cast<TokenConnection*>(c)->name);
    return joinTokens(out);
  }

  Tokens tokens;
  SyncExchangerManager manager;
};

// ---- the step protocol

TEST_F(StepFixture, OutputHalfServesEachExchangerInPriorityOrderWithOneWaitAndReadyPerGroup) {
  TokenExchanger& a = create("VexaBoards", "A");
  TokenExchanger& b = create("myio", "B");
  // Handed over lowest priority first: the order comes from the priorities alone.
  add(b, "B1", InOrOut::OUTPUT);
  add(a, "A1", InOrOut::OUTPUT);
  add(a, "A2", InOrOut::OUTPUT);
  EXPECT_EQ(names(InOrOut::OUTPUT), "A1 A2 B1");
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    EXPECT_EQ(step(), "begin(A) begin(B) model wait(A) A1 A2 ready(A) afterIO(A) wait(B) B1* ready(B) afterIO(B)");
    EXPECT_EQ(a.mOutputGroup.mCount, 0u);
    EXPECT_EQ(b.mOutputGroup.mCount, 0u);
    EXPECT_EQ(a.mOutputGroup.mSize, 2u);
    EXPECT_EQ(b.mOutputGroup.mSize, 1u);
  }
}

TEST_F(StepFixture, InputHalfRunsBeforeTheModelAndOutputHalfAfter) {
  TokenExchanger& a = create("VexaBoards", "A");
  TokenExchanger& b = create("myio", "B");
  add(b, "Bin", InOrOut::INPUT);
  add(a, "Aout", InOrOut::OUTPUT);
  add(a, "Ain1", InOrOut::INPUT);
  add(b, "Bout", InOrOut::OUTPUT);
  add(a, "Ain2", InOrOut::INPUT);
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    EXPECT_EQ(step(),
              "begin(A) begin(B) wait(A) Ain1 Ain2 ready(A) wait(B) Bin* ready(B) model "
              "wait(A) Aout ready(A) afterIO(A) wait(B) Bout* ready(B) afterIO(B)");
    for (TokenExchanger* e : {&a, &b}) {
      EXPECT_EQ(e->mInputGroup.mCount, 0u);
      EXPECT_EQ(e->mOutputGroup.mCount, 0u);
    }
  }
}

TEST_F(StepFixture, ExchangerWithoutConnectionsStillGetsBeginAndAfterIO) {
  create("VexaBoards", "A");
  TokenExchanger& b = create("myio", "B");
  add(b, "B1", InOrOut::OUTPUT);
  EXPECT_EQ(step(), "begin(A) begin(B) model afterIO(A) wait(B) B1* ready(B) afterIO(B)");
}

// An exchanger a slave thread serves gets its step calls from that thread only: the owner's
// step neither begins it nor gives it an afterIO, whether it has outputs here or not.
TEST_F(StepFixture, ExchangerServedBySlaveGetsNoStepCallFromTheOwnersStep) {
  TokenExchanger& a = create("VexaBoards", "A");
  TokenExchanger& b = create("myio", "B");
  TokenExchanger& c = create("myio", "C");
  b.mServedBySlave = true;
  add(a, "A1", InOrOut::OUTPUT);
  add(c, "C1", InOrOut::OUTPUT);
  EXPECT_EQ(step(), "begin(A) begin(C) model wait(A) A1 ready(A) afterIO(A) wait(C) C1* ready(C) afterIO(C)");
}

// Two exchangers of one priority receiving outputs in alternation: each exchanger's outputs
// stay together, so each is transferred once and each afterIO follows its own outputs.
TEST_F(StepFixture, EqualPriorityExchangersReceivingOutputsInAlternationKeepTheirOutputsTogether) {
  TokenExchanger& x = create("myio", "X");
  TokenExchanger& y = create("myio", "Y");
  add(x, "X1", InOrOut::OUTPUT);
  add(y, "Y1", InOrOut::OUTPUT);
  add(x, "X2", InOrOut::OUTPUT);
  add(y, "Y2", InOrOut::OUTPUT);
  EXPECT_EQ(names(InOrOut::OUTPUT), "X1 X2 Y1 Y2");
  EXPECT_EQ(step(), "begin(X) begin(Y) model wait(X) X1 X2 ready(X) afterIO(X) wait(Y) Y1 Y2* ready(Y) afterIO(Y)");
}

TEST_F(StepFixture, AddToListPlacesAConnectionAfterItsPriorityPeersAndBeforeLowerOnes) {
  SyncExchangerManager::registerExchangerType("Spectracom", makeTokenExchanger);  // 100
  TokenExchanger& top = create("Spectracom", "S");
  TokenExchanger& mid = create("VexaBoards", "V");
  TokenExchanger& low = create("myio", "M");
  add(low, "M1", InOrOut::OUTPUT);
  add(top, "S1", InOrOut::OUTPUT);
  add(mid, "V1", InOrOut::OUTPUT);
  EXPECT_EQ(names(InOrOut::OUTPUT), "S1 V1 M1");
  add(mid, "V2", InOrOut::OUTPUT);
  EXPECT_EQ(names(InOrOut::OUTPUT), "S1 V1 V2 M1");
}

// ---- list edits through the queue

class RunningFixture : public StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    a = &create("VexaBoards", "A");
    manager.setRunning(true, 0);
    manager.waitForNextStep();
  }
  TokenExchanger* a = nullptr;
};

// The group size changes together with the list swap: never while the step thread still
// walks the list without the connection.
TEST_F(RunningFixture, ConnectionAddedWhileRunningIsCountedFromTheStepThatTransfersIt) {
  add(*a, "A1", InOrOut::OUTPUT);
  EXPECT_EQ(a->mOutputGroup.mSize, 0u);
  EXPECT_EQ(names(InOrOut::OUTPUT), "");
  tokens.clear();
  manager.executeOutputs();
  EXPECT_EQ(joinTokens(tokens), "afterIO(A)");
  EXPECT_EQ(step(), "begin(A) model wait(A) A1* ready(A) afterIO(A)");
  EXPECT_EQ(a->mOutputGroup.mSize, 1u);
}

// Two edits of one list queued before the step thread ran either: both take effect.
TEST_F(RunningFixture, TwoEditsQueuedBeforeTheFirstRunsBothTakeEffect) {
  add(*a, "A1", InOrOut::OUTPUT);
  add(*a, "A2", InOrOut::OUTPUT);
  EXPECT_EQ(step(), "begin(A) model wait(A) A1 A2* ready(A) afterIO(A)");
  EXPECT_EQ(a->mOutputGroup.mSize, 2u);
  EXPECT_EQ(a->mOutputGroup.mCount, 0u);
}

TEST_F(RunningFixture, RemovedConnectionIsTransferredUntilTheDrainAndDeletedAtTheCleanupAfter) {
  TokenConnection* first = add(*a, "A1", InOrOut::OUTPUT);
  add(*a, "A2", InOrOut::OUTPUT);
  step();
  bool deleted = false;
  first->deleted = &deleted;
  EXPECT_EQ(manager.queueConnectionListEdit<Vexa::RemoveFromList>(InOrOut::OUTPUT, first), STATUS_SUCCESS);
  // Not served yet: still in the list and counted.
  tokens.clear();
  manager.executeOutputs();
  EXPECT_EQ(joinTokens(tokens), "wait(A) A1 A2* ready(A) afterIO(A)");
  EXPECT_EQ(step(), "begin(A) model wait(A) A2* ready(A) afterIO(A)");
  EXPECT_EQ(a->mOutputGroup.mSize, 1u);
  EXPECT_FALSE(deleted);
  // The next queuing call cleans up the executed command, and the connection with it.
  manager.raiseEvent("nobody", "");
  manager.cleanupRTCommands();
  EXPECT_TRUE(deleted);
}

// The manager goes away with edits it never served: the connection still listed is deleted
// once (with the list), the one that never joined is deleted by its command.
TEST(SyncExchangerManagerEdits, EditsNeverServedDeleteEachConnectionOnceWithTheManager) {
  Tokens tokens;
  gTokens = &tokens;
  SyncExchangerManager::registerExchangerType("VexaBoards", makeTokenExchanger);
  bool listedDeleted = false, unjoinedDeleted = false;
  {
    SyncExchangerManager manager;
    auto* a = static_cast<TokenExchanger*>(manager.createSyncExchanger(idOf("VexaBoards", "A")));
    ASSERT_NE(a, nullptr);
    auto* listed = new TokenConnection(a->mOutputGroup, tokens, "A1", true);
    auto* unjoined = new TokenConnection(a->mOutputGroup, tokens, "A2", true);
    listed->deleted = &listedDeleted;
    unjoined->deleted = &unjoinedDeleted;
    ASSERT_EQ(manager.queueConnectionListEdit<Vexa::AddToList>(InOrOut::OUTPUT, listed), STATUS_SUCCESS);
    manager.setRunning(true, 0);
    ASSERT_EQ(manager.queueConnectionListEdit<Vexa::RemoveFromList>(InOrOut::OUTPUT, listed), STATUS_SUCCESS);
    ASSERT_EQ(manager.queueConnectionListEdit<Vexa::AddToList>(InOrOut::OUTPUT, unjoined), STATUS_SUCCESS);
    EXPECT_FALSE(listedDeleted);
  }
  EXPECT_TRUE(listedDeleted);
  EXPECT_TRUE(unjoinedDeleted);
  gTokens = nullptr;
}

struct EditCase {
  const char* name;
  int edit;  // 0 RemoveFromList, 1 RemoveFromListNoDecr, 2 ReplaceInList
};

class NotInListFixture : public StepFixture, public ::testing::WithParamInterface<EditCase> {};

// An edit naming a connection the list does not hold changes nothing and deletes nothing.
TEST_P(NotInListFixture, EditOfAConnectionNotInTheListChangesNothing) {
  TokenExchanger& a = create("VexaBoards", "A");
  add(a, "A1", InOrOut::OUTPUT);
  TokenConnection* stranger = connection(a, "S", InOrOut::OUTPUT);
  TokenConnection* replacement = connection(a, "R", InOrOut::OUTPUT);
  bool deleted = false;
  stranger->deleted = &deleted;
  int inFlight = manager.getRTCommandsInFlight();
  Status status = STATUS_SUCCESS;
  switch (GetParam().edit) {
    case 0: status = manager.queueConnectionListEdit<Vexa::RemoveFromList>(InOrOut::OUTPUT, stranger); break;
    case 1: status = manager.queueConnectionListEdit<Vexa::RemoveFromListNoDecr>(InOrOut::OUTPUT, stranger); break;
    default: status = manager.queueConnectionListEdit<Vexa::ReplaceInList>(InOrOut::OUTPUT, stranger, replacement);
  }
  EXPECT_EQ(status, STATUS_FAILURE);
  EXPECT_EQ(manager.getRTCommandsInFlight(), inFlight);
  manager.raiseEvent("nobody", "");
  manager.cleanupRTCommands();
  EXPECT_FALSE(deleted);
  EXPECT_EQ(names(InOrOut::OUTPUT), "A1");
  EXPECT_EQ(a.mOutputGroup.mSize, 1u);
  delete stranger;
  delete replacement;
}

INSTANTIATE_TEST_SUITE_P(Edits, NotInListFixture,
                         ::testing::Values(EditCase{"RemoveFromList", 0}, EditCase{"RemoveFromListNoDecr", 1},
                                           EditCase{"ReplaceInList", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepFixture, ListEditsChangeGroupSizesAsTheirPolicySays) {
  TokenExchanger& a = create("VexaBoards", "A");
  TokenConnection* one = add(a, "A1", InOrOut::OUTPUT);
  TokenConnection* two = connection(a, "A2", InOrOut::OUTPUT);
  EXPECT_EQ(manager.queueConnectionListEdit<Vexa::AddToListNoIncr>(InOrOut::OUTPUT, two), STATUS_SUCCESS);
  EXPECT_EQ(names(InOrOut::OUTPUT), "A1 A2");
  EXPECT_EQ(a.mOutputGroup.mSize, 1u);
  TokenConnection* three = connection(a, "A3", InOrOut::OUTPUT);
  EXPECT_EQ(manager.queueConnectionListEdit<Vexa::ReplaceInList>(InOrOut::OUTPUT, one, three), STATUS_SUCCESS);
  EXPECT_EQ(names(InOrOut::OUTPUT), "A3 A2");
  EXPECT_EQ(a.mOutputGroup.mSize, 1u);
  // Replacing hands the old connection back to the caller.
  delete one;
  EXPECT_EQ(manager.queueConnectionListEdit<Vexa::RemoveFromListNoDecr>(InOrOut::OUTPUT, two), STATUS_SUCCESS);
  EXPECT_EQ(names(InOrOut::OUTPUT), "A3");
  EXPECT_EQ(a.mOutputGroup.mSize, 1u);
  EXPECT_EQ(manager.queueConnectionListEdit<Vexa::RemoveFromList>(InOrOut::OUTPUT, three), STATUS_SUCCESS);
  EXPECT_EQ(names(InOrOut::OUTPUT), "");
  EXPECT_EQ(a.mOutputGroup.mSize, 0u);
}

// ---- the queue's bound and who serves it

struct Counter {
  void onEvent(void*) { ++calls; }
  std::atomic<int> calls{0};
};

TEST_F(StepFixture, ThirtyFourthCommandWhileRunningWaitsForTheStepThreadToDrain) {
  Counter counter;
  ASSERT_EQ(manager.registerCallback<void>("tick", &counter, &Counter::onEvent, 0), STATUS_SUCCESS);
  manager.setRunning(true, 0);
  manager.waitForNextStep();
  std::atomic<int> started{0};
  std::atomic<bool> last{false};
  std::thread producer([&] {
    for (int i = 0; i < 34; ++i) {
      started = i + 1;
      manager.raiseEvent("tick", "");
    }
    last = true;
  });
  ASSERT_TRUE(waitFor([&] { return started.load() == 34 && manager.getRTCommandsInFlight() == 33; }));
  EXPECT_FALSE(last.load());
  EXPECT_EQ(counter.calls.load(), 0);
  manager.waitForNextStep();
  producer.join();
  EXPECT_TRUE(last.load());
  EXPECT_EQ(counter.calls.load(), 33);
  EXPECT_LE(manager.getRTCommandsInFlight(), 33);
  manager.waitForNextStep();
  EXPECT_EQ(counter.calls.load(), 34);
}

TEST_F(StepFixture, RaisesWhileNotRunningAreServedByTheRaiserAndNeverBlock) {
  Counter counter;
  ASSERT_EQ(manager.registerCallback<void>("tick", &counter, &Counter::onEvent, 0), STATUS_SUCCESS);
  for (int i = 0; i < 34; ++i) {
    manager.raiseEvent("tick", "");
    EXPECT_EQ(counter.calls.load(), i + 1);
  }
  EXPECT_LE(manager.getRTCommandsInFlight(), 33);
}

TEST_F(StepFixture, RaiseWhileRunningReachesTheCallbacksAtTheNextStep) {
  Counter counter;
  ASSERT_EQ(manager.registerCallback<void>("tick", &counter, &Counter::onEvent, 0), STATUS_SUCCESS);
  manager.setRunning(true, 0);
  EXPECT_EQ(manager.raiseEvent("tick", ""), STATUS_SUCCESS);
  EXPECT_EQ(counter.calls.load(), 0);
  manager.waitForNextStep();
  EXPECT_EQ(counter.calls.load(), 1);
}

TEST_F(StepFixture, RaisingAnUnregisteredEventQueuesNothing) {
  manager.setRunning(true, 0);
  manager.waitForNextStep();
  manager.cleanupRTCommands();
  int before = manager.getRTCommandsInFlight();
  EXPECT_EQ(manager.raiseEvent("NoSuchEvent", "1"), STATUS_SUCCESS);
  EXPECT_EQ(manager.getRTCommandsInFlight(), before);
}

// ---- events

struct Recorder {
  void onVoid(void* payload) { calls.push_back(payload ? "payload" : "null"); }
  void onTime(unsigned long long* time) { times.push_back(*time); }
  void onTimings(StepTimings* timings) {
    timingCalls.push_back(std::to_string(timings->stepTime) + "/" + std::to_string(timings->simulationTime));
  }
  std::vector<std::string> calls;
  std::vector<unsigned long long> times;
  std::vector<std::string> timingCalls;
};

struct Ordered {
  void onEvent(void*) { order->push_back(label); }
  std::vector<std::string>* order;
  std::string label;
};

TEST_F(StepFixture, CallbacksRunByDescendingPriorityNewestFirstWithMinusOneLast) {
  struct Case {
    std::vector<short> priorities;
    const char* expected;
  };
  for (const Case& c : {Case{{5, 7, 5, -1, 0}, "7 5b 5a 0 -1"}, Case{{-1, -1, 3, -2}, "3 -1a -1b -2"},
                        Case{{0, 0, 0}, "0c 0b 0a"}}) {
    SyncExchangerManager events;
    std::vector<std::string> order;
    std::vector<Ordered> subscribers(c.priorities.size());
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      int same = 0, index = 0;
      for (size_t j = 0; j < c.priorities.size(); ++j) {
        if (c.priorities[j] != c.priorities[i]) continue;
        ++same;
        if (j < i) ++index;
      }
      subscribers[i].order = &order;
      subscribers[i].label = std::to_string(c.priorities[i]) + (same > 1 ? std::string(1, char('a' + index)) : "");
      ASSERT_EQ(events.registerCallback<void>("e", &subscribers[i], &Ordered::onEvent, c.priorities[i]), STATUS_SUCCESS);
    }
    events.raiseEvent("e", "");
    Tokens got(order.begin(), order.end());
    EXPECT_EQ(joinTokens(got), c.expected);
  }
}

TEST_F(StepFixture, PayloadTypeConflictIsRefusedWithTheMessage) {
  Recorder recorder;
  Vexa::SharedPtr<SyncExchangerManager::CallbackList> first =
      manager.registerEvent("TimeStepChanged", StepTimings::getClassDescriptor());
  ASSERT_TRUE(first);
  EXPECT_EQ(manager.registerEvent("TimeStepChanged", StepTimings::getClassDescriptor()), first);
  LogCapture log;
  EXPECT_FALSE(manager.registerEvent("TimeStepChanged", DescriptorHelper<unsigned long long>::getDescriptor()));
  EXPECT_EQ(manager.registerCallback<unsigned long long>("TimeStepChanged", &recorder, &Recorder::onTime, 0),
            STATUS_FAILURE);
  ASSERT_EQ(log.count("SyncExchanger callback registration failed for TimeStepChanged, \n\t StepTimings is forced "
                      "payload type, "),
            2);
  // void against a payload type, and the other way round.
  EXPECT_EQ(manager.registerCallback<void>("TimeStepChanged", &recorder, &Recorder::onVoid, 0), STATUS_FAILURE);
  ASSERT_EQ(manager.registerCallback<void>("ModelPaused", &recorder, &Recorder::onVoid, 0), STATUS_SUCCESS);
  EXPECT_EQ(manager.registerCallback<unsigned long long>("ModelPaused", &recorder, &Recorder::onTime, 0),
            STATUS_FAILURE);
  EXPECT_EQ(log.count("is incompatible"), 4);
  EventRTRaiser<unsigned long long> raiser;
  EXPECT_EQ(manager.registerEventRTRaiser(raiser, "ModelPaused"), STATUS_FAILURE);
  EXPECT_FALSE(raiser.isRegistered());
}

TEST_F(StepFixture, TimeStepChangedReachesItsCallbacksBeforeSetStepTimeReturns) {
  Recorder recorder;
  ASSERT_EQ(manager.registerCallback<StepTimings>("TimeStepChanged", &recorder, &Recorder::onTimings, 0),
            STATUS_SUCCESS);
  manager.setStepTime(1000000);
  ASSERT_EQ(recorder.timingCalls.size(), 1u);
  EXPECT_EQ(recorder.timingCalls[0], "1000000/1000000");
  manager.setStepTime(50000, 20000);
  ASSERT_EQ(recorder.timingCalls.size(), 2u);
  EXPECT_EQ(recorder.timingCalls[1], "50000/20000");
}

TEST_F(StepFixture, ResumeRaisesTheTimeAndPauseRunsItsCallbacksAtOnce) {
  Recorder recorder;
  ASSERT_EQ(manager.registerCallback<unsigned long long>("ModelResumed", &recorder, &Recorder::onTime, 0),
            STATUS_SUCCESS);
  ASSERT_EQ(manager.registerCallback<void>("ModelPaused", &recorder, &Recorder::onVoid, 0), STATUS_SUCCESS);
  manager.setRunning(true, 123456789012ull);
  ASSERT_EQ(recorder.times.size(), 1u);
  EXPECT_EQ(recorder.times[0], 123456789012ull);
  manager.setRunning(false, 5);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0], "null");
  EXPECT_EQ(recorder.times.size(), 1u);
}

TEST_F(StepFixture, DirectRaiserCallsTheCallbacksAtOnceOnTheRaisingThread) {
  Recorder recorder;
  ASSERT_EQ(manager.registerCallback<unsigned long long>("_overrun_test", &recorder, &Recorder::onTime, 0),
            STATUS_SUCCESS);
  EventRTRaiser<unsigned long long> raiser;
  ASSERT_EQ(manager.registerEventRTRaiser(raiser, "_overrun_test"), STATUS_SUCCESS);
  manager.setRunning(true, 0);
  manager.waitForNextStep();
  int inFlight = manager.getRTCommandsInFlight();
  unsigned long long value = 42;
  raiser.raise(value);
  ASSERT_EQ(recorder.times.size(), 1u);
  EXPECT_EQ(recorder.times[0], 42u);
  EXPECT_EQ(manager.getRTCommandsInFlight(), inFlight);
}

// A destroyed subscriber's callbacks are withdrawn: later raises no longer reach it.
TEST_F(StepFixture, WithdrawnSubscriberIsNoLongerCalledWhileOthersStillAre) {
  std::vector<std::string> order;
  Ordered kept{&order, "kept"};
  auto* gone = new Ordered{&order, "gone"};
  ASSERT_EQ(manager.registerCallback<void>("e", &kept, &Ordered::onEvent, 1), STATUS_SUCCESS);
  ASSERT_EQ(manager.registerCallback<void>("e", gone, &Ordered::onEvent, 2), STATUS_SUCCESS);
  ASSERT_EQ(manager.registerCallback<void>("f", gone, &Ordered::onEvent, 2), STATUS_SUCCESS);
  manager.setRunning(true, 0);
  manager.raiseEvent("e", "");
  // Withdrawn while the raise is still queued: the raise runs first, then the withdrawal, and
  // only then may the subscriber go.
  std::thread step([&] {
    waitFor([&] { return manager.getRTCommandsInFlight() >= 3; });
    manager.waitForNextStep();
  });
  manager.unregisterCallbacks(gone);
  step.join();
  delete gone;
  EXPECT_EQ(joinTokens(Tokens(order.begin(), order.end())), "gone kept");
  order.clear();
  manager.raiseEvent("e", "");
  manager.raiseEvent("f", "");
  manager.waitForNextStep();
  EXPECT_EQ(joinTokens(Tokens(order.begin(), order.end())), "kept");
}

// ---- a step blocked in an exchanger's wait

class BlockingExchanger : public Vexa::SyncExchanger {
 public:
  explicit BlockingExchanger(const List<String>& id) : SyncExchanger(id) {}
  // A peer that never answers: only the stop request ends the wait.
  void waitUntilSendDone(Vexa::ConnectionGroup*) override {
    waiting = true;
    while (!isStopRequested()) std::this_thread::yield();
  }
  std::atomic<bool> waiting{false};
};

Vexa::SyncExchanger* makeBlocking(const List<String>& id) { return new BlockingExchanger(id); }

TEST_F(StepFixture, StopRequestEndsAStepBlockedInAnExchangerWait) {
  SyncExchangerManager::registerExchangerType("blocking", makeBlocking);
  auto* blocking = static_cast<BlockingExchanger*>(manager.createSyncExchanger(idOf("blocking", "b")));
  ASSERT_NE(blocking, nullptr);
  auto* out = new TokenConnection(blocking->mOutputGroup, tokens, "b1", true);
  ASSERT_EQ(manager.queueConnectionListEdit<Vexa::AddToList>(InOrOut::OUTPUT, out), STATUS_SUCCESS);
  manager.setRunning(true, 0);
  std::atomic<bool> stepDone{false};
  std::thread stepThread([&] {
    manager.waitForNextStep();
    manager.executeOutputs();
    stepDone = true;
  });
  ASSERT_TRUE(waitFor([&] { return blocking->waiting.load(); }));
  EXPECT_FALSE(stepDone.load());
  // Returns only once the step thread has left the step.
  manager.requestStop();
  EXPECT_TRUE(stepDone.load());
  stepThread.join();
  EXPECT_EQ(blocking->mOutputGroup.mCount, 0u);
  // Until cleared, further steps do nothing.
  blocking->waiting = false;
  manager.executeOutputs();
  EXPECT_FALSE(blocking->waiting.load());
  manager.endSimulation();
}

// ---- a registration arriving while a step waits

// An input group's wait that holds the step until released, counting waits and readies.
class GatedExchanger : public Vexa::SyncExchanger {
 public:
  explicit GatedExchanger(const List<String>& id) : SyncExchanger(id) {}
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override {
    ++waits;
    waiting = true;
    while (!open.load() && !isStopRequested()) std::this_thread::yield();
    waiting = false;
  }
  void readyToReceive(Vexa::ConnectionGroup*) override { ++readies; }
  std::atomic<int> waits{0}, readies{0};
  std::atomic<bool> waiting{false}, open{false};
};

Vexa::SyncExchanger* makeGated(const List<String>& id) { return new GatedExchanger(id); }

// A connection registered from another thread while the step thread waits inside the group's
// wait joins the group between two steps: every step keeps one wait and one ready, with every
// transfer of the group between them. (A manager not told that the model runs takes the
// registration in place, and the group's wait and ready go out of phase.)
TEST_F(StepFixture, AConnectionRegisteredDuringAGroupsWaitJoinsTheGroupAtTheNextStep) {
  SyncExchangerManager::registerExchangerType("gated", makeGated);
  auto* gated = static_cast<GatedExchanger*>(manager.createSyncExchanger(idOf("gated", "g")));
  ASSERT_NE(gated, nullptr);
  ASSERT_EQ(manager.queueConnectionListEdit<Vexa::AddToList>(
                InOrOut::INPUT, new TokenConnection(gated->mInputGroup, tokens, "g1", false)),
            STATUS_SUCCESS);
  manager.setRunning(true, 0);
  constexpr int kSteps = 3;
  std::vector<std::string> steps;
  std::thread stepThread([&] {
    for (int k = 0; k < kSteps; ++k) steps.push_back(step());
  });
  ASSERT_TRUE(waitFor([&] { return gated->waiting.load(); }));
  ASSERT_EQ(manager.queueConnectionListEdit<Vexa::AddToList>(
                InOrOut::INPUT, new TokenConnection(gated->mInputGroup, tokens, "g2", false)),
            STATUS_SUCCESS);
  gated->open = true;
  stepThread.join();
  EXPECT_EQ(steps, (std::vector<std::string>{"g1* model", "g1 g2* model", "g1 g2* model"}));
  EXPECT_EQ(gated->waits.load(), kSteps);
  EXPECT_EQ(gated->readies.load(), kSteps);
  EXPECT_EQ(gated->mInputGroup.mSize, 2u);
  EXPECT_EQ(gated->mInputGroup.mCount, 0u);
  manager.endSimulation();
}

// What a process waiting for its connections must read before its first step: the count of
// what the next step walks. A registration made while the model runs counts once the step
// thread took it, not when it was made; one made while it does not run counts at once.
TEST_F(StepFixture, ThePlacedConnectionCountIsWhatTheNextStepWalks) {
  TokenExchanger& a = create("myio", "A");
  add(a, "in", InOrOut::INPUT);
  EXPECT_EQ(manager.getPlacedConnectionCount(InOrOut::INPUT), 1);
  EXPECT_EQ(manager.getPlacedConnectionCount(InOrOut::OUTPUT), 0);
  manager.setRunning(true, 0);
  add(a, "out", InOrOut::OUTPUT);
  EXPECT_EQ(manager.getPlacedConnectionCount(InOrOut::OUTPUT), 0);
  // Taken at the start of the step, which then walks it.
  EXPECT_EQ(step(), "begin(A) wait(A) in* ready(A) model wait(A) out* ready(A) afterIO(A)");
  EXPECT_EQ(manager.getPlacedConnectionCount(InOrOut::OUTPUT), 1);
  manager.setRunning(false, 0);
}

}  // namespace

}  // namespace sync_exchanger_manager_step_test
