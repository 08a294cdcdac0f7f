// The registry under concurrent callers: registrations, confirmations and copies of the sets
// on several threads while the monitor sweeps on a short period and interface changes wake it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/object/Objects.h"
#include "infrastructure/NodeSessions.h"
#include "infrastructure/SessionFixtures.h"
#include "system/ipc/NetworkInterfaceManager.h"

using namespace sessions_test;

namespace {

TEST(NodeSessionsConcurrency, CallersAndTheMonitorShareTheSets) {
  const int start = freeWindow(16);
  ASSERT_GT(start, 0);
  ::setenv(NodeSessions::MaxSessionsEnvVarName, "16", 1);
  Objects root("root");
  NodeSessions sessions(NodeSessions::Timing{5, 20});
  ::unsetenv(NodeSessions::MaxSessionsEnvVarName);
  sessions.initialize(nullptr, start);

  constexpr int THREADS = 4;
  constexpr int ROUNDS = 40;
  std::atomic<int> made{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < THREADS; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        NodeSession* session = sessions.createNew(&root, Path(), ::getpid(), nullptr);
        if (!session) continue;
        made.fetch_add(1);
        if ((i + t) % 3 != 0) session->validate();
        if ((i + t) % 5 == 0) sessions.unvalidateSession(session);
        sessions.getActiveSessions();
        sessions.getPendingSessions();
      }
    });
  }
  for (int i = 0; i < 5; ++i) NetworkInterfaceManager::edit().simulateChange();
  for (auto& c : callers) c.join();
  EXPECT_EQ(made.load(), THREADS * ROUNDS);
  // This process runs on: what stays active is what was validated last; nothing pending
  // survives the short time-out.
  EXPECT_TRUE(waitUntil([&] { return sessions.getPendingSessions().isEmpty(); }, 10000));
  EXPECT_FALSE(sessions.getActiveSessions().isEmpty());
  sessions.uninitialize();
  root.deleteAllObjects();
}

}  // namespace
