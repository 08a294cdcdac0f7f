// The end of a root process: SIGTERM to the node root or to a session (one that publishes the
// demo tree through its plug-in), and a write of the root's "state" over HTTP. Judged by the
// process's log (the shutdown's steps in order), its exit status, its port (free again: the
// test binds it) and /dev/shm (no name of its rings is left, although a client held a
// shared-memory connection to it when it was told to end).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "NodeRun.h"
#include "ObjServerRun.h"
#include "ShmClientRun.h"
#include "TreeSession.h"
#include "hostpeer/FreePorts.h"
#include "infrastructure/NodeSessions.h"

namespace {

using e2e::NodeProcess;
using e2e::NodeRun;

// The shutdown's log entries in the order it writes them: the servers stop first, then the
// services (the demo tree's plug-in says so where it runs), then the tree is deleted.
const std::vector<std::string> kShutdownSteps = {"MasterRoot shutdown!", "Objects destruction",
                                                 "Objects are deleted"};
const std::vector<std::string> kTreeShutdownSteps = {"MasterRoot shutdown!", "ObjServerTree: withdrawn",
                                                      "Objects destruction", "Objects are deleted"};

// The index of the first log line at or after `from` that contains text; -1 when none does.
int lineIndex(const std::vector<e2e::LogLine>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < int(lines.size()); ++i)
    if (lines[size_t(i)].text.find(text) != std::string::npos) return i;
  return -1;
}

// The process (pid) ended with status 0 after a whole shutdown with steps in order, and its
// port can be bound again.
void expectEndedInOrder(NodeProcess& process, pid_t pid, int status, int port, const std::vector<std::string>& steps) {
  EXPECT_EQ(status, 0) << process.log();
  const std::vector<e2e::LogLine> lines = process.logLines();
  int at = 0;
  for (const std::string& step : steps) {
    const int found = lineIndex(lines, step, at);
    ASSERT_GE(found, 0) << "no \"" << step << "\" after line " << at << ":\n" << process.log();
    at = found + 1;
  }
  EXPECT_NE(process.log().find("Objects are deleted\nNothing should happen after this action"), std::string::npos)
      << process.log();
  EXPECT_TRUE(hostpeer::free_ports::portFree(port)) << "port " << port << " is still taken";
  EXPECT_TRUE(vxtest::shmNamesOf(pid).empty());
}

// The name of the shared-memory manager of the root serving on port.
std::string managerOf(int port) { return "127.0.0.1:" + std::to_string(port) + "/resources/root/shared_memory"; }

// A shared-memory connection of the pointer tool to the root serving on port, held until the
// tool is sent a line; the rings it maps are noted for the leftovers check.
struct HeldConnection {
  HeldConnection(int port, e2e::ShmLeftovers& shm)
      : tool("vx_objptr", "--memory --hold 3600000 " + managerOf(port) + " name") {
    held = tool.waitForLine("holding", e2e::kNodeStartMs);
    shm.notePid(tool.pid());
  }
  ~HeldConnection() {
    tool.sendLine();
    tool.finish(e2e::kNodeStopMs);
  }
  e2e::ToolProcess tool;
  bool held = false;
};

// Whether the node root or a session is told to end, it shuts down in order while a client
// holds a shared-memory connection to it. The node root's end leaves its session serving, with
// the record that a new node root would adopt it by.
TEST(NodeShutdown, SigtermShutsTheRootDownInOrderAndFreesItsPort) {
  for (const bool session : {false, true}) {
    SCOPED_TRACE(session ? "a session" : "the node root");
    e2e::ShmLeftovers shm;
    NodeRun run;
    NodeProcess& root = run.start("vx_noderoot");
    ASSERT_EQ(root.waitForPort(), run.rootPort()) << root.log();
    NodeProcess& joined = e2e::startTreeSession(run);
    const int sessionPort = joined.waitForPort();
    ASSERT_GT(sessionPort, 0) << joined.log();
    NodeProcess& target = session ? joined : root;
    NodeProcess& other = session ? root : joined;
    const int targetPort = session ? sessionPort : run.rootPort();
    const int otherPort = session ? run.rootPort() : sessionPort;
    {
      HeldConnection client(targetPort, shm);
      ASSERT_TRUE(client.held) << client.tool.out() << client.tool.err();
      EXPECT_EQ(client.tool.out(), managerOf(targetPort) + "\nholding\n");
      shm.notePid(target.pid());
      EXPECT_FALSE(shm.ids().empty()) << "the rings of the held connection";
      const pid_t pid = target.pid();
      expectEndedInOrder(target, pid, target.stop(), targetPort, session ? kTreeShutdownSteps : kShutdownSteps);
      EXPECT_EQ(target.countLog("MasterRoot shutdown!"), 1) << target.log();
    }
    EXPECT_EQ(e2e::curlJson(otherPort, "root&state", ".[1].I32"), "1");
    if (!session) {
      NodeSessions registry;
      NodeSession* record = nullptr;
      ASSERT_EQ(registry.getSessionRootSession(sessionPort, record), STATUS_SUCCESS);
      EXPECT_EQ(record->httpPort, sessionPort);
      EXPECT_EQ(record->processId, joined.pid());
      EXPECT_EQ(std::string(record->processPath.get()), e2e::executableOf(joined.pid()));
      delete record;
    }
    EXPECT_EQ(other.stop(), 0) << other.log();
  }
}

// What curl gets from the "state" of the root serving on port, sent from the loop-back address
// `from`: the HTTP status of a write of value, and the state read, as jq prints it.
std::string curlState(const std::string& from, int port, const std::string& options, const std::string& then = "") {
  return e2e::trimmed(e2e::commandOutput("curl -s -m 20 --interface " + from + " " + options + " 'http://127.0.0.1:" +
                                         std::to_string(port) + "/resources/root&state'" + then));
}
std::string writeState(int port, const std::string& value, const std::string& from) {
  return curlState(from, port, "-o /dev/null -w '%{http_code}' -X PUT --data-binary " + value);
}
std::string readState(int port, const std::string& from) {
  return curlState(from, port, "-H 'Requested-Format: json' -H 'RodiZO-Protocol: 3'", " | jq -c '.[1].I32'");
}

// Writes of "state" over HTTP, in order on one session that also lets 127.0.0.2 in: only 2
// from this machine shuts it down. That write runs on the root's own command thread, which the
// shutdown stops: the reply still comes, and the closed event ends the program as SIGTERM does;
// the node root's program, too.
TEST(NodeShutdown, WritingTwoIntoTheStateFromThisMachineShutsTheRootDown) {
  NodeRun run;
  NodeProcess& root = run.start("vx_noderoot");
  ASSERT_EQ(root.waitForPort(), run.rootPort()) << root.log();
  NodeProcess& session = e2e::startTreeSession(run, {"VX_HTTP_ALLOWED_PEERS=127.0.0.2"});
  const int port = session.waitForPort();
  ASSERT_GT(port, 0) << session.log();
  const struct {
    const char* what;
    const char* value;
    const char* from;
    bool shutsDown;
  } writes[] = {
      // A peer that the server lets in but that is not this machine.
      {"2 from another address", "2", "127.0.0.2", false},
      {"3", "3", "127.0.0.1", false},
      {"1 while running", "1", "127.0.0.1", false},
      {"0", "0", "127.0.0.1", false},
      {"2", "2", "127.0.0.1", true},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    const std::string reply = writeState(port, w.value, w.from);
    if (!w.shutsDown) {
      // Refused by the root, not at the server's door: the same peer reads the state.
      EXPECT_TRUE(reply != "200" && reply != "403" && reply != "000") << reply;
      EXPECT_EQ(readState(port, w.from), "1");
      EXPECT_EQ(session.countLog("MasterRoot shutdown!"), 0) << session.log();
      continue;
    }
    EXPECT_EQ(reply, "200");
    const pid_t sessionPid = session.pid();
    expectEndedInOrder(session, sessionPid, session.finish(), port, kTreeShutdownSteps);
  }
  // The node root goes on serving, and ends the same way.
  EXPECT_EQ(readState(run.rootPort(), "127.0.0.1"), "1");
  EXPECT_EQ(writeState(run.rootPort(), "2", "127.0.0.1"), "200");
  const pid_t pid = root.pid();
  expectEndedInOrder(root, pid, root.finish(), run.rootPort(), kShutdownSteps);
}

}  // namespace
