// The node root's methods as an outside caller on this machine sends them: PATCH with curl.
// Registrations that cannot be made answer -1 with the reasons and leave nothing pending; a
// search over the sessions answers the node root's object first, then the sessions'.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "NodeRun.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace node_root_methods_test {

namespace {

using sessions_test::Listener;
using sessions_test::Sleeper;

std::string portText(int port) { return std::to_string(port); }

// The words of the list an output line "index>[...]" of a reply carries (the list's text form
// separates its items by blanks; names hold none).
std::vector<std::string> listedWords(const std::string& reply, int index) {
  const std::string mark = "\n" + std::to_string(index) + ">[";
  const size_t from = reply.find(mark);
  if (from == std::string::npos) return {"no output " + std::to_string(index) + " in: " + reply};
  const size_t begin = from + mark.size();
  std::istringstream words(reply.substr(begin, reply.find("]\n", begin) - begin));
  std::vector<std::string> found;
  for (std::string w; words >> w;) found.push_back(w);
  return found;
}

TEST(NodeRootMethods, RegistrationThatCannotBeMadeAnswersItsReasons) {
  struct Case {
    const char* what;
    bool livingCaller;
    std::string path;  // empty: the caller's own program
    bool portsTaken;   // the node's first two session ports held by another program
    std::vector<std::string> errors;
  };
  const std::string noPort =
      "ERROR: NodeSessions::getNextPortAvailable - There is no port available.  Limit of 2 ports reached.";
  const std::string hint =
      "You can use 'VEXA_MAX_NODE_SESSIONS' environment variable to increase this limit but 'DuvizIzir' process "
      "will need to be restarted.";
  const std::string failed = "ERROR: Unable to create new Node Session.";
  Sleeper living;
  const pid_t gone = sessions_test::unusedPid();
  const std::string livingPid = std::to_string(living.pid());
  const std::vector<Case> cases = {
      {"a process that does not exist", false, "/usr/bin/sleep", false,
       {"NodeSessions: Unable to open process Id " + std::to_string(gone) + ".", failed}},
      {"a program the process does not run", true, "/usr/bin/true", false,
       {"NodeSessions: process Id " + livingPid + " does not run /usr/bin/true.", failed}},
      {"no session port left", true, "", true, {noPort, hint, failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::NodeRun run;
    const int p = run.rootPort();
    e2e::NodeProcess& root = run.start("vx_noderoot", {}, {"VEXA_MAX_NODE_SESSIONS=2"});
    ASSERT_EQ(root.waitForPort(), p) << root.log();
    std::unique_ptr<Listener> first, second;
    if (c.portsTaken) {
      first = std::make_unique<Listener>(p + 1);
      second = std::make_unique<Listener>(p + 2);
      ASSERT_TRUE(first->held() && second->held());
    }
    const pid_t pid = c.livingCaller ? living.pid() : gone;
    const std::string path = c.path.empty() ? e2e::executableOf(living.pid()) : c.path;
    const std::string reply = e2e::curlCall(p, "root", "registerNodeSessionWithErrorDetails",
                                            {path, std::to_string(pid), "__output__", "__output__", "__output__"});
    // No record, no description, and exactly the reasons, in order (the list's text form quotes
    // an item with blanks).
    std::string errors;
    for (const std::string& e : c.errors) errors += (errors.empty() ? "\"" : " \"") + e + "\"";
    EXPECT_EQ(reply, "-1\n2>\n3>\n4>[" + errors + "]\n");
    EXPECT_EQ(e2e::sessionPorts(p, "pendingSessions"), "[]");
    EXPECT_EQ(e2e::sessionPorts(p, "activeSessions"), "[]");
    EXPECT_EQ(root.stop(), 0) << root.log();
  }
}

// An object of the node root and of two of its three sessions: found in all three, the node
// root's first.
TEST(NodeRootMethods, SearchOverTheSessions) {
  e2e::NodeRun run;
  const int p = run.rootPort();
  e2e::NodeProcess& root = run.start("vx_noderoot");
  ASSERT_EQ(root.waitForPort(), p) << root.log();
  std::vector<int> ports;
  for (int i = 0; i < 3; ++i) {
    e2e::NodeProcess& s = run.start("vx_session");
    ports.push_back(s.waitForPort());
    ASSERT_GT(ports.back(), 0) << s.log();
  }
  // "probe" made from outside in the node root and in the first and last session.
  for (int at : {p, ports[0], ports[2]}) {
    const std::string made = e2e::commandOutput(
        "curl -s -m 20 -X POST --data-binary 'json:{\"Objects\":{\"name\":\"probe\"}}' 'http://127.0.0.1:" +
        portText(at) + "/resources/root'");
    ASSERT_EQ(made, "127.0.0.1:" + portText(at) + "/resources/root/probe") << made;
  }
  const std::string reply = e2e::curlCall(p, "root", "searchObjectOverSessions", {"probe", "__output__"});
  ASSERT_EQ(reply.substr(0, 2), "0\n") << reply;
  std::vector<std::string> expected{"127.0.0.1:" + portText(p) + "/resources/root/probe"};
  std::vector<int> found{ports[0], ports[2]};
  std::sort(found.begin(), found.end());
  for (int n : found) expected.push_back("127.0.0.1:" + portText(n) + "/resources/root/probe");
  std::vector<std::string> names = listedWords(reply, 1);
  ASSERT_EQ(names.size(), 3u) << reply;
  EXPECT_EQ(names[0], expected[0]) << reply;
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, expected) << reply;
}

}  // namespace

}  // namespace node_root_methods_test
