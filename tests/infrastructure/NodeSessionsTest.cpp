// The node-session registry: the port window with real sockets (through vx_rootdemo and in
// process), the limit from the environment, the session states under a shortened monitor,
// the interface-change hook against a real HTTP server, and the adoption of a running
// session fetched over HTTP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "framework/object/DeferredDelegates.h"
#include "framework/object/Settings.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "infrastructure/NodeSessions.h"
#include "infrastructure/SessionFixtures.h"
#include "infrastructure/SignalBlocks.h"
#include "infrastructure/TestRoot.h"
#include "network/HttpServer.h"
#include "system/io/Stream.h"
#include "system/ipc/NetworkInterfaceManager.h"

using namespace sessions_test;

namespace {

bool holds(const NodeSessions::Sessions& set, const NodeSession* session) {
  return set.hasItem(Link<NodeSession>(session));
}

std::string rootDemo() {
  const char* dir = std::getenv("VX_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/vx_rootdemo";
}

// ---- the limit

TEST(NodeSessionsLimit, ComesFromTheEnvironmentWithinThePortRange) {
  const char* fromEnvironment = "NodeSessions limit set from environment.  Limit set to %0.";
  const char* byDefault = "Using default NodeSessions limit.  Limit set to %0.";
  struct Case {
    const char* value;  // null: unset
    int limit;
    const char* line;
    int level;
    bool warned;
  } cases[] = {
      {nullptr, 1024, byDefault, Log::DEBUG, false},
      {"", 1024, byDefault, Log::DEBUG, false},
      {"8", 8, fromEnvironment, Log::INFO, false},
      {" 16 ", 16, fromEnvironment, Log::INFO, false},
      // Not an integer: the default, and the user is told.
      {"many", 1024, byDefault, Log::DEBUG, true},
      {"12ports", 1024, byDefault, Log::DEBUG, true},
      // Beyond the range of ports a window can have.
      {"0", 1, fromEnvironment, Log::INFO, false},
      {"-5", 1, fromEnvironment, Log::INFO, false},
      {"70000", 65535, fromEnvironment, Log::INFO, false},
  };
  for (const Case& c : cases) {
    ScopedEnv env(NodeSessions::MaxSessionsEnvVarName, c.value);
    SharedLogCapture log(Log::DEBUG | Log::INFO | Log::WARNING);
    NodeSessions sessions;
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(sessions.getMaxSessionsCount(), c.limit) << shown;
    String line = String::format(c.line, c.limit);
    EXPECT_EQ(log.count(line.get(), c.level), 1) << shown;
    EXPECT_EQ(log.count("Limit set to"), 1) << shown;
    EXPECT_EQ(log.count("VEXA_MAX_NODE_SESSIONS", Log::WARNING), c.warned ? 1 : 0) << shown;
  }
}

// The window never reaches past the last port: it shrinks to what is left above the start.
TEST(NodeSessionsLimit, TheWindowEndsAtTheLastPort) {
  ScopedEnv env(NodeSessions::MaxSessionsEnvVarName, "8");
  NodeSessions sessions;
  sessions.initialize(nullptr, 65533);
  EXPECT_EQ(sessions.getMaxSessionsCount(), 3);
  std::vector<int> given;
  for (int i = 0; i < 4; ++i) {
    Integer port = 0;
    ASSERT_EQ(sessions.getNextPortAvailable(port, nullptr), STATUS_SUCCESS);
    given.push_back(port);
  }
  EXPECT_EQ(given, (std::vector<int>{65533, 65534, 65535, 65533}));
}

// The window starts above the process root's own port, or at the settings' first session port
// when the root runs on the node's master port (or when there is no root yet).
TEST(NodeSessionsLimit, TheWindowStartsAboveTheRootsPort) {
  struct Case {
    int rootPort;  // 0: no root
    int master;
    int first;
    int start;
  } cases[] = {
      {17510, 17510, 17511, 17511},
      {18000, 17510, 17511, 18001},
      {20000, 20000, 20100, 20100},
      {0, 17510, 17511, 17511},
  };
  Settings& s = *settings().get();
  const Settings saved = s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rootPort);
    s.masterNodeHttpPort = c.master;
    s.sessionNodesHttpPortFirst = c.first;
    Vexa::SharedPtr<TestGlobalRoot> holder;
    Root* root = nullptr;
    if (c.rootPort) {
      holder = TestGlobalRoot::install();
      holder->root.setName(Name(String::format("127.0.0.1:%0/resources/root", c.rootPort)));
      root = &holder->root;
    }
    EXPECT_EQ(getFirstSessionNodesHttpPort(), c.start);
    NodeSessions sessions;
    sessions.initialize(root);
    EXPECT_EQ(sessions.getNextSessionPort(), c.start);
    sessions.uninitialize();
  }
  s = saved;
}

// ---- the port window, through the demo with real sockets

TEST(NodeSessionsWindow, HandsOutPortsFromTheWindow) {
  struct Case {
    const char* what;
    std::vector<int> bound;  // offsets from S held by a listener of the test
    int sleepers;
    bool deadPid;
    const char* limit;
    std::vector<std::string> out;  // "S+n" stands for the port
    std::vector<std::string> err;
  } cases[] = {
      {"a bound port is skipped", {1}, 2, false, "3", {"port S+0", "port S+2", "probes 3"}, {}},
      {"the search goes on above the last port and wraps once at the end",
       {},
       4,
       false,
       "3",
       {"port S+0", "port S+1", "port S+2", "port S+0", "probes 4"},
       {}},
      {"an exhausted window fails after two wraps",
       {0, 1, 2},
       1,
       false,
       "3",
       {"failed", "probes 7"},
       {"ERROR: NodeSessions::getNextPortAvailable - There is no port available.  Limit of 3 ports reached.",
        "You can use 'VEXA_MAX_NODE_SESSIONS' environment variable to increase this limit but 'DuvizIzir' process "
        "will need to be restarted."}},
      {"a limit of 0 hands out only the start port", {}, 2, false, "0", {"port S+0", "port S+0", "probes 2"}, {}},
      {"a process that does not exist gets no session", {}, 0, true, "3", {"failed", "probes 0"},
       {"NodeSessions: Unable to open process Id PID."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int start = freeWindow(4);
    ASSERT_GT(start, 0);
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int offset : c.bound) {
      listeners.push_back(std::make_unique<Listener>(start + offset));
      ASSERT_TRUE(listeners.back()->held());
    }
    std::vector<std::unique_ptr<Sleeper>> sleepers;
    std::vector<std::string> args{"--start", std::to_string(start), "--limit", c.limit};
    for (int i = 0; i < c.sleepers; ++i) {
      sleepers.push_back(std::make_unique<Sleeper>());
      ASSERT_GT(sleepers.back()->pid(), 0);
      args.push_back(std::to_string(sleepers.back()->pid()));
    }
    const std::string dead = std::to_string(unusedPid());
    if (c.deadPid) args.push_back(dead);
    args.insert(args.begin(), "sessions");

    ProgramRun run = runProgram(rootDemo(), args);
    // The exit status tells whether every process got a session.
    const bool anyFailed = std::find(c.out.begin(), c.out.end(), "failed") != c.out.end();
    EXPECT_EQ(run.status, anyFailed ? 1 : 0) << run.err;
    std::string expected;
    for (const std::string& line : c.out) {
      size_t at = line.find("S+");
      expected += at == std::string::npos
                      ? line
                      : line.substr(0, at) + std::to_string(start + std::stoi(line.substr(at + 2)));
      expected += "\n";
    }
    EXPECT_EQ(run.out, expected) << run.err;
    for (std::string part : c.err) {
      size_t at = part.find("PID");
      if (at != std::string::npos) part.replace(at, 3, dead);
      EXPECT_NE(run.err.find(part), std::string::npos) << part << "\n" << run.err;
    }
  }
}

// ---- session states under a shortened monitor

class NodeSessionsStates : public ::testing::Test {
 protected:
  static constexpr int SWEEP_MS = 300;
  static constexpr int PENDING_MS = 1200;

  void SetUp() override {
    start = freeWindow(8);
    ASSERT_GT(start, 0);
    sessions.initialize(&root, start);
  }
  void TearDown() override {
    sessions.uninitialize();
    root.deleteAllObjects();
  }

  NodeSession* create(const Sleeper& process) {
    List<String> errors;
    NodeSession* session = sessions.createNew(&root, Path("/bin/sleep"), process.pid(), &errors);
    EXPECT_TRUE(session) << (errors.isEmpty() ? "" : errors[0].get());
    return session;
  }
  bool active(const NodeSession* s) { return holds(sessions.getActiveSessions(), s); }
  bool pending(const NodeSession* s) { return holds(sessions.getPendingSessions(), s); }

  TestRoot root;
  NodeSessions sessions{NodeSessions::Timing{SWEEP_MS, PENDING_MS}};
  int start = 0;
};

TEST_F(NodeSessionsStates, ASessionWhoseProcessEndedLeavesTheActiveSetAtTheNextSweep) {
  Sleeper first, second;
  NodeSession* a = create(first);
  NodeSession* b = create(second);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(pending(a) && pending(b));
  EXPECT_EQ(a->process.getProcessId(), first.pid());
  EXPECT_EQ(a->owner, &sessions);
  EXPECT_EQ(a->processPath, Path("/bin/sleep"));
  EXPECT_EQ(root.getObject(a->getName()), a);

  ASSERT_EQ(a->validate(), STATUS_SUCCESS);
  ASSERT_EQ(b->validate(), STATUS_SUCCESS);
  EXPECT_EQ(sessions.getActiveSessions().getCount(), 2);
  EXPECT_TRUE(sessions.getPendingSessions().isEmpty());

  // Not reaped: a process that ended counts as ended while it is still a zombie.
  first.killOnly();
  const U64 sweepsAtKill = sessions.getSweepRecord().sweeps;
  EXPECT_TRUE(waitUntil([&] { return !active(a); }, SWEEP_MS + 60000));
  // By the first sweep after the end, not a later one.
  EXPECT_LE(sessions.getSweepRecord().activeDropSweep, sweepsAtKill + 1);
  EXPECT_TRUE(active(b));
  EXPECT_FALSE(pending(a));
  // Dropped, not deleted: the object stays in the tree.
  EXPECT_EQ(root.getObject(a->getName()), a);
}

TEST_F(NodeSessionsStates, PendingSessionsTimeOutAndComeBackWhenTheyValidate) {
  Sleeper first, second;
  const auto created = std::chrono::steady_clock::now();
  NodeSession* never = create(first);
  NodeSession* leaving = create(second);
  ASSERT_TRUE(never && leaving);
  ASSERT_EQ(leaving->validate(), STATUS_SUCCESS);

  // Never validated: gone from both sets after the time-out, within one more sweep.
  ASSERT_TRUE(waitUntil([&] { return !pending(never); }, PENDING_MS + SWEEP_MS + 60000));
  const long long gone = msSince(created);
  EXPECT_GE(gone, PENDING_MS);
  // Its age by the registry's own clock when the sweep dropped it.
  EXPECT_GT(sessions.getSweepRecord().pendingDropAgeMs, U64(PENDING_MS));
  EXPECT_FALSE(active(never));
  EXPECT_EQ(root.getObject(never->getName()), never);

  // Unvalidated after the time-out: pending again, and dropped at the sweep it triggers.
  sessions.unvalidateSession(leaving);
  EXPECT_TRUE(waitUntil([&] { return !pending(leaving) && !active(leaving); }, 60000));

  // A dropped session that validates is active again.
  EXPECT_EQ(never->validate(), STATUS_SUCCESS);
  EXPECT_TRUE(active(never));
  EXPECT_FALSE(pending(never));
}

// A registration that fails leaves nothing behind: no object in the tree, no entry in a set.
TEST_F(NodeSessionsStates, AFailedRegistrationLeavesNothing) {
  ScopedEnv one(NodeSessions::MaxSessionsEnvVarName, "1");
  NodeSessions narrow;
  narrow.initialize(&root, start);
  Listener taken(start);
  ASSERT_TRUE(taken.held());
  Sleeper process;
  const Integer before = root.getItems().getCount();
  struct Case {
    const char* what;
    Posix::ProcessId pid;
    const char* reason;
  } cases[] = {
      {"no such process", unusedPid(), "NodeSessions: Unable to open process Id"},
      {"no free port", process.pid(), "There is no port available.  Limit of 1 ports reached."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List<String> errors;
    EXPECT_EQ(narrow.createNew(&root, Path(), c.pid, &errors), nullptr);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_NE(std::string(errors[0].get()).find(c.reason), std::string::npos) << errors[0].get();
    EXPECT_EQ(root.getItems().getCount(), before);
    EXPECT_TRUE(narrow.getPendingSessions().isEmpty());
    EXPECT_TRUE(narrow.getActiveSessions().isEmpty());
  }
  narrow.uninitialize();
}

TEST_F(NodeSessionsStates, ValidationNeedsTheRegistryThroughTheReflectedMethod) {
  Sleeper process;
  NodeSession* session = create(process);
  ASSERT_TRUE(session);
  List<const Argument*> none;
  EXPECT_EQ(session->callMethod("validate", none), STATUS_SUCCESS);
  EXPECT_TRUE(active(session));
  // A decoded copy knows no registry.
  NodeSession copy;
  EXPECT_EQ(copy.callMethod("validate", none), STATUS_FAILURE);
}

// The interface-change event wakes the monitor: the root's server is bound anew on its port
// under its name, and the sweep runs although its period is far away.
TEST(NodeSessionsMonitor, AnInterfaceChangeUpdatesTheServerAndSweeps) {
  ScopedEnv addresses("VX_PUBLIC_IPS", "127.0.0.1");
  SharedLogCapture log(Log::INFO);
  TestRoot root;
  root.httpServer = new HttpServer(1, 3);
  ASSERT_EQ(root.httpServer->initialize(0), STATUS_SUCCESS);
  ASSERT_EQ(root.delegates.startAutoProcessing(), STATUS_SUCCESS);
  ASSERT_EQ(root.httpServer->acceptClients(&root, &root.delegates, nullptr), STATUS_SUCCESS);
  const int port = root.httpServer->getPort();
  const String name = root.httpServer->getName();

  const int start = freeWindow(4);
  ASSERT_GT(start, 0);
  constexpr int PENDING_MS = 300;
  NodeSessions sessions(NodeSessions::Timing{600000, PENDING_MS});
  sessions.initialize(&root, start);
  Sleeper process;
  const auto created = std::chrono::steady_clock::now();
  NodeSession* session = sessions.createNew(&root, Path(), process.pid(), nullptr);
  ASSERT_TRUE(session);
  // Past its time-out the session stays pending: nothing wakes the monitor.
  waitUntil([&] { return msSince(created) > 3 * PENDING_MS; }, 10 * PENDING_MS);
  ASSERT_TRUE(holds(sessions.getPendingSessions(), session));

  // The first change brings a new public address, which the server lets in once it has been
  // updated; the second changes nothing but is seen too (the event was armed again).
  const String added("10.9.8.7");
  EXPECT_FALSE(root.httpServer->isPeerAllowed(added));
  for (int change = 1; change <= 2; ++change) {
    List<String> addresses;
    addresses.pushBackItem("127.0.0.1");
    addresses.pushBackItem(added);
    if (change == 1)
      NetworkInterfaceManager::edit().simulateInterfaceChange(addresses);
    else
      NetworkInterfaceManager::edit().simulateChange();
    EXPECT_TRUE(waitUntil([&] { return log.count("Interface changed, updating Network", Log::INFO) == change; }, 60000))
        << change;
    if (change == 1) {
      EXPECT_TRUE(waitUntil([&] { return sessions.getPendingSessions().isEmpty(); }, 60000));
    }
  }
  EXPECT_TRUE(root.httpServer->isPeerAllowed(added));
  EXPECT_EQ(root.httpServer->getPort(), port);
  EXPECT_EQ(root.httpServer->getName(), name);
  // Still serving on its port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ::close(fd);

  sessions.uninitialize();
  NetworkInterfaceManager::edit().simulateInterfaceChange(List<String>());
  root.httpServer->shutdown();
  root.delegates.stopAutoProcessing();
  root.deleteAllObjects();
}

// ---- adopting a running session

// A session process as the node root sees it: an object server whose root holds the process's
// own record under "remote_session". Made after the node's root, since the most recent root
// answers the commands that requests run.
struct SessionProcess {
  SessionProcess() {
    server = new HttpServer(1, 3);
    EXPECT_EQ(server->initialize(0), STATUS_SUCCESS);
    root = std::make_unique<RootObjects>(server->getName() + "/resources/root");
    EXPECT_EQ(delegates.startAutoProcessing(), STATUS_SUCCESS);
    EXPECT_EQ(server->acceptClients(root.get(), &delegates, nullptr), STATUS_SUCCESS);
  }
  ~SessionProcess() {
    server->shutdown();
    delegates.stopAutoProcessing();
    root->deleteAllObjects();
  }
  NodeSession* publish(Posix::ProcessId pid) {
    auto* record = root->createChildObject<NodeSession>(Name("remote_session"));
    record->id = Guid::getNew();
    record->httpPort = server->getPort();
    record->processId = pid;
    record->processPath = Path("/bin/sleep");
    return record;
  }
  Vexa::SharedPtr<HttpServer> server;
  DeferredDelegates delegates;
  std::unique_ptr<RootObjects> root;
};

TEST(NodeSessionsAdoption, ARunningSessionIsFetchedAndBecomesActive) {
  ScopedEnv addresses("VX_PUBLIC_IPS", "127.0.0.1");
  Sleeper process;
  TestRoot nodeRoot;
  SessionProcess served;
  const NodeSession* record = served.publish(process.pid());

  NodeSessions sessions;
  ASSERT_TRUE(sessions.tryAsSessionRoot(&nodeRoot, served.server->getPort()));
  NodeSessions::Sessions active = sessions.getActiveSessions();
  ASSERT_EQ(active.getCount(), 1);
  const NodeSession* adopted = active.data[0].get();
  EXPECT_NE(adopted, record);
  EXPECT_EQ(adopted->id, record->id);
  EXPECT_EQ(adopted->httpPort, record->httpPort);
  EXPECT_EQ(adopted->processId, process.pid());
  EXPECT_EQ(adopted->processPath, Path("/bin/sleep"));
  EXPECT_EQ(adopted->owner, &sessions);
  EXPECT_EQ(adopted->getParent(), &nodeRoot);
  EXPECT_EQ(nodeRoot.getObject(adopted->getName()), adopted);
  EXPECT_TRUE(sessions.getPendingSessions().isEmpty());
  nodeRoot.deleteAllObjects();
}

TEST(NodeSessionsAdoption, WhatCannotBeFetchedOrOpenedIsNotAdopted) {
  ScopedEnv addresses("VX_PUBLIC_IPS", "127.0.0.1");
  enum Served { NOTHING_LISTENS, NO_RECORD, ANOTHER_CLASS, PROCESS_GONE };
  for (Served served : {NOTHING_LISTENS, NO_RECORD, ANOTHER_CLASS, PROCESS_GONE}) {
    SCOPED_TRACE(int(served));
    TestRoot nodeRoot;
    const Integer before = nodeRoot.getItems().getCount();
    std::unique_ptr<SessionProcess> process;
    int port = freeWindow(1);
    if (served != NOTHING_LISTENS) {
      process = std::make_unique<SessionProcess>();
      port = process->server->getPort();
      if (served == ANOTHER_CLASS) process->root->createChildObject<SignalBlock>(Name("remote_session"));
      if (served == PROCESS_GONE) process->publish(unusedPid());
    }
    NodeSessions sessions;
    NodeSession* fetched = nullptr;
    Status fetch = sessions.getSessionRootSession(port, fetched);
    EXPECT_EQ(fetch == STATUS_SUCCESS, served == PROCESS_GONE);
    delete fetched;
    EXPECT_FALSE(sessions.tryAsSessionRoot(&nodeRoot, port));
    EXPECT_TRUE(sessions.getActiveSessions().isEmpty());
    // Nothing is left named under the root.
    EXPECT_EQ(nodeRoot.getItems().getCount(), before);
  }
}

// ---- outside input

// Creating a registry reads the environment and logs: a document from outside makes none.
TEST(NodeSessionsReflection, OutsideInputCreatesNoRegistry) {
  SharedLogCapture log(Log::DEBUG | Log::INFO | Log::ERROR);
  String text("{\"NodeSessions\":{}}");
  StringStream stream(&text, 1024);
  const Object* made = InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(log.count("Limit set to"), 0);
  EXPECT_EQ(log.count("cannot be created from outside input"), 1);
}

}  // namespace
