// The monitor with its production figures (a 15 s sweep, a 60 s registration time-out): an
// ended session leaves the active set within one sweep, a session that never confirms leaves
// the pending set between 60 and 75 s. Slow by nature, so a program of its own.
#include <gtest/gtest.h>

#include "framework/object/Objects.h"
#include "infrastructure/NodeSessions.h"
#include "infrastructure/SessionFixtures.h"

using namespace sessions_test;

namespace {

TEST(NodeSessionsProductionFigures, SweepAndRegistrationTimeOut) {
  const int start = freeWindow(4);
  ASSERT_GT(start, 0);
  Objects root("root");
  NodeSessions sessions;
  ASSERT_EQ(sessions.getTiming().sweepMs, 15000);
  ASSERT_EQ(sessions.getTiming().pendingMs, 60000);
  sessions.initialize(nullptr, start);

  Sleeper unconfirmed, ending;
  NodeSession* never = sessions.createNew(&root, Path(), unconfirmed.pid(), nullptr);
  // Taken after the registration, so that this clock never runs ahead of the registry's.
  const auto created = std::chrono::steady_clock::now();
  NodeSession* gone = sessions.createNew(&root, Path(), ending.pid(), nullptr);
  ASSERT_TRUE(never && gone);
  ASSERT_EQ(gone->validate(), STATUS_SUCCESS);
  ending.kill();
  const U64 sweepsAtKill = sessions.getSweepRecord().sweeps;

  // Dropped by the first sweep after the kill, not a later one; counted in sweeps, which a busy
  // machine delays but never skips.
  auto active = [&] { return sessions.getActiveSessions().hasItem(Link<NodeSession>(gone)); };
  ASSERT_TRUE(waitUntil([&] { return !active(); }, 120000));
  EXPECT_LE(sessions.getSweepRecord().activeDropSweep, sweepsAtKill + 1);

  // Never before its age, and by the first sweep that finds it old enough: the sweep count is
  // read once this clock says the age is reached, so a late look only loosens the bound.
  auto pending = [&] { return sessions.getPendingSessions().hasItem(Link<NodeSession>(never)); };
  U64 sweepsWhenOld = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        if (sweepsWhenOld == 0 && msSince(created) > 60000) sweepsWhenOld = sessions.getSweepRecord().sweeps;
        return !pending();
      },
      180000));
  const NodeSessions::SweepRecord record = sessions.getSweepRecord();
  EXPECT_GT(record.pendingDropAgeMs, 60000u);
  ASSERT_GT(sweepsWhenOld, 0u);
  EXPECT_LE(record.pendingDropSweep, sweepsWhenOld + 1);

  sessions.uninitialize();
  root.deleteAllObjects();
}

}  // namespace
