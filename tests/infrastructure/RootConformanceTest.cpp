// The process roots through the conformance kit: the state their descriptors create (a
// running remote-command thread, a fresh id, the settings' port), what a copy takes and what
// stays each root's own, and the refusal to make a root from outside input.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "framework/ReflectedClassConformance.h"
#include "framework/object/DeferredCommands.h"
#include "framework/object/Settings.h"
#include "infrastructure/SessionFixtures.h"
#include "infrastructure/SessionRoot.h"
#include "infrastructure/SignalBlocks.h"
#include "network/HttpServer.h"
#include "network/LoopbackClient.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {
SignalBlock& block() {
  static SignalBlock held;
  return held;
}

// The ids of the process's threads.
std::set<int> threads() {
  std::set<int> ids;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
    ::closedir(tasks);
  }
  return ids;
}

// The threads that run now and did not run in before.
std::set<int> startedSince(const std::set<int>& before) {
  std::set<int> started;
  for (int id : threads())
    if (!before.count(id)) started.insert(id);
  return started;
}

// Whether the root's remote-command thread runs a command.
bool servesCommands(MasterRoot& root) {
  String output;
  return DeferredCommands::run(&root.getDelegates(), String("search type SignalBlock"), output) == STATUS_SUCCESS;
}

void expectNewRoot(const MasterRoot& constant) {
  auto& r = const_cast<MasterRoot&>(constant);
  EXPECT_EQ(r.getName(), Name("root"));
  EXPECT_EQ(r.getState(), 0);
  EXPECT_FALSE(r.getId().isNull());
  EXPECT_TRUE(r.getExecutablePath().isEmpty());
  EXPECT_EQ(r.getServices(), nullptr);
  EXPECT_EQ(r.getPushConnectionsManager(), nullptr);
  EXPECT_FALSE(r.getHttpServer());
  EXPECT_FALSE(r.isSimulationRunning());
  EXPECT_FALSE(r.getSignalBlocks().hasItem("sig"));
  NodeSessions& sessions = r.getNodeSessions();
  EXPECT_TRUE(sessions.getActiveSessions().isEmpty());
  EXPECT_TRUE(sessions.getPendingSessions().isEmpty());
  EXPECT_EQ(sessions.getNextSessionPort(), 0);
  EXPECT_FALSE(sessions.isMonitorRunning());
  // It took the process's local search and made sure the remote one exists.
  EXPECT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::LOCAL));
  EXPECT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::REMOTE));
  EXPECT_TRUE(servesCommands(r));
}

void fillRoot(MasterRoot& r) {
  r.setName(Name("filled"));
  r.onModelResume(nullptr);
  r.getSignalBlocks().addItem("sig", "owner", &block());
}

void expectRootCopied(const MasterRoot& constTo, const MasterRoot& constFrom) {
  auto& to = const_cast<MasterRoot&>(constTo);
  auto& from = const_cast<MasterRoot&>(constFrom);
  EXPECT_EQ(to.getName(), from.getName());
  EXPECT_EQ(to.getId(), from.getId());
  EXPECT_EQ(to.getState(), from.getState());
  EXPECT_TRUE(to.isSimulationRunning());
  EXPECT_TRUE(to.getSignalBlocks().hasItem("sig"));
  // The copy took no thread: each root still runs its own commands.
  EXPECT_NE(&to.getDelegates(), &from.getDelegates());
  EXPECT_TRUE(servesCommands(to));
  EXPECT_TRUE(servesCommands(from));
}
}  // namespace

template <>
struct ConformanceTraits<MasterRoot> {
  static constexpr const char* name = "MasterRoot";
  using Base = void;
  using Derived = SessionRoot;
  static void expectDefault(const MasterRoot& r) { expectNewRoot(r); }
  static void fill(MasterRoot& r) { fillRoot(r); }
  static void expectCopied(const MasterRoot& to, const MasterRoot& from) { expectRootCopied(to, from); }
};

template <>
struct ConformanceTraits<SessionRoot> {
  static constexpr const char* name = "SessionRoot";
  using Base = MasterRoot;
  using Derived = void;
  static void expectDefault(const SessionRoot& r) {
    expectNewRoot(r);
    EXPECT_TRUE(r.isSessionMode());
    EXPECT_EQ(r.getHttpPort(), 17510);
    EXPECT_EQ(r.getNodeSession(), nullptr);
  }
  // The record joins the root's tree, which deletes it.
  static void fill(SessionRoot& r) {
    fillRoot(r);
    r.setNodeSession(new NodeSession());
  }
  static void expectCopied(const SessionRoot& to, const SessionRoot& from) {
    expectRootCopied(to, from);
    EXPECT_NE(to.getNodeSession(), nullptr);
    EXPECT_EQ(to.getNodeSession(), from.getNodeSession());
    EXPECT_EQ(to.getHttpPort(), from.getHttpPort());
    EXPECT_EQ(to.isSessionMode(), from.isSessionMode());
  }
};

using RootClasses = ::testing::Types<MasterRoot, SessionRoot>;
INSTANTIATE_TYPED_TEST_SUITE_P(Roots, ReflectedClass, RootClasses);

namespace {

// Each root made through its descriptor runs one more thread, which goes with it; two roots
// never share an id.
TEST(RootCreation, ARootMadeThroughItsDescriptorRunsItsOwnThreadAndId) {
  for (const Descriptor* type : {MasterRoot::getClassDescriptor(), SessionRoot::getClassDescriptor()}) {
    SCOPED_TRACE(type->getClassName().get());
    const std::set<int> before = threads();
    auto* first = static_cast<MasterRoot*>(type->createInstance());
    ASSERT_TRUE(first);
    EXPECT_EQ(startedSince(before).size(), 1u);
    auto* second = static_cast<MasterRoot*>(type->createInstance());
    ASSERT_TRUE(second);
    EXPECT_EQ(startedSince(before).size(), 2u);
    EXPECT_NE(first->getId(), second->getId());
    type->deleteInstance(second);
    type->deleteInstance(first);
    EXPECT_TRUE(sessions_test::waitUntil([&] { return startedSince(before).empty(); }, 10000));
  }
}

TEST(RootCreation, TheSessionRootTakesItsPortFromTheSettings) {
  Settings* s = settings().get();
  const Integer previous = s->masterNodeHttpPort;
  s->masterNodeHttpPort = 20000;
  auto* root = static_cast<SessionRoot*>(SessionRoot::getClassDescriptor()->createInstance());
  s->masterNodeHttpPort = previous;
  ASSERT_TRUE(root);
  EXPECT_EQ(root->getHttpPort(), 20000);
  SessionRoot::getClassDescriptor()->deleteInstance(root);
}

// ---- outside input

// A root serving its tree over HTTP refuses documents from peers that would make another root:
// such a root would take the process's commands and searches over.
TEST(RootCreation, PeersCannotMakeARoot) {
  sessions_test::ScopedEnv addresses("VX_PUBLIC_IPS", "127.0.0.1");
  NetworkInterfaceManager::edit().initialize();
  {
    SessionRoot root;
    Vexa::SharedPtr<HttpServer> server(new HttpServer(1, 3));
    ASSERT_EQ(server->initialize(0), STATUS_SUCCESS);
    const std::string owner = server->getName().get();
    root.setName(Name(server->getName() + "/resources/root"));
    root.addObject(&root);
    ASSERT_EQ(server->acceptClients(&root, &root.getDelegates(), nullptr), STATUS_SUCCESS);
    root.createChildObject<SignalBlock>(Name("probe"));
    const Name probe(String((owner + "/resources/root/probe").c_str()));
    const Integer names = root.getItems().getCount();
    const std::string referer = "Referer: http://" + owner + "/resources/root\r\n";

    for (const char* type : {"MasterRoot", "SessionRoot"}) {
      const std::string document = std::string("json:{\"") + type + "\":{\"name\":\"made\"}}";
      for (const char* url : {"/resources/root", "/commands/edit/resources/root"}) {
        SCOPED_TRACE(std::string(type) + " " + url);
        sessions_test::SharedLogCapture log(Log::WARNING | Log::ERROR | Log::DEV);
        ResourceTest::Client http(server->getPort());
        ASSERT_TRUE(http.connected);
        const std::string reply = http.request("POST", url, referer, document);
        EXPECT_EQ(reply.find("/made"), std::string::npos) << reply;
        EXPECT_EQ(log.count(std::string("type ") + type + " cannot be created from outside input"), 1);
        EXPECT_EQ(root.getItems().getCount(), names);
        // This root still answers the searches and the commands.
        EXPECT_EQ(ObjectPtrsManager::getPointer(probe, ObjectPtrsManager::Protocol::LOCAL).getName(), probe);
        EXPECT_TRUE(servesCommands(root));
      }
    }
    server->shutdown();
    root.deleteAllObjects();
  }
}

}  // namespace
