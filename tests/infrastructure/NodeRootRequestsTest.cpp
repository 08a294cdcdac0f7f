// The node root's requests on a root of this process: registrations (refused, full window,
// served), the search over the sessions, re-activation and end of a registration, the
// refusal of callers from other machines through the method-call path, and a session's
// requests to the node root over HTTP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "framework/object/DeferredCommands.h"
#include "framework/object/Settings.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/ObjectLoader.h"
#include "infrastructure/RootFixtures.h"
#include "infrastructure/SessionRoot.h"
#include "infrastructure/SignalBlocks.h"
#include "network/HttpServer.h"
#include "system/io/Stream.h"
#include "system/ipc/NetworkInterfaceManager.h"

using namespace roots_test;

namespace {

constexpr const char* CANNOT_CREATE = "ERROR: Unable to create new Node Session.";
constexpr const char* NOT_THIS_MACHINE = "NodeSessions: request refused: the caller is not on this machine.";
// Reserved for documentation: never one of this machine's addresses.
constexpr const char* FOREIGN_PEER = "192.0.2.7";

std::string selfExe() {
  char target[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

std::vector<std::string> texts(const List<String>& list) {
  std::vector<std::string> out;
  for (const String& s : list) out.emplace_back(s.get());
  return out;
}

// The ports of a set's sessions, in ascending order (the set orders by address).
std::vector<int> portsOf(const NodeSessions::Sessions& set) {
  std::vector<int> out;
  for (const Link<NodeSession>& link : set) out.push_back(link.get() ? link.get()->httpPort : -1);
  std::sort(out.begin(), out.end());
  return out;
}

// A node root of this process: a session root named after its own HTTP server on the node's
// root port (the first of a free window in the settings), its registry handing out the ports
// above. Made once per test, after the members of a derived fixture.
class NodeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    NetworkInterfaceManager::edit().initialize();
    ASSERT_GT(ports.root, 0);
    base = ports.root;
    root = std::make_unique<SessionRoot>();
    server = new HttpServer(1, 3);
    ASSERT_EQ(server->initialize(base), STATUS_SUCCESS);
    root->setName(Name(server->getName() + "/resources/root"));
    root->addObject(root.get());
    ASSERT_EQ(server->acceptClients(root.get(), &root->getDelegates(), nullptr), STATUS_SUCCESS);
    // The node root's registry, as the node root starts it.
    root->MasterRoot::setupNodeSessions();
    namesBefore = root->getItems().getCount();
  }
  void TearDown() override {
    if (server) server->shutdown();
    if (root) {
      root->getNodeSessions().uninitialize();
      root->deleteAllObjects();
      root.reset();
    }
  }

  String rootName() const { return root->getName().toString(); }
  NodeSessions::Sessions pending() { return root->getNodeSessions().getPendingSessions(); }
  NodeSessions::Sessions active() { return root->getNodeSessions().getActiveSessions(); }
  // A registration of this process, pending.
  NodeSession* registerSelf() {
    ObjectPtr session;
    String description;
    if (root->registerNodeSession(Path(String(selfExe().c_str())), ::getpid(), &session, &description) !=
        STATUS_SUCCESS)
      return nullptr;
    return const_cast<NodeSession*>(static_cast<const NodeSession*>(session.getInterface()->getLocalReference()));
  }
  // Names registered under the root since the test began.
  Integer addedNames() const { return root->getItems().getCount() - namesBefore; }

  LoopBack loopBack;
  NodePorts ports;
  int base = -1;
  Integer namesBefore = 0;
  std::unique_ptr<SessionRoot> root;
  Vexa::SharedPtr<HttpServer> server;
};

using NodeRootRequests = NodeRoot;

// ---- registration

// A registration that cannot be served leaves no session, no name under the root, and the
// caller's outputs as they were. A process that does not exist keeps the registry's two lines.
TEST_F(NodeRootRequests, ARefusedRegistrationLeavesNothing) {
  const String self(selfExe().c_str());
  Sleeper other;
  const Posix::ProcessId gone = unusedPid();
  auto openLine = [](Posix::ProcessId pid) {
    return std::string(String::format("NodeSessions: Unable to open process Id %0.", pid).get());
  };
  auto notRunLine = [](Posix::ProcessId pid, const String& path) {
    return std::string(String::format("NodeSessions: process Id %0 does not run %1.", pid, path).get());
  };
  struct Case {
    const char* what;
    Posix::ProcessId pid;
    String path;
    std::vector<std::string> lines;
  } cases[] = {
      {"no such process", gone, self, {openLine(gone), CANNOT_CREATE}},
      {"pid 0", 0, self, {openLine(0), CANNOT_CREATE}},
      {"pid -1", -1, self, {openLine(-1), CANNOT_CREATE}},
      {"another program's process", other.pid(), self, {notRunLine(other.pid(), self), CANNOT_CREATE}},
      {"this process under another path", ::getpid(), String("/bin/sleep"),
       {notRunLine(::getpid(), String("/bin/sleep")), CANNOT_CREATE}},
      {"a path that only ends like ours", ::getpid(), String("x") + self,
       {notRunLine(::getpid(), String("x") + self), CANNOT_CREATE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List<String> errors;
    ObjectPtr session;
    String description("unchanged");
    EXPECT_EQ(root->registerNodeSessionWithErrorDetails(Path(c.path), c.pid, &session, &description, &errors),
              STATUS_FAILURE);
    EXPECT_EQ(texts(errors), c.lines);
    EXPECT_FALSE(session);
    EXPECT_STREQ(description.get(), "unchanged");
    EXPECT_EQ(root->registerNodeSession(Path(c.path), c.pid, &session, &description), STATUS_FAILURE);
  }
  EXPECT_TRUE(pending().isEmpty());
  EXPECT_EQ(addedNames(), 0);
}

TEST_F(NodeRootRequests, RegistrationsGetConsecutivePortsAndADescriptionThatDecodes) {
  const Path self(String(selfExe().c_str()));
  List<String> errors;
  ObjectPtr first;
  String description;
  ASSERT_EQ(root->registerNodeSessionWithErrorDetails(self, ::getpid(), &first, &description, &errors),
            STATUS_SUCCESS);
  EXPECT_TRUE(errors.isEmpty());
  ASSERT_TRUE(first);
  auto* made = static_cast<const NodeSession*>(first.getInterface()->getLocalReference());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->httpPort, base + 1);
  EXPECT_EQ(made->getName().toString(), rootName() + "/sessions/" + made->id.toString());
  EXPECT_EQ(root->getObject(made->getName()), made);

  // The description is one line of JSON for the same session.
  EXPECT_FALSE(description.contains("\n")) << description.get();
  StringStream stream(&description, 1024);
  std::unique_ptr<NodeSession> decoded(ObjectLoader::loadFromStream<NodeSession, JsonDecoder>(&stream));
  ASSERT_TRUE(decoded) << description.get();
  EXPECT_EQ(decoded->id, made->id);
  EXPECT_EQ(decoded->httpPort, made->httpPort);
  EXPECT_EQ(decoded->processPath, self);
  EXPECT_EQ(decoded->processId, ::getpid());

  // The short form: the next port, both pending under their own names.
  ObjectPtr second;
  String secondDescription;
  ASSERT_EQ(root->registerNodeSession(self, ::getpid(), &second, &secondDescription), STATUS_SUCCESS);
  auto* next = static_cast<const NodeSession*>(second.getInterface()->getLocalReference());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->httpPort, base + 2);
  EXPECT_NE(next->getName(), made->getName());
  EXPECT_EQ(portsOf(pending()), (std::vector<int>{base + 1, base + 2}));
  EXPECT_TRUE(active().isEmpty());
  EXPECT_EQ(addedNames(), 2);
}

// The registry reads its limit when the root is made.
class FullWindow : public NodeRoot {
 protected:
  ScopedEnv limit{"VEXA_MAX_NODE_SESSIONS", "2"};
};

TEST_F(FullWindow, ARegistrationWithNoFreePortGivesTheThreeLines) {
  Listener a(base + 1), b(base + 2);
  ASSERT_TRUE(a.held() && b.held());
  List<String> errors;
  ObjectPtr session;
  String description;
  EXPECT_EQ(root->registerNodeSessionWithErrorDetails(Path(String(selfExe().c_str())), ::getpid(), &session,
                                                      &description, &errors),
            STATUS_FAILURE);
  EXPECT_EQ(texts(errors),
            (std::vector<std::string>{
                "ERROR: NodeSessions::getNextPortAvailable - There is no port available.  Limit of 2 ports reached.",
                "You can use 'VEXA_MAX_NODE_SESSIONS' environment variable to increase this limit but 'DuvizIzir' "
                "process will need to be restarted.",
                CANNOT_CREATE}));
  EXPECT_TRUE(pending().isEmpty());
  EXPECT_EQ(addedNames(), 0);
}

// ---- callers from other machines, through the method-call path a connection uses

// The reply of "run <object> <method> <words...>" for a peer at address.
std::string runAsPeer(DeferredDelegates& queue, const char* address, const std::vector<std::string>& words) {
  DeferredCommands::PeerAddressScope peer{String(address)};
  List<String> list;
  list.pushBackItem(String("run"));
  for (const std::string& w : words) list.pushBackItem(String(w.c_str()));
  String output;
  EXPECT_EQ(DeferredCommands::runForPeer(&queue, list, output, nullptr), STATUS_SUCCESS);
  return output.get();
}

TEST_F(NodeRootRequests, OnlyThisMachinesProcessesAreServed) {
  const std::string name = rootName().get();
  const std::string self = selfExe();
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::string> registration{name, "registerNodeSessionWithErrorDetails", self, pid,
                                              "__output__", "__output__", "__output__"};
  const std::vector<std::string> shortRegistration{name, "registerNodeSession", self, pid, "__output__",
                                                   "__output__"};

  // Refused: nothing registered, and the refusal says why.
  std::string refused = runAsPeer(root->getDelegates(), FOREIGN_PEER, registration);
  EXPECT_EQ(refused.substr(0, 3), "-1\n") << refused;
  EXPECT_NE(refused.find(NOT_THIS_MACHINE), std::string::npos) << refused;
  EXPECT_NE(refused.find(CANNOT_CREATE), std::string::npos) << refused;
  EXPECT_EQ(runAsPeer(root->getDelegates(), FOREIGN_PEER, shortRegistration).substr(0, 3), "-1\n");
  EXPECT_TRUE(pending().isEmpty());

  // Served to a loop-back peer: the outputs carry the session's name and description.
  std::string served = runAsPeer(root->getDelegates(), "127.0.0.1", registration);
  ASSERT_EQ(served.substr(0, 2), "0\n") << served;
  ASSERT_EQ(pending().getCount(), 1);
  const NodeSession* made = pending().data[0].get();
  EXPECT_NE(served.find(made->getName().toString().get()), std::string::npos) << served;
  EXPECT_NE(served.find(made->id.toString().get()), std::string::npos) << served;
  EXPECT_EQ(runAsPeer(root->getDelegates(), "127.0.0.1", shortRegistration).substr(0, 2), "0\n");
  ASSERT_EQ(pending().getCount(), 2);

  // Re-activation and end of a registration: refused from afar, the session stays where it was.
  const std::string port = std::to_string(base + 1);
  EXPECT_EQ(runAsPeer(root->getDelegates(), FOREIGN_PEER, {name, "activateSession", port}), "-1\n");
  EXPECT_EQ(pending().getCount(), 2);
  EXPECT_EQ(runAsPeer(root->getDelegates(), "127.0.0.1", {name, "activateSession", port}), "0\n");
  EXPECT_EQ(portsOf(active()), std::vector<int>{base + 1});
  EXPECT_EQ(runAsPeer(root->getDelegates(), FOREIGN_PEER, {name, "unregisterSession", port}), "-1\n");
  EXPECT_EQ(portsOf(active()), std::vector<int>{base + 1});
  EXPECT_EQ(runAsPeer(root->getDelegates(), "127.0.0.1", {name, "unregisterSession", port}), "0\n");
  EXPECT_TRUE(active().isEmpty());
}

// ---- re-activation and end of a registration

TEST_F(NodeRootRequests, ActivateAndUnregisterFollowTheSessionsSet) {
  NodeSession* waiting = registerSelf();
  NodeSession* running = registerSelf();
  ASSERT_TRUE(waiting && running);
  root->getNodeSessions().validateSession(running);
  const int unknown = base + 3;
  enum Request { ACTIVATE, UNREGISTER };
  struct Case {
    const char* what;
    Request request;
    int port;
    Status result;
    std::vector<std::pair<int, std::string>> lines;  // level, text, in order
    std::vector<int> pendingAfter, activeAfter;
  };
  const int w = waiting->httpPort, r = running->httpPort;
  auto text = [](const char* format, int a, int b = 0) {
    return std::string(String::format(format, a, b).get());
  };
  const Case cases[] = {
      {"activate an active port", ACTIVATE, r, STATUS_SUCCESS,
       {{Log::WARNING, "[SessionRoot] nodessions pending count = 1"},
        {Log::DEBUG, "[SessionRoot] nodessions active count = 1"},
        {Log::WARNING, "SESSION is already active"}},
       {w}, {r}},
      {"activate an unknown port", ACTIVATE, unknown, STATUS_FAILURE,
       {{Log::WARNING, "[SessionRoot] nodessions pending count = 1"},
        {Log::DEBUG, "[SessionRoot] nodessions active count = 1"}},
       {w}, {r}},
      {"unregister a pending port", UNREGISTER, w, STATUS_FAILURE,
       {{Log::DEBUG, text("nodessions count = %0 - unregister session on %1", 1, w)}}, {w}, {r}},
      {"unregister an unknown port", UNREGISTER, unknown, STATUS_FAILURE,
       {{Log::DEBUG, text("nodessions count = %0 - unregister session on %1", 1, unknown)}}, {w}, {r}},
      {"activate a pending port", ACTIVATE, w, STATUS_SUCCESS,
       {{Log::WARNING, "[SessionRoot] nodessions pending count = 1"},
        {Log::DEBUG, text("SESSION has been reactivated on port %0", w)}},
       {}, {w, r}},
      {"unregister an active port", UNREGISTER, r, STATUS_SUCCESS,
       {{Log::DEBUG, text("nodessions count = %0 - unregister session on %1", 2, r)},
        {Log::DEBUG, "unvalidate ACTIVE session.... new nb session = 1"}},
       {r}, {w}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedLogCapture log(Log::DEBUG | Log::WARNING);
    Status result = c.request == ACTIVATE ? root->activateSession(c.port) : root->unregisterSession(c.port);
    EXPECT_EQ(result, c.result);
    std::vector<std::pair<int, std::string>> seen;
    for (const auto& line : log.lines)
      if (line.text.find("nodessions") != std::string::npos || line.text.find("SESSION") != std::string::npos ||
          line.text.find("unvalidate ACTIVE") != std::string::npos)
        seen.emplace_back(line.level, line.text.substr(0, line.text.find_last_not_of('\n') + 1));
    EXPECT_EQ(seen, c.lines);
    EXPECT_EQ(portsOf(pending()), c.pendingAfter);
    EXPECT_EQ(portsOf(active()), c.activeAfter);
  }
}

// A session process's registry holds nothing: both requests are refused.
TEST(SessionProcessRequests, BothAreRefusedWithNothingRegistered) {
  SessionRoot session;
  EXPECT_EQ(session.activateSession(17513), STATUS_FAILURE);
  EXPECT_EQ(session.unregisterSession(17513), STATUS_FAILURE);
  EXPECT_FALSE(session.getNodeSessions().isMonitorRunning());
  session.deleteAllObjects();
}

// ---- search over the sessions

TEST_F(NodeRootRequests, SearchListsTheNodeRootFirstThenTheSessionsThatHaveTheName) {
  root->createChildObject<SignalBlock>(Name("probe"));
  // One session served by the node root's own server (it has the name), one where nothing
  // listens (it does not answer).
  NodeSession* served = registerSelf();
  NodeSession* silent = registerSelf();
  ASSERT_TRUE(served && silent);
  served->httpPort = base;
  root->getNodeSessions().validateSession(served);
  root->getNodeSessions().validateSession(silent);

  const std::string owner = server->getName().get();
  List<String> found;
  found.pushBackItem(String("earlier"));
  EXPECT_EQ(root->searchObjectOverSessions(String("probe"), &found), STATUS_SUCCESS);
  EXPECT_EQ(texts(found), (std::vector<std::string>{"earlier", owner + "/resources/root/probe",
                                                    "127.0.0.1:" + std::to_string(base) + "/resources/root/probe"}));

  List<String> none;
  EXPECT_EQ(root->searchObjectOverSessions(String("absent"), &none), STATUS_SUCCESS);
  EXPECT_TRUE(none.isEmpty());
}

// ---- a session's requests to the node root

TEST_F(NodeRootRequests, RestoreAndCleanAskTheNodeRootAndLogItsAnswer) {
  NodeSession* mine = registerSelf();
  ASSERT_TRUE(mine);
  // This root is the session too: its own port is the one it asks about.
  mine->httpPort = root->getHttpPort();
  root->getNodeSessions().validateSession(mine);
  const int port = root->getHttpPort();
  auto outcome = [](SharedLogCapture& log, const char* what, int p, const char* result) {
    return log.count(String::format("[MasterRoot] %0 session on port %1 : %2", what, p, result).get());
  };
  {
    SharedLogCapture log(Log::DEBUG | Log::WARNING);
    root->cleanSession();
    EXPECT_EQ(outcome(log, "unregister", port, "OK"), 1);
    EXPECT_EQ(portsOf(pending()), std::vector<int>{port});
  }
  {
    SharedLogCapture log(Log::DEBUG | Log::WARNING);
    root->cleanSession();
    EXPECT_EQ(log.count(String::format("[MasterRoot] unregister session on port %0 : FAILED", port).get(),
                        Log::WARNING),
              1);
  }
  {
    SharedLogCapture log(Log::DEBUG | Log::WARNING);
    root->restoreSession(port);
    EXPECT_EQ(log.count(String::format("[MasterRoot] restore session on port %0 : OK", port).get(), Log::DEBUG), 1);
    EXPECT_EQ(portsOf(active()), std::vector<int>{port});
  }
  {
    SharedLogCapture log(Log::DEBUG | Log::WARNING);
    root->restoreSession(17513);
    EXPECT_EQ(log.count("[MasterRoot] restore session on port 17513 : FAILED", Log::WARNING), 1);
  }
}

TEST(SessionRequests, WithNoNodeRootListeningNothingIsLogged) {
  LoopBack loopBack;
  NetworkInterfaceManager::edit().initialize();
  NodePorts nothingListens(1);
  SessionRoot session;
  SharedLogCapture log(Log::DEBUG | Log::WARNING);
  session.restoreSession(17513);
  session.cleanSession();
  EXPECT_EQ(log.count("[MasterRoot]"), 0);
  session.deleteAllObjects();
}

}  // namespace
