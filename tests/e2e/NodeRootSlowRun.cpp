// The node root with its production figures (a 15 s sweep, a 60 s registration time-out): a
// registration sent from outside that never validates leaves the pending set once 60 s old,
// and a killed session leaves the active set. Slow
// by nature, so a program of its own. So is an owner's wait for a child that never answers,
// at its default of 15 s.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>

#include "NodeRun.h"
#include "infrastructure/ChildApplication.h"

namespace {

using sessions_test::msSince;
using sessions_test::waitUntil;

TEST(NodeRootProductionFigures, SweepAndRegistrationTimeOut) {
  e2e::NodeRun run;
  const int p = run.rootPort();
  e2e::NodeProcess& root = run.start("vx_noderoot");
  ASSERT_EQ(root.waitForPort(), p) << root.log();
  e2e::NodeProcess& session = run.start("vx_session");
  const int port = session.waitForPort();
  ASSERT_GT(port, 0) << session.log();

  sessions_test::Sleeper caller;
  const std::string reply = e2e::registerFromOutside(p, caller.pid());
  ASSERT_EQ(reply.substr(0, 2), "0\n") << reply << root.log();
  const std::string pending = e2e::sessionPorts(p, "pendingSessions");
  ASSERT_NE(pending, "[]");

  // The registry got the production figures (that it keeps to them, counted in sweeps, is the
  // registry's own slow test); here the node root drops both, as a user would see it.
  EXPECT_NE(root.log().find("Node sessions: a sweep at least every 15000 ms, a registration dropped after 60000 ms"),
            std::string::npos)
      << root.log();
  session.kill();
  EXPECT_TRUE(waitUntil([&] { return e2e::sessionPorts(p, "activeSessions") == "[]"; }, 120000)) << root.log();
  EXPECT_TRUE(waitUntil([&] { return e2e::sessionPorts(p, "pendingSessions") == "[]"; }, 180000)) << root.log();
  EXPECT_EQ(root.stop(), 0) << root.log();
}

TEST(ChildApplicationProductionFigures, AnOwnerWaitsFifteenSecondsForASilentChild) {
  char tmpl[] = "/tmp/vx_e2e_slowchild_XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  ASSERT_NE(made, nullptr);
  const std::string dir = made;
  const std::string silent = dir + "/silent";
  std::ofstream(silent) << "#!/bin/sh\nexec sleep 60\n";
  ::chmod(silent.c_str(), 0700);
  int pid = -1;
  auto remote = ChildApplication::Owner::start(Path(silent.c_str()), String(""), 0, ChildApplication::kDefaultWaitMs, &pid);
  ASSERT_TRUE(remote);
  const auto started = std::chrono::steady_clock::now();
  String text("unchanged");
  EXPECT_EQ(remote->waitRemoteServer(text), STATUS_FAILURE);
  const long long waited = msSince(started);
  // Its default wait, not twice that.
  EXPECT_GE(waited, 14900);
  EXPECT_LT(waited, 2 * 15000);
  EXPECT_STREQ(text.get(), "unchanged");
  remote = nullptr;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  vxtest::dropRunFolder(dir);
}

}  // namespace
