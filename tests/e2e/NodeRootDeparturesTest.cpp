// Sessions that leave the node root without a word, registrations that never complete, a
// session process with no node root to join, and a root port held by a program that is no root.
// The node root runs with shortened figures (--sweep, --pending, --cycles); the production
// figures of the monitor are the slow run's.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "NodeRun.h"

namespace {

using sessions_test::msSince;
using sessions_test::waitUntil;

std::string portText(int port) { return std::to_string(port); }

constexpr int kSweepMs = 300;
constexpr int kPendingMs = 3000;

// The line by which the node root says which figures its registry got.
std::string figuresLine(int sweepMs, int pendingMs) {
  return "Node sessions: a sweep at least every " + std::to_string(sweepMs) + " ms, a registration dropped after " +
         std::to_string(pendingMs) + " ms";
}

// A wait for the monitor: many of its sweeps on a busy machine.
constexpr int kMonitorWaitMs = 60000;

TEST(NodeRootDepartures, KilledSessionLeavesTheActiveSet) {
  e2e::NodeRun run;
  const int p = run.rootPort();
  e2e::NodeProcess& root = run.start("vx_noderoot", {"--sweep", std::to_string(kSweepMs)});
  ASSERT_EQ(root.waitForPort(), p) << root.log();
  std::vector<e2e::NodeProcess*> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(&run.start("vx_session"));
  std::vector<int> ports;
  for (e2e::NodeProcess* s : sessions) {
    ports.push_back(s->waitForPort());
    ASSERT_GT(ports.back(), 0) << s->log();
  }
  std::vector<int> sorted = ports;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(e2e::sessionPorts(p, "activeSessions"),
            "[" + portText(sorted[0]) + "," + portText(sorted[1]) + "," + portText(sorted[2]) + "]");

  sessions[1]->kill();
  std::vector<int> left{ports[0], ports[2]};
  std::sort(left.begin(), left.end());
  const std::string remaining = "[" + portText(left[0]) + "," + portText(left[1]) + "]";
  EXPECT_TRUE(waitUntil([&] { return e2e::sessionPorts(p, "activeSessions") == remaining; }, kMonitorWaitMs))
      << e2e::sessionPorts(p, "activeSessions") << "\n" << root.log();
  // Swept with the figure given on the command line (that the registry keeps to its figures,
  // counted in sweeps, is the registry's own test).
  EXPECT_NE(root.log().find(figuresLine(kSweepMs, 60000)), std::string::npos) << root.log();
  // A dropped session is gone: nothing waits for it to validate again.
  EXPECT_EQ(e2e::sessionPorts(p, "pendingSessions"), "[]");
  // The other two still serve.
  for (int n : left) EXPECT_EQ(e2e::curlJson(n, "root/remote_session", ".[1][].httpPort"), portText(n));
}

// A registration sent by an outside caller that never validates: pending until it is older
// than the pending figure, then dropped by a sweep.
TEST(NodeRootDepartures, RegistrationThatNeverValidatesIsDropped) {
  e2e::NodeRun run;
  const int p = run.rootPort();
  e2e::NodeProcess& root =
      run.start("vx_noderoot", {"--sweep", std::to_string(kSweepMs), "--pending", std::to_string(kPendingMs)});
  ASSERT_EQ(root.waitForPort(), p) << root.log();
  sessions_test::Sleeper caller;
  const auto sent = std::chrono::steady_clock::now();
  const std::string reply = e2e::registerFromOutside(p, caller.pid());
  ASSERT_EQ(reply.substr(0, 2), "0\n") << reply << root.log();
  // The session's port is the node's first, and its record's description says so.
  EXPECT_NE(reply.find("\"httpPort\":" + portText(p + 1) + ","), std::string::npos) << reply;
  // Pending while younger than the pending figure (a slow machine may have taken longer).
  const std::string pending = e2e::sessionPorts(p, "pendingSessions");
  if (msSince(sent) < kPendingMs) {
    EXPECT_EQ(pending, "[" + portText(p + 1) + "]");
  }

  EXPECT_TRUE(waitUntil([&] { return e2e::sessionPorts(p, "pendingSessions") == "[]"; }, kMonitorWaitMs))
      << root.log();
  // Never before its time, whatever the load.
  EXPECT_GE(msSince(sent), kPendingMs);
  // Dropped with the figures given on the command line.
  EXPECT_NE(root.log().find(figuresLine(kSweepMs, kPendingMs)), std::string::npos) << root.log();
  EXPECT_EQ(e2e::sessionPorts(p, "activeSessions"), "[]");
}

// With no node root, a session process gives up after four registration attempts a quarter of
// a second apart, and leaves no root behind.
TEST(NodeRootDepartures, SessionWithoutNodeRootGivesUp) {
  e2e::NodeRun run;
  e2e::NodeProcess& session = run.start("vx_session");
  EXPECT_EQ(session.finish(), 1) << session.log();
  EXPECT_EQ(session.out(), "");
  std::vector<double> attempts;
  std::vector<std::string> order;
  for (const e2e::LogLine& l : session.logLines()) {
    for (const char* mark : {"Unable to register on VexaRoot", "Fail to connect to VexaNode", "Global root not initialized"})
      if (l.text.find(mark) != std::string::npos) order.push_back(mark);
    if (l.text.find("Unable to register on VexaRoot") != std::string::npos) attempts.push_back(l.seconds);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Unable to register on VexaRoot", "Unable to register on VexaRoot",
                                            "Unable to register on VexaRoot", "Unable to register on VexaRoot",
                                            "Fail to connect to VexaNode", "Global root not initialized"}))
      << session.log();
  // The stamps have millisecond steps: a pause of 250 ms shows as no less than 0.249 s.
  for (size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 0.249) << session.log();
  EXPECT_FALSE(std::filesystem::exists(session.dir() + "/root.info"));
}

// A program that is not a root holds the root port: it takes each connection and closes it at
// once. The node-root program says so at once, in one line, and ends with a failure instead of
// trying to register there (the root decision's cycles of attempts, which the infrastructure's
// own tests count, would take half a minute).
TEST(NodeRootDepartures, RootPortHeldByAProgramThatIsNoRoot) {
  e2e::NodeRun run;
  const int p = run.rootPort();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // As servers bind: the window's earlier holder may have left connections in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(uint16_t(p));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  std::atomic<bool> stop{false};
  std::thread closer([&] {
    while (!stop) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) > 0) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) ::close(c);
      }
    }
  });
  e2e::NodeProcess& root = run.start("vx_noderoot", {"--cycles", "2"});
  const int status = root.finish();
  stop = true;
  closer.join();
  ::close(fd);
  EXPECT_NE(status, 0) << root.log();
  EXPECT_EQ(root.out(), "");
  EXPECT_EQ(root.countLog("vx_noderoot: port " + std::to_string(p) +
                          " is held by a server that does not speak the object protocol"),
            1)
      << root.log();
  EXPECT_EQ(root.countLog("Begin to register on VexaRoot"), 0) << root.log();
  EXPECT_EQ(root.countLog("Initialized as VexaRoot"), 0) << root.log();
}

}  // namespace
