// Registrations and removals from other threads raced against pauses and resumes while a step
// loop runs without stop, through the pauses too: whoever serves the queue or changes a step
// list while the model does not run must never do so under a step that walks it. Built with
// ThreadSanitizer too, which reports any such overlap; the step itself checks that each group
// sees exactly one cycle per step, which a list and a size out of step would break.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/SyncExchanger.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerManager.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace sync_exchanger_hand_over_tsan_test {

namespace {

namespace InOrOut = Vexa::InOrOut;

// Counts the group cycles the step gives it (step thread only).
class CycleExchanger : public Vexa::SyncExchanger {
 public:
  explicit CycleExchanger(const List<String>& id) : SyncExchanger(id) {}
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override { ++opened; }
  void readyToReceive(Vexa::ConnectionGroup*) override { ++closed; }
  void waitUntilSendDone(Vexa::ConnectionGroup*) override { ++opened; }
  void readyToSend(Vexa::ConnectionGroup*) override { ++closed; }
  long opened = 0;
  long closed = 0;
};

Vexa::SyncExchanger* makeCycle(const List<String>& id) { return new CycleExchanger(id); }

class CountedConnection : public Vexa::Connection {
 public:
  explicit CountedConnection(Vexa::ConnectionGroup& group) : Connection(group) {}
  void transfer() override { ++transfers; }
  long transfers = 0;
};

List<String> idOf(const char* type, const char* name) {
  List<String> id;
  id.pushBackItem(type);
  id.pushBackItem(name);
  return id;
}

TEST(StepHandOver, RegistrationsRacingPausesAndResumesNeverMeetAStepThatWalksTheLists) {
  SyncExchangerManager::registerExchangerType("VexaBoards", makeCycle);  // 90
  SyncExchangerManager::registerExchangerType("tsanhandover", makeCycle);  // 50
  SyncExchangerManager manager;
  CycleExchanger* exchangers[] = {
      static_cast<CycleExchanger*>(manager.createSyncExchanger(idOf("VexaBoards", "A"))),
      static_cast<CycleExchanger*>(manager.createSyncExchanger(idOf("tsanhandover", "B"))),
  };
  ASSERT_NE(exchangers[0], nullptr);
  ASSERT_NE(exchangers[1], nullptr);

  std::atomic<bool> stop{false};
  std::atomic<long> steps{0};
  // Steps in which a group was left in the middle of its cycle.
  std::atomic<long> brokenCycles{0};
  std::thread stepThread([&] {
    while (!stop.load(std::memory_order_acquire)) {
      manager.waitForNextStep();
      manager.beginNextStep();
      manager.executeInputs();
      manager.executeOutputs();
      for (CycleExchanger* e : exchangers)
        if (e->mInputGroup.mCount != 0 || e->mOutputGroup.mCount != 0 || e->opened != e->closed) ++brokenCycles;
      steps.fetch_add(1, std::memory_order_release);
    }
  });

  constexpr int kRegistrars = 2;
  constexpr int kRounds = 300;
  std::atomic<int> registrarsDone{0};
  std::vector<std::thread> registrars;
  for (int r = 0; r < kRegistrars; ++r) {
    registrars.emplace_back([&, r] {
      CycleExchanger& own = *exchangers[r];
      for (int round = 0; round < kRounds; ++round) {
        // Three in each direction, then all but the first of each out again: the lists grow
        // and shrink.
        std::vector<std::pair<Vexa::Connection*, InOrOut::Type>> made;
        for (int k = 0; k < 6; ++k) {
          const InOrOut::Type direction = k % 2 ? InOrOut::OUTPUT : InOrOut::INPUT;
          auto* c = new CountedConnection(direction == InOrOut::OUTPUT ? own.mOutputGroup : own.mInputGroup);
          manager.queueConnectionListEdit<Vexa::AddToList>(direction, c);
          made.emplace_back(c, direction);
        }
        for (size_t k = 2; k < made.size(); ++k)
          manager.queueConnectionListEdit<Vexa::RemoveFromList>(made[k].second, made[k].first);
      }
      registrarsDone.fetch_add(1, std::memory_order_release);
    });
  }
  std::thread resumer([&] {
    unsigned long long time = 0;
    while (registrarsDone.load(std::memory_order_acquire) < kRegistrars) {
      manager.setRunning(true, ++time);
      // At least one step while running, one while paused.
      for (long seen = steps.load(std::memory_order_acquire); steps.load(std::memory_order_acquire) == seen;)
        std::this_thread::yield();
      manager.setRunning(false, time);
      for (long seen = steps.load(std::memory_order_acquire); steps.load(std::memory_order_acquire) == seen;)
        std::this_thread::yield();
    }
  });
  for (std::thread& t : registrars) t.join();
  resumer.join();
  stop.store(true, std::memory_order_release);
  stepThread.join();

  // Everything queued has taken effect: one connection per round and direction remains.
  manager.waitForRTCommandsExecuted();
  EXPECT_EQ(brokenCycles.load(), 0);
  EXPECT_EQ(manager.getInputConnections().getCount(), kRegistrars * kRounds);
  EXPECT_EQ(manager.getOutputConnections().getCount(), kRegistrars * kRounds);
  for (CycleExchanger* e : exchangers) {
    EXPECT_EQ(e->mInputGroup.mSize, Natural(kRounds));
    EXPECT_EQ(e->mOutputGroup.mSize, Natural(kRounds));
  }
  // Each exchanger's outputs together, in step order.
  const List<Vexa::Connection*>& outputs = manager.getOutputConnections();
  for (Integer i = 0; i < outputs.getCount(); ++i)
    EXPECT_EQ(outputs[i]->mGroup->mExchanger, exchangers[i < kRounds ? 0 : 1]) << i;
}

}  // namespace

}  // namespace sync_exchanger_hand_over_tsan_test
