// The node root and its sessions as separate programs on loopback: vx_noderoot founds the node
// root, vx_session processes join it, each in a folder of its own; judged by their logs, their
// "root.info" files, and curl with jq from outside.
#include <gtest/gtest.h>

#include <set>

#include "NodeRun.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace node_root_test {

namespace {

using e2e::curlJson;

std::string portText(int port) { return std::to_string(port); }

TEST(NodeRoot, FoundsTheNodeAndServesItsTree) {
  e2e::NodeRun run;
  const int p = run.rootPort();
  e2e::NodeProcess& root = run.start("vx_noderoot");
  ASSERT_EQ(root.waitForPort(), p) << root.log();
  EXPECT_EQ(root.countLog("Initialized as VexaRoot, port " + portText(p)), 1) << root.log();
  EXPECT_EQ(root.countLog("Registered on VexaRoot"), 0) << root.log();
  // What makes a root reachable hangs under it, and nothing else yet.
  EXPECT_EQ(curlJson(p, "root", "[.[1][].items.mItems[] | split(\"/resources/root/\")[1] // empty] | sort"),
            "[\"NotificationCenter\",\"push_connections_manager\",\"services\",\"services/Web\","
            "\"services/Web/Server\",\"shared_memory\"]");
  // No session has registered.
  EXPECT_EQ(e2e::sessionPorts(p, "activeSessions"), "[]");
  EXPECT_EQ(root.stop(), 0) << root.log();
}

TEST(NodeRoot, ThreeSessionsStartedTogether) {
  e2e::NodeRun run;
  const int p = run.rootPort();
  e2e::NodeProcess& root = run.start("vx_noderoot");
  ASSERT_EQ(root.waitForPort(), p) << root.log();
  std::vector<e2e::NodeProcess*> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(&run.start("vx_session"));

  std::set<int> ports;
  for (e2e::NodeProcess* s : sessions) {
    const int n = s->waitForPort();
    ASSERT_GT(n, 0) << s->log();
    SCOPED_TRACE("session on port " + portText(n));
    ports.insert(n);
    EXPECT_EQ(s->countLog("Registered on VexaRoot, port " + portText(n)), 1) << s->log();
    // Its name is the loop-back address with its own port, in the folder of its program.
    EXPECT_EQ(e2e::slurp(s->dir() + "/root.info"), "127.0.0.1:" + portText(n) + "\n");
    // Its port serves its own root, which keeps the node root's record of it.
    EXPECT_EQ(curlJson(n, "root", ".[1][].name"), "\"127.0.0.1:" + portText(n) + "/resources/root\"");
    EXPECT_EQ(curlJson(n, "root/remote_session", ".[1][] | [.httpPort, .processId, .processPath]"),
              "[" + portText(n) + "," + std::to_string(s->pid()) + ",\"" + s->dir() + "/vx_session\"]");
  }
  EXPECT_EQ(ports, (std::set<int>{p + 1, p + 2, p + 3}));
  EXPECT_EQ(e2e::sessionPorts(p, "activeSessions"),
            "[" + portText(p + 1) + "," + portText(p + 2) + "," + portText(p + 3) + "]");
  EXPECT_EQ(e2e::sessionPorts(p, "pendingSessions"), "[]");
  for (e2e::NodeProcess* s : sessions) EXPECT_EQ(s->stop(), 0) << s->log();
  EXPECT_EQ(root.stop(), 0) << root.log();
}

// Two node-root programs racing for the root port: one founds the node root. The other finds
// the port taken: by a root that serves already, which it refuses in one line, or by one taking
// it in the same instant, which it joins as a session.
TEST(NodeRoot, TwoFoundersStartedTogether) {
  e2e::NodeRun run;
  const int p = run.rootPort();
  e2e::NodeProcess& first = run.start("vx_noderoot");
  e2e::NodeProcess& second = run.start("vx_noderoot");
  const int firstPort = first.waitForPort(), secondPort = second.waitForPort();
  const std::string logs = first.log() + "\n----\n" + second.log();
  const int founders = first.countLog("Initialized as VexaRoot") + second.countLog("Initialized as VexaRoot");
  EXPECT_EQ(founders, 1) << logs;
  if (firstPort > 0 && secondPort > 0) {
    ASSERT_EQ((std::set<int>{firstPort, secondPort}), (std::set<int>{p, p + 1})) << logs;
    const int joined = first.countLog("Registered on VexaRoot, port " + portText(p + 1)) +
                       second.countLog("Registered on VexaRoot, port " + portText(p + 1));
    EXPECT_EQ(joined, 1) << logs;
    EXPECT_EQ(e2e::sessionPorts(p, "activeSessions"), "[" + portText(p + 1) + "]");
  } else {
    e2e::NodeProcess& refused = firstPort > 0 ? second : first;
    ASSERT_EQ(firstPort > 0 ? firstPort : secondPort, p) << logs;
    EXPECT_EQ(refused.finish(), 1) << logs;
    EXPECT_EQ(refused.countLog("vx_noderoot: port " + portText(p) + " is held by a node root already: vx_noderoot (pid "),
              1)
        << logs;
    EXPECT_EQ(e2e::sessionPorts(p, "activeSessions"), "[]");
  }
}

// What the programs make of their options and of a folder without the plug-in that serves.
TEST(NodeRoot, ProgramOptionsAndMissingPlugin) {
  e2e::NodeRun run;
  const int p = run.rootPort();
  // --port wins over the settings beside the program, for the node root and for a session.
  e2e::NodeProcess& root = run.start("vx_noderoot", {"--port", portText(p + 9)});
  ASSERT_EQ(root.waitForPort(), p + 9) << root.log();
  EXPECT_EQ(root.countLog("Initialized as VexaRoot, port " + portText(p + 9)), 1) << root.log();
  e2e::NodeProcess& session = run.start("vx_session", {"--port", portText(p + 9)});
  const int n = session.waitForPort();
  ASSERT_GT(n, 0) << session.log();
  EXPECT_EQ(e2e::sessionPorts(p + 9, "activeSessions"), "[" + portText(n) + "]");

  struct Case {
    const char* program;
    std::vector<std::string> args;
    bool web;
    int status;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"vx_noderoot", {"--sweep"}, true, 2, "Try 'vx_noderoot --help' for more information."},
      {"vx_session", {"--pending", "soon"}, true, 2, "Try 'vx_session --help' for more information."},
      {"vx_noderoot", {"--cycles", "0"}, true, 2, "Try 'vx_noderoot --help' for more information."},
      // Bound but never answering would look like a node root to the sessions that wait on it.
      {"vx_noderoot", {}, false, 1, "No \"Web/Server\" service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.args.empty() ? "" : " " + c.args[0]));
    e2e::NodeProcess& process = run.start(c.program, c.args, {}, c.web);
    EXPECT_EQ(process.finish(), c.status) << process.log();
    EXPECT_NE(process.log().find(c.said), std::string::npos) << process.log();
    EXPECT_EQ(process.out(), "");
  }
}

}  // namespace

}  // namespace node_root_test
