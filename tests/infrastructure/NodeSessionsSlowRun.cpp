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
  const auto created = std::chrono::steady_clock::now();
  NodeSession* never = sessions.createNew(&root, Path(), unconfirmed.pid(), nullptr);
  NodeSession* gone = sessions.createNew(&root, Path(), ending.pid(), nullptr);
  ASSERT_TRUE(never && gone);
  ASSERT_EQ(gone->validate(), STATUS_SUCCESS);
  const auto killed = std::chrono::steady_clock::now();
  ending.kill();

  // Within one sweep, not two: the bounds leave half a sweep for a busy machine.
  auto active = [&] { return sessions.getActiveSessions().hasItem(Link<NodeSession>(gone)); };
  std::chrono::steady_clock::time_point seen;
  ASSERT_TRUE(waitUntilSeen([&] { return !active(); }, 120000, seen));
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(seen - killed).count(), 15000 + 7500);

  auto pending = [&] { return sessions.getPendingSessions().hasItem(Link<NodeSession>(never)); };
  ASSERT_TRUE(waitUntilSeen([&] { return !pending(); }, 180000, seen));
  EXPECT_GE(msSince(created), 60000);
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(seen - created).count(), 75000 + 7500);

  sessions.uninitialize();
  root.deleteAllObjects();
}

}  // namespace
