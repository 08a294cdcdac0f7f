// A slave simulation: connections of its manager fused with the served exchanger's, the relay
// model's wait and ready calls, and a whole link from an owning manager to the slave thread
// and back, lock-step and asynchronous; ending, destroying and a slave that never gets a
// connection.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ProcTasks.h"
#include "exchange/SubsystemPair.h"
#include "exchange/clocks/SoftwareClock.h"
#include "exchange/sim/Slave.h"

namespace {
using namespace SubsystemTest;
namespace InOrOut = Vexa::InOrOut;

constexpr int kBlock = 8;

// The served exchanger: "in" and "bin" (8 values) are copied to "out" and "bout" once both
// arrived (its output group's ready); points are found for either direction, and the
// direction of every lookup is kept. Counts its group calls.
class EchoExchanger : public Vexa::SyncExchanger {
 public:
  explicit EchoExchanger(const List<String>& id) : SyncExchanger(id) {}
  Vexa::DataPoint::QueryResult getDataPoint(const String& name, InOrOut::Type direction) override {
    const std::string n(name.get(), size_t(name.getCount()));
    asked[n] = direction;
    Vexa::DataPoint::QueryResult r;
    double* value = n == "in" ? &in : n == "out" ? &out : n == "bin" ? bin : n == "bout" ? bout : nullptr;
    if (!value) return r;
    r.value = Instance(value, DescriptorHelper<double>::getDescriptor());
    r.count = n[0] == 'b' ? kBlock : 1;
    return r;
  }
  // Start, beginning of a step and stop: the slave thread's alone, never the owner's.
  void start() override { note(); }
  void beginNextStep() override {
    note();
    ++begins;
  }
  void stop() override { note(); }
  void waitUntilSendDone(Vexa::ConnectionGroup*) override { ++waitSend; }
  void readyToSend(Vexa::ConnectionGroup*) override {
    ++readySend;
    out = in;
    for (int i = 0; i < kBlock; ++i) bout[i] = bin[i];
  }
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override { ++waitReceive; }
  void readyToReceive(Vexa::ConnectionGroup*) override { ++readyReceive; }
  static Vexa::SyncExchanger* make(const List<String>& id) { return new EchoExchanger(id); }

  double in = 0, out = 0, bin[kBlock] = {}, bout[kBlock] = {};
  std::map<std::string, InOrOut::Type> asked;
  std::atomic<int> waitSend{0}, readySend{0}, waitReceive{0}, readyReceive{0}, begins{0}, onOwnerThread{0};
  const std::thread::id owner = std::this_thread::get_id();

 private:
  void note() {
    if (std::this_thread::get_id() == owner) ++onOwnerThread;
  }
};

// Points "a" and "b" of the inner manager's own exchanger, counting its group calls.
class CountingExchanger : public Vexa::SyncExchanger {
 public:
  explicit CountingExchanger(const List<String>& id) : SyncExchanger(id) {}
  Vexa::DataPoint::QueryResult getDataPoint(const String& name, InOrOut::Type) override {
    Vexa::DataPoint::QueryResult r;
    const std::string n(name.get(), size_t(name.getCount()));
    if (n == "a") r.value = Instance(&a, DescriptorHelper<double>::getDescriptor());
    if (n == "b") r.value = Instance(&b, DescriptorHelper<double>::getDescriptor());
    return r;
  }
  void waitUntilSendDone(Vexa::ConnectionGroup*) override { ++waitSend; }
  void readyToSend(Vexa::ConnectionGroup*) override { ++readySend; }
  void waitUntilReceiveDone(Vexa::ConnectionGroup*) override { ++waitReceive; }
  void readyToReceive(Vexa::ConnectionGroup*) override { ++readyReceive; }
  static Vexa::SyncExchanger* make(const List<String>& id) { return new CountingExchanger(id); }
  double a = 0, b = 0;
  int waitSend = 0, readySend = 0, waitReceive = 0, readyReceive = 0;
};

struct OwnThreadConfig : Vexa::SyncExchangerConfig {
  explicit OwnThreadConfig(U32 slaveMode) : slaveMode(slaveMode) {}
  Vexa::ExecutionMode getDesiredExecutionMode() const override {
    return Vexa::ExecutionMode{Vexa::ExecutionMode::OWN_THREAD, slaveMode, U32(ThreadModes::NON_VYN), 0};
  }
  U32 slaveMode;
};

// Threads of this process whose name starts with the slave prefix, and that are not exiting.
int slaveThreads() { return static_cast<int>(proctasks::live(Sim::Slave::NAME_PREFIX).size()); }

// A generous guard against a hang, never a measure: polls until done() or about 20 s.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    Thread::sleep(1);
  }
  return done();
}

TEST(SlaveFusing, LookupsInvertTheDirectionAndAFusedPairWaitsAndReadiesOncePerExchangerPerStep) {
  Vexa::ConnectionFactory::RegisterAllDataTypes();
  SyncExchangerManager::registerExchangerType("slavetest_count", &CountingExchanger::make);
  EchoExchanger served(listOf({"echo", "e"}));
  Vexa::ExecutionMode mode;
  mode.mode = Vexa::ExecutionMode::OWN_THREAD;
  ThreadMode threadMode;
  threadMode.mMode = ThreadModes::NON_VYN;
  {
    Sim::Slave slave(&served, mode, threadMode);
    SyncExchangerManager* inner = slave.getManager();
    ASSERT_NE(inner, nullptr);
    const List<String> id = listOf({"slavetest_count", "c"});
    auto* own = static_cast<CountingExchanger*>(inner->createSyncExchanger(id));
    ASSERT_NE(own, nullptr);
    // What the inner manager reads (INPUT) the served exchanger outputs, and the reverse.
    ASSERT_EQ(inner->registerConnection("in", id, "a", InOrOut::INPUT), STATUS_SUCCESS);
    ASSERT_EQ(inner->registerConnection("out", id, "b", InOrOut::OUTPUT), STATUS_SUCCESS);
    EXPECT_EQ(served.asked["in"], InOrOut::OUTPUT);
    EXPECT_EQ(served.asked["out"], InOrOut::INPUT);
    // Taken by the slave, not by the inner manager's own lists.
    EXPECT_EQ(inner->getInputConnections().getCount(), 0);
    EXPECT_EQ(inner->getOutputConnections().getCount(), 0);
    ASSERT_EQ(slave.getSlaveModel().getConnections().getCount(), 2);

    for (int step = 1; step <= 3; ++step) {
      own->a = step;
      slave.getSlaveModel().step();
      // In the order made: a reaches "in", the echo copies it to "out", "out" reaches b.
      EXPECT_EQ(own->b, step);
      EXPECT_EQ(served.waitSend, step);
      EXPECT_EQ(served.readySend, step);
      EXPECT_EQ(served.waitReceive, step);
      EXPECT_EQ(served.readyReceive, step);
      EXPECT_EQ(served.begins, step);
      EXPECT_EQ(own->waitReceive, step);
      EXPECT_EQ(own->readyReceive, step);
      EXPECT_EQ(own->waitSend, step);
      EXPECT_EQ(own->readySend, step);
    }
  }
}

// An owning manager "own/sync_exchanger_manager" whose model counts; its served exchanger runs
// in a slave thread and echoes the counter and a block of 8 copies of it back.
class SlaveLink : public ::testing::Test {
 protected:
  void SetUp() override {
    Vexa::ConnectionFactory::RegisterAllDataTypes();
    SyncExchangerManager::registerExchangerType("slavetest_echo", &EchoExchanger::make);
    model.add("sim/counter", 1, false, true).add("sim/echo", 1, true, false);
    model.add("sim/block", kBlock, false, true).add("sim/echoblock", kBlock, true, false);
    owner = root.createChildObject<SyncExchangerManager>(Name("own/sync_exchanger_manager"));
    ThreadMode mode;
    mode.mMode = ThreadModes::NON_VYN;
    owner->initialize(SyncExchangerManager::DataPointQuery(&model, &Model::find),
                      SyncExchangerManager::ConnectionRegistration(), mode, String("own"));
    owner->setStepTime(200000, 200000);
  }
  void TearDown() override {
    if (owner) owner->endSimulation();
    root.deleteAllObjects();
    Vexa::SyncExchangerConfig::getSyncExchangerConfigMode() = savedConfigMode;
    EXPECT_TRUE(eventually([] { return slaveThreads() == 0; }));
  }
  // The served exchanger made and configured for its thread; the slave's end of the link.
  Vexa::SyncExchanger* makeSlave(U32 slaveMode) {
    Vexa::SyncExchanger* exchanger = owner->createSyncExchanger(listOf({"slavetest_echo", "e"}));
    served = static_cast<EchoExchanger*>(exchanger);
    OwnThreadConfig config(slaveMode);
    if (owner->initializeSyncExchanger(exchanger, &config) == STATUS_FAILURE) return nullptr;
    return exchanger;
  }
  bool connect(Vexa::SyncExchanger* link) {
    SyncExchangerManager* inner = owner->getSlaves()[0]->getManager();
    const List<String> id = link->getId();
    return inner->registerConnection("in", id, "sim/counter", InOrOut::INPUT) == STATUS_SUCCESS &&
           inner->registerConnection("bin", id, "sim/block", InOrOut::INPUT) == STATUS_SUCCESS &&
           inner->registerConnection("out", id, "sim/echo", InOrOut::OUTPUT) == STATUS_SUCCESS &&
           inner->registerConnection("bout", id, "sim/echoblock", InOrOut::OUTPUT) == STATUS_SUCCESS;
  }
  // One owner step: the echo read, the counter and block written.
  void step(int k) {
    owner->waitForNextStep();
    owner->beginNextStep();
    owner->executeInputs();
    *model.values("sim/counter") = k;
    for (int i = 0; i < kBlock; ++i) model.values("sim/block")[i] = k;
    owner->executeOutputs();
  }

  Integer savedConfigMode = Vexa::SyncExchangerConfig::getSyncExchangerConfigMode();
  RootObjects root{"/resources/root"};
  Model model;
  SyncExchangerManager* owner = nullptr;
  EchoExchanger* served = nullptr;
};

TEST_F(SlaveLink, ACounterGoesToTheSlaveThreadAndBackEveryStepLockStepOrAsynchronous) {
  struct Case {
    U32 slaveMode;
    bool lockStep;
  } cases[] = {{0, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slaveMode);
    Vexa::SyncExchanger* link = makeSlave(c.slaveMode);
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(owner->getSlaves().getCount(), 1);
    ASSERT_TRUE(connect(link));
    owner->beginSimulation();
    ASSERT_TRUE(eventually([] { return slaveThreads() == 1; }));
    int repeats = 0, skips = 0, torn = 0, exchanged = 0;
    double previous = 0;
    // An asynchronous owner does not wait for its slave: on a loaded machine the slave thread may
    // not have run at all in 2000 owner steps, so the owner goes on until a first echo arrived.
    for (int k = 1; k <= 2000 || (!c.lockStep && exchanged == 0 && k <= 10000000); ++k) {
      if (k > 2000) std::this_thread::yield();
      step(k);
      const double echo = *model.values("sim/echo");
      const double* block = model.values("sim/echoblock");
      for (int i = 1; i < kBlock; ++i)
        if (block[i] != block[0]) ++torn;
      if (echo == 0) continue;
      ++exchanged;
      if (echo == previous) ++repeats;
      if (previous != 0 && echo > previous + 1) ++skips;
      previous = echo;
    }
    owner->endSimulation();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(served->begins, 0);
    if (c.lockStep) {
      EXPECT_EQ(repeats, 0);
      EXPECT_EQ(skips, 0);
      EXPECT_GE(exchanged, 1990);
    } else {
      EXPECT_GT(exchanged, 0);
    }
    // Ended by the owner: the slave thread leaves its loop.
    EXPECT_TRUE(eventually([] { return slaveThreads() == 0; }));
    EXPECT_EQ(served->onOwnerThread, 0);
    root.deleteAllObjects();
    SetUp();
  }
}

TEST_F(SlaveLink, TheSlaveKindChoosesTheLinkTypeAndOnlyKindOneMakesTheExchangerTheSlavesClock) {
  struct Case {
    U32 slaveMode;
    const char* type;
    bool clock;
  } cases[] = {{0, "slave", false}, {1, "slave_async", true}, {2, "slave_async", false}, {7, "slave_async", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slaveMode);
    Vexa::SyncExchanger* link = makeSlave(c.slaveMode);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->getId()[0] == c.type);
    Sim::Slave* slave = owner->getSlaves()[0];
    EXPECT_EQ(slave->getManager()->getClockExchanger() == served, c.clock);
    // The slave steps at its owner's pace.
    EXPECT_EQ(slave->getSlaveModel().mModelTimeStep, 200000u);
    // The owner holds the served exchanger and the other end, made at the slave's request.
    ListMap<String, String> held;
    owner->getSyncExchangersTranslators(held);
    EXPECT_EQ(held.getCount(), 2);
    root.deleteAllObjects();
    SetUp();
  }
}

TEST_F(SlaveLink, DestroyingTheOwnerWhileTheSlaveRunsJoinsItsThread) {
  Vexa::SyncExchanger* link = makeSlave(0);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(connect(link));
  owner->beginSimulation();
  for (int k = 1; k <= 50; ++k) step(k);
  ASSERT_EQ(slaveThreads(), 1);
  // No endSimulation: the slave is blocked waiting for the owner's next output.
  root.deleteAllObjects();
  owner = nullptr;
  EXPECT_EQ(slaveThreads(), 0);
}

// Destroying the exchanger a slave serves ends that slave and joins its thread first, whether
// its thread runs (blocked waiting for the owner's next output) or never started: nothing of
// the slave is left to reach the deleted exchanger, nor the exchanger the slave's manager.
TEST_F(SlaveLink, DestroyingAServedExchangerEndsAndJoinsItsSlaveFirst) {
  struct Case {
    const char* name;
    bool clock;
    bool started;
  } cases[] = {{"running echo", false, true}, {"echo never started", false, false}, {"clock never started", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const List<String> id = c.clock ? listOf({"softwareclock", "non-vyn", "softsync"}) : listOf({"slavetest_echo", "e"});
    Vexa::SyncExchanger* link = owner->createSyncExchanger(id);
    ASSERT_NE(link, nullptr);
    served = c.clock ? nullptr : static_cast<EchoExchanger*>(link);
    OwnThreadConfig config(0);
    ASSERT_EQ(owner->initializeSyncExchanger(link, &config), STATUS_SUCCESS);
    ASSERT_EQ(owner->getSlaves().getCount(), 1);
    if (c.started) {
      ASSERT_TRUE(connect(link));
      owner->beginSimulation();
      for (int k = 1; k <= 50; ++k) step(k);
      ASSERT_EQ(slaveThreads(), 1);
      ASSERT_GT(served->begins, 0);
    }

    ASSERT_EQ(owner->destroySyncExchanger(id, true), STATUS_SUCCESS);
    EXPECT_EQ(owner->getSyncExchanger(id), nullptr);
    EXPECT_EQ(owner->getSlaves().getCount(), 0);
    EXPECT_EQ(slaveThreads(), 0);
    // The owner's end of the link, made at the slave's request, goes with the slave: nothing
    // is left whose next lock-step step would wait for a peer that is gone.
    ListMap<String, String> held;
    owner->getSyncExchangersTranslators(held);
    EXPECT_EQ(held.getCount(), 0);
    EXPECT_EQ(owner->getExchangersByPriority().getCount(), 0);
    if (c.started && owner->getExchangersByPriority().isEmpty()) step(51);
    root.deleteAllObjects();
    SetUp();
  }
}

// A served exchanger initialised a second time (its id in a second record) keeps its one slave:
// the second initialisation is given the link the first made.
TEST_F(SlaveLink, ASecondInitialisationOfAServedExchangerGetsTheSameLinkAndNoSecondSlave) {
  Vexa::SyncExchanger* link = makeSlave(0);
  ASSERT_NE(link, nullptr);
  Vexa::SyncExchanger* again = served;
  OwnThreadConfig config(0);
  ASSERT_EQ(owner->initializeSyncExchanger(again, &config), STATUS_SUCCESS);
  EXPECT_EQ(again, link);
  EXPECT_EQ(owner->getSlaves().getCount(), 1);
  ListMap<String, String> held;
  owner->getSyncExchangersTranslators(held);
  EXPECT_EQ(held.getCount(), 2);
  ASSERT_TRUE(connect(link));
  owner->beginSimulation();
  for (int k = 1; k <= 20; ++k) step(k);
  EXPECT_EQ(slaveThreads(), 1);
}

TEST_F(SlaveLink, ASlaveThatNeverGetsAConnectionEndsWhenItsRunFlagIsCleared) {
  ASSERT_NE(makeSlave(0), nullptr);
  owner->beginSimulation();
  ASSERT_TRUE(eventually([] { return slaveThreads() == 1; }));
  Sim::Slave* slave = owner->getSlaves()[0];
  owner->endSimulation();
  EXPECT_FALSE(slave->isRunFlagSet());
  EXPECT_TRUE(eventually([] { return slaveThreads() == 0; }));
  EXPECT_EQ(slave->getStepsCount(), 0u);
}

// A clock configured for a thread of its own is held by the owner but subscribed to the
// slave's manager; the slave thread uninitialises it there, and nothing of it stays behind:
// a later time-step change of that manager reaches neither its lists nor the clock.
TEST_F(SlaveLink, AClockServedByASlaveLeavesNoSubscriptionInTheSlavesManager) {
  Vexa::SyncExchanger* link = owner->createSyncExchanger(listOf({"softwareclock", "non-vyn", "softsync"}));
  auto* clock = static_cast<Vexa::Clocks::BaseSoftwareClock*>(link);
  ASSERT_NE(clock, nullptr);
  OwnThreadConfig config(0);
  ASSERT_EQ(owner->initializeSyncExchanger(link, &config), STATUS_SUCCESS);
  Sim::Slave* slave = owner->getSlaves()[0];
  SyncExchangerManager* inner = slave->getManager();
  EXPECT_TRUE(clock->isSubscribed());
  owner->beginSimulation();
  ASSERT_TRUE(eventually([] { return slaveThreads() == 1; }));
  owner->endSimulation();
  // The thread's end, seen through its running flag, orders what it did before this.
  ASSERT_TRUE(eventually([slave] { return !slave->isRunning(); }));

  EXPECT_FALSE(clock->isSubscribed());
  EventRTRaiser<StepTimings> timeStep;
  EventRTRaiser<void> paused;
  EventRTRaiser<unsigned long long> resumed;
  ASSERT_EQ(inner->registerEventRTRaiser(timeStep, String(SimEvents::TimeStepChanged_t::key)), STATUS_SUCCESS);
  ASSERT_EQ(inner->registerEventRTRaiser(paused, String(SimEvents::ModelPaused_t::key)), STATUS_SUCCESS);
  ASSERT_EQ(inner->registerEventRTRaiser(resumed, String(SimEvents::ModelResumed_t::key)), STATUS_SUCCESS);
  for (const auto* callbacks : {timeStep.mCallbacks, paused.mCallbacks, resumed.mCallbacks})
    EXPECT_EQ(callbacks->getCount(), 0);
  const U32 period = clock->getData().mTimeStep;
  inner->setStepTime(period + 1000);
  EXPECT_EQ(clock->getData().mTimeStep, period);
}

}  // namespace
