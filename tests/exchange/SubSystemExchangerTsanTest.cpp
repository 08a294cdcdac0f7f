// Two subsystems of one process on two step threads, exchanging a counter both ways through the
// local-memory pair the "subsystem" factory makes for their thread modes.
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "exchange/SubsystemPair.h"
#include "exchange/subsystem/LocalMemoryExchangers.h"

namespace {
using namespace SubsystemTest;

struct Tally {
  int exchanged = 0;
  int repeats = 0;
  int skips = 0;
  int lagMismatches = 0;
  int firstLag = -1000;
};

// Runs steps steps on side: the model writes the step number to its outputs and checks that
// the peer's value advances by exactly one once values flow, at one constant lag.
void run(Side& side, int steps, Tally& tally) {
  double* counter = side.model.values("ss/counter");
  double* peer = side.model.values("ss/peer");
  double previous = 0.0;
  for (int k = 1; k <= steps; ++k) {
    side.manager->waitForNextStep();
    side.manager->beginNextStep();
    side.manager->executeInputs();
    const double seen = *peer;
    if (seen > 0.0) {
      const int lag = k - int(seen);
      if (tally.firstLag == -1000) tally.firstLag = lag;
      if (lag != tally.firstLag) ++tally.lagMismatches;
      if (previous > 0.0) {
        if (seen == previous) ++tally.repeats;
        else if (seen != previous + 1.0) ++tally.skips;
      }
      ++tally.exchanged;
    }
    previous = seen;
    *counter = double(k);
    side.manager->executeOutputs();
  }
}

struct Pairing {
  const char* name;
  ThreadModes a;
  ThreadModes b;
};

// Whether the asked side (ssB) began its simulation before ssA connected: its exchanger is
// then made after its start and must start itself, or the pair would run at lag 0.
class LockStepPairing : public ::testing::TestWithParam<std::tuple<Pairing, bool>> {};

TEST_P(LockStepPairing, ExchangesACounterBothWaysForTenThousandStepsAtOneConstantLag) {
  const auto& [modes, askedSideBeganFirst] = GetParam();
  SubsystemPair pair;
  pair.makeManagers(modes.a, modes.b);
  if (askedSideBeganFirst) pair.b.manager->beginSimulation();
  ASSERT_NE(pair.connect(), nullptr);
  ASSERT_TRUE(pair.registerBoth());
  if (askedSideBeganFirst) pair.a.manager->beginSimulation();
  else pair.begin();
  constexpr int kSteps = 10000;
  Tally ta, tb;
  std::thread threadB([&] { run(pair.b, kSteps, tb); });
  run(pair.a, kSteps, ta);
  threadB.join();
  for (const Tally* t : {&ta, &tb}) {
    EXPECT_EQ(t->repeats, 0);
    EXPECT_EQ(t->skips, 0);
    EXPECT_EQ(t->lagMismatches, 0);
    // Step k reads the peer's output of step k - 1 (step 0 being the zeros handed over at start).
    EXPECT_EQ(t->firstLag, 1);
    EXPECT_EQ(t->exchanged, kSteps - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LockStepPairing,
    ::testing::Combine(::testing::Values(Pairing{"VynToVyn", ThreadModes::VYN, ThreadModes::VYN},
                                         Pairing{"NonVynToNonVyn", ThreadModes::NON_VYN, ThreadModes::NON_VYN},
                                         Pairing{"VynToNonVyn", ThreadModes::VYN, ThreadModes::NON_VYN},
                                         Pairing{"NonVynToVyn", ThreadModes::NON_VYN, ThreadModes::VYN}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Pairing, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "AskedSideBeganFirst" : "");
    });

}  // namespace

namespace {

// An asynchronous pair made by hand: the connecting side's blocks, linked to the other side.
template <class Variant>
struct AsyncPair {
  Variant writer{listOf({"slave_async", "", "w"})};
  Variant reader{listOf({"slave_async", "", "r"})};
  AsyncPair() {
    EXPECT_EQ(writer.initializeExchanger(), STATUS_SUCCESS);
    LocalLinkData link;
    writer.getLinkData(link);
    EXPECT_EQ(reader.linkToMaster(link), STATUS_SUCCESS);
    writer.start();
    reader.start();
  }
};

template <class Variant>
void expectNoTornArray() {
  AsyncPair<Variant> pair;
  constexpr int kWords = 64;
  constexpr int kSteps = 20000;
  std::vector<double> shared(kWords, 0.0);
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    for (int k = 1; k <= kSteps; ++k) {
      pair.writer.waitUntilSendDone(nullptr);
      for (double& word : shared) word = double(k);
      pair.writer.readyToSend(nullptr);
    }
    writerDone.store(true);
  });
  int torn = 0, reads = 0;
  double last = 0.0;
  bool backwards = false;
  while (!writerDone.load() || reads == 0) {
    pair.reader.waitUntilReceiveDone(nullptr);
    const double first = shared[0];
    for (double word : shared) torn += word != first;
    backwards = backwards || first < last;
    last = first;
    pair.reader.readyToReceive(nullptr);
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_FALSE(backwards);
  EXPECT_GT(reads, 0);
}

TEST(LocalMemoryAsync, EveryArrayReadIsOneWrittenWhole) {
  expectNoTornArray<LocalMemoryExchangerVynToVynAsync>();
  expectNoTornArray<LocalMemoryExchangerNonVynToNonVynAsync>();
}

// The reader waits for the first output only; afterwards it reads the same values again
// without waiting for new ones.
TEST(LocalMemoryAsync, TheReaderWaitsOnlyUntilTheFirstValueWasSentOnce) {
  AsyncPair<LocalMemoryExchangerVynToNonVynAsync> pair;
  std::atomic<int> received{0};
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i) {
      pair.reader.waitUntilReceiveDone(nullptr);
      pair.reader.readyToReceive(nullptr);
      received.fetch_add(1);
    }
  });
  // Nothing was sent: the reader stays in its first wait (checked as far as a test can, by
  // seeing it has not passed before the first output is handed over).
  EXPECT_EQ(received.load(), 0);
  pair.writer.waitUntilSendDone(nullptr);
  pair.writer.readyToSend(nullptr);
  reader.join();
  EXPECT_EQ(received.load(), 3);
}

// A wait with no peer output ends when the simulation is stopped.
TEST(LocalMemoryLockStep, AWaitForAPeerThatNeverSendsEndsOnStop) {
  LocalMemoryExchangerVynToVyn connecting(listOf({"subsystem", "", "a"}));
  LocalMemoryExchangerVynToVyn activated(listOf({"subsystem", "", "b"}));
  ASSERT_EQ(connecting.initializeExchanger(), STATUS_SUCCESS);
  LocalLinkData link;
  connecting.getLinkData(link);
  ASSERT_EQ(activated.linkToMaster(link), STATUS_SUCCESS);
  std::atomic<bool> left{false};
  std::thread waiting([&] {
    activated.waitUntilReceiveDone(nullptr);
    left.store(true);
  });
  activated.requestStop();
  waiting.join();
  EXPECT_TRUE(left.load());
}

}  // namespace
