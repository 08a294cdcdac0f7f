#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>

#include "exchange/SyncExchangerConfig.h"
#include "exchange/driver/DriverIdentification.h"
#include "exchange/driver/PropertyTree.h"
#include "framework/LogCapture.h"
#include "framework/ScratchDir.h"
#include "framework/object/ObjectPtr.h"
#include "framework/object/Objects.h"
#include "framework/reflection/Descriptors.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/ObjectLoader.h"
#include "framework/serialization/Serializer.h"
#include "framework/serialization/TextDecoder.h"
#include "exchange/SyncExchangerConnections.h"
#include "system/io/Stream.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace driver_identification_test {

namespace fs = std::filesystem;
using Driver::DriverIdentification;

namespace {

// Points the module folder (where "Drivers" is looked for) at a scratch folder while it lives.
struct ModuleFolder {
  ScratchDir dir;
  Path previous = Path::getModulePath();
  ModuleFolder() { Path::setModulePath(Path(dir.path.c_str())); }
  ~ModuleFolder() { Path::setModulePath(previous); }
  std::string drivers() const { return dir / "Drivers"; }
  void touch(const std::string& name) const {
    fs::create_directories(drivers());
    std::ofstream(drivers() + "/" + name) << "not a library";
  }
  void link(const char* target, const std::string& name) const {
    fs::create_directories(drivers());
    fs::create_symlink(target, drivers() + "/" + name);
  }
};

bool registered(const char* name) {
  Driver::DriverMap* drivers = DriverIdentification::driverList();
  return drivers->findItem(String(name)) != drivers->getEnd();
}

// A configuration of the test driver, made through its registered descriptor.
struct TestConfig {
  Vexa::SyncExchangerConfig* config = nullptr;
  explicit TestConfig(const char* channels = nullptr, bool reverse = false) {
    DriverIdentification drivers;
    EXPECT_EQ(drivers.checkDriverLoad("TestDrv"), 0);
    const Descriptor* type = Descriptors::get("TestDrvConfig");
    config = static_cast<Vexa::SyncExchangerConfig*>(type->createInstance());
    if (channels) {
      EXPECT_EQ(config->setProperty("channels", channels), 0);
    }
    if (reverse) {
      EXPECT_EQ(config->setProperty("reverse", "true"), 0);
    }
  }
  ~TestConfig() { config->getDescriptor()->deleteInstance(config); }
  String json() const {
    String text;
    EXPECT_EQ(instanceToString(Instance(config, config->getDescriptor()), text), 0);
    return text;
  }
};

// A host's object tree reached as a remote one: the remote search finds its objects, and a copy
// travels as the object's JSON text, as it would over the network. The copies of the
// retrieval land in the target's tree, deleted with it.
struct PmuHost : ::testing::Test {
  // The local handle of a host object whose copy is decoded from its text.
  struct Served : ObjectPtrLocal {
    using ObjectPtrLocal::ObjectPtrLocal;
    Status getCopyFromRemote(ObjectPtr* copy) override {
      String text;
      if (!object.get() || instanceToString(Instance(object.edit(), object->getDescriptor()), text) == STATUS_FAILURE)
        return STATUS_FAILURE;
      StringStream stream(&text, 1024);
      const Object* made = InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream);
      if (!made) return STATUS_FAILURE;
      *copy = ObjectPtr(made);
      return STATUS_SUCCESS;
    }
  };

  using Protocol = ObjectPtrsManager::Protocol;
  ModuleFolder module;
  Objects host{"pmu_host"};
  Objects target{"pmu_target"};
  DriverIdentification drivers;
  Vexa::SyncExchangerConfig* config = nullptr;
  bool hadRemote = false;
  ObjectPtrsManager::SearchCallback previousRemote;

  PmuHost() {
    module.link(VX_PMU_DRIVER, "libC37118Master.so");
    auto& callbacks = ObjectPtrsManager::getCallbacks();
    auto found = callbacks.findItem(Protocol::REMOTE);
    if (found != callbacks.getEnd()) {
      hadRemote = true;
      previousRemote = found->value;
      callbacks.removeValueKey(Protocol::REMOTE);
    }
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(this, &PmuHost::search),
                                              Protocol::REMOTE);
    drivers.addToRoot(&target, Name("drivers"));
    EXPECT_EQ(drivers.loadDriver("C37118Master"), 0);
    const Descriptor* type = Descriptors::get("C37118MasterConfig");
    if (type) config = static_cast<Vexa::SyncExchangerConfig*>(type->createInstance());
    if (config) config->addToRoot(&host, Name("cfg"));
  }
  ~PmuHost() override {
    ObjectPtrsManager::getCallbacks().removeValueKey(Protocol::REMOTE);
    if (hadRemote) ObjectPtrsManager::registerSearchCallback(previousRemote, Protocol::REMOTE);
    drivers.unregisterFromRoot();
    target.deleteAllObjects();
    host.deleteAllObjects();
  }
  bool search(const Name& name, ObjectPtr& result) {
    const Object* found = host.getObject(name);
    if (!found) return false;
    result = ObjectPtr(static_cast<ObjectPtr::Interface*>(new Served(found)));
    return true;
  }
  String hostPath() const { return config ? config->getName().getFullName() : String(); }
  String lastRequestOf(const String& copyPath) {
    const Object* copy = target.getObject(Name(copyPath));
    String request;
    if (copy) {
      EXPECT_EQ(copy->getFieldInstance("lastRequest", Instance(&request)), 0);
    }
    return request;
  }
};

}  // namespace

TEST(DriverIdentification, TheFolderScanTakesLibrariesOnlyAndScansOnce) {
  ModuleFolder module;
  LogCapture log(Log::ERROR | Log::DEBUG);
  DriverIdentification none;
  EXPECT_EQ(none.loadAllDrivers(), 0);
  EXPECT_TRUE(none.driversLoaded);

  // Later entries are not looked at by the object that scanned already.
  module.touch("xyzgamma.so");
  EXPECT_EQ(none.loadAllDrivers(), 0);
  EXPECT_EQ(log.count("gamma"), 0);

  module.touch("libdelta.so.1");
  fs::create_directories(module.drivers() + "/libsub.so");
  module.link(VX_TEST_DRIVER, "libTestDrv.so");
  DriverIdentification scan;
  EXPECT_EQ(scan.loadAllDrivers(), -1);
  EXPECT_TRUE(scan.driversLoaded);
  const std::string missing = "No library found at " + module.drivers() + "/libgamma.so";
  EXPECT_EQ(log.count(missing.c_str()), 1);
  EXPECT_EQ(log.count("delta"), 0);
  EXPECT_EQ(log.count("sub"), 0);
  EXPECT_TRUE(registered("TestDrv"));
  EXPECT_EQ(log.count("TestDrv library loaded") + log.count("TestDrv library already loaded"), 1);

  List<String> names;
  EXPECT_EQ(scan.getLoadedDrivers(names), 0);
  EXPECT_GE(names.getCount(), 1);
  for (Integer i = 1; i < names.getCount(); ++i) EXPECT_TRUE(names[i - 1] < names[i]);

  ListMap<String, String, LessThan<String>> withUI;
  EXPECT_EQ(scan.getDriversWithUI(withUI), 0);
  EXPECT_EQ(withUI[String("TestDrv")], "TestDrvConfig");
}

TEST(DriverIdentification, NamesThatAreNotPlainLoadNothing) {
  ModuleFolder module;
  module.link(VX_TEST_DRIVER, "libTestDrv.so");
  LogCapture log;
  DriverIdentification drivers;
  for (const char* name : {"", "../Drivers/TestDrv", "TestDrv/..", "Test Drv", "TestDrv.so", "/tmp/x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(drivers.loadDriver(name), -1);
    EXPECT_EQ(drivers.checkDriverLoad(name), -1);
    ObjectPtr descriptor;
    EXPECT_EQ(drivers.getDriverConfigClassDescriptor(name, &descriptor), -1);
  }
  EXPECT_EQ(log.count("No library found"), 0);
  EXPECT_EQ(log.count("Impossible to load the library"), 6);
}

TEST(DriverIdentification, PropertyQueriesDescribeTheConfiguration) {
  TestConfig four, reversed(nullptr, true), three("3");
  DriverIdentification drivers;
  unsigned int crc = 0, crcReversed = 0, crcThree = 0;
  EXPECT_EQ(drivers.getLocalDriverPropertiesCRC32("TestDrv", "", *four.config, &crc), 0);
  EXPECT_EQ(drivers.getLocalDriverPropertiesCRC32("TestDrv", "", *reversed.config, &crcReversed), 0);
  EXPECT_EQ(drivers.getLocalDriverPropertiesCRC32("TestDrv", "", *three.config, &crcThree), 0);
  EXPECT_EQ(crc, crcReversed);
  EXPECT_NE(crc, crcThree);

  String json;
  EXPECT_EQ(drivers.getLocalDriverProperties("TestDrv", "", *three.config, &json), 0);
  EXPECT_TRUE(json.contains("TestDrv_PropertyTree"));
  EXPECT_TRUE(json.contains("board/ch2"));
  EXPECT_FALSE(json.contains("board/ch3"));

  // The handed-out tree is the caller's, with one node per channel below the board.
  std::uintptr_t handle = 0;
  EXPECT_EQ(drivers.getLocalDriverPropertiesPtr("TestDrv", "mine", *three.config, &handle), 0);
  auto* tree = reinterpret_cast<Vexa::Memento*>(handle);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->getName().toString(), "mine");
  EXPECT_EQ(tree->getCRC32(), crcThree);
  ListMap<String, List<String>, LessThan<String>> paths;
  Driver::PropertyTreeMaker::getDataPointsList(*tree, paths, "", 0);
  EXPECT_EQ(paths[String("in")].getCount() + paths[String("out")].getCount(), 3);
  tree->unregisterFromRoot();
  delete tree;

  // The same configuration as text from another process gives the same tree.
  unsigned int remote = 0;
  EXPECT_EQ(drivers.getRemoteDriverPropertiesCRC32("TestDrv", "", three.json(), &remote), 0);
  EXPECT_EQ(remote, crcThree);
  String remoteJson;
  EXPECT_EQ(drivers.getRemoteDriverProperties("TestDrv", "", three.json(), &remoteJson), 0);
  EXPECT_EQ(remoteJson, json);
}

TEST(DriverIdentification, RemoteTextMustBeAConfigurationOfTheDriver) {
  TestConfig config;
  Vexa::SyncExchangerConfig base;
  String baseText;
  ASSERT_EQ(instanceToString(Instance(&base, base.getDescriptor()), baseText), 0);
  Vexa::Memento other;
  String otherText;
  ASSERT_EQ(instanceToString(Instance(&other, other.getDescriptor()), otherText), 0);
  DriverIdentification drivers;
  // Objects decoded from the refused texts are deleted (the leak checker sees any left).
  for (const String& text : {String("not json {"), String(""), baseText, otherText}) {
    SCOPED_TRACE(text.get());
    unsigned int crc = 7;
    EXPECT_EQ(drivers.getRemoteDriverPropertiesCRC32("TestDrv", "", text, &crc), -1);
    EXPECT_EQ(crc, 7u);
    String json("kept");
    EXPECT_EQ(drivers.getRemoteDriverProperties("TestDrv", "", text, &json), -1);
    EXPECT_EQ(json, "kept");
  }
  LogCapture log;
  EXPECT_EQ(drivers.getRemoteDriverPropertiesCRC32("TestDrv", "", config.json(), nullptr), -1);
  EXPECT_EQ(log.count("mementoCrc32"), 1);
}

TEST(DriverIdentification, TheChecksumQueryNeverLoadsADriver) {
  ModuleFolder module;
  module.link(VX_PMU_DRIVER, "libC37118Master.so");
  TestConfig config;
  DriverIdentification drivers;
  unsigned int crc = 0;
  if (!registered("C37118Master")) {
    EXPECT_EQ(drivers.getLocalDriverPropertiesCRC32("C37118Master", "", *config.config, &crc), -1);
    EXPECT_FALSE(registered("C37118Master"));
  }
  String json;
  EXPECT_EQ(drivers.getLocalDriverProperties("C37118Master", "", *config.config, &json), 0);
  EXPECT_TRUE(registered("C37118Master"));
  EXPECT_TRUE(json.contains("C37118Master_PropertyTree"));
  EXPECT_EQ(drivers.getLocalDriverPropertiesCRC32("C37118Master", "", *config.config, &crc), 0);
  // After a scan, a missing driver is not loaded on demand.
  ModuleFolder empty;
  DriverIdentification scanned;
  EXPECT_EQ(scanned.loadAllDrivers(), 0);
  EXPECT_EQ(scanned.getLocalDriverProperties("Absent", "", *config.config, &json), -1);
}

TEST(PropertyTreeMaker, PathsAndNamesFollowTheNodes) {
  Vexa::Memento root;
  LogCapture log;
  Driver::PropertyTreeMaker driver(root, "drv", "Driver");
  Driver::PropertyTreeMaker module = driver.createChildModule("m", "Module M", "chip");
  Driver::PropertyTreeMaker::Extras none, renamed;
  renamed[String("uiName")] = "shown";
  module.addDataPoint("a", 1, 2, "", true, "pin", none)
      .addDataPoint("b", 0, 1, "", false, "pin", none)
      .addDataPoint("c", 2, 1, "", false, "pin", renamed);
  driver.createChildModule("bad/name", "", "");
  EXPECT_EQ(log.count("Error in PropertyTree child module name (bad/name)"), 1);

  ASSERT_EQ(root.children.getCount(), 2);
  const Vexa::Memento& m = *root.children[0].get();
  EXPECT_EQ(m.get("path"), "m");
  EXPECT_EQ(m.get("uiName"), "Module M");
  EXPECT_EQ(m.get("driverType"), "Module");
  const Vexa::Memento& a = *m.children[0].get();
  EXPECT_EQ(a.get("path"), "m/a");
  EXPECT_EQ(a.get("uiName"), "Module M/a");
  EXPECT_EQ(a.get("direction"), "in");
  EXPECT_EQ(a.get("numPoints"), "2");
  EXPECT_EQ(a.get("dynamicPoint"), "yes");
  EXPECT_EQ(m.children[2].get()->get("uiName"), "shown");
  EXPECT_EQ(m.children[2].get()->get("direction"), "out");

  ListMap<String, List<String>, LessThan<String>> paths;
  Driver::PropertyTreeMaker::getDataPointsList(root, paths, "", 0);
  ASSERT_EQ(paths.getCount(), 2);
  ASSERT_EQ(paths[String("in")].getCount(), 1);
  EXPECT_EQ(paths[String("in")][0], "m/a");
  ASSERT_EQ(paths[String("out")].getCount(), 2);
  EXPECT_EQ(paths[String("out")][0], "m/b");
  EXPECT_EQ(paths[String("out")][1], "m/c");
}

TEST(MultiChoiceDynamicEnum, SelectionsMustBeAmongTheChoices) {
  struct {
    std::vector<const char*> choices;
    const char* selection;
    Status status;
    const char* message;
  } cases[] = {
      {{"a", "b"}, "a , b", 0, nullptr},
      {{"a", "b"}, "b", 0, nullptr},
      {{"a", "b"}, "a,c", -1, "The choice 'c' does not belong to the list."},
      {{}, "a", -1, "The choice 'a' does not belong to the list."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    Driver::MultiChoiceDynamicEnum value;
    for (const char* choice : c.choices) value.mAvailableKeys.pushBackItem(choice);
    const InfoStatus result = value.validateSelectedKeys(c.selection);
    EXPECT_EQ(result.getStatus(), c.status);
    if (c.message) {
      ASSERT_EQ(result.getMessages().getCount(), 1);
      EXPECT_EQ(result.getMessages()[0], c.message);
    }
  }
}

TEST(PropertyTree, DeletingATreeDeletesItsSubtreeOnce) {
  Objects root("r");
  auto* tree = static_cast<Driver::PropertyTree*>(Driver::PropertyTree::getClassDescriptor()->createInstance());
  tree->addToRoot(&root, Name("top"));
  Driver::PropertyTree* child = tree->addChild("c");
  child->addChild("grandchild")->properties[String("k")] = "v";
  Driver::PropertyTree* early = tree->addChild("early");
  EXPECT_EQ(child->type, "unknown");
  early->unregisterFromRoot();
  delete early;
  ASSERT_EQ(tree->children.getCount(), 2);
  EXPECT_EQ(tree->children[1].get(), nullptr);
  LogCapture log(Log::DEBUG);
  tree->print(0);
  EXPECT_EQ(log.count("top"), 1);
  EXPECT_EQ(log.count("|\n|-- c"), 1);
  EXPECT_EQ(log.count("|   |\n|   |-- grandchild"), 1);
  EXPECT_EQ(log.count("`- k = v"), 1);
  tree->getDescriptor()->deleteInstance(tree);
  EXPECT_EQ(root.getObject(Name("r/top/c/grandchild")), nullptr);
  // Deleting nothing does nothing.
  Driver::PropertyTree::getClassDescriptor()->deleteInstance(nullptr);
}

TEST_F(PmuHost, TheRetrievalRunsOnACopyOfTheHostConfiguration) {
  ASSERT_NE(config, nullptr);
  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  std::set<std::string> names;
  for (const char* unit : {"pmu1", "pmu2"}) {
    SCOPED_TRACE(unit);
    String copyPath, errorText;
    ASSERT_EQ(drivers.C37118Master_retrievePMUConfiguration(hostPath(), unit, "4712", "tcp", &copyPath, &errorText), 0);
    EXPECT_EQ(errorText, "");
    const Name name(copyPath);
    EXPECT_TRUE(std::regex_match(name.getShortName().get(), guid)) << copyPath.get();
    EXPECT_EQ(lastRequestOf(copyPath), String(unit) + ",4712,tcp");
    names.insert(copyPath.get());
  }
  // Each call makes its own copy; the host's object is not the one asked.
  EXPECT_EQ(names.size(), 2u);
  String hostRequest("untouched");
  EXPECT_EQ(config->getFieldInstance("lastRequest", Instance(&hostRequest)), 0);
  EXPECT_EQ(hostRequest, "");
}

TEST_F(PmuHost, FailuresComeBackAsTexts) {
  ASSERT_NE(config, nullptr);
  const char* copyFailure =
      "Failed to copy host configuration on target. Verify that the Tembra version set on the target as default is "
      "the same as the current Tembra version, and reboot it.";
  struct {
    const char* what;
    String path;
    const char* first;
    const char* errorText;
  } cases[] = {
      {"no such host object", "pmu_host/absent", "pmu1", copyFailure},
      {"the driver's method fails", hostPath(), "fail", "no answer from the unit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    String copyPath("kept"), errorText;
    EXPECT_EQ(drivers.C37118Master_retrievePMUConfiguration(c.path, c.first, "", "", &copyPath, &errorText), -1);
    EXPECT_EQ(errorText, c.errorText);
    EXPECT_EQ(copyPath, "kept");
  }
}

namespace {
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

// A tree written by saveToFile loads back whole: four nodes, their properties and types, in
// their order, under the loaded top; written again it gives the same file.
TEST(PropertyTree, ASavedTreeLoadsBackWholeAndSavesTheSame) {
  ScratchDir dir;
  auto* tree = static_cast<Driver::PropertyTree*>(Driver::PropertyTree::getClassDescriptor()->createInstance());
  tree->setName(Name("board"));
  tree->type = "Board";
  tree->properties[String("serial")] = "42";
  Driver::PropertyTree* in = tree->addChild("in");
  in->type = "AnalogIn";
  in->properties[String("count")] = "4";
  in->addChild("ch0")->properties[String("range")] = "-10:10";
  tree->addChild("out")->type = "AnalogOut";

  const std::string first = dir / "first.vexa", second = dir / "second.vexa";
  tree->saveToFile(Path(first.c_str()), SerializerFormat::TEXT);
  std::unique_ptr<Driver::PropertyTree> loaded(Driver::PropertyTree::loadFromFile(Path(first.c_str()), SerializerFormat::TEXT));
  tree->getDescriptor()->deleteInstance(tree);
  ASSERT_NE(loaded, nullptr) << fileText(first);
  EXPECT_EQ(loaded->type, "Board");
  EXPECT_EQ(loaded->properties[String("serial")], "42");
  ASSERT_EQ(loaded->children.getCount(), 2) << fileText(first);
  const Driver::PropertyTree* loadedIn = loaded->children[0].get();
  const Driver::PropertyTree* loadedOut = loaded->children[1].get();
  ASSERT_NE(loadedIn, nullptr) << fileText(first);
  ASSERT_NE(loadedOut, nullptr) << fileText(first);
  EXPECT_EQ(loadedIn->type, "AnalogIn");
  EXPECT_EQ(loadedOut->type, "AnalogOut");
  ASSERT_EQ(loadedIn->children.getCount(), 1);
  ASSERT_NE(loadedIn->children[0].get(), nullptr);
  EXPECT_EQ(loadedIn->children[0].get()->properties.findItem(String("range"))->value, "-10:10");

  loaded->saveToFile(Path(second.c_str()), SerializerFormat::TEXT);
  EXPECT_EQ(fileText(second), fileText(first));
}

namespace {
std::string writeText(const ScratchDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  std::ofstream(path) << "VEXA-1.0 Object\n" << body;
  return path;
}

// A memento that counts the live ones of its class, so that a test sees one a load kept.
class CountedMemento : public Vexa::Memento {
 public:
  CountedMemento() { ++live; }
  CountedMemento(const CountedMemento& other) : Vexa::Memento(other) { ++live; }
  CountedMemento& operator=(const CountedMemento&) = default;
  ~CountedMemento() override { --live; }
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<CountedMemento, Vexa::Memento>::build("Test::CountedMemento", [](auto&) {});
  }
  static inline int live = 0;
};
}  // namespace

// A tree file that is no tree (a node its own child, two nodes each other's child) is refused,
// and what the load made goes with it; the tree's own destruction survives such a cycle.
TEST(PropertyTree, ACycleInAFileIsRefused) {
  ScratchDir dir;
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"its own child", "Driver::PropertyTree {\n  name=loop\n  children {\n    loop\n  }\n}\n"},
      {"each other's child",
       "Driver::PropertyTree {\n  name=a\n  children {\n    a/b\n  }\n}\n"
       "Driver::PropertyTree {\n  name=a/b\n  children {\n    a\n  }\n}\n"},
      {"a grandchild naming the top",
       "Driver::PropertyTree {\n  name=t\n  children {\n    t/c\n  }\n}\n"
       "Driver::PropertyTree {\n  name=t/c\n  children {\n    t/c/g\n  }\n}\n"
       "Driver::PropertyTree {\n  name=t/c/g\n  children {\n    t\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeText(dir, "cycle.vexa", c.body);
    EXPECT_EQ(Driver::PropertyTree::loadFromFile(Path(path.c_str()), SerializerFormat::TEXT), nullptr);
  }

  // Made by hand: deleting the top deletes each node once.
  auto* top = static_cast<Driver::PropertyTree*>(Driver::PropertyTree::getClassDescriptor()->createInstance());
  top->setName(Name("hand"));
  Driver::PropertyTree* child = top->addChild("c");
  child->children.pushBackItem(Link<Driver::PropertyTree>(top));
  top->children.pushBackItem(Link<Driver::PropertyTree>(top));
  top->getDescriptor()->deleteInstance(top);
}

// A memento naming itself or its parent as a child: each data point is listed once, and the
// walk ends.
TEST(PropertyTreeMaker, AMementoNamingItselfAsItsChildIsWalkedOnce) {
  Vexa::Memento self;
  self.put("direction", "in").put("path", "p");
  self.children.pushBackItem(Link<Vexa::Memento>(&self));
  ListMap<String, List<String>, LessThan<String>> paths;
  Driver::PropertyTreeMaker::getDataPointsList(self, paths, "", 0);
  ASSERT_EQ(paths.getCount(), 1);
  ASSERT_EQ(paths[String("in")].getCount(), 1);
  EXPECT_EQ(paths[String("in")][0], "p");

  Vexa::Memento top;
  top.put("direction", "out").put("path", "a");
  Vexa::Memento& child = top.createChild(Name("c"));
  child.put("direction", "in").put("path", "a/c");
  child.children.pushBackItem(Link<Vexa::Memento>(&top));
  ListMap<String, List<String>, LessThan<String>> both;
  Driver::PropertyTreeMaker::getDataPointsList(top, both, "", 0);
  EXPECT_EQ(both[String("out")].getCount(), 1);
  EXPECT_EQ(both[String("in")].getCount(), 1);
}

// Beside what a file is read for, objects that only name one another (a memento its own child,
// two mementos each other's) are not kept; a file that fails keeps nothing it made. The same
// for property-tree, connection and exchanger-configuration files.
TEST(LoadedFiles, ObjectsHeldOnlyByEachOtherAreNotKept) {
  ASSERT_NE(CountedMemento::getClassDescriptor(), nullptr);
  ScratchDir dir;
  const std::string selfNamed = "Test::CountedMemento {\n  name=m\n  children {\n    m\n  }\n}\n";
  const std::string pair = "Test::CountedMemento {\n  name=x\n  children {\n    y\n  }\n}\n"
                           "Test::CountedMemento {\n  name=y\n  children {\n    x\n  }\n}\n";
  const std::string tree = "Driver::PropertyTree {\n  name=t\n  type=Board\n}\n";
  const std::string connections = "List<SyncExchangerConnections> {\n  item {\n    id {\n      loopback\n"
                                  "      one\n    }\n  }\n}\n";
  const std::string config = "Vexa::SyncExchangerConfig {\n  syncExchangerMonitoring=true\n}\n";
  const std::function<bool(const std::string&)> loads[] = {
      [](const std::string& p) {
        std::unique_ptr<Driver::PropertyTree> t(Driver::PropertyTree::loadFromFile(Path(p.c_str()), SerializerFormat::TEXT));
        return t && t->type == "Board";
      },
      [](const std::string& p) {
        std::unique_ptr<const List<SyncExchangerConnections>> l(
            InstanceLoader<List<SyncExchangerConnections>>::loadFromFile(Path(p.c_str()), String("text")));
        return l && l->getCount() == 1 && (*l)[0].id.getCount() == 2;
      },
      [](const std::string& p) {
        std::unique_ptr<const Vexa::SyncExchangerConfig> c(
            InstanceLoader<Vexa::SyncExchangerConfig>::loadFromFile<TextDecoder>(Path(p.c_str())));
        return c && c->syncExchangerMonitoring;
      },
  };
  const std::string contents[] = {tree, connections, config};
  for (int kind = 0; kind < 3; ++kind) {
    for (const std::string* beside : {&selfNamed, &pair}) {
      SCOPED_TRACE(std::to_string(kind) + (beside == &pair ? ", a pair" : ", self-named"));
      for (bool before : {true, false}) {
        const std::string path = writeText(dir, "file.vexa", before ? *beside + contents[kind] : contents[kind] + *beside);
        EXPECT_TRUE(loads[kind](path));
        EXPECT_EQ(CountedMemento::live, 0);
      }
      const std::string broken = writeText(dir, "broken.vexa", *beside + contents[kind] + "Vexa::Memento {\n  stray\n}\n");
      EXPECT_FALSE(loads[kind](broken));
      EXPECT_EQ(CountedMemento::live, 0);
    }
  }
}

// Files that once took time doubling with their depth: every tree lists the next one twice,
// 24 levels down. The walks take each node once: each follows the file's 46 child links once,
// where one that walked a node again per listing would follow millions. The guard only keeps
// a regression from hanging the suite.
namespace {
const fs::path treeFiles = fs::path(VX_PROPERTY_TREES_DIR);

template <class F>
void withinGuard(F&& walk) {
  // The classes the files name are known before they are read.
  (void)Driver::PropertyTree::getClassDescriptor();
  (void)Vexa::Memento::getClassDescriptor();
  auto done = std::async(std::launch::async, std::forward<F>(walk));
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the walk did not end within 120 s";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  done.get();
}
}  // namespace

TEST(PropertyTree, ATreeListedTwiceIsWalkedOnceByTheLoadThePrintAndTheSave) {
  ScratchDir dir;
  withinGuard([&] {
    const std::string file = treeFiles / "proptree-dup-child-chain-24-slow.vexa";
    U64 steps = Driver::PropertyTree::getWalkSteps();
    std::unique_ptr<Driver::PropertyTree> tree(Driver::PropertyTree::loadFromFile(Path(file.c_str()), SerializerFormat::TEXT));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Driver::PropertyTree::getWalkSteps() - steps, 46u) << "the cycle check";
    int depth = 0;
    for (const Driver::PropertyTree* at = tree.get(); at && !at->children.isEmpty(); at = at->children[0].get()) {
      ++depth;
      ASSERT_EQ(at->children.getCount(), 2);
      EXPECT_EQ(at->children[0].get(), at->children[1].get());
    }
    EXPECT_EQ(depth, 23);
    {
      LogCapture log(Log::DEBUG);
      steps = Driver::PropertyTree::getWalkSteps();
      tree->print(0);
      EXPECT_EQ(Driver::PropertyTree::getWalkSteps() - steps, 46u) << "the print";
      // The top's name, then one line per node below it.
      EXPECT_EQ(log.count("-- n"), 23);
    }
    const std::string saved = dir / "saved.vexa";
    tree->saveToFile(Path(saved.c_str()), SerializerFormat::TEXT);
    EXPECT_EQ(std::regex_search(fileText(saved), std::regex("name=n23\\b")), true);
  });
}

// The tree a small file describes, where one child is listed twice by its parent and once
// more by its sibling: printed once, where it comes first.
TEST(PropertyTree, AChildListedAgainIsPrintedWhereItComesFirst) {
  ScratchDir dir;
  const std::string path = writeText(dir, "shared.vexa",
                                     "Driver::PropertyTree {\n  name=t\n  children {\n    t/a\n    t/s\n    t/s\n  }\n}\n"
                                     "Driver::PropertyTree {\n  name=t/a\n  children {\n    t/s\n  }\n}\n"
                                     "Driver::PropertyTree {\n  name=t/s\n  properties {\n    item {\n      key=k\n"
                                     "      value=v\n    }\n  }\n}\n");
  (void)Driver::PropertyTree::getClassDescriptor();
  std::unique_ptr<Driver::PropertyTree> tree(Driver::PropertyTree::loadFromFile(Path(path.c_str()), SerializerFormat::TEXT));
  ASSERT_NE(tree, nullptr);
  LogCapture log(Log::DEBUG);
  tree->print(0);
  EXPECT_EQ(log.count("|\n|-- a"), 1);
  EXPECT_EQ(log.count("|   |\n|   |-- s"), 1);
  EXPECT_EQ(log.count("-- s"), 1);
  EXPECT_EQ(log.count("`- k = v"), 1);
}

// The memento file of the same shape: its data points come out once each, in time linear in
// the file; a data point listed twice (by one parent or by two) is listed once.
TEST(PropertyTreeMaker, AMementoListedTwiceGivesItsDataPointsOnce) {
  withinGuard([] {
    const std::string file = treeFiles / "memento-dup-child-chain-24-slow.vexa";
    Vexa::Memento* top = ObjectLoader::loadFromFile<Vexa::Memento>(Path(file.c_str()));
    ASSERT_NE(top, nullptr);
    // Read from a file, the nodes belong to no memento but the caller.
    std::vector<Vexa::Memento*> nodes{top};
    while (!nodes.back()->children.isEmpty()) nodes.push_back(nodes.back()->children[0].edit());
    EXPECT_EQ(nodes.size(), 24u);
    nodes.back()->put("direction", "in").put("path", "deep");
    ListMap<String, List<String>, LessThan<String>> paths;
    const U64 steps = Driver::PropertyTree::getWalkSteps();
    Driver::PropertyTreeMaker::getDataPointsList(*top, paths, "", 0);
    EXPECT_EQ(Driver::PropertyTree::getWalkSteps() - steps, 46u);
    for (Vexa::Memento* node : nodes) delete node;
    ASSERT_EQ(paths.getCount(), 1);
    EXPECT_EQ(paths[String("in")].getCount(), 1);
  });

  Vexa::Memento top;
  Vexa::Memento& a = top.createChild(Name("a"));
  Vexa::Memento& b = top.createChild(Name("b"));
  Vexa::Memento& shared = a.createChild(Name("p"));
  shared.put("direction", "out").put("path", "a/p");
  a.children.pushBackItem(Link<Vexa::Memento>(&shared));
  b.children.pushBackItem(Link<Vexa::Memento>(&shared));
  b.createChild(Name("q")).put("direction", "out").put("path", "b/q");
  ListMap<String, List<String>, LessThan<String>> paths;
  Driver::PropertyTreeMaker::getDataPointsList(top, paths, "", 0);
  ASSERT_EQ(paths[String("out")].getCount(), 2);
  EXPECT_EQ(paths[String("out")][0], "a/p");
  EXPECT_EQ(paths[String("out")][1], "b/q");
}

// A tree saved from under a registry root (the tree /fz/tree below /fz) is written as a tree of
// its own, named from itself down: read back, its names are those written, and saved again it
// gives the same file. A file written with the full names before (the reproducer) reads back
// whole, and from its first save on reads and saves the same.
TEST(PropertyTree, ATreeSavedFromUnderARootReadsBackAsWritten) {
  ScratchDir dir;
  (void)Driver::PropertyTree::getClassDescriptor();
  Objects fz("/fz");
  auto* tree = fz.createChildObject<Driver::PropertyTree>(Name("tree"));
  tree->type = "driver";
  tree->properties[String("vendor")] = "vexa";
  Driver::PropertyTree* board = tree->addChild("board");
  board->properties[String("iconType")] = "board";
  board->addChild("ch0")->properties[String("path")] = "board/ch0";
  tree->addChild("other");
  ASSERT_EQ(std::string(tree->getName().getFullName().get()), "/fz/tree");

  const std::string first = dir / "first.vexa", second = dir / "second.vexa";
  tree->saveToFile(Path(first.c_str()), SerializerFormat::TEXT);
  fz.deleteAllObjects();
  std::unique_ptr<Driver::PropertyTree> loaded(Driver::PropertyTree::loadFromFile(Path(first.c_str()), SerializerFormat::TEXT));
  ASSERT_NE(loaded, nullptr) << fileText(first);
  EXPECT_EQ(std::string(loaded->getName().getFullName().get()), "tree") << fileText(first);
  ASSERT_EQ(loaded->children.getCount(), 2);
  ASSERT_NE(loaded->children[0].get(), nullptr);
  EXPECT_EQ(std::string(loaded->children[0].get()->getName().getFullName().get()), "tree/board");
  loaded->saveToFile(Path(second.c_str()), SerializerFormat::TEXT);
  EXPECT_EQ(fileText(second), fileText(first));

  const std::string file = treeFiles / "proptree-saved-tree-children-lost.vexa";
  std::unique_ptr<Driver::PropertyTree> old(Driver::PropertyTree::loadFromFile(Path(file.c_str()), SerializerFormat::TEXT));
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->children.getCount(), 2);
  const Driver::PropertyTree* oldBoard = old->children[0].get();
  ASSERT_NE(oldBoard, nullptr);
  ASSERT_EQ(oldBoard->children.getCount(), 1);
  ASSERT_NE(oldBoard->children[0].get(), nullptr);
  EXPECT_EQ(oldBoard->children[0].get()->properties.findItem(String("path"))->value, "board/ch0");
  old->saveToFile(Path(first.c_str()), SerializerFormat::TEXT);
  std::unique_ptr<Driver::PropertyTree> again(Driver::PropertyTree::loadFromFile(Path(first.c_str()), SerializerFormat::TEXT));
  ASSERT_NE(again, nullptr);
  again->saveToFile(Path(second.c_str()), SerializerFormat::TEXT);
  EXPECT_EQ(fileText(second), fileText(first));
}

// Files where a link of one class names an object of another, defined after it: the link was
// left on a placeholder, which the other object then took over. The link reads null, and what
// the load made goes as nothing links to it; walking and deleting the result is safe.
TEST(PropertyTree, AChildOfAnotherClassIsNotTakenForAChild) {
  (void)Driver::PropertyTree::getClassDescriptor();
  (void)Vexa::Memento::getClassDescriptor();
  for (const char* name : {"memento-child-is-tree.vexa", "memento-child-is-tree-uaf.vexa"}) {
    SCOPED_TRACE(name);
    const std::string file = treeFiles / name;
    std::unique_ptr<Vexa::Memento> top(ObjectLoader::loadFromFile<Vexa::Memento>(Path(file.c_str())));
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->children.getCount(), 1);
    EXPECT_EQ(top->children[0].get(), nullptr);
    ListMap<String, List<String>, LessThan<String>> paths;
    Driver::PropertyTreeMaker::getDataPointsList(*top, paths, "", 0);
    EXPECT_EQ(paths.getCount(), 0);
    LogCapture log(Log::DEBUG);
    top->print("name", 0);
    EXPECT_EQ(log.count("--"), 0);
  }
  const std::string file = treeFiles / "tree-child-is-memento.vexa";
  std::unique_ptr<Driver::PropertyTree> tree(Driver::PropertyTree::loadFromFile(Path(file.c_str()), SerializerFormat::TEXT));
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->children.getCount(), 1);
  EXPECT_EQ(tree->children[0].get(), nullptr);
  LogCapture log(Log::DEBUG);
  tree->print(0);
  EXPECT_EQ(log.count("--"), 0);
}

// A tree the file defines later lists the returned one as its child, and nothing the result
// reaches holds that later tree: it is released, without deleting the child it listed.
TEST(PropertyTree, TheReleaseOfATreeNotReturnedKeepsTheReturnedOne) {
  (void)Driver::PropertyTree::getClassDescriptor();
  const std::string file = treeFiles / "returned-tree-owned-by-released.vexa";
  std::unique_ptr<Driver::PropertyTree> tree(Driver::PropertyTree::loadFromFile(Path(file.c_str()), SerializerFormat::TEXT));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(std::string(tree->getName().getFullName().get()), "t");
  EXPECT_EQ(tree->children.getCount(), 0);
  EXPECT_EQ(tree->links.hasLinks(), false);
  LogCapture log(Log::DEBUG);
  tree->print(0);
  EXPECT_EQ(log.count("t"), 1);
}

// Runs walk on a thread with a small stack, so that a walk taking one call per level shows at
// a depth whose print stays small (a line's indent grows with its depth).
void onSmallStack(void (*walk)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* w) -> void* {
              reinterpret_cast<void (*)()>(w)();
              return nullptr;
            }, reinterpret_cast<void*>(walk)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A chain of trees deeper than a stack allows one call per level: the print, the data-point
// walk and the delete go through it whole.
TEST(PropertyTree, AChainDeeperThanTheStackIsPrintedWalkedAndDeleted) {
  onSmallStack([] {
    constexpr int depth = 5000;
    auto* top = new Driver::PropertyTree;
    top->name = Name("top");
    Driver::PropertyTree* at = top;
    for (int i = 0; i < depth; ++i) {
      auto* child = new Driver::PropertyTree;
      child->name = Name("n");
      at->children.pushBackItem(Link<Driver::PropertyTree>(child));
      at = child;
    }
    at->properties[String("k")] = "v";
    {
      LogCapture log(Log::DEBUG);
      top->print(0);
      EXPECT_EQ(log.count("-- n"), depth);
      EXPECT_EQ(log.count("`- k = v"), 1);
    }
    {
      ScratchDir dir;
      const std::string saved = dir / "chain.vexa";
      top->saveToFile(Path(saved.c_str()), SerializerFormat::TEXT);
      EXPECT_EQ(std::regex_search(fileText(saved), std::regex("name=n\\b")), true);
    }
    Link<Driver::PropertyTree> last(at);
    delete top;
    EXPECT_EQ(last.get(), nullptr);

    std::vector<std::unique_ptr<Vexa::Memento>> nodes;
    nodes.push_back(std::make_unique<Vexa::Memento>());
    for (int i = 0; i < depth; ++i) {
      nodes.push_back(std::make_unique<Vexa::Memento>());
      nodes[nodes.size() - 2]->children.pushBackItem(Link<Vexa::Memento>(nodes.back().get()));
    }
    nodes.back()->put("direction", "in").put("path", "deep");
    ListMap<String, List<String>, LessThan<String>> paths;
    Driver::PropertyTreeMaker::getDataPointsList(*nodes.front(), paths, "", 0);
    ASSERT_EQ(paths.getCount(), 1);
    EXPECT_EQ(paths[String("in")][0], "deep");
  });
}

// The same chain as a file, each tree naming the one above it its parent: the load (the
// parent checks, the search for a tree's registry) and the delete climb no chain per tree.
TEST(PropertyTree, AChainFileDeeperThanTheStackLoadsAndDeletes) {
  onSmallStack([] {
    constexpr int depth = 20000;
    (void)Driver::PropertyTree::getClassDescriptor();
    std::string text;
    for (int i = 0; i <= depth; ++i) {
      text += "Driver::PropertyTree {\n  name=n" + std::to_string(i) + "\n  children {\n";
      if (i < depth) text += "    n" + std::to_string(i + 1) + "\n";
      text += "  }\n";
      if (i > 0) text += "  parent=n" + std::to_string(i - 1) + "\n";
      text += "}\n";
    }
    ScratchDir dir;
    const std::string path = writeText(dir, "chain.vexa", text);
    std::unique_ptr<Driver::PropertyTree> tree(Driver::PropertyTree::loadFromFile(Path(path.c_str()), SerializerFormat::TEXT));
    ASSERT_NE(tree, nullptr);
    int levels = 0;
    for (const Driver::PropertyTree* at = tree.get(); !at->children.isEmpty() && at->children[0].get();
         at = at->children[0].get())
      ++levels;
    EXPECT_EQ(levels, depth);
  });
}

// The text of a link to a tree comes from the link type "Link<Driver::PropertyTree>", whose
// "link" child is the tree's descriptor; it is appended, and its own length answered.
TEST(PropertyTree, ALinkToATreeWritesAsItsLinkType) {
  const Descriptor* link = Descriptors::get("Link<Driver::PropertyTree>");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->getChildType("link"), Driver::PropertyTree::getClassDescriptor());
  Driver::PropertyTree tree;
  const Link<Driver::PropertyTree> to(&tree);
  String text("before ");
  const int appended = valueToString(to, text);
  EXPECT_EQ(text, "before [Link<Driver::PropertyTree>]");
  EXPECT_EQ(appended, text.getCount() - 7);
}

}  // namespace driver_identification_test
