// A registration withdrawn from another thread while the step loop runs: its connection is
// still transferred in the step under way, leaves the list at the next step's drain, and is
// deleted only after that, on the withdrawing side. Built with ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "exchange/Connection.h"
#include "exchange/PointsExchanger.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerManager.h"

namespace {

namespace InOrOut = Vexa::InOrOut;
using Vexa::DataPoint::QueryResult;

// What one connection did; it outlives the connection. Written by the step thread (transfers)
// and by the deleting thread; read by the test once the threads have handed over.
struct Book {
  int transfers = 0;
  int deletions = 0;
  int transfersWhenDeleted = -1;
};

class BookedConnection : public Vexa::Connection {
 public:
  BookedConnection(Vexa::ConnectionGroup& group, std::shared_ptr<Book> book) : Connection(group), book(std::move(book)) {}
  ~BookedConnection() override {
    ++book->deletions;
    book->transfersWhenDeleted = book->transfers;
  }
  void transfer() override { ++book->transfers; }
  std::shared_ptr<Book> book;
};

// Point "a" books into first, any other point into second.
class BookingExchanger : public ExchangeTest::PointsExchanger {
 public:
  explicit BookingExchanger(const List<String>& id) : PointsExchanger(id) { add("a", 1, true, true).add("b", 1, true, true); }
  Vexa::Connection* executeCreateConnection(const Vexa::ConnectionPoint&, const DataPointInfo& point, const QueryResult&,
                                            InOrOut::Type direction, const Vexa::Modifiers::Modifier&) override {
    const bool first = point.name.getCount() == 1 && point.name.get()[0] == 'a';
    return new BookedConnection(direction == InOrOut::OUTPUT ? mOutputGroup : mInputGroup, first ? removed : kept);
  }
  std::shared_ptr<Book> removed = std::make_shared<Book>();
  std::shared_ptr<Book> kept = std::make_shared<Book>();
};

Vexa::SyncExchanger* makeBooking(const List<String>& id) { return new BookingExchanger(id); }

List<String> idOf(const char* type, const char* name) {
  List<String> id;
  id.pushBackItem(type);
  id.pushBackItem(name);
  return id;
}

double gModelValues[2] = {};
QueryResult findModelPoint(const String& name, InOrOut::Type) {
  QueryResult result;
  if (name.getCount() != 1 || (name.get()[0] != 'x' && name.get()[0] != 'y')) return result;
  result.value = Instance(&gModelValues[name.get()[0] - 'x'], DescriptorHelper<double>::getDescriptor());
  return result;
}

// The step loop, held between the drain and the transfers of the steps the test names.
class StepLoop {
 public:
  explicit StepLoop(SyncExchangerManager& manager) : manager(manager) {}
  void run() {
    for (int step = 1; !stop.load(std::memory_order_acquire); ++step) {
      manager.waitForNextStep();
      manager.beginNextStep();
      if (step == holdAt.load(std::memory_order_acquire)) {
        held.store(step, std::memory_order_release);
        while (held.load(std::memory_order_acquire) == step && !stop.load(std::memory_order_acquire))
          std::this_thread::yield();
      }
      manager.executeInputs();
      manager.executeOutputs();
    }
  }
  // Lets the held loop go on to be held again at step (set before it goes on).
  void releaseUntil(int step) {
    holdAt.store(step, std::memory_order_release);
    held.store(0, std::memory_order_release);
  }
  // Returns once the loop is held at step, before that step's transfers.
  bool waitHeld(int step) {
    // A guard against a hang only.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (held.load(std::memory_order_acquire) != step) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  }

  SyncExchangerManager& manager;
  std::atomic<int> holdAt{0};
  std::atomic<int> held{0};
  std::atomic<bool> stop{false};
};

TEST(RemovalWhileRunning, TransferredUntilTheNextDrainAndDeletedAfter) {
  SyncExchangerManager::registerExchangerType("tsanremoval", makeBooking);
  SyncExchangerManager manager;
  manager.initialize(SyncExchangerManager::DataPointQuery(&findModelPoint), SyncExchangerManager::ConnectionRegistration(),
                     ThreadMode(), "");
  auto* exchanger = static_cast<BookingExchanger*>(manager.createSyncExchanger(idOf("tsanremoval", "R")));
  ASSERT_NE(exchanger, nullptr);
  ASSERT_EQ(manager.registerConnection("x", idOf("tsanremoval", "R"), "a", InOrOut::INPUT), STATUS_SUCCESS);
  ASSERT_EQ(manager.registerConnection("y", idOf("tsanremoval", "R"), "b", InOrOut::INPUT), STATUS_SUCCESS);
  const Book& removed = *exchanger->removed;
  const Book& kept = *exchanger->kept;

  manager.setRunning(true, 0);
  StepLoop loop(manager);
  loop.holdAt.store(3);
  std::thread stepThread([&] { loop.run(); });
  struct Join {
    StepLoop& loop;
    std::thread& thread;
    ~Join() {
      loop.stop.store(true, std::memory_order_release);
      thread.join();
    }
  } join{loop, stepThread};

  // Held in step 3, its drain done: steps 1 and 2 transferred both.
  ASSERT_TRUE(loop.waitHeld(3));
  EXPECT_EQ(removed.transfers, 2);
  ASSERT_EQ(manager.unregisterConnection("x", idOf("tsanremoval", "R"), "a", InOrOut::INPUT), STATUS_SUCCESS);
  EXPECT_EQ(removed.deletions, 0);
  loop.releaseUntil(5);

  // Step 3 still transferred it; step 4's drain took it out; nothing has deleted it yet.
  ASSERT_TRUE(loop.waitHeld(5));
  EXPECT_EQ(removed.transfers, 3);
  EXPECT_EQ(kept.transfers, 4);
  EXPECT_EQ(removed.deletions, 0);
  EXPECT_EQ(exchanger->mInputGroup.mSize, 1u);
  loop.releaseUntil(8);

  // The withdrawing side cleans up what the step thread executed: deleted once, after its
  // last transfer, while the loop goes on with the other connection.
  manager.waitForRTCommandsExecuted();
  manager.cleanupRTCommands();
  EXPECT_EQ(removed.deletions, 1);
  EXPECT_EQ(removed.transfersWhenDeleted, 3);
  ASSERT_TRUE(loop.waitHeld(8));
  EXPECT_EQ(removed.transfers, 3);
  EXPECT_EQ(kept.transfers, 7);
}

// Counts the commands served; `served` is plain memory, so that two threads serving at once
// are seen by ThreadSanitizer.
class CountedCommand : public Vexa::SyncExchangerCommand {
 public:
  explicit CountedCommand(long& served) : served(served) {}
  void execute() override { ++served; }
  long& served;
};

// Two threads queue commands while the step thread serves them: each queuing thread takes the
// queue's lock, every command is served exactly once, and by one thread at a time.
TEST(RealTimeCommands, TwoQueuingThreadsAndTheStepThreadLoseNoCommand) {
  SyncExchangerManager manager;
  manager.setRunning(true, 0);
  constexpr long kPerThread = 2000;
  long served = 0;
  std::atomic<int> queuing{2};
  auto queue = [&] {
    for (long i = 0; i < kPerThread; ++i) manager.queueRTCommand(new CountedCommand(served));
    queuing.fetch_sub(1, std::memory_order_release);
  };
  std::thread first(queue), second(queue);
  std::thread step([&] {
    while (queuing.load(std::memory_order_acquire) > 0) {
      manager.waitForNextStep();
      manager.beginNextStep();
    }
  });
  first.join();
  second.join();
  step.join();
  manager.setRunning(false, 0);
  manager.waitForRTCommandsExecuted();
  manager.cleanupRTCommands();
  EXPECT_EQ(served, 2 * kPerThread);
  EXPECT_EQ(manager.getRTCommandsInFlight(), 0);
}

}  // namespace
