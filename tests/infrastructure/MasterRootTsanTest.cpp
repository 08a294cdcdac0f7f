// The shutdown that a write of state 2 hands to a thread of its own, raced by what a root
// program does next: it waits for the closed event and releases the root at once, which runs
// the shutdown again and destroys the root while the first one may still be deleting the tree.
#include "infrastructure/RootFixtures.h"

using namespace roots_test;

namespace {

constexpr int EVENT_WAIT_MS = 60000;

struct StateWrite {
  MasterRoot* root;
  Status write() { return root->setState(2); }
};

TEST(MasterRootRaces, AReleaseRightAfterTheClosedEventWaitsForTheHandedOffShutdown) {
  LoopBack loopBack;
  NodePorts ports;
  RootLog log;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto root = std::make_unique<MasterRoot>();
    ASSERT_EQ(root->initialize(ports.root), STATUS_SUCCESS);
    ASSERT_EQ(serve(*root), STATUS_SUCCESS);
    StateWrite writer{root.get()};
    root->getDelegates().addItem(
        new DeferredDelegates::DeferredDelegate0<Status>(Delegate<Status()>(&writer, &StateWrite::write)));
    ASSERT_EQ(root->getClosedEvent().waitForSignal(EVENT_WAIT_MS), STATUS_SUCCESS);
    // Half the rounds shut down again first, as the holder's release does; then the root goes.
    if (round % 2 == 0) root->shutdown();
    root.reset();
  }
  EXPECT_EQ(log.count("Nothing should happen after this action"), 3 + 2);
}

}  // namespace
