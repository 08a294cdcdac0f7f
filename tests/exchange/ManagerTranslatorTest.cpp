// The manager's translator: the model's memento, data points restored as objects of the tree,
// exchangers found and made by id, and connections made and removed from the mementos of two
// data-point translators, as the platform's tools do it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/PointsExchanger.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/SyncExchangerManagerTranslator.h"
#include "exchange/SyncExchangerTranslator.h"
#include "framework/LogCapture.h"
#include "framework/object/RootObjects.h"

namespace {

using Vexa::DataPointTranslator;
using Vexa::MementoData;
using Vexa::DataPoint::QueryResult;
namespace InOrOut = Vexa::InOrOut;

MementoData mapOf(std::initializer_list<std::pair<const char*, const char*>> items) {
  MementoData map;
  for (auto& item : items) map.insertItem(item.first, item.second);
  return map;
}
std::string at(const MementoData& map, const char* key) {
  auto found = map.findItem(String(key));
  return found == map.getEnd() ? std::string("<absent>") : std::string(found->value.get());
}
List<String> idOf(std::initializer_list<const char*> items) {
  List<String> id;
  for (const char* item : items) id.pushBackItem(item);
  return id;
}

// Sets (or unsets, for null) an environment variable for one scope.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> old;
  ScopedEnv(const char* n, const char* value) : name(n) {
    if (const char* was = std::getenv(n)) old = was;
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~ScopedEnv() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

// The model's points: doubles found for the directions they were declared with.
struct Model {
  struct Point {
    std::vector<double> values;
    bool in, out;
  };
  std::map<std::string, Point> points;
  void add(const char* name, int count, bool in, bool out) { points[name] = Point{std::vector<double>(size_t(count)), in, out}; }
  QueryResult find(const String& name, InOrOut::Type direction) {
    auto found = points.find(std::string(name.get(), size_t(name.getCount())));
    if (found == points.end()) return QueryResult();
    Point& p = found->second;
    if (direction == InOrOut::INPUT ? !p.in : !p.out) return QueryResult();
    QueryResult result;
    result.value = Instance(p.values.data(), DescriptorHelper<double>::getDescriptor());
    result.count = Integer(p.values.size());
    return result;
  }
};

struct ManagerTranslatorTest : ::testing::Test {
  RootObjects root{"/resources/root"};
  Model model;
  SyncExchangerManager* manager = nullptr;
  SyncExchangerManagerTranslator* translator = nullptr;

  void SetUp() override {
    root.initialize();
    Vexa::ConnectionFactory::RegisterAllDataTypes();
    SyncExchangerManager::registerExchangerType("mtBoard", &ExchangeTest::PointsExchanger::makeBoard);
    model.add("gain", 4, true, false);
    model.add("sig", 1, false, true);
    model.add("both", 1, true, true);
    manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
    manager->initialize(SyncExchangerManager::DataPointQuery(&model, &Model::find),
                        SyncExchangerManager::ConnectionRegistration(), ThreadMode(), "");
    translator = manager->getTranslator();
    ASSERT_NE(translator, nullptr);
  }
  void TearDown() override { root.deleteAllObjects(); }

  const DataPointTranslator* restored(const MementoData& memento) {
    ObjectPtr object;
    if (translator->restoreObject(memento, &object) == STATUS_FAILURE) return nullptr;
    return static_cast<const DataPointTranslator*>(object.getInterface()->getLocalReference());
  }
  Integer connections() const {
    return manager->getInputConnections().getCount() + manager->getOutputConnections().getCount();
  }
};

TEST_F(ManagerTranslatorTest, ModelMementoFromTheEnvironment) {
  struct {
    const char* file;
    const char* subsystem;
    std::string wantFile, wantSubsystem;
  } cases[] = {
      {"demo/x.mdl", "sm_top  ", "demo/x.mdl", "sm_top"},
      {nullptr, "   ", "<absent>", ""},
      {"", nullptr, "<absent>", "<absent>"},
      {"a b.mdl", "sub 1", "a b.mdl", "sub 1"},
  };
  for (auto& c : cases) {
    ScopedEnv file("OriginalModelFile", c.file), subsystem("OriginalSubsysName", c.subsystem);
    MementoData memento;
    ObjectRef(*translator).get("memento", memento);
    EXPECT_EQ(at(memento, "type"), "model");
    EXPECT_EQ(at(memento, "path"), "/resources/root/sync_exchanger_manager/translator");
    EXPECT_EQ(at(memento, "file"), c.wantFile);
    EXPECT_EQ(at(memento, "subsystem"), c.wantSubsystem);
  }
  // A key already present keeps its value.
  MementoData present = mapOf({{"type", "mine"}});
  translator->getMemento(present);
  EXPECT_EQ(at(present, "type"), "mine");
}

TEST_F(ManagerTranslatorTest, RestoredDataPointsTakeTheKindOfTheirDirection) {
  LogCapture log(Log::DEV | Log::ERROR);
  struct {
    MementoData memento;
    const char* failure;  // null: restored
    const char* direction;
    const char* type;
  } cases[] = {
      // "in" looks the point up as an input, every other text as an output.
      {mapOf({{"path", "sig"}, {"direction", "in"}}), "not found in syncExchanger", nullptr, nullptr},
      {mapOf({{"path", "gain"}, {"direction", "in_out"}}), "not found in syncExchanger", nullptr, nullptr},
      {mapOf({{"path", "nothing"}}), "direction missing", nullptr, nullptr},
      {mapOf({{"path", "other"}, {"direction", ""}}), "direction missing", nullptr, nullptr},
      {mapOf({{"id", "gain"}, {"direction", "in"}}), "PATH member missing", nullptr, nullptr},
      {mapOf({{"path", "../x"}, {"direction", "in"}}), "isChildKey", nullptr, nullptr},
      {mapOf({{"path", "gain[3]"}, {"direction", "in"}}), nullptr, "in", "parameter"},
      {mapOf({{"path", "sig"}, {"direction", "out"}}), nullptr, "out", "acquisition source"},
      {mapOf({{"path", "both"}, {"direction", "in_out"}}), nullptr, "in_out", "acquisition source"},
  };
  for (auto& c : cases) {
    log.lines.clear();
    const DataPointTranslator* made = restored(c.memento);
    if (c.failure) {
      EXPECT_EQ(made, nullptr) << at(c.memento, "path");
      EXPECT_EQ(log.count(c.failure), 1) << at(c.memento, "path");
      continue;
    }
    ASSERT_NE(made, nullptr) << at(c.memento, "path");
    EXPECT_EQ(made->getDirection(), c.direction);
    EXPECT_EQ(made->getType(), c.type);
  }
  EXPECT_EQ(translator->dataPointTranslators.getCount(), 3);
}

TEST_F(ManagerTranslatorTest, OnePointOneChildWhateverItsRange) {
  const DataPointTranslator* first = restored(mapOf({{"path", "gain[3]"}, {"direction", "in"}}));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getName().getObjectPath(), "/resources/root/sync_exchanger_manager/translator/gain");
  EXPECT_EQ(first->getUiName(), "gain");
  EXPECT_EQ(restored(mapOf({{"path", "gain[4]"}, {"direction", "out"}})), first);
  const DataPointTranslator* both = restored(mapOf({{"path", "both"}, {"uiName", "Both"}}));
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->getDirection(), "in_out");
  EXPECT_EQ(both->getType(), "acquisition source");
  EXPECT_EQ(both->getUiName(), "Both");
  EXPECT_EQ(translator->dataPointTranslators.getCount(), 2);

  // Its handler memento is the model's.
  MementoData handler;
  ObjectRef(*first).get("handlerMemento", handler);
  EXPECT_EQ(at(handler, "type"), "model");

  List<MementoData> three;
  three.pushBackItem(mapOf({{"path", "sig"}}));
  three.pushBackItem(mapOf({{"path", "nothing"}, {"direction", "in"}}));
  three.pushBackItem(mapOf({{"path", "gain[0]"}}));
  List<Name> names;
  EXPECT_EQ(translator->restoreAllObjects(three, &names), STATUS_SUCCESS);
  ASSERT_EQ(names.getCount(), 3);
  EXPECT_EQ(names[0].getObjectPath(), "/resources/root/sync_exchanger_manager/translator/sig");
  EXPECT_EQ(names[1], Name::getEmptyName());
  EXPECT_EQ(names[2], first->getName());
  EXPECT_EQ(translator->restoreAllObjects(three, nullptr), STATUS_FAILURE);
}

TEST_F(ManagerTranslatorTest, AllMementosStopAtTheFirstFailedReadKeepingTheEarlierOnes) {
  const DataPointTranslator* gain = restored(mapOf({{"path", "gain"}, {"direction", "in"}}));
  ASSERT_NE(gain, nullptr);
  List<Name> names;
  names.pushBackItem(gain->getName());
  names.pushBackItem(Name("/resources/root/nothing"));
  names.pushBackItem(translator->getName());
  List<MementoData> mementos;
  ASSERT_EQ(translator->getAllMementos(names, &mementos), STATUS_SUCCESS);
  ASSERT_EQ(mementos.getCount(), 3);
  EXPECT_EQ(at(mementos[0], "id"), "gain");
  EXPECT_EQ(mementos[1].getCount(), 0);
  EXPECT_EQ(at(mementos[2], "type"), "model");

  // The manager has no "memento": the read fails, what came before stays.
  LogCapture log;
  names.insertItem(names.getBegin() + 2, manager->getName());
  List<MementoData> partial;
  EXPECT_EQ(translator->getAllMementos(names, &partial), STATUS_FAILURE);
  EXPECT_EQ(partial.getCount(), 2);
  EXPECT_EQ(log.count("(*child).get(\"memento\", memento)"), 1);
  EXPECT_EQ(translator->getAllMementos(names, nullptr), STATUS_FAILURE);
  EXPECT_EQ(translator->disconnectNode(Name("/any")), STATUS_SUCCESS);
}

TEST_F(ManagerTranslatorTest, ExchangersFoundAndMadeByIdNameTheirTranslators) {
  ObjectPtr found(translator);
  EXPECT_EQ(translator->getSyncExchanger(idOf({"mtBoard", "b1", "Board"}), &found), STATUS_SUCCESS);
  EXPECT_FALSE(bool(found));

  ObjectPtr kept(translator);
  EXPECT_EQ(translator->createSyncExchanger(idOf({"NoSuchType", "b1", "Board"}), &kept), STATUS_FAILURE);
  EXPECT_EQ(kept.getName(), translator->getName());

  ObjectPtr made;
  ASSERT_EQ(translator->createSyncExchanger(idOf({"mtBoard", "b1", "Board"}), &made), STATUS_SUCCESS);
  Vexa::SyncExchanger* board = manager->getSyncExchanger(idOf({"mtBoard", "b1", "Board"}));
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(made.getName(), board->getTranslator()->getName());
  ASSERT_EQ(translator->getSyncExchanger(idOf({"mtBoard", "b1", "Board"}), &found), STATUS_SUCCESS);
  EXPECT_EQ(found.getName(), made.getName());

  // Every exchanger is described, not only one.
  ASSERT_EQ(translator->createSyncExchanger(idOf({"mtBoard", "b2", "Other"}), &made), STATUS_SUCCESS);
  MementoData all;
  ASSERT_EQ(ObjectRef(*translator).get("syncExchangersTranslators", all), STATUS_SUCCESS);
  EXPECT_EQ(at(all, "mtBoard;b1;Board"), std::string(board->getTranslator()->getName().getObjectPath().get()));
  EXPECT_EQ(all.getCount(), 2);
}

// ---- connections

struct ConnectionsTest : ManagerTranslatorTest {
  Vexa::SyncExchanger* board = nullptr;
  const DataPointTranslator* slaveOut = nullptr;  // the board's AnalogOut, an input of the board
  const DataPointTranslator* slaveStatus = nullptr;
  std::vector<std::unique_ptr<DataPointTranslator>> owned;

  void SetUp() override {
    ManagerTranslatorTest::SetUp();
    board = manager->createSyncExchanger(idOf({"mtBoard", "b1", "Board One"}));
    ASSERT_NE(board, nullptr);
    ObjectPtr object;
    ASSERT_EQ(board->getTranslator()->restoreObject(mapOf({{"path", "AnalogOut"}}), &object), STATUS_SUCCESS);
    slaveOut = static_cast<const DataPointTranslator*>(object.getInterface()->getLocalReference());
    ASSERT_EQ(board->getTranslator()->restoreObject(mapOf({{"path", "status"}}), &object), STATUS_SUCCESS);
    slaveStatus = static_cast<const DataPointTranslator*>(object.getInterface()->getLocalReference());
  }
  void TearDown() override {
    owned.clear();
    ManagerTranslatorTest::TearDown();
  }
  // A master as a tool might name one: any direction text, not restored by the translator.
  const DataPointTranslator* master(const char* id, const char* direction, const char* name) {
    owned.emplace_back(new DataPointTranslator(id, ObjectPtr(translator), direction, "", "", "L", ""));
    owned.back()->name = Name(name);
    return owned.back().get();
  }
  bool registered(const char* process, const char* exchanger) {
    return manager->getRegisteredConnections(SyncExchangerManager::getRegistrationKey(
               process, board->getId(), exchanger)) != nullptr;
  }
};

TEST_F(ConnectionsTest, TheMastersDirectionTextDecidesTheDirection) {
  LogCapture log(Log::DEBUG | Log::ERROR);
  struct {
    const char* id;
    const char* direction;
    const char* slave;  // the board point that answers the opposite direction
    InOrOut::Type want;
  } cases[] = {
      {"sig", "out", "AnalogOut", InOrOut::OUTPUT},
      {"both", "in_out", "status", InOrOut::OUTPUT},
      {"both", "in", "status", InOrOut::INPUT},
      {"both", "", "status", InOrOut::INPUT},
  };
  for (auto& c : cases) {
    const DataPointTranslator* slave = std::string(c.slave) == "status" ? slaveStatus : slaveOut;
    const DataPointTranslator* m = master(c.id, c.direction, "/resources/root/m");
    const Integer inputs = manager->getInputConnections().getCount();
    ASSERT_EQ(translator->connect(ObjectPtr(m), ObjectPtr(slave), MementoData()), STATUS_SUCCESS) << c.direction;
    EXPECT_EQ(manager->getInputConnections().getCount() - inputs, c.want == InOrOut::INPUT ? 1 : 0) << c.direction;
    EXPECT_TRUE(registered(c.id, c.slave));
    EXPECT_EQ(translator->disconnect(ObjectPtr(m), ObjectPtr(slave), MementoData()), STATUS_SUCCESS) << c.direction;
    EXPECT_FALSE(registered(c.id, c.slave));
    EXPECT_EQ(translator->disconnect(ObjectPtr(m), ObjectPtr(slave), MementoData()), STATUS_FAILURE);
  }
  EXPECT_EQ(connections(), 0);
  EXPECT_EQ(log.count("Connection successful: sig to Board One/AnalogOut"), 1);

  // Indices go onto the identifiers, the messages keep the display names.
  const DataPointTranslator* gain = master("gain", "in", "/resources/root/g");
  const MementoData indices = mapOf({{"masterIdx", "[2]"}, {"slaveIdx", "[0]"}});
  ASSERT_EQ(translator->connect(ObjectPtr(gain), ObjectPtr(slaveStatus), indices), STATUS_SUCCESS);
  EXPECT_TRUE(registered("gain[2]", "status[0]"));
  EXPECT_EQ(log.count("Connection successful: gain to Board One/status"), 1);
  // An index out of range makes no connection.
  const MementoData outside = mapOf({{"masterIdx", "[9]"}});
  EXPECT_EQ(translator->connect(ObjectPtr(gain), ObjectPtr(slaveStatus), outside), STATUS_FAILURE);
  EXPECT_EQ(log.count("Unable to register the connection (master:gain, slave:Board One/status)"), 1);
}

TEST_F(ConnectionsTest, ContextTextOfTheMaster) {
  struct {
    MementoData master;
    MementoData properties;
    const char* want;
  } cases[] = {
      {mapOf({{"id", "P1"}, {"direction", "out"}, {"label", "L"}}), mapOf({{"masterAlias", "A"}}),
       "{id:P1,direction:out,label:L,alias:A}"},
      {mapOf({{"id", "P1"}, {"direction", "out"}, {"label", "L"}}), mapOf({{"masterIdx", "[1]"}}),
       "{id:P1,direction:out,label:L}"},
      {MementoData(), MementoData(), "{id:,direction:,label:}"},
  };
  for (auto& c : cases) {
    String context("x");
    translator->constructContextString(c.master, c.properties, context);
    EXPECT_EQ(std::string(context.get()), std::string("x") + c.want);
    EXPECT_EQ(c.master.getCount(), 3);
  }
  InOrOut::Type type = InOrOut::OUTPUT;
  EXPECT_EQ(translator->findConnectionDirection("input", "output", type), STATUS_SUCCESS);
  EXPECT_EQ(type, InOrOut::INPUT);
  translator->findConnectionDirection("output", "", type);
  EXPECT_EQ(type, InOrOut::OUTPUT);
}

// The master's context text travels with the connection, as the model's point of it.
TEST_F(ConnectionsTest, AConnectionCarriesTheMastersContextText) {
  struct {
    const char* id;
    const char* direction;
    const DataPointTranslator* slave;
    const char* slaveId;
    MementoData properties;
    const char* want;
  } cases[] = {
      {"sig", "out", slaveOut, "AnalogOut", MementoData(), "{id:sig,direction:out,label:L}"},
      {"both", "in", slaveStatus, "status", mapOf({{"masterAlias", "A"}}), "{id:both,direction:in,label:L,alias:A}"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.direction);
    const DataPointTranslator* m = master(c.id, c.direction, "/resources/root/m");
    ASSERT_EQ(translator->connect(ObjectPtr(m), ObjectPtr(c.slave), c.properties), STATUS_SUCCESS);
    const List<Vexa::Connection*>* made = manager->getRegisteredConnections(
        SyncExchangerManager::getRegistrationKey(c.id, board->getId(), c.slaveId));
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->getCount(), 1);
    const Vexa::Connection* connection = (*made)[0];
    const Vexa::ConnectionPoint model =
        std::string(c.direction) == "out" ? connection->getSource() : connection->getDestination();
    EXPECT_EQ(std::string(model.info.context.get()), c.want);
    EXPECT_EQ(translator->disconnect(ObjectPtr(m), ObjectPtr(c.slave), c.properties), STATUS_SUCCESS);
  }
}

TEST_F(ConnectionsTest, RemoteCallersArgumentsAreCheckedBeforeAnythingIsRegistered) {
  LogCapture log;
  const DataPointTranslator* sig = master("sig", "out", "/resources/root/m");
  // A slave under the proxies is not connected here, and that is no failure.
  const DataPointTranslator* proxy = master("AnalogOut", "in", "/resources/root/proxy/x");
  EXPECT_EQ(translator->connect(ObjectPtr(sig), ObjectPtr(proxy), MementoData()), STATUS_SUCCESS);
  EXPECT_EQ(translator->disconnect(ObjectPtr(sig), ObjectPtr(proxy), MementoData()), STATUS_SUCCESS);
  // A slave without exchanger (its handler is no exchanger translator, or there is none).
  owned.emplace_back(new DataPointTranslator("AnalogOut", ObjectPtr(), "in", "", "", "", ""));
  owned.back()->name = Name("/resources/root/orphan");
  EXPECT_EQ(translator->connect(ObjectPtr(sig), ObjectPtr(owned.back().get()), MementoData()), STATUS_FAILURE);
  EXPECT_EQ(log.count("exchangerId.getCount() != 0"), 1);
  // Objects that are no data points: no "id".
  EXPECT_EQ(translator->connect(ObjectPtr(translator), ObjectPtr(slaveOut), MementoData()), STATUS_FAILURE);
  EXPECT_EQ(translator->connect(ObjectPtr(sig), ObjectPtr(translator), MementoData()), STATUS_FAILURE);
  EXPECT_EQ(translator->connect(ObjectPtr(), ObjectPtr(slaveOut), MementoData()), STATUS_FAILURE);
  EXPECT_EQ(translator->disconnect(ObjectPtr(sig), ObjectPtr(), MementoData()), STATUS_FAILURE);
  EXPECT_EQ(connections(), 0);
}

TEST_F(ConnectionsTest, BatchesNeedListsOfOneLengthAndReportEveryPair) {
  LogCapture log(Log::INFO | Log::ERROR);
  // Masters restored by the translator, so that they are found by name.
  ASSERT_NE(restored(mapOf({{"path", "sig"}})), nullptr);
  ASSERT_NE(restored(mapOf({{"path", "both"}})), nullptr);
  const Name sig("/resources/root/sync_exchanger_manager/translator/sig");
  const Name both("/resources/root/sync_exchanger_manager/translator/both");
  List<Name> masters, slaves, two;
  for (const Name& n : {sig, both, Name("/resources/root/nothing")}) masters.pushBackItem(n);
  for (const Name* n : {&slaveOut->getName(), &slaveStatus->getName(), &slaveStatus->getName()}) slaves.pushBackItem(*n);
  two.pushBackItem(slaveOut->getName());
  two.pushBackItem(slaveStatus->getName());
  List<MementoData> properties;
  for (int i = 0; i < 3; ++i) properties.pushBackItem(MementoData());

  List<bool> result;
  result.pushBackItem(true);
  EXPECT_EQ(translator->connectAll(masters, two, properties, &result), STATUS_FAILURE);
  EXPECT_EQ(log.count("slaveNames.getCount() == Count"), 1);
  List<MementoData> short_;
  EXPECT_EQ(translator->disconnectAll(masters, slaves, short_, &result), STATUS_FAILURE);
  EXPECT_EQ(log.count("properties.getCount() == Count"), 1);
  EXPECT_EQ(translator->connectAll(masters, slaves, properties, nullptr), STATUS_FAILURE);
  EXPECT_EQ(result.getCount(), 1);
  EXPECT_EQ(connections(), 0);

  ASSERT_EQ(translator->connectAll(masters, slaves, properties, &result), STATUS_SUCCESS);
  ASSERT_EQ(result.getCount(), 4);
  EXPECT_TRUE(result[1]);
  EXPECT_TRUE(result[2]);
  EXPECT_FALSE(result[3]);
  EXPECT_EQ(log.count("Connection successfully made : 2/3"), 1);
  EXPECT_TRUE(registered("sig", "AnalogOut"));
  EXPECT_TRUE(registered("both", "status"));

  List<bool> removed;
  ASSERT_EQ(translator->disconnectAll(masters, slaves, properties, &removed), STATUS_SUCCESS);
  ASSERT_EQ(removed.getCount(), 3);
  EXPECT_TRUE(removed[0]);
  EXPECT_TRUE(removed[1]);
  EXPECT_FALSE(removed[2]);
  EXPECT_EQ(connections(), 0);
}

}  // namespace
