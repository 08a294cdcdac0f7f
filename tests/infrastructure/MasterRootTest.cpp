// The master root on its own: start-up on a taken port, the ordered shutdown (twice, and
// handed to a thread of its own when asked for on the root's command thread), the state
// changes, the simulation flag, the notification center made on demand and "root.info".
#include <atomic>
#include <fstream>
#include <sstream>

#include "framework/object/NotificationCenter.h"
#include "infrastructure/RootFixtures.h"
#include "network/RemoteObjectsManager.h"
#include "system/core/Posix.h"

using namespace roots_test;

namespace {

// Long enough for any start-up or shutdown on a loaded machine; waits end with the event.
constexpr int EVENT_WAIT_MS = 60000;

class MasterRootTest : public ::testing::Test {
 protected:
  std::string portText() const { return std::to_string(ports.root); }

  LoopBack loopBack;
  NodePorts ports;
  RootLog log;
};

TEST_F(MasterRootTest, AStartUpOnATakenPortNamesThePortAndMakesNothingMore) {
  Listener taken(ports.root);
  ASSERT_TRUE(taken.held());
  MasterRoot root;
  EXPECT_EQ(root.initialize(ports.root), STATUS_FAILURE);
  EXPECT_EQ(log.count("MasterRoot - impossible to initialize the web server on port " + portText(), Log::ERROR), 1);
  EXPECT_EQ(root.getState(), 0);
  EXPECT_EQ(root.getPushConnectionsManager(), nullptr);
  EXPECT_EQ(root.getServices(), nullptr);
  EXPECT_EQ(root.getServiceInstance("Web/Server"), nullptr);
  EXPECT_FALSE(root.getHttpServer());
  EXPECT_EQ(root.getObject(Name(String::format("127.0.0.1:%0/resources/root/shared_memory", ports.root))), nullptr);
  EXPECT_EQ(log.count("Root initialized"), 0);
}

// Shortens, for a scope, the root cycles and the wait of a registration for its reply.
struct ShortWaits {
  ShortWaits(int cycles, int replyWaitMs) : savedCycles(SessionRoot::getRootCycles()) {
    SessionRoot::setRootCycles(cycles);
    remoteObjectsManager().get()->setConnectWait(replyWaitMs);
  }
  ~ShortWaits() {
    SessionRoot::setRootCycles(savedCycles);
    remoteObjectsManager().get()->setConnectWait(RemoteObjectsManager::CONNECT_WAIT_MS);
  }
  const int savedCycles;
};

TEST_F(MasterRootTest, ARootPortHeldByAProgramThatIsNotARootEndsEveryCycle) {
  // A listener that never answers: each registration waits for its reply.
  Listener taken(ports.root);
  ASSERT_TRUE(taken.held());
  ShortWaits shortened(2, 200);
  {
    SessionRoot root;
    EXPECT_EQ(root.initialize(ports.root, true), STATUS_FAILURE);
    EXPECT_EQ(root.getState(), 0);
  }
  EXPECT_EQ(log.count("Initialized as VexaRoot"), 0);
  EXPECT_EQ(log.count("Begin to register on VexaRoot"), 2 * SessionRoot::REGISTRATION_ATTEMPTS);
  EXPECT_EQ(log.count("Unable to register on VexaRoot"), 2 * SessionRoot::REGISTRATION_ATTEMPTS);
  EXPECT_EQ(log.count("Fail to connect to VexaNode"), 1);
  EXPECT_EQ(log.count("Root initialized"), 0);
}

TEST_F(MasterRootTest, TheShutdownStopsEverythingInOrderAndRunsAgainWhenAskedTwice) {
  MasterRoot root;
  ASSERT_EQ(root.initialize(ports.root), STATUS_SUCCESS);
  // The server is started once per root.
  Vexa::SharedPtr<HttpServer> server = root.getHttpServer();
  EXPECT_EQ(root.initializeWebServer(ports.root + 1), STATUS_SUCCESS);
  EXPECT_EQ(root.getHttpServer().get(), server.get());
  server = Vexa::SharedPtr<HttpServer>();
  // Serving, the HTTP server holds the push-connections manager that the tree owns too.
  ASSERT_EQ(serve(root), STATUS_SUCCESS);
  ASSERT_NE(root.getPushConnectionsManager(), nullptr);

  root.shutdown();
  EXPECT_EQ(root.getClosedEvent().waitForSignal(0), STATUS_SUCCESS);
  EXPECT_EQ(log.among(shutdownSteps()), shutdownSteps());
  EXPECT_EQ(root.getState(), 0);
  EXPECT_FALSE(root.getHttpServer());
  EXPECT_EQ(root.getPushConnectionsManager(), nullptr);
  EXPECT_EQ(root.getServices(), nullptr);
  for (const char* child : {"NotificationCenter", "push_connections_manager", "shared_memory", "services"})
    EXPECT_EQ(root.getObject(Name(String::format("127.0.0.1:%0/resources/root/%1", ports.root, child))), nullptr)
        << child;
  EXPECT_TRUE(portFree(ports.root));
  EXPECT_EQ(log.count("uninitializeServices", Log::ERROR), 0);

  root.getClosedEvent().clearSignal();
  root.shutdown();
  EXPECT_EQ(root.getClosedEvent().waitForSignal(0), STATUS_SUCCESS);
  std::vector<std::string> twice = shutdownSteps();
  twice.insert(twice.end(), shutdownSteps().begin(), shutdownSteps().end());
  EXPECT_EQ(log.among(shutdownSteps()), twice);
  // The services went with the tree the first time.
  EXPECT_EQ(log.count("Status MasterRoot::uninitializeServices(): services failed", Log::ERROR), 1);
}

// Calls setState(2) as a remote write of "state" does: on a thread that runs the root's
// commands.
struct StateWriter {
  explicit StateWriter(MasterRoot* r) : root(r) {}
  MasterRoot* root;
  Status result = -2;
  Event written;
  Status write() {
    result = root->setState(2);
    written.setSignal();
    return result;
  }
};

// A command that blocks, as one waiting for another process does: the root's processor hands
// its queue to a stand-by thread meanwhile.
struct BlockingCommand {
  explicit BlockingCommand(BaseCircularProcessor* p) : processor(p) {}
  BaseCircularProcessor* processor;
  bool handedOff = false;
  Event blocking;
  Event release;
  Status block() {
    Vexa::SharedPtr<HofProcessorManager> manager = processor->getChildManager();
    handedOff = manager && manager->handOff();
    blocking.setSignal();
    release.waitForSignal(EVENT_WAIT_MS);
    return STATUS_SUCCESS;
  }
};

TEST_F(MasterRootTest, AShutdownAskedForOnACommandThreadCompletesOnAThreadOfItsOwn) {
  int shutdowns = 0;
  for (bool standBy : {false, true}) {
    SCOPED_TRACE(standBy ? "on a stand-by thread" : "on the processor");
    MasterRoot root;
    ASSERT_EQ(root.initialize(ports.root), STATUS_SUCCESS);
    DeferredDelegates& commands = root.getDelegates();
    BlockingCommand blocker(&commands.getProcessor());
    if (standBy) {
      commands.addItem(new DeferredDelegates::DeferredDelegate0<Status>(
          Delegate<Status()>(&blocker, &BlockingCommand::block)));
      ASSERT_EQ(blocker.blocking.waitForSignal(EVENT_WAIT_MS), STATUS_SUCCESS);
      ASSERT_TRUE(blocker.handedOff);
    }
    StateWriter writer(&root);
    commands.addItem(
        new DeferredDelegates::DeferredDelegate0<Status>(Delegate<Status()>(&writer, &StateWriter::write)));
    // The write returns while the command that blocks still holds the processor.
    ASSERT_EQ(writer.written.waitForSignal(EVENT_WAIT_MS), STATUS_SUCCESS);
    EXPECT_EQ(writer.result, STATUS_SUCCESS);
    blocker.release.setSignal();
    ASSERT_EQ(root.getClosedEvent().waitForSignal(EVENT_WAIT_MS), STATUS_SUCCESS);
    EXPECT_EQ(root.getState(), 0);
    ++shutdowns;
    ASSERT_TRUE(waitUntil([&] { return log.count("Nothing should happen after this action") == shutdowns; },
                          EVENT_WAIT_MS));
  }
  EXPECT_EQ(log.count("MasterRoot shutdown!"), 2);
}

TEST_F(MasterRootTest, OnlyAnInitialisedRootGoesToStateTwoAndOnlyThere) {
  struct Case {
    bool initialised;
    I32 requested;
    Status result;
    Integer stateAfter;
  };
  for (const Case& c : {Case{false, 2, STATUS_FAILURE, 0}, Case{false, 1, STATUS_FAILURE, 0},
                        Case{true, 1, STATUS_FAILURE, 1}, Case{true, 0, STATUS_FAILURE, 1},
                        Case{true, 3, STATUS_FAILURE, 1}, Case{true, 2, STATUS_SUCCESS, 0}}) {
    SCOPED_TRACE(std::to_string(c.initialised) + " " + std::to_string(c.requested));
    MasterRoot root;
    if (c.initialised) {
      ASSERT_EQ(root.initialize(ports.root), STATUS_SUCCESS);
    }
    EXPECT_EQ(root.setState(c.requested), c.result);
    EXPECT_EQ(root.getState(), c.stateAfter);
    EXPECT_EQ(root.getClosedEvent().waitForSignal(0) == STATUS_SUCCESS, c.result == STATUS_SUCCESS);
    if (c.initialised && c.result == STATUS_FAILURE) root.shutdown();
  }
}

// The stop of the process's run (a model's executive), which ends the run in order.
std::atomic<int> ownerStops{0};
void countOwnerStop() { ++ownerStops; }

// A remote write of 2 with the owner's stop set asks the owner to end and shuts nothing down:
// the tree stays up for the owner's end, which shuts the root down once. With the stop set and
// cleared again, the write shuts the root down as before.
TEST_F(MasterRootTest, AWriteOfTwoWithAnOwnersStopAsksTheOwnerAndLeavesTheTree) {
  for (bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "the stop cleared" : "the stop set");
    ownerStops = 0;
    const int shutdownsBefore = log.count("MasterRoot shutdown!");
    MasterRoot root;
    ASSERT_EQ(root.initialize(ports.root), STATUS_SUCCESS);
    root.setOwnerStop(countOwnerStop);
    if (cleared) root.setOwnerStop(nullptr);
    for (int write = 0; write < 2; ++write) {
      StateWriter writer(&root);
      root.getDelegates().addItem(
          new DeferredDelegates::DeferredDelegate0<Status>(Delegate<Status()>(&writer, &StateWriter::write)));
      ASSERT_EQ(writer.written.waitForSignal(EVENT_WAIT_MS), STATUS_SUCCESS);
      // Only the first is taken; a shut root runs no command, so the second comes only here.
      EXPECT_EQ(writer.result, write == 0 ? STATUS_SUCCESS : STATUS_FAILURE) << "write " << write;
      if (cleared) break;
    }
    if (cleared) {
      ASSERT_EQ(root.getClosedEvent().waitForSignal(EVENT_WAIT_MS), STATUS_SUCCESS);
      EXPECT_EQ(ownerStops, 0);
      EXPECT_EQ(root.getState(), 0);
      continue;
    }
    EXPECT_EQ(ownerStops, 1);
    EXPECT_EQ(log.count("the running model ends first", Log::WARNING), 1);
    EXPECT_EQ(root.getState(), 2);
    EXPECT_NE(root.getClosedEvent().waitForSignal(0), STATUS_SUCCESS);
    EXPECT_NE(root.getServices(), nullptr);
    EXPECT_EQ(log.count("MasterRoot shutdown!"), shutdownsBefore);
    // The owner's end.
    root.shutdown();
    EXPECT_EQ(root.getClosedEvent().waitForSignal(0), STATUS_SUCCESS);
    EXPECT_EQ(root.getState(), 0);
    EXPECT_EQ(log.count("MasterRoot shutdown!"), shutdownsBefore + 1);
    EXPECT_TRUE(portFree(ports.root));
  }
}

TEST_F(MasterRootTest, TheModelsEventsSetAndClearTheSimulationFlag) {
  MasterRoot root;
  EXPECT_FALSE(root.isSimulationRunning());
  unsigned long long step = 7;
  root.onModelResume(&step);
  EXPECT_TRUE(root.isSimulationRunning());
  root.onModelPause(nullptr);
  EXPECT_FALSE(root.isSimulationRunning());
  root.onModelResume(nullptr);
  EXPECT_TRUE(root.isSimulationRunning());
}

TEST_F(MasterRootTest, TheNotificationCenterIsMadeOnceOnDemandAndReplacedByTheStartUp) {
  MasterRoot root;
  NotificationCenter* center = root.getNotificationCenter();
  ASSERT_NE(center, nullptr);
  EXPECT_EQ(root.getNotificationCenter(), center);
  EXPECT_EQ(NotificationCenter::GetRootInstance(), center);
  EXPECT_EQ(root.getObject(Name("root/NotificationCenter")), center);

  ASSERT_EQ(root.initialize(ports.root), STATUS_SUCCESS);
  NotificationCenter* started = root.getNotificationCenter();
  EXPECT_EQ(NotificationCenter::GetRootInstance(), started);
  EXPECT_EQ(root.getObject(Name(String::format("127.0.0.1:%0/resources/root/NotificationCenter", ports.root))),
            started);
  // The center it replaced left the tree before it went.
  EXPECT_EQ(log.count("without safeDelete", Log::ERROR), 0);
  root.shutdown();
  EXPECT_EQ(NotificationCenter::GetRootInstance(), nullptr);
}

// Removes a file when the scope ends, also when the test fails.
struct FileGuard {
  std::string path;
  ~FileGuard() { std::remove(path.c_str()); }
};

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MasterRootInfo, TheInfoFileHoldsOneLinePerAddressAndIsRewritten) {
  LoopBack twoAddresses("127.0.0.1,127.0.0.2");
  NodePorts ports;
  Path folder;
  ASSERT_EQ(Linux::getProcessFolder(folder), STATUS_SUCCESS);
  FileGuard file{std::string(folder.get()) + "/root.info"};
  std::ofstream(file.path) << "stale line\nanother\nand a third\n";

  MasterRoot root;
  ASSERT_EQ(root.initialize(ports.root), STATUS_SUCCESS);
  const std::string expected =
      "127.0.0.1:" + std::to_string(ports.root) + "\n127.0.0.2:" + std::to_string(ports.root) + "\n";
  root.saveInfosToFile();
  EXPECT_EQ(contents(file.path), expected);
  root.saveInfosToFile();
  EXPECT_EQ(contents(file.path), expected);
  root.shutdown();
}

}  // namespace
