// The executive's adapter to the data-exchange layer, driven through its C entries as the
// executive drives it, in this process: the manager under the process's root, the modes and
// steps handed to it, the step halves, the overrun subscription, the data-point delegate, the
// connection files of the working folder, the metrics print and the tool's declaration that
// the exchangers are initialised. Every test leaves the adapter uninitialised and takes its
// points out of the registry again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acquisition/AcqFixture.h"
#include "adapter/RodiZoModel.h"
#include "adapter/VexaSyncExchangerManager.h"
#include "adapter/ZqInOut.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/DataPointInfo.h"
#include "exchange/HeldMaking.h"
#include "exchange/SyncExchanger.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/SyncExchangerManagerTranslator.h"
#include "exchange/sim/OverrunCounting.h"
#include "framework/LogCapture.h"
#include "framework/object/ObjectPtr.h"
#include "framework/object/System.h"
#include "rtbase/Neighbours.h"
#include "system/core/PerformanceMetrics.h"

namespace {

namespace InOrOut = Vexa::InOrOut;

const char* doubleType() { return DescriptorHelper<double>::getDescriptor()->getTypeName().c_str(); }

// An exchanger that counts what the step protocol asks of it; its output half fails (a
// device that no longer takes data), which it can only log.
struct ProbeCounts {
  int starts = 0, afterIOs = 0, begins = 0;
};
ProbeCounts gProbe;
class ProbeExchanger : public Vexa::SyncExchanger {
 public:
  explicit ProbeExchanger(const List<String>& id) : SyncExchanger(id) {}
  void start() override { ++gProbe.starts; }
  void beginNextStep() override { ++gProbe.begins; }
  void afterIO() override {
    ++gProbe.afterIOs;
    Log::error("probe: the device took no output");
  }
};
Vexa::SyncExchanger* makeProbe(const List<String>& id) { return new ProbeExchanger(id); }
const char* const kProbeType = "vx_adapter_probe";

List<String> probeId(const char* name) {
  List<String> id;
  id.pushBackItem(kProbeType);
  id.pushBackItem(name);
  id.pushBackItem(String("Probe ") + name);
  return id;
}

// The process's adapter on an in-process root, with the values construction gives it; the
// adapter is uninitialised again whatever the test did.
struct AdapterTest : ::testing::Test {
  acqtest::AcqRoot root{false};
  VexaSyncExchangerManager* adapter = nullptr;

  void SetUp() override {
    VexaSyncExchangerManager_SystemInitialize();
    adapter = getVexaSyncExchangerManager();
    ASSERT_NE(adapter, nullptr);
    VexaSyncExchangerManager_SetSimulationMode(-1);
    VexaSyncExchangerManager_SetVynMode(false);
    adapter->mOnOverrunDetected = nullptr;
    adapter->timeStep = 5e-05;
  }
  void TearDown() override {
    VexaSyncExchangerManager_Uninitialize();
    if (adapter) adapter->mOnOverrunDetected = nullptr;
  }
  SyncExchangerManager* manager() const { return adapter ? adapter->syncExchangerManager : nullptr; }
  const Object* managerUnderRoot() { return root.root().getChildObject(Name("sync_exchanger_manager")); }
};

TEST_F(AdapterTest, InitializeNamesTheManagerUnderTheRootWithTheThreadModeOfTheVynFlag) {
  const struct {
    bool vyn;
    ThreadModes::Value mode;
  } cases[] = {{false, ThreadModes::NON_VYN}, {true, ThreadModes::VYN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vyn);
    VexaSyncExchangerManager_SetVynMode(c.vyn);
    ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
    ASSERT_NE(manager(), nullptr);
    EXPECT_EQ(managerUnderRoot(), manager());
    EXPECT_EQ(manager()->getName().getShortName(), String("sync_exchanger_manager"))
        << manager()->getName().getObjectFullPath().c_str();
    ThreadModes mode;
    ASSERT_EQ(manager()->getCurrentThreadMode(&mode), STATUS_SUCCESS);
    EXPECT_EQ(mode.value, c.mode);
    VexaSyncExchangerManager_Uninitialize();
  }
}

TEST_F(AdapterTest, SimulationModesOutsideZeroToFourReachTheManagerAsNotSet) {
  const struct {
    int given;
    int reaching;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, -1}, {-2, -1}, {-1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    VexaSyncExchangerManager_SetSimulationMode(c.given);
    ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
    EXPECT_EQ(int(manager()->getSimulationMode()), c.reaching);
    VexaSyncExchangerManager_Uninitialize();
  }
}

// The working folder is a fresh one for the test's life, and the previous one again after it,
// even when the test fails.
struct WorkingFolder {
  std::string previous, path;
  WorkingFolder() {
    char here[4096];
    previous = ::getcwd(here, sizeof here) ? here : "/";
    char pattern[] = "/tmp/vx_adapter_cwdXXXXXX";
    path = ::mkdtemp(pattern);
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
  ~WorkingFolder() {
    EXPECT_EQ(::chdir(previous.c_str()), 0);
    (void)std::system(("rm -rf '" + path + "'").c_str());
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path + "/" + name) << text; }
};

TEST_F(AdapterTest, StepInSecondsReachesTheManagerInNanosecondsAndAStepOutsideItsRangeIsRefused) {
  WorkingFolder folder;  // Start reads the connection files of the working folder
  // A step given before the manager exists is the one Start hands it.
  VexaSyncExchangerManager_SetTimeStep(0.002);
  ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
  VexaSyncExchangerManager_Start();
  EXPECT_EQ(manager()->getStepTime(), 2000000u);
  // Decimal steps held just below their value still give their whole nanoseconds.
  for (const auto& [seconds, ns] : {std::pair{6.5e-05, 65000u}, {1.3e-04, 130000u}, {5e-05, 50000u}}) {
    VexaSyncExchangerManager_SetTimeStep(seconds);
    EXPECT_EQ(manager()->getStepTime(), ns) << seconds;
  }
  VexaSyncExchangerManager_SetTimeStep(0.001);
  EXPECT_EQ(manager()->getStepTime(), 1000000u);

  // 5 s would wrap around 2^32 ns; the others are no step at all.
  const double refused[] = {5.0, 0.0, -0.001, std::numeric_limits<double>::quiet_NaN()};
  for (double step : refused) {
    SCOPED_TRACE(step);
    LogCapture errors;
    VexaSyncExchangerManager_SetTimeStep(step);
    EXPECT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(errors.count("the step time stays as it was"), 1);
    EXPECT_EQ(manager()->getStepTime(), 1000000u);
  }
  // Nor does a later start take the refused step.
  VexaSyncExchangerManager_Stop();
  VexaSyncExchangerManager_Start();
  EXPECT_EQ(manager()->getStepTime(), 1000000u);
  VexaSyncExchangerManager_Stop();
}

TEST_F(AdapterTest, AfterStepAnswersOneEvenWhenAnOutputHalfFailsAndTheMemberZero) {
  SyncExchangerManager::registerExchangerType(kProbeType, makeProbe);
  gProbe = ProbeCounts();
  ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
  ASSERT_NE(manager()->createSyncExchanger(probeId("a")), nullptr);
  ASSERT_EQ(manager()->getExchangersByPriority().getCount(), 1);
  LogCapture errors;
  EXPECT_EQ(VexaSyncExchangerManager_AfterStep(), 1);
  EXPECT_EQ(gProbe.afterIOs, 1);
  EXPECT_EQ(adapter->onAfterStep(), 0);
  EXPECT_EQ(gProbe.afterIOs, 2);
  EXPECT_EQ(errors.count("the device took no output"), 2);
}

// Both before-step entry points begin the manager's next step every time they are called:
// its exchangers see each new step.
TEST_F(AdapterTest, EveryBeforeStepBeginsTheNextStepOfEachExchanger) {
  SyncExchangerManager::registerExchangerType(kProbeType, makeProbe);
  gProbe = ProbeCounts();
  ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
  ASSERT_NE(manager()->createSyncExchanger(probeId("a")), nullptr);
  ASSERT_NE(manager()->createSyncExchanger(probeId("b")), nullptr);
  for (int step = 1; step <= 3; ++step) {
    EXPECT_EQ(VexaSyncExchangerManager_BeforeStep(), 0);
    EXPECT_EQ(gProbe.begins, 2 * (2 * step - 1)) << step;
    VexaSyncExchangerManager_BeforeStepNoWait();
    EXPECT_EQ(gProbe.begins, 2 * 2 * step) << step;
  }
}

std::atomic<int> gOverrunCalls{0};
void onOverrun() { ++gOverrunCalls; }
void onOtherOverrun() { ++gOverrunCalls; }

TEST_F(AdapterTest, OverrunCallbackRunsOncePerRaiseAndRegistration) {
  using Callback = void (*)();
  const struct {
    const char* name;
    std::vector<Callback> registrations;
    int callsPerRaise;
    Callback stored;
  } cases[] = {
      {"none", {}, 0, nullptr},
      {"null alone", {nullptr}, 0, nullptr},
      {"one", {onOverrun}, 1, onOverrun},
      {"one, then null", {onOverrun, nullptr}, 1, onOverrun},
      {"twice", {onOverrun, onOverrun}, 2, onOverrun},
      {"two callbacks", {onOverrun, onOtherOverrun}, 2, onOtherOverrun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    adapter->mOnOverrunDetected = nullptr;
    ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
    // The clock's raiser exists before the executive subscribes (it comes with the start).
    OverrunNotifier clock;
    ASSERT_EQ(clock.initialize(*manager()), STATUS_SUCCESS);
    for (Callback callback : c.registrations) VexaSyncExchangerManager_registerOnOverrunDetectedCallBack(callback);
    EXPECT_EQ(adapter->mOnOverrunDetected, c.stored);
    gOverrunCalls = 0;
    clock.raise(true);
    EXPECT_EQ(gOverrunCalls.load(), c.callsPerRaise);
    clock.raise(true);
    EXPECT_EQ(gOverrunCalls.load(), 2 * c.callsPerRaise);
    VexaSyncExchangerManager_Uninitialize();
  }
}

// Points put into the registry's maps for a test, taken out again when it ends.
struct RegistryPoints {
  RodiZoModel& model = *getRtModelInstance();
  std::vector<std::pair<RodiZoModel::DataPointMap*, String>> added;
  void put(RodiZoModel::DataPointMap& map, const char* name, double* address) {
    RodiZoModel::DataPoints entry;
    entry.name = name;
    entry.instance = Instance(address, DescriptorHelper<double>::getDescriptor());
    entry.count = 1;
    map.insertItem(String(name), entry);
    added.emplace_back(&map, String(name));
  }
  void registered(RodiZoModel::DataPointMap& map, const char* name) { added.emplace_back(&map, String(name)); }
  ~RegistryPoints() {
    for (auto& [map, name] : added) map->removeItem(name);
  }
};

TEST_F(AdapterTest, DataPointQueriesAnswerRegisteredPointsFirstThenParametersForInAndSourcesForOut) {
  double registeredIn = 0, registeredOut = 0, parameter = 0, parameterOfSource = 0, source = 0;
  RegistryPoints points;
  ASSERT_EQ(VexaSyncExchangerManager_RegisterModelInDataPoint("vx_adapter/both", &registeredIn, doubleType(), 1), 1);
  points.registered(points.model.mInDataPoints, "vx_adapter/both");
  ASSERT_EQ(VexaSyncExchangerManager_RegisterModelOutDataPoint("vx_adapter/out", &registeredOut, doubleType(), 1), 1);
  points.registered(points.model.mOutDataPoints, "vx_adapter/out");
  points.put(points.model.mParameters, "vx_adapter/both", &parameter);
  points.put(points.model.mParameters, "vx_adapter/parameter", &parameter);
  points.put(points.model.mParameters, "vx_adapter/source", &parameterOfSource);
  points.put(points.model.mAcquisitionSources, "vx_adapter/source", &source);
  ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);

  const struct {
    const char* name;
    InOrOut::Type direction;
    void* answer;
  } cases[] = {
      {"vx_adapter/both", InOrOut::INPUT, &registeredIn},
      {"vx_adapter/parameter", InOrOut::INPUT, &parameter},
      {"vx_adapter/out", InOrOut::OUTPUT, &registeredOut},
      {"vx_adapter/source", InOrOut::OUTPUT, &source},
      {"vx_adapter/source", InOrOut::INPUT, &parameterOfSource},
      // Out queries never look at the parameters.
      {"vx_adapter/parameter", InOrOut::OUTPUT, nullptr},
      {"vx_adapter/out", InOrOut::INPUT, nullptr},
      {"vx_adapter/nothing", InOrOut::INPUT, nullptr},
      {"vx_adapter/nothing", InOrOut::OUTPUT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.direction == InOrOut::INPUT ? " in" : " out"));
    // As the manager asks it when it resolves a connection.
    const Vexa::DataPoint::QueryResult found =
        manager()->getQueryResultInProcess(DataPointInfo(c.name, String()), c.direction);
    EXPECT_EQ(found.value.getData(), c.answer);
    EXPECT_EQ(found.count, 1);
    if (!c.answer) {
      EXPECT_EQ(found.value.getType(), nullptr);
    }
  }
  Vexa::ConnectionPoint point;
  EXPECT_EQ(adapter->connectionRegistration(point, nullptr, InOrOut::INPUT), STATUS_FAILURE);
  EXPECT_EQ(adapter->connectionRegistration(point, nullptr, InOrOut::OUTPUT), STATUS_FAILURE);
}

TEST_F(AdapterTest, UninitializeTakesTheManagerFromTheRootAndKeepsTheAdapterAndTheRegistry) {
  double value = 0;
  RegistryPoints points;
  ASSERT_EQ(VexaSyncExchangerManager_RegisterModelInDataPoint("vx_adapter/kept", &value, doubleType(), 1), 1);
  points.registered(points.model.mInDataPoints, "vx_adapter/kept");
  ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
  ASSERT_NE(managerUnderRoot(), nullptr);

  VexaSyncExchangerManager_Uninitialize();
  EXPECT_EQ(getVexaSyncExchangerManager(), adapter);
  EXPECT_EQ(manager(), nullptr);
  EXPECT_EQ(managerUnderRoot(), nullptr);
  EXPECT_FALSE(adapter->mGlobalRoot);
  EXPECT_EQ(points.model.getDataPointFromRegisteredList("vx_adapter/kept", InOrOut::INPUT).value.getData(), &value);
  EXPECT_EQ(VexaSyncExchangerManager_AreConnectionsDone(), 0);

  // A second start-up makes a manager of its own, which answers from the same registry.
  ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
  ASSERT_NE(manager(), nullptr);
  EXPECT_EQ(managerUnderRoot(), manager());
  EXPECT_EQ(manager()->getQueryResultInProcess(DataPointInfo("vx_adapter/kept", String()), InOrOut::INPUT)
                .value.getData(),
            &value);
  // The tool reaches the new manager by the same path.
  const Object* translator = managerUnderRoot()->getChildObject(Name("translator"));
  ASSERT_NE(translator, nullptr);
  EXPECT_EQ(translator, manager()->getTranslator());
  EXPECT_EQ(ObjectRef(*translator).call("setSyncExchangersInitialized"), STATUS_SUCCESS);
  EXPECT_EQ(VexaSyncExchangerManager_AreConnectionsDone(), 1);
}

// Block points live for the process; each manager of a start-up finds them, whether they were
// stored before it was made or while it stood.
TEST_F(AdapterTest, BlockPointsAreFoundByTheManagerOfEachStartUp) {
  static double early = 0, late = 0;
  const ZqInOut earlyPoint(String(), Instance(&early, DescriptorHelper<double>::getDescriptor()));
  const ZqInOut latePoint(String(), Instance(&late, DescriptorHelper<double>::getDescriptor()));
  ZqInOut::ConnectionRegistrator* blocks = gZqInOutRegistrator().get();
  ASSERT_NE(blocks, nullptr);
  {
    LogCapture none(Log::ERROR);  // no manager yet: stored all the same
    blocks->add("vx_adapter_early", 1, "ZqInput", &earlyPoint);
  }
  auto found = [this](const char* key, InOrOut::Type direction) {
    return manager()->getQueryResultInProcess(DataPointInfo(key, String()), direction).value.getData();
  };
  for (int startUp = 1; startUp <= 2; ++startUp) {
    SCOPED_TRACE("start-up " + std::to_string(startUp));
    LogCapture dev(Log::DEV);
    ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
    if (startUp == 1) blocks->add("vx_adapter_late", 1, "ZqOutput", &latePoint);
    EXPECT_EQ(found("ZqInput:vx_adapter_early", InOrOut::INPUT), &early);
    EXPECT_EQ(found("ZqOutput:vx_adapter_late", InOrOut::OUTPUT), &late);
    // One lookup per manager.
    EXPECT_EQ(dev.count("ZqInOut: callback registration... "), 1);
    VexaSyncExchangerManager_Uninitialize();
  }
}

// The tool declares the exchangers initialised through the manager's translator, maybe more
// than once: the flag is set and stays, nothing is started again.
TEST_F(AdapterTest, DeclaringTheExchangersInitialisedTwiceSetsTheFlagOnceAndStartsNothing) {
  SyncExchangerManager::registerExchangerType(kProbeType, makeProbe);
  gProbe = ProbeCounts();
  ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
  Vexa::SyncExchanger* probe = manager()->createSyncExchanger(probeId("b"));
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(manager()->startSyncExchanger(*probe), STATUS_SUCCESS);
  ASSERT_EQ(gProbe.starts, 1);
  ASSERT_EQ(VexaSyncExchangerManager_AreConnectionsDone(), 0);

  const Object* translator = managerUnderRoot() ? managerUnderRoot()->getChildObject(Name("translator")) : nullptr;
  ASSERT_NE(translator, nullptr);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(ObjectRef(*translator).call("setSyncExchangersInitialized"), STATUS_SUCCESS);
    EXPECT_EQ(VexaSyncExchangerManager_AreConnectionsDone(), 1);
  }
  EXPECT_EQ(gProbe.starts, 1);
  EXPECT_EQ(manager()->getExchangersByPriority().getCount(), 1);
}

// An exchanger type whose making waits until the test lets it go: a peer's call that is still
// running when the model closes.
ExchangeTest::HeldMaking* gHeld = nullptr;
Vexa::SyncExchanger* makeHeld(const List<String>& id) {
  gHeld->enter();
  return new ProbeExchanger(id);
}
const char* const kHeldType = "vx_adapter_held";

// The model closes while a peer's requestSyncExchanger runs on the manager: the close takes the
// manager from the root at once and deletes it only after the call has ended (the call then
// files the exchanger in the manager it still uses).
TEST_F(AdapterTest, CloseWaitsForARemoteCallStillRunningOnTheManager) {
  ExchangeTest::HeldMaking held;
  gHeld = &held;
  SyncExchangerManager::registerExchangerType(kHeldType, makeHeld);
  ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
  List<String> id;
  id.pushBackItem(kHeldType);
  id.pushBackItem("held");
  id.pushBackItem("Held held");
  SyncExchangerManager* m = manager();
  Status requested = STATUS_FAILURE;
  std::thread peer([&] { requested = m->requestSyncExchanger(id); });
  held.waitEntered();
  std::atomic<bool> closed{false};
  std::thread close([&] {
    VexaSyncExchangerManager_Uninitialize();
    closed = true;
  });
  while (managerUnderRoot() != nullptr) std::this_thread::yield();
  EXPECT_FALSE(closed.load()) << "the close did not wait for the call";
  held.release();
  peer.join();
  close.join();
  EXPECT_EQ(requested, STATUS_SUCCESS);
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(manager(), nullptr);
  gHeld = nullptr;
}

// ---- connection files of the working folder

// A file of one loopback record whose exchanger is named by tag, in either format.
std::string loopbackText(const std::string& tag) {
  return "VEXA-1.0 Object\n"
         "List<SyncExchangerConnections> {\n"
         "  item {\n"
         "    configFile=\n"
         "    id {\n"
         "      self\n"
         "      " + tag + "\n"
         "      Loopback " + tag + "\n"
         "    }\n"
         "    inputs {\n"
         "    }\n"
         "    outputs {\n"
         "    }\n"
         "  }\n"
         "}\n";
}
std::string loopbackJson(const std::string& tag) {
  return "[\n"
         "  {\"version\":2},\n"
         "  {\"List<SyncExchangerConnections>\":[\n"
         "    {\"item\":{\"configFile\":\"\",\"id\":[\"self\",\"" + tag + "\",\"Loopback " + tag + "\"],\n"
         "      \"inputs\":[],\"outputs\":[]}}\n"
         "  ]}\n"
         "]\n";
}

// The adapter whose file loads are written down (name and format) before they are made.
class RecordingAdapter : public VexaSyncExchangerManager {
 public:
  using VexaSyncExchangerManager::loadSyncExchangerConnections;
  Status loadSyncExchangerConnections(const Path& file, const String& format) override {
    loads.emplace_back(std::string(file.c_str()), std::string(format.c_str()));
    return VexaSyncExchangerManager::loadSyncExchangerConnections(file, format);
  }
  std::vector<std::pair<std::string, std::string>> loads;
};
using Loads = std::vector<std::pair<std::string, std::string>>;

struct ConnectionFilesTest : AdapterTest {
  WorkingFolder folder;
  RecordingAdapter recording;
  void SetUp() override {
    AdapterTest::SetUp();
    ASSERT_EQ(VexaSyncExchangerManager_Initialize(), 0);
    recording.syncExchangerManager = manager();
  }
  void TearDown() override {
    recording.syncExchangerManager = nullptr;
    AdapterTest::TearDown();
  }
  // The second element of each exchanger's identifier, in step order (equal priorities:
  // the order they were made in).
  std::vector<std::string> exchangers() const {
    std::vector<std::string> tags;
    for (Vexa::SyncExchanger* e : manager()->getExchangersByPriority()) tags.emplace_back(e->getId()[1].c_str());
    return tags;
  }
};

TEST_F(ConnectionFilesTest, NumberedFilesLoadInNameOrderAsTextThenTheTwoFixedNames) {
  folder.write("connections_dib_ios2.vexa", loopbackText("ios2"));
  folder.write("connections_dib_ios1.vexa", loopbackText("ios1"));
  folder.write("connections.vexa", loopbackText("vexa"));
  folder.write("connections.json", loopbackJson("json"));
  LogCapture debug(Log::DEBUG | Log::ERROR);
  recording.initializeConnections();
  EXPECT_EQ(recording.loads, (Loads{{"connections_dib_ios1.vexa", "text"},
                                    {"connections_dib_ios2.vexa", "text"},
                                    {"connections.vexa", "text"},
                                    {"connections.json", "json"}}));
  EXPECT_EQ(exchangers(), (std::vector<std::string>{"ios1", "ios2", "vexa", "json"}));
  EXPECT_EQ(debug.count("connections file found: connections_dib_ios"), 2);
  EXPECT_EQ(debug.count("Failed to load file"), 0);
  EXPECT_EQ(debug.count("No connections file found"), 0);
}

TEST_F(ConnectionFilesTest, OnlyNamesOfThePrefixAndTheSuffixInTheirCaseMatch) {
  const struct {
    const char* name;
    bool matches;
  } cases[] = {
      {"connections_dib_ios.vexa", true},  // nothing in place of the wildcard
      {"connections_dib_ios7.vexa", true},
      {"connections_dib_ios_extra.vexa", true},
      {"Connections_dib_ios1.vexa", false},
      {"connections_dib_ios1.Vexa", false},
      {"connections_dib_ios1.vexa.bak", false},
      {"connections_dib_io.vexa", false},
      {"connections.vexa", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    folder.write(c.name, "");
    if (c.matches) expected.emplace_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  List<String> found;
  VexaSyncExchangerManager::getConnectionFiles('*', String("connections_dib_ios*.vexa"), Path(folder.path.c_str()),
                                               found);
  std::vector<std::string> names;
  for (const String& name : found) names.emplace_back(name.c_str());
  EXPECT_EQ(names, expected);
}

TEST_F(ConnectionFilesTest, AnEmptyFolderIsReportedAndTheTwoFixedNamesAreStillTried) {
  LogCapture debug(Log::DEBUG);
  recording.initializeConnections();
  const std::vector<std::string> expected = {
      "Folder in path \"" + folder.path + "\" is Empty!",
      "No connections file found that matches the search pattern: connections_dib_ios*.vexa"};
  std::vector<std::string> seen;
  for (std::string line : debug.lines) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.find("Folder in path") != std::string::npos || line.find("No connections file") != std::string::npos)
      seen.push_back(line);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(recording.loads, (Loads{{"connections.vexa", "text"}, {"connections.json", "json"}}));
}

TEST_F(ConnectionFilesTest, APatternWithoutExactlyOneWildcardIsAnErrorAndAddsNothing) {
  folder.write("connections_dib_ios1.vexa", "");
  for (const char* pattern : {"connections_dib_ios.vexa", "connections*dib*ios.vexa"}) {
    SCOPED_TRACE(pattern);
    LogCapture errors;
    List<String> found;
    found.pushBackItem(String("before"));
    VexaSyncExchangerManager::getConnectionFiles('*', String(pattern), Path(folder.path.c_str()), found);
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_NE(errors.lines[0].find(std::string("[ERROR] The search-pattern ") + pattern +
                                   " with wildcard \"*\" did not generate two sub-strings"),
              std::string::npos)
        << errors.lines[0];
    ASSERT_EQ(found.getCount(), 1);
    EXPECT_EQ(found[0], String("before"));
  }
}

TEST_F(ConnectionFilesTest, AFileThatDoesNotDecodeIsLoggedAndTheNextFilesStillLoad) {
  folder.write("connections_dib_ios1.vexa", "no connection record at all\n");
  folder.write("connections_dib_ios2.vexa", loopbackText("ios2"));
  folder.write("connections.vexa", loopbackText("vexa"));
  LogCapture debug(Log::DEBUG);
  recording.initializeConnections();
  EXPECT_EQ(debug.count("Failed to load file  connections_dib_ios1.vexa"), 1);
  EXPECT_EQ(debug.count("Failed to load file  connections_dib_ios2.vexa"), 0);
  EXPECT_EQ(recording.loads.size(), 4u);
  EXPECT_EQ(exchangers(), (std::vector<std::string>{"ios2", "vexa"}));
}

// Start loads the working folder's files into the process's own manager.
TEST_F(ConnectionFilesTest, StartLoadsTheFilesOfTheWorkingFolder) {
  folder.write("connections_dib_ios.vexa", loopbackText("ios"));
  VexaSyncExchangerManager_Start();
  EXPECT_EQ(exchangers(), (std::vector<std::string>{"ios"}));
  VexaSyncExchangerManager_Stop();
}

// ---- performance metrics

struct TestMetric : BasePerformanceMetric {
  TestMetric(const char* name, int state) : BasePerformanceMetric(String(name)), state(state) {}
  void getFormattedValue(String& text, int& stateOut, int contextFlags) const override {
    text = String::format("value of %0", getName());
    stateOut = state;
    flagsSeen.push_back(contextFlags);
  }
  void reset() override { ++resets; }
  int state;
  mutable std::vector<int> flagsSeen;
  int resets = 0;
};

struct Printed {
  std::string name, text;
  int status;
  bool operator==(const Printed& o) const { return name == o.name && text == o.text && status == o.status; }
};
std::vector<Printed> gPrinted;
void printInto(const char* name, const char* text, int status) {
  // Only this test's metrics: whatever else the process measures is not looked at.
  if (std::string(name).rfind("vx_adapter/", 0) == 0) gPrinted.push_back({name, text, status});
}

// The metrics this test added, out of the registry again when it ends.
struct AddedMetrics {
  std::vector<TestMetric*> metrics;
  void add(TestMetric& m) {
    PerformanceMetrics::add(&m);
    metrics.push_back(&m);
  }
  ~AddedMetrics() {
    for (TestMetric* m : metrics) PerformanceMetrics::remove(m);
    VexaPerformanceMetrics_SetPrintCallback(nullptr);
  }
};

TEST(AdapterPerformanceMetrics, PrintGivesEachMetricOnceWithItsStatusAndFlagAndResetResetsEach) {
  TestMetric normal("vx_adapter/normal", 0), warning("vx_adapter/warning", 1), error("vx_adapter/error", 7);
  AddedMetrics added;
  for (TestMetric* m : {&normal, &warning, &error}) added.add(*m);

  const struct {
    bool flag;
    int contextFlags;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    gPrinted.clear();
    for (TestMetric* m : {&normal, &warning, &error}) m->flagsSeen.clear();
    VexaPerformanceMetrics_SetPrintCallback(printInto);
    VexaPerformanceMetrics_Print(c.flag);
    EXPECT_EQ(gPrinted, (std::vector<Printed>{{"vx_adapter/normal", "value of vx_adapter/normal", 0},
                                              {"vx_adapter/warning", "value of vx_adapter/warning", 1},
                                              {"vx_adapter/error", "value of vx_adapter/error", 2}}));
    for (TestMetric* m : {&normal, &warning, &error}) EXPECT_EQ(m->flagsSeen, std::vector<int>{c.contextFlags});
  }

  // Without a print routine the metrics are not asked.
  VexaPerformanceMetrics_SetPrintCallback(nullptr);
  VexaPerformanceMetrics_Print(true);
  for (TestMetric* m : {&normal, &warning, &error}) EXPECT_EQ(m->flagsSeen.size(), 1u);

  VexaPerformanceMetrics_Reset();
  for (TestMetric* m : {&normal, &warning, &error}) EXPECT_EQ(m->resets, 1);
}

}  // namespace

// Outside the fixture: no root in the process at all.
TEST(AdapterWithoutRoot, InitializeAnswersOneWhenNoNodeRootListens) {
  ASSERT_FALSE(BaseGlobalRoot::getGlobalRoot());
  VexaSyncExchangerManager_SystemInitialize();
  VexaSyncExchangerManager* adapter = getVexaSyncExchangerManager();
  ASSERT_NE(adapter, nullptr);

  // A port nobody listens on: taken from the system, then let go.
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(socket);
  const int port = ntohs(address.sin_port);

  // The variable names the node root to a process that has not read its settings yet; one
  // that has keeps them, so the port goes there as well.
  const char* before = std::getenv("VX_NODE_ROOT_PORT");
  const std::string previousVariable = before ? before : "";
  ::setenv("VX_NODE_ROOT_PORT", std::to_string(port).c_str(), 1);
  (void)System::initialize();
  Settings& s = *settings().get();
  const Integer previousPort = s.masterNodeHttpPort;
  s.masterNodeHttpPort = port;

  LogCapture errors;
  const int answer = VexaSyncExchangerManager_Initialize();
  s.masterNodeHttpPort = previousPort;
  if (before) ::setenv("VX_NODE_ROOT_PORT", previousVariable.c_str(), 1);
  else ::unsetenv("VX_NODE_ROOT_PORT");

  EXPECT_EQ(answer, 1);
  EXPECT_EQ(adapter->syncExchangerManager, nullptr);
  EXPECT_FALSE(adapter->mGlobalRoot);
  EXPECT_FALSE(BaseGlobalRoot::getGlobalRoot());
  EXPECT_GE(errors.count("mGlobalRoot"), 1);
  EXPECT_EQ(VexaSyncExchangerManager_AreConnectionsDone(), 0);
  VexaSyncExchangerManager_Uninitialize();
}

namespace {
// A joined root that has no root object (a node shutting down under the process).
class HolderWithoutRoot : public BaseGlobalRoot {
 public:
  Root* getAsRoot() override { return nullptr; }
  bool isInitialized() const override { return true; }
};
}  // namespace

TEST(AdapterWithoutRoot, InitializeAnswersOneWhenTheJoinedRootHasNoRootObject) {
  ASSERT_FALSE(BaseGlobalRoot::getGlobalRoot());
  VexaSyncExchangerManager_SystemInitialize();
  VexaSyncExchangerManager* adapter = getVexaSyncExchangerManager();
  ASSERT_NE(adapter, nullptr);
  Vexa::SharedPtr<BaseGlobalRoot> holder(new HolderWithoutRoot());
  BaseGlobalRoot::setGlobalRoot(holder);
  LogCapture errors;
  EXPECT_EQ(VexaSyncExchangerManager_Initialize(), 1);
  EXPECT_EQ(adapter->syncExchangerManager, nullptr);
  EXPECT_GE(errors.count("root"), 1);
  VexaSyncExchangerManager_Uninitialize();
  EXPECT_FALSE(adapter->mGlobalRoot);
  BaseGlobalRoot::setGlobalRoot(Vexa::SharedPtr<BaseGlobalRoot>());
}
