// Connection files read by the sim-core adapter base: records by descending priority (the later
// first among equals), one exchanger per identifier, every definition tried with its message,
// outside input refused or loaded cleanly; and the loopback exchanger that carries a model
// output into a model input one step later.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "exchange/Calibration.h"
#include "exchange/Connection.h"
#include "exchange/ConnectionFiles.h"
#include "exchange/DriverInterface.h"
#include "exchange/LoopbackExchanger.h"
#include "exchange/PointsExchanger.h"
#include "exchange/SimCoreAdapter.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/LogCapture.h"
#include "framework/object/Objects.h"
#include "framework/reflection/Descriptor.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/MatioFile.h"
#include "framework/serialization/Serializer.h"

namespace {

namespace InOrOut = Vexa::InOrOut;
using Vexa::SyncExchanger;

// What the exchangers of a test saw: creation order by unique id, and calls per id.
std::vector<std::string>& created() {
  static std::vector<std::string> order;
  return order;
}
std::map<std::string, int>& connectionsDone() {
  static std::map<std::string, int> seen;
  return seen;
}
std::map<std::string, int>& starts() {
  static std::map<std::string, int> seen;
  return seen;
}

// A board of double points ("p" both ways, "q" 3 values both ways, and the I/O-board sample's
// 4 analog inputs, 2 analog outputs and status word) that records its life; its initialisation
// fails when its second id item is "failing".
class RecordingBoard : public ExchangeTest::PointsExchanger {
 public:
  explicit RecordingBoard(const List<String>& id) : PointsExchanger(id), key(getUniqueID(id).get()) {
    add("p", 1, true, true).add("q", 3, true, true);
    add("AnalogIn", 4, false, true).add("AnalogOut", 2, true, false).add("status", 1, true, true);
  }
  Status initialize(::SyncExchangerManager* manager, const Vexa::SyncExchangerConfig* config) override {
    created().push_back(key);
    if (mId.getCount() > 1 && mId[1] == "failing") return STATUS_FAILURE;
    return SyncExchanger::initialize(manager, config);
  }
  void start() override { ++starts()[key]; }
  void onConnectionsDone() override { ++connectionsDone()[key]; }
  static SyncExchanger* make(const List<String>& id) { return new RecordingBoard(id); }
  std::string key;
};

// A file in the test's own folder, removed with the fixture.
struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/vx_connfiles_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { std::system(("rm -rf " + path).c_str()); }
  Path write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name) << text;
    return Path((path + "/" + name).c_str());
  }
};

// One record of the text form: type and name, then definitions {process, exchanger, modifier
// block or ""} for the inputs and the outputs.
struct Def {
  std::string process, exchanger, modifier;
};
std::string record(const std::vector<std::string>& id, const std::vector<Def>& inputs, const std::vector<Def>& outputs) {
  std::ostringstream t;
  t << "  item {\n    configFile=\n    id {\n";
  for (auto& item : id) t << "      " << item << "\n";
  t << "    }\n";
  for (auto* list : {&inputs, &outputs}) {
    t << (list == &inputs ? "    inputs {\n" : "    outputs {\n");
    for (auto& d : *list) {
      t << "      item {\n        dataInExchanger=" << d.exchanger << "\n        dataInProcess=" << d.process << "\n";
      if (!d.modifier.empty()) t << "        modifier=" << d.modifier << "\n";
      t << "      }\n";
    }
    t << "    }\n";
  }
  t << "  }\n";
  return t.str();
}
std::string file(const std::vector<std::string>& records) {
  std::string t = "VEXA-1.0 Object\nList<SyncExchangerConnections> {\n";
  for (auto& r : records) t += r;
  return t + "}\n";
}

struct ConnectionFileLoading : ::testing::Test {
  Objects root{"/resources/root"};
  SyncExchangerManager* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  BaseSimCoreAdapter adapter;
  Folder folder;
  // The model's points: in (input) and out (output) double arrays, and a text the creators
  // cannot carry.
  double modelIn[3] = {};
  double modelOut[3] = {};
  String modelText;
  // The I/O-board sample's points: a block input of 4 values and a sine output.
  double block[4] = {};
  double sine = 0;

  Vexa::DataPoint::QueryResult lookUp(const String& name, InOrOut::Type direction) {
    Vexa::DataPoint::QueryResult r;
    const std::string n(name.get());
    if (n == "m/in" && direction == InOrOut::INPUT) r.value = Instance(modelIn, DescriptorHelper<double>::getDescriptor());
    if (n == "m/out" && direction == InOrOut::OUTPUT)
      r.value = Instance(modelOut, DescriptorHelper<double>::getDescriptor());
    if (n == "m/text") r.value = Instance(&modelText, DescriptorHelper<String>::getDescriptor());
    if (r.value.getData() && n != "m/text") r.count = 3;
    if (n == "ZqInput:adc_blk" && direction == InOrOut::INPUT) {
      r.value = Instance(block, DescriptorHelper<double>::getDescriptor());
      r.count = 4;
    }
    if (n == "model/Sine/out" && direction == InOrOut::OUTPUT)
      r.value = Instance(&sine, DescriptorHelper<double>::getDescriptor());
    return r;
  }
  static Status toLists(const Vexa::ConnectionPoint&, Vexa::Connection*, InOrOut::Type) { return -1; }

  void SetUp() override {
    created().clear();
    connectionsDone().clear();
    starts().clear();
    for (const char* type : {"VexaBoards", "filesA", "filesC", "files"})
      SyncExchangerManager::registerExchangerType(type, &RecordingBoard::make);
    manager->initialize(SyncExchangerManager::DataPointQuery(this, &ConnectionFileLoading::lookUp),
                        SyncExchangerManager::ConnectionRegistration(&ConnectionFileLoading::toLists), ThreadMode(), String());
    adapter.syncExchangerManager = manager;
  }
  void TearDown() override {
    root.deleteAllObjects();
    // Creating an exchanger sets the process's configuration mode; later tests expect it unset.
    Vexa::SyncExchangerConfig::getSyncExchangerConfigMode() = 0;
  }

  Status load(const std::string& text, const char* format = "text") {
    return adapter.loadSyncExchangerConnections(folder.write("connections.vexa", text), String(format));
  }
  int inputs() const { return int(manager->getInputConnections().getCount()); }
  int outputs() const { return int(manager->getOutputConnections().getCount()); }
};

TEST_F(ConnectionFileLoading, CreatesByDescendingPriorityLaterFirstAndEachIdentifierOnce) {
  // A (50), B (90), C (50), a record without identifier, D with B's identifier (90).
  const std::string text = file({record({"filesA", "a"}, {}, {{"m/out[0]", "p", ""}}),
                                 record({"VexaBoards", "b"}, {}, {{"m/out[1]", "p", ""}}),
                                 record({"filesC", "c"}, {}, {{"m/out[2]", "p", ""}}), record({}, {}, {{"m/out", "q", ""}}),
                                 record({"VexaBoards", "b"}, {{"m/in[0]", "p", ""}}, {})});
  ASSERT_EQ(load(text), 0);
  EXPECT_EQ(created(), (std::vector<std::string>{"VexaBoards;b", "filesC;c", "filesA;a"}));
  // Both records of B's identifier were loaded; the record without identifier was not.
  EXPECT_EQ(outputs(), 3);
  EXPECT_EQ(inputs(), 1);
  EXPECT_EQ(starts(), (std::map<std::string, int>{{"VexaBoards;b", 1}, {"filesC;c", 1}, {"filesA;a", 1}}));
  // Told once per file: the next file tells every exchanger of the manager again.
  EXPECT_EQ(connectionsDone(), (std::map<std::string, int>{{"VexaBoards;b", 1}, {"filesC;c", 1}, {"filesA;a", 1}}));
  ASSERT_EQ(load(file({record({}, {}, {})})), 0);
  EXPECT_EQ(connectionsDone(), (std::map<std::string, int>{{"VexaBoards;b", 2}, {"filesC;c", 2}, {"filesA;a", 2}}));
  EXPECT_EQ(created().size(), 3u);
}

// A stop asked while a file loads ends the load where it is: what was registered stays, the
// rest of the file is not read, and the load fails. Without a stop the same file loads whole.
SyncExchangerManager* stopWatched = nullptr;
int stopOnceTwoOutputs() { return stopWatched->getOutputConnections().getCount() >= 2 ? 1 : 0; }

TEST_F(ConnectionFileLoading, StopEndsALoadBetweenConnections) {
  std::vector<std::string> records;
  for (int i = 0; i < 4; ++i)
    records.push_back(record({"files", "s" + std::to_string(i)}, {}, {{"m/out[" + std::to_string(i % 3) + "]", "p", ""}}));
  stopWatched = manager;
  const struct {
    const char* what;
    int (*test)();
    Status result;
    int outputs;
  } cases[] = {{"no stop", nullptr, 0, 4}, {"stop after two", &stopOnceTwoOutputs, -1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
    SetUp();
    stopWatched = manager;
    adapter.loadAbandoned = c.test;
    EXPECT_EQ(load(file(records)), c.result);
    EXPECT_EQ(outputs(), c.outputs);
  }
  adapter.loadAbandoned = nullptr;
}

TEST_F(ConnectionFileLoading, EveryDefinitionIsTriedWithItsMessage) {
  const struct {
    const char* name;
    const char* id;
    std::vector<Def> inputs, outputs;
    Status result;
    int inputs_, outputs_;
    std::vector<std::string> errors;
  } cases[] = {
      {"missing process point is skipped, the record succeeds", "c1",
       {{"m/nothing", "p", ""}, {"m/in[0]", "p", ""}},
       {{"m/out[1]", "p", ""}},
       0,
       1,
       1,
       {"Connection point (m/nothing) does not exist in the simulation. Skipping connection."}},
      {"a failed registration fails the inputs after all were tried; the outputs are not loaded", "c2",
       {{"m/in[0]", "nope", ""}, {"m/in[1]", "p", ""}},
       {{"m/out[1]", "p", ""}},
       -1,
       1,
       0,
       {"Registering connection failed for files: m/in[0] to nope"}},
      {"an index outside the point gives no connection", "c3",
       {},
       {{"m/out[3]", "p", ""}, {"m/out[2:1]", "p", ""}, {"m/out[0]", "p", ""}},
       -1,
       0,
       1,
       {"Registering connection failed for files: m/out[3] to p", "Registering connection failed for files: m/out[2:1] to p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int inputsBefore = inputs(), outputsBefore = outputs();
    LogCapture log(Log::ERROR);
    EXPECT_EQ(load(file({record({"files", c.id}, c.inputs, c.outputs)})), c.result);
    EXPECT_EQ(inputs() - inputsBefore, c.inputs_);
    EXPECT_EQ(outputs() - outputsBefore, c.outputs_);
    for (const auto& e : c.errors) EXPECT_EQ(log.count(e.c_str()), 1) << e;
  }
}

TEST_F(ConnectionFileLoading, RegisteredDefinitionsAreLoggedForDebugging) {
  LogCapture log(Log::DEBUG);
  ASSERT_EQ(load(file({record({"files", "dbg"}, {{"m/in", "q", ""}}, {})})), 0);
  EXPECT_EQ(log.count("Connection registered for files: m/in to q"), 1);
}

TEST_F(ConnectionFileLoading, FilesThatCannotBeReadLoadNothingAndTheNextStillLoads) {
  const Path good = folder.write("good.vexa", file({record({"files", "good"}, {}, {{"m/out", "q", ""}})}));
  const Path cut = folder.write("cut.vexa", file({record({"files", "cut"}, {}, {{"m/out", "q", ""}})}).substr(0, 90));
  const Path json = folder.write("connections.json",
                                 R"([{"version":2},{"List<SyncExchangerConnections>":[{"item":{"configFile":"",)"
                                 R"("id":["files","json"],"inputs":[],"outputs":[{"item":{"dataInExchanger":"p",)"
                                 R"("dataInProcess":"m/out[2]","modifier":{"Vexa::Modifiers::Scale":{"factor":2}}}}]}}]}])");
  const struct {
    const char* name;
    Path path;
    const char* format;
    Status result;
  } cases[] = {
      {"missing file", Path((folder.path + "/absent.vexa").c_str()), "text", -1},
      {"unknown format", good, "xml", -1},
      {"file cut short", cut, "text", -1},
      {"text read as JSON", good, "json", -1},
      {"good text", good, "text", 0},
      {"good JSON", json, "json", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(adapter.loadSyncExchangerConnections(c.path, String(c.format)), c.result);
  }
  EXPECT_EQ(created(), (std::vector<std::string>{"files;good", "files;json"}));
  EXPECT_EQ(outputs(), 2);
}

TEST_F(ConnectionFileLoading, CreatingAnExchangerReportsWhatFailedAndStartsOnce) {
  LogCapture log(Log::ERROR);
  SyncExchangerConnections failing;
  failing.id.pushBackItem("files");
  failing.id.pushBackItem("failing");
  EXPECT_EQ(adapter.createExchanger(failing), -1);
  EXPECT_EQ(log.count("I/O Manager: Impossible to initialize I/O files"), 1);
  EXPECT_EQ(manager->getSyncExchanger(failing.id), nullptr);

  SyncExchangerConnections unknown;
  unknown.id.pushBackItem("no-such-type");
  EXPECT_EQ(adapter.createExchanger(unknown), -1);
  EXPECT_EQ(log.count("I/O Manager: Impossible to create I/O no-such-type"), 1);

  SyncExchangerConnections once;
  once.id.pushBackItem("files");
  once.id.pushBackItem("once");
  EXPECT_EQ(adapter.createExchanger(once), 0);
  EXPECT_EQ(adapter.createExchanger(once), 0);
  EXPECT_EQ(starts()["files;once"], 1);
  EXPECT_EQ(std::count(created().begin(), created().end(), "files;once"), 1);
}

struct PauseListener {
  void onResumed(unsigned long long* ns) { resumed.push_back(*ns); }
  void onPaused(void* payload) { paused.push_back(payload == nullptr); }
  std::vector<unsigned long long> resumed;
  std::vector<bool> paused;
};

TEST_F(ConnectionFileLoading, ResumingAnnouncesTheStepInNanosecondsAndPausingReachesItsCallbacks) {
  using Listener = PauseListener;
  Listener listener;
  ASSERT_EQ(manager->registerCallback<unsigned long long>("ModelResumed", &listener, &Listener::onResumed, 0),
            STATUS_SUCCESS);
  ASSERT_EQ(manager->registerCallback<void>("ModelPaused", &listener, &Listener::onPaused, 0), STATUS_SUCCESS);
  LogCapture log(Log::DEBUG);
  double step = 5e-05;
  adapter.setTimeStep(step);
  adapter.setModelResumed();
  EXPECT_EQ(log.count("Resume model with time step = 50000 ns (code: 0)"), 1);
  manager->waitForRTCommandsExecuted();
  EXPECT_EQ(listener.resumed, (std::vector<unsigned long long>{50000}));

  // No payload, and nothing logged.
  const size_t lines = log.lines.size();
  adapter.setModelPaused();
  manager->waitForRTCommandsExecuted();
  EXPECT_EQ(listener.paused, (std::vector<bool>{true}));
  EXPECT_EQ(log.lines.size(), lines);
  EXPECT_EQ(listener.resumed.size(), 1u);
}

// The loopback: whichever side the definition names as the process point, one output leg
// (source to buffer, with the definition's modifier) and one input leg (buffer to destination,
// a plain copy); the value arrives one step later.
TEST_F(ConnectionFileLoading, LoopbackCarriesAnOutputIntoAnInputOneStepLater) {
  const struct {
    const char* name;
    const char* id;
    std::vector<Def> inputs, outputs;
  } cases[] = {
      {"input definition", "in", {{"m/in", "m/out", "Vexa::Modifiers::Scale {\nfactor=2\n}"}}, {}},
      {"output definition", "out", {}, {{"m/out", "m/in", "Vexa::Modifiers::Scale {\nfactor=2\n}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop of the case before stays: it writes the same values.
    const int inputsBefore = inputs(), outputsBefore = outputs();
    ASSERT_EQ(load(file({record({"self", c.id}, c.inputs, c.outputs)})), 0);
    ASSERT_EQ(inputs() - inputsBefore, 1);
    ASSERT_EQ(outputs() - outputsBefore, 1);
    for (double& v : modelIn) v = 0;
    for (int step = 1; step <= 3; ++step) {
      manager->executeInputs();
      // What the step before wrote, doubled once.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(modelIn[i], step == 1 ? 0.0 : 2.0 * (10 * (step - 1) + i)) << step;
      for (int i = 0; i < 3; ++i) modelOut[i] = 10 * step + i;
      manager->executeOutputs();
    }
  }
}

TEST_F(ConnectionFileLoading, LoopbackWithoutACreatorForItsTypesReservesNothing) {
  LogCapture log(Log::ERROR);
  EXPECT_EQ(load(file({record({"self", "text"}, {{"m/text", "m/out[0]", ""}}, {})})), -1);
  EXPECT_EQ(inputs(), 0);
  EXPECT_EQ(outputs(), 0);
  List<String> id;
  id.pushBackItem("self");
  id.pushBackItem("text");
  auto* loop = static_cast<LoopbackExchanger*>(manager->getSyncExchanger(id));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->getExchangedData().pages.getCount(), 0);
}

// The I/O-board sample: a board of 4 analog inputs, 2 analog outputs and a status word. Its
// status is connected to a point of the board's driver interface, which the file loader must
// leave to the registration (no lookup of the model knows it) and which the registration makes
// in the interface of the record's own board.
TEST_F(ConnectionFileLoading, BoardSampleMakesItsDriverInterfacePointAndConnectsEverything) {
  LogCapture log(Log::ERROR);
  ASSERT_EQ(adapter.loadSyncExchangerConnections(Path(VX_CONNECTIONS_DIR "/connections_dib_ios1.vexa"), String("text")), 0);
  EXPECT_EQ(log.lines, std::vector<std::string>());
  List<String> id;
  for (const char* item : {"VexaBoards", "board0", "Test Board"}) id.pushBackItem(item);
  auto* board = static_cast<RecordingBoard*>(manager->getSyncExchanger(id));
  ASSERT_NE(board, nullptr);

  // The status point: one double of the interface's own output store, made once.
  DriverInterface* interface = manager->getDriverInterfaces().getDriverInterface("VexaBoards;board0;Test Board");
  ASSERT_NE(interface, nullptr);
  const Vexa::ConnectionPoint status = interface->getDataInInterface(DataPointInfo("status", ""), InOrOut::OUTPUT, false);
  ASSERT_TRUE(status.isFound());
  EXPECT_EQ(status.value.descriptor, DescriptorHelper<double>::getDescriptor());
  EXPECT_EQ(status.count, 1);
  ASSERT_EQ(interface->getOutputData().pages.getCount(), 1);
  EXPECT_EQ(status.value.instance, interface->getOutputData().pages[0]->data);
  EXPECT_EQ(interface->getOutputData().offset, sizeof(double));
  EXPECT_EQ(interface->getInputData().pages.getCount(), 0);

  // One input connection (the 4 analog inputs into the block), two outputs.
  EXPECT_EQ(inputs(), 1);
  EXPECT_EQ(outputs(), 2);
  auto at = [&](const char* point) {
    return static_cast<double*>(board->getDataPoint(point, InOrOut::OUTPUT).value.instance
                                    ? board->getDataPoint(point, InOrOut::OUTPUT).value.instance
                                    : board->getDataPoint(point, InOrOut::INPUT).value.instance);
  };
  for (int i = 0; i < 4; ++i) at("AnalogIn")[i] = 1.5 * (i + 1);
  sine = 25;
  *static_cast<double*>(status.value.instance) = 7;
  manager->executeInputs();
  manager->executeOutputs();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], 1.5 * (i + 1)) << i;
  EXPECT_EQ(at("AnalogOut")[0], 0.0);
  EXPECT_EQ(at("AnalogOut")[1], 10.0);  // saturated
  EXPECT_EQ(at("status")[0], 7.0);
}

// A MAT connection file as a MAT tool writes it: a structure naming the list's class, whose
// "item" array holds the records; a record's definitions are an array of one-field "item"
// structures, its modifier a structure naming its class. Our own MAT writer puts only
// structures at the top of a file, so the file is made with the matio layer directly.
bool writeMatConnections(const std::string& path, const char* name) {
  Matio::File f;
  if (f.open(Path(path.c_str()), Matio::FileModes::WRITE) != STATUS_SUCCESS) return false;
  // The wrappers stay the caller's once their container owns what they show.
  std::vector<std::unique_ptr<Matio::Variable>> made;
  auto keep = [&](Matio::Variable* v) {
    made.emplace_back(v);
    return v;
  };
  auto text = [&](const char* field, const char* value) { return keep(f.createVariable(field, String(value))); };
  auto definition = [&](const char* exchanger, const char* process, bool scaled) {
    List<Matio::Variable*> fields;
    fields.pushBackItem(text("dataInExchanger", exchanger));
    fields.pushBackItem(text("dataInProcess", process));
    if (scaled) {
      List<Matio::Variable*> scale;
      scale.pushBackItem(text("type__class", "Vexa::Modifiers::Scale"));
      scale.pushBackItem(keep(f.createVariable("factor", 3.0)));
      fields.pushBackItem(keep(f.createVariable("modifier", scale)));
    }
    List<List<Matio::Variable*>> rows;
    rows.pushBackItem().pushBackItem(keep(f.createVariable("item", fields)));
    return rows;
  };
  List<Matio::Variable*> id;
  id.pushBackItem(text("", "files"));
  id.pushBackItem(text("", name));
  List<List<Matio::Variable*>> records;
  List<Matio::Variable*>& record = records.pushBackItem();
  record.pushBackItem(keep(f.createCellArray("id", id)));
  record.pushBackItem(text("configFile", ""));
  record.pushBackItem(keep(f.createVariable("inputs", definition("q[0:1]", "m/in[1:2]", false))));
  record.pushBackItem(keep(f.createVariable("outputs", definition("p", "m/out[0]", true))));
  List<Matio::Variable*> top;
  top.pushBackItem(text("type__class", "List<SyncExchangerConnections>"));
  top.pushBackItem(keep(f.createVariable("item", records)));
  std::unique_ptr<Matio::Variable> list(f.createVariable("connections", top));
  made.clear();
  return list && list->save() == STATUS_SUCCESS;
}

// The binary formats carry the same records as the text: each file loads its exchanger, its
// connections and its modifier.
TEST_F(ConnectionFileLoading, MatAndTinyBinaryFilesLoadAsTheText) {
  const struct {
    const char* format;
    std::function<bool(const std::string& path, const std::string& name)> write;
  } formats[] = {
      {"mat", [](const std::string& path, const std::string& name) { return writeMatConnections(path, name.c_str()); }},
      {"tiny_bin",
       [this](const std::string& path, const std::string& name) {
         const Path text = folder.write(name + ".vexa", file({record({"files", name}, {{"m/in[1:2]", "q[0:1]", ""}},
                                                                     {{"m/out[0]", "p", "Vexa::Modifiers::Scale {\nfactor=3\n}"}})}));
         const List<SyncExchangerConnections>* records =
             InstanceLoader<List<SyncExchangerConnections>>::loadFromFile(text, String("text"));
         if (!records) return false;
         Serializer serializer;
         serializer.setFormat(Serializer::Format::TINY_BINARY);
         const Status saved = serializer.save(
             Instance(const_cast<List<SyncExchangerConnections>*>(records),
                      DescriptorHelper<List<SyncExchangerConnections>>::getDescriptor()),
             Path(path.c_str()), nullptr);
         delete records;
         return saved == STATUS_SUCCESS;
       }},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    const std::string name = std::string("bin_") + f.format;
    const std::string path = folder.path + "/connections." + f.format;
    ASSERT_TRUE(f.write(path, name));

    const int inputsBefore = inputs(), outputsBefore = outputs();
    LogCapture log(Log::ERROR);
    ASSERT_EQ(adapter.loadSyncExchangerConnections(Path(path.c_str()), String(f.format)), 0);
    EXPECT_EQ(log.lines, std::vector<std::string>());
    EXPECT_EQ(inputs() - inputsBefore, 1);
    EXPECT_EQ(outputs() - outputsBefore, 1);
    List<String> id;
    id.pushBackItem("files");
    id.pushBackItem(name.c_str());
    auto* board = static_cast<RecordingBoard*>(manager->getSyncExchanger(id));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(starts()[std::string("files;") + name], 1);
    double* q = static_cast<double*>(board->getDataPoint("q", InOrOut::OUTPUT).value.instance);
    q[0] = 1.25;
    q[1] = 2.5;
    modelOut[0] = 4;
    manager->executeInputs();
    manager->executeOutputs();
    EXPECT_EQ(modelIn[1], 1.25);
    EXPECT_EQ(modelIn[2], 2.5);
    EXPECT_EQ(*static_cast<double*>(board->getDataPoint("p", InOrOut::INPUT).value.instance), 12.0);
  }
}

// In a file, as in a registration made in code, a driver-interface point belongs to the record's
// own exchanger, whatever exchanger its braces name.
TEST_F(ConnectionFileLoading, DriverInterfaceBracesNamingAnotherExchangerStillMeanTheRecords) {
  const std::string text = file({record({"files", "other"}, {}, {}),
                                 record({"files", "own"}, {{"\"DriverInterface{files;other}/p\"", "p", ""}}, {})});
  LogCapture log(Log::ERROR);
  ASSERT_EQ(load(text), 0);
  EXPECT_EQ(log.lines, std::vector<std::string>());
  EXPECT_EQ(manager->getDriverInterfaces().getDriverInterface("files;other"), nullptr);
  DriverInterface* own = manager->getDriverInterfaces().getDriverInterface("files;own");
  ASSERT_NE(own, nullptr);
  const Vexa::ConnectionPoint point = own->getDataInInterface(DataPointInfo("p", ""), InOrOut::INPUT, false);
  ASSERT_TRUE(point.isFound());
  EXPECT_EQ(inputs(), 1);
  List<String> id;
  id.pushBackItem("files");
  id.pushBackItem("own");
  auto* board = static_cast<RecordingBoard*>(manager->getSyncExchanger(id));
  ASSERT_NE(board, nullptr);
  *static_cast<double*>(board->getDataPoint("p", InOrOut::OUTPUT).value.instance) = 5.5;
  manager->executeInputs();
  EXPECT_EQ(*static_cast<double*>(point.value.instance), 5.5);
}

// Outside input: every prefix of the sample files, and seeded mutations of them, are refused
// or loaded without a fault (the sanitizers judge).
TEST_F(ConnectionFileLoading, CutAndMutatedSamplesAreRefusedOrLoadedCleanly) {
  LogCapture quiet(0);
  std::mt19937 random(61);
  for (const char* sample : {"connections.vexa", "connections_dib_ios1.vexa", "connections.json"}) {
    SCOPED_TRACE(sample);
    std::ifstream in(std::string(VX_CONNECTIONS_DIR) + "/" + sample);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    const char* format = std::string(sample).ends_with(".json") ? "json" : "text";
    for (size_t cut = 0; cut < text.size(); cut += 5) load(text.substr(0, cut), format);
    const char bytes[] = "{}[]=\"\\/:;, \n0-9aZ";
    for (int m = 0; m < 200; ++m) {
      std::string mutated = text;
      for (int k = 0; k < 3; ++k) mutated[random() % mutated.size()] = bytes[random() % (sizeof bytes - 1)];
      load(mutated, format);
    }
  }
}

}  // namespace

namespace {

// Modifiers and extra data given as text come from outside: only an instance of the asked class
// is taken.
TEST(ConnectionTexts, ModifierAndExtraDataFromText) {
  const struct {
    const char* text;
    Status modifierResult;
    double factor;  // of the Scale decoded, or 0 for none
    Status extraResult;
  } cases[] = {
      {"", 0, 0, 0},
      {R"([{"version":2},{"Vexa::Modifiers::Scale":{"factor":2.5}}])", 0, 2.5, -1},
      {R"({"Vexa::Modifiers::Scale":{"factor":2.5}})", 0, 2.5, -1},
      {R"({"Vexa::DataPoint::ExtraData":{}})", -1, 0, 0},
      {R"({"Vexa::Modifiers::Scale":{"factor":)", -1, 0, -1},
      {"not json", -1, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Vexa::SharedPtr<Vexa::Modifiers::Modifier> modifier(new Vexa::Modifiers::Copy());
    EXPECT_EQ(stringToInstance(String(c.text), modifier), c.modifierResult);
    if (c.factor != 0) {
      ASSERT_NE(modifier.get(), nullptr);
      ASSERT_EQ(modifier->getDescriptor(), Vexa::Modifiers::Scale::getClassDescriptor());
      EXPECT_EQ(static_cast<Vexa::Modifiers::Scale*>(modifier.get())->factor, c.factor);
    } else {
      EXPECT_EQ(modifier.get(), nullptr);
    }
    Vexa::SharedPtr<Vexa::DataPoint::ExtraData> extra;
    EXPECT_EQ(stringToInstance(String(c.text), extra), c.extraResult);
    EXPECT_EQ(extra.get() != nullptr, c.extraResult == 0 && *c.text != '\0');
  }
}

// Text forms through the descriptors: each value written, appended to what the text held,
// and read back equal.
template <class T>
std::string roundTrip(const T& value, T& back) {
  String out("kept:");
  const int appended = valueToString(value, out);
  const std::string all(out.get(), size_t(out.getCount()));
  EXPECT_EQ(all.substr(0, 5), "kept:");
  EXPECT_EQ(appended, int(all.size()) - 5);
  const String written(all.substr(5).c_str());
  if constexpr (std::is_same_v<T, ListMap<String, String>>)
    EXPECT_TRUE(stringToValue(written, back)) << all;
  else
    EXPECT_TRUE(readValueText(written, back)) << all;
  return all.substr(5);
}

TEST(ConnectionTexts, RecordsModesAndTextMapsComeBackFromTheirText) {
  CalibrationParam param;
  param.dataPointName = "Bus1/V[3]";
  param.gain = 2.5;
  param.offset = -0.125;
  param.minUser = -5;
  param.maxUser = 7.5;
  CalibrationParam paramBack;
  const std::string paramText = roundTrip(param, paramBack);
  EXPECT_NE(paramText.find("Bus1/V[3]"), std::string::npos) << paramText;
  EXPECT_EQ(std::string(paramBack.dataPointName.get()), "Bus1/V[3]");
  EXPECT_EQ(paramBack.gain, 2.5);
  EXPECT_EQ(paramBack.offset, -0.125);
  EXPECT_EQ(paramBack.minUser, -5);
  EXPECT_EQ(paramBack.maxUser, 7.5);

  CalibrationData data;
  data.exchangerId = "bus;1";
  data.dataPoints.pushBackItem(param);
  data.dataPoints.pushBackItem(CalibrationParam());
  CalibrationData dataBack;
  roundTrip(data, dataBack);
  EXPECT_EQ(std::string(dataBack.exchangerId.get()), "bus;1");
  ASSERT_EQ(dataBack.dataPoints.getCount(), 2);
  EXPECT_EQ(dataBack.dataPoints[0].gain, 2.5);
  EXPECT_EQ(dataBack.dataPoints[1].maxUser, 16.0);

  for (ThreadModes mode : {ThreadModes(ThreadModes::UNKNOWN), ThreadModes(ThreadModes::NON_VYN), ThreadModes(ThreadModes::VYN)}) {
    ThreadModes back;
    back.value = ThreadModes::Value(-1);
    const std::string written = roundTrip(mode, back);
    EXPECT_EQ(back.value, mode.value) << written;
  }
  ThreadModes vyn(ThreadModes::NON_VYN);
  String name;
  valueToString(vyn, name);
  EXPECT_EQ(std::string(name.get()), "NON_VYN");

  const std::vector<std::pair<std::string, std::string>> maps[] = {
      {},
      {{"a", "1"}},
      {{"VexaBoards_GUI;B", "VexaBoards_GUI;B/translator"}, {"self;loop", "self;loop/translator"}},
      {{"with blank", "x y"}, {"quote\"d", ""}},
  };
  for (const auto& items : maps) {
    ListMap<String, String> map, back;
    back.insertItem(Pair<String, String>("stale", "value"));
    for (const auto& item : items) map.insertItem(Pair<String, String>(item.first.c_str(), item.second.c_str()));
    const std::string written = roundTrip(map, back);
    ASSERT_EQ(back.getCount(), map.getCount()) << written;
    for (const auto& item : items) {
      auto found = back.findItem(String(item.first.c_str()));
      ASSERT_NE(found, back.getEnd()) << written;
      EXPECT_EQ(std::string(found->value.get(), size_t(found->value.getCount())), item.second) << written;
    }
  }
  // Refused texts leave the map as it was.
  for (const char* refused : {"a 1", "[a]", "[a 1 b]"}) {
    ListMap<String, String> map;
    map.insertItem(Pair<String, String>("k", "v"));
    EXPECT_FALSE(stringToValue(String(refused), map)) << refused;
    EXPECT_EQ(map.getCount(), 1) << refused;
  }
}

TEST(ConnectionTexts, RecordAsText) {
  SyncExchangerConnections record;
  record.id.pushBackItem("self");
  ConnectionDefinition definition;
  definition.dataInProcess = "m/in";
  record.inputs.pushBackItem(definition);
  String text("record ");
  const int appended = valueToString(record, text);
  EXPECT_EQ(appended, text.getCount() - 7);
  const std::string written(text.get());
  EXPECT_NE(written.find("self"), std::string::npos) << written;
  EXPECT_NE(written.find("m/in"), std::string::npos) << written;
}

}  // namespace
