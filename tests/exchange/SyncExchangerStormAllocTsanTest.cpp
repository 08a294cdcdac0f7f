// The manager's step thread under a storm of changes from another thread: connections added
// and removed, events raised. The step thread allocates and frees nothing, every connection
// is transferred exactly once in every step in which it is in a list, and every group gets
// one wait and one ready per step. Built with ThreadSanitizer too; this program replaces the
// global allocator to count per thread (CountingAllocator.h).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/sim/OverrunCounting.h"
#include "exchange/sim/StepMonitor.h"
#include "system/CountingAllocator.h"

namespace {

// Written by the step thread only.
long gStep = 0;

class CountingExchanger : public Vexa::SyncExchanger {
 public:
  explicit CountingExchanger(const List<String>& id) : SyncExchanger(id) {}
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override { ++waits; }
  void readyToReceive(Vexa::ConnectionGroup*) override { ++readies; }
  void waitUntilSendDone(Vexa::ConnectionGroup*) override { ++waits; }
  void readyToSend(Vexa::ConnectionGroup*) override { ++readies; }
  long waits = 0;
  long readies = 0;
};

Vexa::SyncExchanger* makeCounting(const List<String>& id) { return new CountingExchanger(id); }

class CheckedConnection : public Vexa::Connection {
 public:
  explicit CheckedConnection(Vexa::ConnectionGroup& group) : Connection(group) {}
  void transfer() override {
    if (lastStep == gStep) ++twice;
    lastStep = gStep;
    ++transfers;
    destination = source;
  }
  // Step thread only; read by the others after it has been joined.
  static long transfers;
  static long twice;
  long lastStep = -1;
  double source = 1.0;
  double destination = 0.0;
};
long CheckedConnection::transfers = 0;
long CheckedConnection::twice = 0;

struct TickCounter {
  void onTick(unsigned long long* value) { sum += *value; }
  unsigned long long sum = 0;  // step thread only while running
};

List<String> idOf(const char* type, const char* name) {
  List<String> id;
  id.pushBackItem(type);
  id.pushBackItem(name);
  return id;
}

TEST(SyncExchangerStorm, StepThreadNeitherAllocatesNorFreesAndTransfersEachListedConnectionOnce) {
  const bool mallocsCounted = countMallocs();
  SyncExchangerManager::registerExchangerType("VexaBoards", makeCounting);
  SyncExchangerManager::registerExchangerType("myio", makeCounting);
  SyncExchangerManager manager;
  CountingExchanger* exchangers[3] = {
      static_cast<CountingExchanger*>(manager.createSyncExchanger(idOf("VexaBoards", "a"))),
      static_cast<CountingExchanger*>(manager.createSyncExchanger(idOf("myio", "b"))),
      static_cast<CountingExchanger*>(manager.createSyncExchanger(idOf("myio", "c")))};
  for (CountingExchanger* e : exchangers) ASSERT_NE(e, nullptr);
  TickCounter ticks;
  ASSERT_EQ(manager.registerCallback<unsigned long long>("tick", &ticks, &TickCounter::onTick, 0), STATUS_SUCCESS);
  manager.setRunning(true, 0);

  const long kSteps = 10000;
  std::atomic<long> stepsDone{0};
  std::atomic<bool> stormDone{false};
  long raised = 0;
  std::atomic<bool> editRefused{false};

  std::thread storm([&] {
    std::mt19937 random(7);
    std::vector<std::pair<Vexa::InOrOut::Type, Vexa::Connection*>> live;
    while (stepsDone.load(std::memory_order_acquire) < kSteps) {
      unsigned choice = random() % 8;
      if (choice < 3 || live.empty()) {
        if (live.size() >= 48) continue;
        CountingExchanger* e = exchangers[random() % 3];
        bool output = random() % 2;
        auto direction = output ? Vexa::InOrOut::OUTPUT : Vexa::InOrOut::INPUT;
        auto* c = new CheckedConnection(output ? e->mOutputGroup : e->mInputGroup);
        if (manager.queueConnectionListEdit<Vexa::AddToList>(direction, c) != STATUS_SUCCESS) editRefused = true;
        live.emplace_back(direction, c);
      } else if (choice < 6) {
        size_t k = random() % live.size();
        if (manager.queueConnectionListEdit<Vexa::RemoveFromList>(live[k].first, live[k].second) != STATUS_SUCCESS)
          editRefused = true;
        live.erase(live.begin() + long(k));
      } else {
        manager.raiseEvent("tick", "3");
        ++raised;
      }
    }
    stormDone.store(true, std::memory_order_release);
  });

  long stepAllocations = -1, stepReleases = -1, listedTransfers = 0, mismatches = 0, groupFaults = 0;
  std::thread step([&] {
    // One step first: what the thread sets up on its first use is not the steps' doing.
    manager.waitForNextStep();
    allocations = 0;
    releases = 0;
    CheckedConnection::transfers = 0;
    long steps = 0;
    while (steps < kSteps || !stormDone.load(std::memory_order_acquire)) {
      ++gStep;
      long before = CheckedConnection::transfers;
      long waitsBefore[3], readiesBefore[3];
      for (int k = 0; k < 3; ++k) waitsBefore[k] = exchangers[k]->waits, readiesBefore[k] = exchangers[k]->readies;
      manager.waitForNextStep();
      long listed = manager.getInputConnections().getCount() + manager.getOutputConnections().getCount();
      manager.beginNextStep();
      manager.executeInputs();
      manager.executeOutputs();
      listedTransfers += listed;
      if (CheckedConnection::transfers - before != listed) ++mismatches;
      for (int k = 0; k < 3; ++k) {
        CountingExchanger* e = exchangers[k];
        // One wait and one ready per non-empty group, and counts back at 0.
        long groups = 0;
        for (Vexa::Connection* c : manager.getInputConnections()) groups += c->mGroup == &e->mInputGroup;
        long inGroups = groups > 0;
        groups = 0;
        for (Vexa::Connection* c : manager.getOutputConnections()) groups += c->mGroup == &e->mOutputGroup;
        long cycles = inGroups + (groups > 0);
        if (e->waits - waitsBefore[k] != cycles || e->readies - readiesBefore[k] != cycles) ++groupFaults;
        if (e->mInputGroup.mCount != 0 || e->mOutputGroup.mCount != 0) ++groupFaults;
      }
      stepsDone.store(++steps, std::memory_order_release);
    }
    stepAllocations = allocations;
    stepReleases = releases;
  });
  step.join();
  storm.join();

  EXPECT_EQ(stepAllocations, 0) << (mallocsCounted ? "mallocs counted" : "operator new only");
  EXPECT_EQ(stepReleases, 0);
  EXPECT_FALSE(editRefused.load());
  EXPECT_EQ(CheckedConnection::twice, 0);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(groupFaults, 0);
  EXPECT_GT(listedTransfers, kSteps);
  // Every raise queued during the storm has reached the callback once served.
  manager.setRunning(false, 0);
  manager.waitForRTCommandsExecuted();
  EXPECT_EQ(ticks.sum, 3u * (unsigned long long)raised);
}

}  // namespace

// An overrun storm on the step thread: a late clock reports every step for 10,000 steps, the
// step monitor counts each one and raises one "StepOverrun" per counted overrun, and the step
// thread allocates and frees nothing.
namespace {

struct StepOverrunCounter {
  void onStepOverrun(OverrunStats*) { ++raised; }
  long raised = 0;
};

TEST(OverrunStorm, TenThousandOverrunsAreCountedAndRaisedWithoutAllocatingOnTheStepThread) {
  const bool mallocsCounted = countMallocs();
  SyncExchangerManager manager;
  StepMonitor monitor;
  ASSERT_EQ(monitor.initialize(manager), STATUS_SUCCESS);
  StepOverrunCounter counter;
  ASSERT_EQ(manager.registerCallback<OverrunStats>(String(SimEvents::StepOverrun_t::key), &counter,
                                                   &StepOverrunCounter::onStepOverrun, 0),
            STATUS_SUCCESS);
  OverrunNotifier clock;
  ASSERT_EQ(clock.initialize(manager), STATUS_SUCCESS);
  monitor.stepDone();  // from step 1 on: a first overrun at step 0 would not be a first step
  constexpr long kSteps = 10000;
  long stepAllocations = -1, stepReleases = -1;
  std::thread step([&] {
    allocations = 0;
    releases = 0;
    for (long n = 0; n < kSteps; ++n) {
      clock.raise(true, false);
      clock.raise(false, true);
      monitor.stepDone();
    }
    stepAllocations = allocations;
    stepReleases = releases;
  });
  step.join();
  EXPECT_EQ(monitor.getOverrunsCount(), U64(kSteps));
  EXPECT_EQ(monitor.getCorrectingCount(), U64(kSteps));
  EXPECT_EQ(monitor.getFirstOverrunStep(), 1u);
  EXPECT_EQ(monitor.getLastOverrunStep(), U64(kSteps));
  EXPECT_EQ(counter.raised, kSteps);
  EXPECT_EQ(stepAllocations, 0) << (mallocsCounted ? "mallocs counted" : "new only");
  EXPECT_EQ(stepReleases, 0);
}

}  // namespace
