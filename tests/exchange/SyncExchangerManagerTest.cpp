#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "exchange/BasicConnectionInfo.h"
#include "exchange/Connection.h"
#include "exchange/LoopbackExchanger.h"
#include "exchange/PointsExchanger.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/SyncExchangerManagerTranslator.h"
#include "exchange/SyncExchangerTranslator.h"
#include "framework/LogCapture.h"
#include "framework/object/Objects.h"
#include "framework/reflection/Descriptors.h"
#include "framework/serialization/SerializableInstance.h"
#include "system/threads/Thread.h"

namespace {

using Vexa::SyncExchanger;

List<String> idOf(std::initializer_list<const char*> items) {
  List<String> id;
  for (const char* item : items) id.pushBackItem(item);
  return id;
}

// What the lifecycle exchangers of a test saw, by unique id.
struct Calls {
  int initialize = 0, start = 0, stop = 0, uninitialize = 0, deleted = 0;
};
std::map<std::string, Calls>& calls() {
  static std::map<std::string, Calls> seen;
  return seen;
}

// Counts its lifecycle calls; initialisation fails when its second id item is "failing".
class LifecycleExchanger : public SyncExchanger {
 public:
  explicit LifecycleExchanger(const List<String>& id) : SyncExchanger(id), key(getUniqueID(id).get()) {}
  ~LifecycleExchanger() override { ++calls()[key].deleted; }
  Status initialize(::SyncExchangerManager* manager, const Vexa::SyncExchangerConfig* config) override {
    ++calls()[key].initialize;
    if (mId.getCount() > 1 && mId[1] == "failing") return STATUS_FAILURE;
    return SyncExchanger::initialize(manager, config);
  }
  void start() override { ++calls()[key].start; }
  void stop() override { ++calls()[key].stop; }
  void uninitialize() override { ++calls()[key].uninitialize; }
  static SyncExchanger* make(const List<String>& id) { return new LifecycleExchanger(id); }
  std::string key;
};

// A configuration asking for an execution mode, given in code.
class ModeConfig : public Vexa::SyncExchangerConfig {
 public:
  explicit ModeConfig(unsigned mode) { wanted.mode = mode; }
  Vexa::ExecutionMode getDesiredExecutionMode() const override { return wanted; }
  Vexa::ExecutionMode wanted;
};

struct ManagerTest : ::testing::Test {
  Objects root{"/resources/root"};
  SyncExchangerManager* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  void SetUp() override {
    calls().clear();
    for (const char* type : {"DataLogger", "IEC61850", "Spectracom", "mgrA", "mgrB", "life"})
      SyncExchangerManager::registerExchangerType(type, &LifecycleExchanger::make);
  }
  void TearDown() override { root.deleteAllObjects(); }
  std::string order() {
    std::string text;
    for (SyncExchanger* e : manager->getExchangersByPriority()) text += std::string(e->getId()[0].get()) + " ";
    return text;
  }
};

TEST_F(ManagerTest, KeepsExchangersInPriorityOrderWhateverTheCreationOrder) {
  for (const char* type : {"DataLogger", "mgrA", "IEC61850", "Spectracom", "mgrB"})
    ASSERT_NE(manager->createSyncExchanger(idOf({type, "n", "N"})), nullptr);
  EXPECT_EQ(order(), "Spectracom IEC61850 mgrA mgrB DataLogger ");
}

// Every row of the priority table, then types it does not hold (case counts) at the default.
TEST(ExchangerPriorities, EveryTypeOfTheTableAndTheDefaultForAnyOther) {
  struct {
    const char* type;
    unsigned priority;
  } table[] = {{"Synchronization", 100}, {"Spectracom", 100},     {"VexaBoards", 90},      {"VexaBoards_GUI", 90},
               {"IEC61850", 85},         {"C37118Slave", 80},     {"C37118Slave_GUI", 80}, {"DNP3Slave", 80},
               {"C37118Master", 70},     {"DNP3Master", 70},      {"default", 50},         {"DataLogger", 1},
               {"datalogger", 50},       {"subsystem", 50},       {"slave", 50},           {"slave_async", 50},
               {"self", 50},             {"softwareclock", 50},   {"", 50},                {"Spectracom ", 50}};
  for (auto& row : table) EXPECT_EQ(Vexa::SyncExchangerPriorities::getSyncExchangerPriority(row.type), row.priority) << row.type;
}

TEST_F(ManagerTest, RefusesEmptyUnknownAndUnsafeTypesAndUnknownDestruction) {
  LogCapture log;
  EXPECT_EQ(manager->createSyncExchanger(List<String>()), nullptr);
  EXPECT_EQ(log.count("I/O Manager: No ID provided during Exchanger creation"), 1);
  for (const char* type : {"NoSuch", "../../x", "a/b", "lib.so", ""}) {
    EXPECT_EQ(manager->createSyncExchanger(idOf({type, "n", "N"})), nullptr) << type;
    EXPECT_EQ(log.count((std::string("I/O Manager: I/O of type ") + type + " not available on this platform").c_str()), 1)
        << type;
  }
  for (const char* type : {"NoSuch", "Drv_2", "x"}) EXPECT_TRUE(SyncExchangerManager::isDriverLibraryType(type));
  for (const char* type : {"../../x", "a/b", "lib.so", "", "a b", "x-y"})
    EXPECT_FALSE(SyncExchangerManager::isDriverLibraryType(type)) << type;
  EXPECT_EQ(manager->destroySyncExchanger(idOf({"life", "none", "N"}), true), STATUS_FAILURE);
  EXPECT_EQ(log.count("I/O Manager: destroySyncExchanger - 'life / N' not found"), 1);
}

TEST_F(ManagerTest, DestructionTakesTheTranslatorOutAndUninitialisesOnlyWhenAsked) {
  for (bool uninitialize : {true, false}) {
    const List<String> id = idOf({"life", uninitialize ? "u" : "k", "L"});
    SyncExchanger* made = manager->createSyncExchanger(id);
    ASSERT_NE(made, nullptr);
    const Name translatorName = made->getTranslator()->getName();
    ASSERT_NE(root.getObject(translatorName), nullptr);
    EXPECT_EQ(manager->destroySyncExchanger(id, uninitialize), STATUS_SUCCESS);
    EXPECT_EQ(root.getObject(translatorName), nullptr);
    EXPECT_EQ(manager->getSyncExchanger(id), nullptr);
    EXPECT_EQ(calls()[std::string(SyncExchanger::getUniqueID(id).get())].uninitialize, uninitialize ? 1 : 0);
  }
  EXPECT_EQ(order(), "");
}

// A manager ended with the exchangers it made (many, for a large connection file given up
// part-way): their translators leave the root's registry with it, none left behind as a dead
// entry for the root's own teardown to walk, one after the other.
TEST_F(ManagerTest, EndingTheManagerTakesEveryTranslatorOutOfTheRoot) {
  manager->initialize(SyncExchangerManager::DataPointQuery(), SyncExchangerManager::ConnectionRegistration(),
                      ThreadMode(), "");
  const Integer entries = root.getItems().getCount(), history = root.getItems().getOrderedCount();
  constexpr int kMade = 20;
  for (int i = 0; i < kMade; ++i) {
    const std::string name = "r" + std::to_string(i);
    ASSERT_NE(manager->createSyncExchanger(idOf({"life", name.c_str(), "L"})), nullptr);
  }
  EXPECT_EQ(root.getItems().getCount(), entries + kMade);
  const Name managerName = manager->getName();
  ASSERT_TRUE(SyncExchangerManager::deleteWhenUnreached(manager, nullptr));
  manager = nullptr;
  EXPECT_EQ(root.getObject(managerName), nullptr);
  // The manager and its own translator went too.
  EXPECT_EQ(root.getItems().getCount(), entries - 2);
  EXPECT_EQ(root.getItems().getOrderedCount(), history - 2);
}

// A manager ended while the model stops (the process ends after): what holds more than the
// process's memory is still ended, an exchanger whose removal the step thread had not served yet
// included, and every translator leaves the root; the "self" exchanger's buffers may stay for
// the process's end.
TEST_F(ManagerTest, AnEndWhileTheModelStopsStillEndsWhatOutlivesTheProcess) {
  manager->initialize(SyncExchangerManager::DataPointQuery(), SyncExchangerManager::ConnectionRegistration(),
                      ThreadMode(), "");
  SyncExchangerManager::registerExchangerType("selfT", [](const List<String>& id) -> SyncExchanger* {
    return new LoopbackExchanger(id);
  });
  const Integer entries = root.getItems().getCount();
  for (const char* name : {"held", "removed"}) ASSERT_NE(manager->createSyncExchanger(idOf({"life", name, "L"})), nullptr);
  ASSERT_NE(manager->createSyncExchanger(idOf({"selfT", "memory", "M"})), nullptr);
  // Running: the removal waits in the queue for the step thread, which never serves it.
  manager->setRunning(true, 0);
  ASSERT_EQ(manager->destroySyncExchanger(idOf({"life", "removed", "L"}), true), STATUS_SUCCESS);
  EXPECT_EQ(calls()["life;removed;L"].deleted, 0);
  manager->stopTest = [] { return 1; };
  const Name managerName = manager->getName();
  ASSERT_TRUE(SyncExchangerManager::deleteWhenUnreached(manager, nullptr));
  manager = nullptr;
  for (const char* key : {"life;held;L", "life;removed;L"}) EXPECT_EQ(calls()[key].deleted, 1) << key;
  EXPECT_EQ(calls()["life;removed;L"].uninitialize, 1);
  EXPECT_EQ(root.getObject(managerName), nullptr);
  // The manager's translator and the three exchangers' left the root.
  EXPECT_EQ(root.getItems().getCount(), entries - 2);
}

TEST_F(ManagerTest, BeginTwiceStartsOnceAndEndStopsOnlyStartedButUninitialisesAll) {
  SyncExchanger* early = manager->createSyncExchanger(idOf({"life", "early", "E"}));
  SyncExchanger* started = manager->createSyncExchanger(idOf({"life", "started", "S"}));
  ASSERT_NE(early, nullptr);
  ASSERT_NE(started, nullptr);
  // Started before the simulation: at once, and not again by beginSimulation.
  manager->startSyncExchanger(*started);
  EXPECT_EQ(calls()["life;started;S"].start, 1);
  manager->beginSimulation();
  manager->beginSimulation();
  SyncExchanger* late = manager->createSyncExchanger(idOf({"life", "late", "L"}));
  ASSERT_NE(late, nullptr);
  manager->endSimulation();
  EXPECT_EQ(calls()["life;early;E"].start, 1);
  EXPECT_EQ(calls()["life;started;S"].start, 1);
  EXPECT_EQ(calls()["life;late;L"].start, 0);
  for (const char* key : {"life;early;E", "life;started;S"}) EXPECT_EQ(calls()[key].stop, 1) << key;
  EXPECT_EQ(calls()["life;late;L"].stop, 0);
  for (const char* key : {"life;early;E", "life;started;S", "life;late;L"}) EXPECT_EQ(calls()[key].uninitialize, 1) << key;
  EXPECT_FALSE(early->mStarted);
}

// The optimisation switch: only exactly "1" disables.
TEST(SyncExchangerManagerEnvironment, OnlyExactlyOneDisablesOptimisation) {
  const char* name = SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION;
  const char* saved = std::getenv(name);
  const std::string kept = saved ? saved : "";
  struct {
    const char* value;  // null: unset
    bool enabled;
  } cases[] = {{"1", false}, {"0", true}, {"yes", true}, {"1 ", true}, {"", true}, {nullptr, true}};
  for (auto& c : cases) {
    if (c.value)
      setenv(name, c.value, 1);
    else
      unsetenv(name);
    SyncExchangerManager manager;
    EXPECT_EQ(manager.isOptimizeConnectionsEnabled(), c.enabled) << (c.value ? c.value : "(unset)");
  }
  if (saved)
    setenv(name, kept.c_str(), 1);
  else
    unsetenv(name);
}

// Two threads asking for one id at once get one exchanger and one translator.
std::atomic<int> slowMade{0};
std::atomic<bool> slowRelease{false};
SyncExchanger* makeSlow(const List<String>& id) {
  ++slowMade;
  while (!slowRelease.load()) Thread::sleepMicro(100);
  return new LifecycleExchanger(id);
}

TEST_F(ManagerTest, ConcurrentCreationOfOneIdMakesOneExchanger) {
  SyncExchangerManager::registerExchangerType("slowtype", &makeSlow);
  slowMade = 0;
  slowRelease = false;
  const List<String> id = idOf({"slowtype", "s", "S"});
  SyncExchanger* first = nullptr;
  SyncExchanger* second = nullptr;
  std::thread a([&] { first = manager->createSyncExchanger(id); });
  while (slowMade.load() == 0) Thread::sleepMicro(100);
  std::thread b([&] { second = manager->createSyncExchanger(id); });
  // Another id is not held up by the creation under way.
  EXPECT_NE(manager->createSyncExchanger(idOf({"life", "other", "O"})), nullptr);
  slowRelease = true;
  a.join();
  b.join();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(slowMade.load(), 1);
}

// ---- initialisation

struct InitTest : ManagerTest {
  std::string folder;
  void SetUp() override {
    ManagerTest::SetUp();
    char pattern[] = "/tmp/vx_syncmgr_init_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    manager->initialize(SyncExchangerManager::DataPointQuery(), SyncExchangerManager::ConnectionRegistration(),
                        ThreadMode(), "");
  }
  void TearDown() override {
    ManagerTest::TearDown();
    std::system(("rm -rf " + folder).c_str());
  }
  Path write(const char* name, const char* text) {
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    return Path(path.c_str());
  }
};

TEST_F(InitTest, ConfigurationFileByExtensionGivesTheMonitoringFlag) {
  const char* json = "[{\"version\":2},{\"Vexa::SyncExchangerConfig\":{\"isValid\":false,\"syncExchangerMonitoring\":true}}]\n";
  const char* text = "VEXA-1.0 Object\nVexa::SyncExchangerConfig {\n  syncExchangerMonitoring=true\n}\n";
  struct {
    const char* file;
    const char* content;
  } cases[] = {{"c.json", json}, {"c.JSON", json}, {"c.vexa", text}, {"c.VeXa", text}};
  for (auto& c : cases) {
    SyncExchanger* exchanger = manager->createSyncExchanger(idOf({"life", c.file, "C"}));
    ASSERT_NE(exchanger, nullptr);
    EXPECT_EQ(manager->initializeSyncExchanger(exchanger, write(c.file, c.content)), STATUS_SUCCESS) << c.file;
    ASSERT_NE(exchanger, nullptr);
    EXPECT_TRUE(exchanger->mMonitoring) << c.file;
  }
}

// Such an exchanger goes, as one whose initialisation fails: the simulation neither starts,
// stops nor uninitialises it.
TEST_F(InitTest, UndecodableOrForeignConfigurationFailsAndIsNotInitialised) {
  LogCapture log;
  struct {
    const char* file;
    const char* content;
  } cases[] = {{"bad.txt", "VEXA-1.0 Object\nVexa::SyncExchangerConfig {\n}\n"},
               {"broken.json", "[{\"version\":2},{\"Vexa::SyncExch"},
               {"other.json", "[{\"version\":2},{\"ThreadMode\":{}}]\n"}};
  for (auto& c : cases) {
    SyncExchanger* exchanger = manager->createSyncExchanger(idOf({"life", c.file, "C"}));
    ASSERT_NE(exchanger, nullptr);
    const Path path = write(c.file, c.content);
    EXPECT_EQ(manager->initializeSyncExchanger(exchanger, path), STATUS_FAILURE) << c.file;
    EXPECT_EQ(log.count((std::string("I/O Manager: Configuration file (") + path.get() +
                         ") invalid for exchanger of type life")
                            .c_str()),
              1)
        << c.file;
    EXPECT_EQ(calls()[std::string("life;") + c.file + ";C"].initialize, 0) << c.file;
    EXPECT_EQ(exchanger, nullptr) << c.file;
    EXPECT_EQ(manager->getSyncExchanger(idOf({"life", c.file, "C"})), nullptr) << c.file;
  }
  manager->beginSimulation();
  manager->endSimulation();
  for (auto& c : cases) {
    const Calls& seen = calls()[std::string("life;") + c.file + ";C"];
    EXPECT_EQ(seen.start + seen.stop + seen.uninitialize, 0) << c.file;
  }
  EXPECT_EQ(order(), "");
}

TEST_F(InitTest, OneClockExchangerAndNoOwnThreadYet) {
  LogCapture log(Log::ERROR | Log::DEBUG);
  ModeConfig clock(Vexa::ExecutionMode::DRIVE_PROCESS_THREAD);
  SyncExchanger* first = manager->createSyncExchanger(idOf({"life", "clock1", "C"}));
  SyncExchanger* second = manager->createSyncExchanger(idOf({"life", "clock2", "C"}));
  SyncExchanger* kept = second;
  EXPECT_EQ(manager->initializeSyncExchanger(first, &clock), STATUS_SUCCESS);
  EXPECT_EQ(manager->getClockExchanger(), first);
  EXPECT_EQ(manager->initializeSyncExchanger(second, &clock), STATUS_FAILURE);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(manager->getSyncExchanger(idOf({"life", "clock2", "C"})), kept);
  EXPECT_EQ(log.count("I/O Manager: a I/O running in DRIVE_PROCESS_THREAD has been already registered - Aborting."), 1);
  // Destroying the clock leaves the manager without one.
  EXPECT_EQ(manager->destroySyncExchanger(idOf({"life", "clock1", "C"}), true), STATUS_SUCCESS);
  EXPECT_EQ(manager->getClockExchanger(), nullptr);

  ModeConfig own(Vexa::ExecutionMode::OWN_THREAD);
  SyncExchanger* slave = manager->createSyncExchanger(idOf({"life", "own", "O"}));
  EXPECT_EQ(manager->initializeSyncExchanger(slave, &own), STATUS_FAILURE);
  EXPECT_EQ(slave, nullptr);
  EXPECT_EQ(log.count("I/O Manager: Error during I/O slave creation - Aborting."), 1);

  // A failing initialisation destroys the exchanger.
  SyncExchanger* failing = manager->createSyncExchanger(idOf({"life", "failing", "F"}));
  EXPECT_EQ(manager->initializeSyncExchanger(failing, static_cast<const Vexa::SyncExchangerConfig*>(nullptr)),
            STATUS_FAILURE);
  EXPECT_EQ(failing, nullptr);
  EXPECT_EQ(manager->getSyncExchanger(idOf({"life", "failing", "F"})), nullptr);
  EXPECT_EQ(log.count("I/O Manager: life / F initialization error. I/O is disabled."), 1);
}

// An exchanger that asks for a thread of its own and fails there goes with its slave, as one
// failing in the step thread goes: the simulation's start never starts it.
TEST_F(InitTest, OwnThreadExchangerWhoseInitialisationFailsGoesWithItsSlaveAndNeverStarts) {
  LogCapture log(Log::ERROR);
  ModeConfig own(Vexa::ExecutionMode::OWN_THREAD);
  const List<String> id = idOf({"life", "failing", "T"});
  SyncExchanger* failing = manager->createSyncExchanger(id);
  ASSERT_NE(failing, nullptr);
  EXPECT_EQ(manager->initializeSyncExchanger(failing, &own), STATUS_FAILURE);
  EXPECT_EQ(failing, nullptr);
  EXPECT_EQ(manager->getSyncExchanger(id), nullptr);
  EXPECT_TRUE(manager->getSlaves().isEmpty());
  EXPECT_EQ(log.count("I/O Manager: life / T initialization error. I/O is disabled."), 1);
  manager->beginSimulation();
  manager->endSimulation();
  const Calls& seen = calls()[SyncExchanger::getUniqueID(id).get()];
  EXPECT_EQ(seen.initialize, 1);
  EXPECT_EQ(seen.start, 0);
  EXPECT_EQ(seen.uninitialize, 1);
}

// A board that brings a dependent exchanger and asks for the connections of a table.
struct DependentPlan {
  List<String> dependent;
  List<Vexa::BasicConnectionInfo> infos;
};
DependentPlan& dependentPlan() {
  static DependentPlan plan;
  return plan;
}
class ParentExchanger : public ExchangeTest::PointsExchanger {
 public:
  explicit ParentExchanger(const List<String>& id) : PointsExchanger(id) { add("status", 1, true, true); }
  List<Vexa::ExchangerId> getDependentExchangers() const override {
    List<Vexa::ExchangerId> ids;
    ids.pushBackItem(dependentPlan().dependent);
    return ids;
  }
  Vexa::SyncExchangerConfig* createConfiguration(const SyncExchanger&) const override {
    return new Vexa::SyncExchangerConfig();
  }
  List<Vexa::BasicConnectionInfo> getConnectionsInfos(const SyncExchanger&) const override {
    return dependentPlan().infos;
  }
  static SyncExchanger* make(const List<String>& id) { return new ParentExchanger(id); }
};

TEST_F(InitTest, DependentWhoseSecondConnectionFailsIsDestroyedAndTheFirstConnectionStays) {
  SyncExchangerManager::registerExchangerType("depParent", &ParentExchanger::make);
  SyncExchangerManager::registerExchangerType("depBoard", &ExchangeTest::PointsExchanger::makeBoard);
  const List<String> parentId = idOf({"depParent", "p", "P"});
  const List<String> dependentId = idOf({"depBoard", "d", "D"});
  auto info = [](const char* processPoint, const List<String>& owner, const char* exchangerPoint,
                 const List<String>& other) {
    Vexa::BasicConnectionInfo i;
    i.processPoint = processPoint;
    i.direction = Vexa::InOrOut::OUTPUT;
    i.exchangerId = owner;
    i.exchangerPoint = exchangerPoint;
    i.otherDirection = Vexa::InOrOut::OUTPUT;
    i.otherExchangerId = other;
    return i;
  };
  // The first connection works; the second names a point the dependent does not have. The
  // exchanger a registration names last makes the connection, in its own group. A connection in
  // the dependent's group cannot outlive it: it leaves the transferred list with it, while one
  // in the parent's group stays.
  struct Case {
    const char* name;
    bool firstInDependent;
    int connectionsLeft;
  } cases[] = {{"first made by the dependent", false, 0}, {"first made by the parent", true, 1}};
  for (const Case& c : cases) {
    LogCapture log;
    dependentPlan().dependent = dependentId;
    dependentPlan().infos.clear();
    if (c.firstInDependent)
      dependentPlan().infos.pushBackItem(info("status", dependentId, "status", parentId));
    else
      dependentPlan().infos.pushBackItem(info("status", parentId, "status", dependentId));
    dependentPlan().infos.pushBackItem(info("status", dependentId, "nosuch", parentId));

    SyncExchanger* parent = manager->createSyncExchanger(parentId);
    ASSERT_NE(parent, nullptr) << c.name;
    // The dependent's failure does not fail the exchanger that brought it.
    EXPECT_EQ(manager->initializeSyncExchanger(parent, static_cast<const Vexa::SyncExchangerConfig*>(nullptr)),
              STATUS_SUCCESS)
        << c.name;
    EXPECT_EQ(log.count("I/O Manager: Impossible to register connection: from status (depBoard / D) to nosuch "
                        "(depParent / P)"),
              1)
        << c.name;
    EXPECT_EQ(log.count("I/O Manager: initialization error for dependent I/O of depParent / P."), 1) << c.name;
    EXPECT_EQ(manager->getSyncExchanger(dependentId), nullptr) << c.name;
    EXPECT_EQ(manager->getSyncExchanger(parentId), parent) << c.name;
    // Both lists: the direction of a connection is the one its maker sees.
    const auto left = [&] { return manager->getInputConnections().getCount() + manager->getOutputConnections().getCount(); };
    ASSERT_EQ(left(), c.connectionsLeft) << c.name;
    for (Vexa::Connection* kept : manager->getInputConnections()) EXPECT_EQ(kept->mGroup->mExchanger, parent);
    for (Vexa::Connection* kept : manager->getOutputConnections()) EXPECT_EQ(kept->mGroup->mExchanger, parent);
    // A whole step over what is left reaches no freed group.
    manager->beginNextStep();
    manager->executeInputs();
    manager->executeOutputs();
    for (Vexa::Connection* kept : manager->getOutputConnections()) EXPECT_EQ(kept->mGroup->mCount, 0u);
    for (Vexa::Connection* kept : manager->getInputConnections()) EXPECT_EQ(kept->mGroup->mCount, 0u);
    EXPECT_EQ(manager->destroySyncExchanger(parentId, false), STATUS_SUCCESS) << c.name;
    EXPECT_EQ(left(), 0) << c.name;
  }
}

// ---- the manager's translator

TEST_F(InitTest, TranslatorChecksItsArgumentsBeforeUse) {
  LogCapture log(Log::ERROR | Log::INFO);
  SyncExchangerManagerTranslator* translator = manager->getTranslator();
  ASSERT_NE(translator, nullptr);
  EXPECT_EQ(root.getObject(Name("/resources/root/sync_exchanger_manager/translator")), translator);

  EXPECT_EQ(translator->preInitSyncExchanger(idOf({"life", "none", "N"}), "t", false, 1, 2, {}), STATUS_FAILURE);
  EXPECT_EQ(manager->getSyncExchanger(idOf({"life", "none", "N"})), nullptr);
  SyncExchanger* known = manager->createSyncExchanger(idOf({"life", "pre", "P"}));
  EXPECT_EQ(translator->preInitSyncExchanger(idOf({"life", "pre", "P"}), "t", false, 1.5f, 2.5f, idOf({"a", "b"})),
            STATUS_SUCCESS);
  EXPECT_EQ(known->mPreInitText, "t");
  EXPECT_FALSE(known->mPreInitFlag);
  EXPECT_EQ(known->mPreInitValue2, 2.5f);
  EXPECT_EQ(known->mPreInitList.getCount(), 2);

  // A configuration instance of another class, or a reference to no exchanger translator.
  SerializableInstance foreign;
  foreign.reset(new SyncExchangerManagerTranslator());
  SerializableInstance config;
  config.reset(new Vexa::SyncExchangerConfig());
  ObjectPtr result;
  EXPECT_EQ(translator->initSyncExchanger(ObjectPtr(known->getTranslator()), foreign, &result), STATUS_FAILURE);
  EXPECT_EQ(translator->initSyncExchanger(ObjectPtr(translator), config, &result), STATUS_FAILURE);
  EXPECT_EQ(translator->initSyncExchanger(ObjectPtr(), config, &result), STATUS_FAILURE);
  EXPECT_EQ(log.count("I/O Manager: Unable to initialize I/O (invalid argument)"), 3);
  EXPECT_EQ(calls()["life;pre;P"].initialize, 0);

  // Three items: initialised, started, named back.
  EXPECT_EQ(translator->initSyncExchanger(ObjectPtr(known->getTranslator()), config, &result), STATUS_SUCCESS);
  EXPECT_EQ(calls()["life;pre;P"].start, 1);
  EXPECT_EQ(result.getName(), known->getTranslator()->getName());
  EXPECT_EQ(log.count("I/O Manager: P is started"), 1);

  // Two items: started all the same, yet refused and the result not set.
  SyncExchanger* shortId = manager->createSyncExchanger(idOf({"life", "two"}));
  ObjectPtr untouched;
  EXPECT_EQ(translator->initSyncExchanger(ObjectPtr(shortId->getTranslator()), config, &untouched), STATUS_FAILURE);
  EXPECT_EQ(calls()["life;two"].start, 1);
  EXPECT_FALSE(bool(untouched));

  EXPECT_FALSE(manager->areConnectionsDone());
  EXPECT_EQ(translator->setSyncExchangersInitialized(), STATUS_SUCCESS);
  EXPECT_EQ(translator->setSyncExchangersInitialized(), STATUS_SUCCESS);
  EXPECT_TRUE(manager->areConnectionsDone());
}

}  // namespace

namespace {

// A remote caller names the manager's classes before any manager exists: loading the library
// registers them, and a later registration of the built-in types changes no factory already
// registered under another type.
TEST(SyncExchangerManagerStartup, LoadingTheLibraryRegistersTheManagerClassesByName) {
  for (const char* name : {"SyncExchangerManager::SEM_SimulationMode", "SyncExchangerManager",
                           "SyncExchangerManagerTranslator"})
    EXPECT_NE(Descriptors::get(name), nullptr) << name;
  SyncExchangerManager::registerExchangerType("startupKept", &LifecycleExchanger::make);
  SyncExchangerAbstractFactory* kept = SyncExchangerManager::getSyncExchangerFactory("startupKept");
  const List<String> builtIn = SyncExchangerManager::registerLibraryTypes();
  EXPECT_EQ(SyncExchangerManager::getSyncExchangerFactory("startupKept"), kept);
  for (const String& type : builtIn) EXPECT_NE(SyncExchangerManager::getSyncExchangerFactory(type), nullptr) << type.get();
}

// The loopback is one of the built-in types: registering them again gives back its factory
// after another took its type.
TEST(SyncExchangerManagerStartup, RegisteringTheBuiltInTypesAgainRestoresTheLoopback) {
  SyncExchangerAbstractFactory* loopback = SyncExchangerManager::getSyncExchangerFactory("self");
  ASSERT_NE(loopback, nullptr);
  SyncExchangerManager::registerExchangerType("self", &LifecycleExchanger::make);
  EXPECT_NE(SyncExchangerManager::getSyncExchangerFactory("self"), loopback);
  std::string types;
  for (const String& type : SyncExchangerManager::registerLibraryTypes()) types += std::string(type.get()) + " ";
  EXPECT_EQ(types, "subsystem slave slave_async self softwareclock ");
  EXPECT_EQ(SyncExchangerManager::getSyncExchangerFactory("self"), loopback);
}

}  // namespace
