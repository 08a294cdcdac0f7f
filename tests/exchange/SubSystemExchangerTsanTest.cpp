// Two subsystems of one process on two step threads, exchanging a counter both ways through the
// local-memory pair the "subsystem" factory makes for their thread modes.
#include <atomic>
#include <thread>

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

class LockStepPairing : public ::testing::TestWithParam<Pairing> {};

TEST_P(LockStepPairing, ExchangesACounterBothWaysForTenThousandStepsAtOneConstantLag) {
  SubsystemPair pair;
  pair.makeManagers(GetParam().a, GetParam().b);
  ASSERT_NE(pair.connect(), nullptr);
  ASSERT_TRUE(pair.registerBoth());
  pair.begin();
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
    ::testing::Values(Pairing{"VynToVyn", ThreadModes::VYN, ThreadModes::VYN},
                      Pairing{"NonVynToNonVyn", ThreadModes::NON_VYN, ThreadModes::NON_VYN},
                      Pairing{"VynToNonVyn", ThreadModes::VYN, ThreadModes::NON_VYN},
                      Pairing{"NonVynToVyn", ThreadModes::NON_VYN, ThreadModes::VYN}),
    [](const ::testing::TestParamInfo<Pairing>& info) { return std::string(info.param.name); });

}  // namespace
