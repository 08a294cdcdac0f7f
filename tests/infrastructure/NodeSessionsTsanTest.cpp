// The registry under concurrent callers: registrations and confirmations on several threads
// while the monitor sweeps on a short period and interface changes wake it.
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
  constexpr int ROUNDS = 10;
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
        sessions.hasSessions();
      }
    });
  }
  for (int i = 0; i < 5; ++i) NetworkInterfaceManager::edit().simulateChange();
  for (auto& c : callers) c.join();
  EXPECT_EQ(made.load(), THREADS * ROUNDS);
  // Copies of the sets are read with no other thread at work on links to the sessions.
  sessions.uninitialize();
  const auto joined = std::chrono::steady_clock::now();
  waitUntil([&] { return msSince(joined) > 40; }, 1000);
  sessions.monitoring();
  // This process runs on: what was validated last stays active; nothing stays pending.
  EXPECT_TRUE(sessions.getPendingSessions().isEmpty());
  EXPECT_FALSE(sessions.getActiveSessions().isEmpty());
  root.deleteAllObjects();
}

}  // namespace
