// The exchanger and data-point translators as the platform's tools use them through the
// object tree, and the manager that makes an exchanger's translator.
#include <gtest/gtest.h>

#include <memory>

#include "exchange/PointsExchanger.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/SyncExchangerTranslator.h"
#include "framework/LogCapture.h"
#include "framework/object/Objects.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace translator_test {

using Vexa::DataPointTranslator;
using Vexa::MementoData;
using Vexa::SyncExchangerTranslator;

namespace {

MementoData mementoOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  MementoData m;
  for (auto& p : pairs) m.insertItem(p.first, p.second);
  return m;
}

std::string text(const String& s) { return std::string(s.get(), size_t(s.getCount())); }

std::string describe(const MementoData& m) {
  std::string out;
  for (const auto& p : m) out += text(p.index) + "=" + text(p.value) + ";";
  return out;
}

List<String> idOf(std::initializer_list<const char*> items) {
  List<String> id;
  for (const char* i : items) id.pushBackItem(i);
  return id;
}

// A translator named under a root, serving the demo board [loop, l1, Loop 1].
struct TranslatorFixture : ::testing::Test {
  Objects root{"/resources/root"};
  std::unique_ptr<Vexa::SyncExchanger> board{ExchangeTest::PointsExchanger::makeBoard(idOf({"loop", "l1", "Loop 1"}))};
  SyncExchangerTranslator* translator = nullptr;

  void SetUp() override {
    translator = root.createChildObject<SyncExchangerTranslator>(Name("loop;l1;Loop 1/translator"));
    translator->setExchanger(board.get());
  }
  void TearDown() override { root.deleteAllObjects(); }

  DataPointTranslator* restore(const MementoData& memento, Status expected = STATUS_SUCCESS) {
    ObjectPtr made;
    EXPECT_EQ(translator->restoreObject(memento, &made), expected) << describe(memento);
    const Object* local = (*made) ? (*made)->getLocalReference() : nullptr;
    return const_cast<DataPointTranslator*>(static_cast<const DataPointTranslator*>(local));
  }
  int children() const { return translator->getDataPointTranslators().getCount(); }
};

TEST_F(TranslatorFixture, ExchangerMementoNeedsThreeIdItemsAndKeepsPresentKeys) {
  MementoData m = mementoOf({{"type", "custom"}});
  ASSERT_EQ(translator->getMemento(m), STATUS_SUCCESS);
  EXPECT_EQ(describe(m), "driverName=l1;driverType=loop;id=loop;l1;Loop 1;path=" +
                             text(translator->getName().toString()) + ";type=custom;uiName=Loop 1;");

  LogCapture log;
  for (auto id : {idOf({"loop", "l1"}), idOf({"loop", "l1", "Loop 1", "x"})}) {
    ExchangeTest::PointsExchanger other(id);
    translator->setExchanger(&other);
    MementoData untouched = mementoOf({{"kept", "1"}});
    EXPECT_EQ(translator->getMemento(untouched), STATUS_FAILURE);
    EXPECT_EQ(describe(untouched), "kept=1;");
  }
  translator->setExchanger(nullptr);
  MementoData none;
  EXPECT_EQ(translator->getMemento(none), STATUS_FAILURE);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(log.count("exchanger->getId().getCount() == 3"), 2);
  EXPECT_EQ(log.count("exchanger failed"), 1) << log.lines.size();
}

TEST_F(TranslatorFixture, RestoredDataPointsAreChildrenKeyedByTheirBaseId) {
  struct {
    MementoData memento;
    const char* child;  // null: refused, nothing made
    const char* direction;
    const char* type;
  } cases[] = {
      // A direction present but empty fails, though the exchanger has the data point.
      {mementoOf({{"id", "status"}, {"direction", ""}}), nullptr, "", ""},
      // No direction: the exchanger's directions decide.
      {mementoOf({{"id", "AnalogIn"}}), "AnalogIn", "out", "acquisition source"},
      {mementoOf({{"path", "AnalogOut"}}), "AnalogOut", "in", "parameter"},
      {mementoOf({{"id", "status"}, {"uiName", "Status"}}), "status", "in_out", "acquisition source"},
      // "id" wins over "path"; a given direction is taken as it is.
      {mementoOf({{"id", "sig[0:3]"}, {"path", "other"}, {"direction", "in"}}), "sig", "in", "parameter"},
      {mementoOf({{"id", "sig[5]"}, {"direction", "out"}}), "sig", "in", "parameter"},
      // An id the tree holds below the translator, whatever it looks like.
      {mementoOf({{"id", "10.0.0.1:80/resources/x"}, {"direction", "in"}}), "10.0.0.1:80/resources/x", "in", "parameter"},
      {mementoOf({{"id", "@x"}, {"direction", "in"}}), "@x", "in", "parameter"},
      {mementoOf({{"id", "SyncExchangerMonitoring/AfterIO"}, {"direction", "out"}}), "SyncExchangerMonitoring/AfterIO",
       "out", "acquisition source"},
      // Refused.
      {mementoOf({{"id", "nosuch"}}), nullptr, "", ""},
      {mementoOf({{"uiName", "no id"}}), nullptr, "", ""},
      {mementoOf({{"id", ""}, {"direction", "in"}}), nullptr, "", ""},
      {mementoOf({{"id", "[3]"}, {"direction", "in"}}), nullptr, "", ""},
      {mementoOf({{"id", "../up"}, {"direction", "in"}}), nullptr, "", ""},
      {mementoOf({{"id", "/abs"}, {"direction", "in"}}), nullptr, "", ""},
      {mementoOf({{"id", "a//b"}, {"direction", "in"}}), nullptr, "", ""},
      {mementoOf({{"id", "a/"}, {"direction", "in"}}), nullptr, "", ""},
      {mementoOf({{"id", "a/./b"}, {"direction", "in"}}), nullptr, "", ""},
      {mementoOf({{"id", "line\nbreak"}, {"direction", "in"}}), nullptr, "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(describe(c.memento));
    const int before = children();
    DataPointTranslator* made = restore(c.memento, c.child ? STATUS_SUCCESS : STATUS_FAILURE);
    if (!c.child) {
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(children(), before);
      continue;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(text(made->getPath()), c.child);
    EXPECT_EQ(text(made->getDirection()), c.direction);
    EXPECT_EQ(text(made->getType()), c.type);
    // Registered below the translator under its key, and nowhere else.
    String full = translator->getName().toString();
    full.append("/");
    full.append(c.child);
    EXPECT_EQ(root.getObject(Name(full)), made);
    EXPECT_EQ(made->getParent(), translator);
  }
  EXPECT_EQ(children(), 7);
  EXPECT_EQ(root.getObject(Name("10.0.0.1:80/resources/x")), nullptr);
  EXPECT_EQ(root.getObject(Name("x")), nullptr);
}

TEST_F(TranslatorFixture, TheSameDataPointYieldsTheSameTranslatorUntilItIsDeleted) {
  DataPointTranslator* first = restore(mementoOf({{"id", "AnalogIn"}}));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(restore(mementoOf({{"id", "AnalogIn[2]"}, {"direction", "in"}})), first);
  EXPECT_EQ(children(), 1);

  // Deleted through the tree: the stale entry goes and a live translator is made again.
  root.deleteObject(first);
  DataPointTranslator* again = restore(mementoOf({{"id", "AnalogIn"}}));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(text(again->getDirection()), "out");
  EXPECT_EQ(children(), 1);
  String full = translator->getName().toString();
  full.append("/AnalogIn");
  EXPECT_EQ(root.getObject(Name(full)), again);
}

TEST_F(TranslatorFixture, RestoreAllAppendsOneNamePerMementoAndEmptyOnesForFailures) {
  List<Name> names;
  names.pushBackItem(Name("earlier"));
  List<MementoData> mementos;
  mementos.pushBackItem(mementoOf({{"id", "AnalogIn"}}));
  mementos.pushBackItem(mementoOf({{"id", "status"}, {"direction", ""}}));
  mementos.pushBackItem(mementoOf({{"id", "status"}}));
  ASSERT_EQ(translator->restoreAllObjects(mementos, &names), STATUS_SUCCESS);
  ASSERT_EQ(names.getCount(), 4);
  EXPECT_EQ(text(names[0].toString()), "earlier");
  EXPECT_EQ(text(names[1].toString()), text(translator->getName().toString()) + "/AnalogIn");
  EXPECT_TRUE(names[2].isEmpty());
  EXPECT_EQ(text(names[3].toString()), text(translator->getName().toString()) + "/status");

  LogCapture log;
  EXPECT_EQ(translator->restoreAllObjects(mementos, nullptr), STATUS_FAILURE);
  EXPECT_EQ(log.count("objects failed"), 1);
  ObjectPtr* none = nullptr;
  EXPECT_EQ(translator->restoreObject(mementos[0], none), STATUS_FAILURE);
}

TEST_F(TranslatorFixture, WithoutExchangerOnlyMementosWithADirectionAreRestored) {
  translator->setExchanger(nullptr);
  EXPECT_EQ(translator->getDirection("status"), String());
  EXPECT_EQ(restore(mementoOf({{"id", "status"}}), STATUS_FAILURE), nullptr);
  DataPointTranslator* made = restore(mementoOf({{"id", "status"}, {"direction", "in"}}));
  ASSERT_NE(made, nullptr);
  // Its handler, this translator, has nothing to describe.
  LogCapture log;
  MementoData handler = mementoOf({{"kept", "1"}});
  EXPECT_EQ(made->getHandlerMemento(handler), STATUS_FAILURE);
  EXPECT_EQ(describe(handler), "kept=1;");
}

TEST_F(TranslatorFixture, DataPointMementoAndItsHandlersMemento) {
  DataPointTranslator* made =
      restore(mementoOf({{"id", "status"}, {"uiName", "Status"}, {"label", "L"}, {"simulinkId", "blk:7"}}));
  ASSERT_NE(made, nullptr);
  MementoData m = mementoOf({{"type", "mine"}});
  EXPECT_EQ(made->getMemento(m), STATUS_SUCCESS);
  EXPECT_EQ(describe(m), "direction=in_out;id=status;label=L;path=status;simulinkId=blk:7;type=mine;uiName=Status;");

  MementoData handler, exchanger;
  ASSERT_EQ(made->getHandlerMemento(handler), STATUS_SUCCESS);
  ASSERT_EQ(translator->getMemento(exchanger), STATUS_SUCCESS);
  EXPECT_EQ(describe(handler), describe(exchanger));

  // Through the reflected fields, as the object server reads them.
  MementoData field;
  ASSERT_EQ(made->getFieldInstance("handlerMemento", Instance(&field, DescriptorHelper<MementoData>::getDescriptor())),
            STATUS_SUCCESS);
  EXPECT_EQ(describe(field), describe(exchanger));
}

TEST(DataPointTranslator, MementoOfFiveKeysAndADeadHandler) {
  auto* handler = new SyncExchangerTranslator();
  DataPointTranslator point("Model/gain1", ObjectPtr(handler), "out", "parameter", "Gain 1", "", "");
  MementoData m;
  EXPECT_EQ(point.getMemento(m), STATUS_SUCCESS);
  EXPECT_EQ(describe(m), "direction=out;id=Model/gain1;path=Model/gain1;type=parameter;uiName=Gain 1;");

  delete handler;
  MementoData unchanged = mementoOf({{"kept", "1"}});
  EXPECT_EQ(point.getHandlerMemento(unchanged), STATUS_FAILURE);
  EXPECT_EQ(describe(unchanged), "kept=1;");
  DataPointTranslator empty;
  EXPECT_EQ(empty.getHandlerMemento(unchanged), STATUS_FAILURE);
}

// The manager of the tree, with the demo board registered as type "loop".
struct ManagerFixture : ::testing::Test {
  Objects root{"/resources/root"};
  SyncExchangerManager* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  void SetUp() override { manager->registerExchangerType("loop", &ExchangeTest::PointsExchanger::makeBoard); }
  void TearDown() override { root.deleteAllObjects(); }
};

TEST_F(ManagerFixture, CreatesEachExchangerOnceWithItsTranslatorUnderTheManager) {
  Vexa::SyncExchangerConfig::getSyncExchangerConfigMode() = 0;
  LogCapture log(Log::DEBUG | Log::ERROR);
  struct {
    List<String> id;
    const char* translatorPath;
  } cases[] = {
      {idOf({"loop", "l1", "Loop 1"}), "/resources/root/sync_exchanger_manager/loop;l1;Loop 1/translator"},
      // An item that looks like an owner does not take the translator out of the manager.
      {idOf({"loop", "10.0.0.1:17510", "ssB"}), "/resources/root/sync_exchanger_manager/loop;10.0.0.1:17510;ssB/translator"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.translatorPath);
    Vexa::SyncExchanger* made = manager->createSyncExchanger(c.id);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(manager->createSyncExchanger(c.id), made);
    EXPECT_EQ(manager->getSyncExchanger(c.id), made);
    SyncExchangerTranslator* translator = made->getTranslator();
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(translator->getExchanger(), made);
    EXPECT_EQ(translator->getParent(), manager);
    EXPECT_EQ(root.getObject(Name(c.translatorPath)), translator);
  }
  EXPECT_EQ(Vexa::SyncExchangerConfig::getSyncExchangerConfigMode(), 1);
  EXPECT_EQ(log.count("I/O Manager: Loop 1 created"), 1);
  EXPECT_EQ(log.count("created"), 2);
}

TEST_F(ManagerFixture, RefusesEmptyIdsAndUnknownTypesWithoutTranslator) {
  LogCapture log;
  EXPECT_EQ(manager->createSyncExchanger(List<String>()), nullptr);
  EXPECT_EQ(log.count("I/O Manager: No ID provided during Exchanger creation"), 1);
  EXPECT_EQ(manager->createSyncExchanger(idOf({"nosuch", "n1", "N"})), nullptr);
  EXPECT_EQ(log.count("I/O Manager: I/O of type nosuch not available on this platform"), 1);
  EXPECT_EQ(manager->getSyncExchanger(idOf({"nosuch", "n1", "N"})), nullptr);
  EXPECT_EQ(root.getObject(Name("/resources/root/sync_exchanger_manager/nosuch;n1;N/translator")), nullptr);
}

// An exchanger deleted before its translator leaves it describing nothing.
TEST(SyncExchangerTranslator, OutlivingItsExchangerDescribesNothing) {
  Vexa::SyncExchanger* board = ExchangeTest::PointsExchanger::makeBoard(idOf({"loop", "l1", "Loop 1"}));
  SyncExchangerTranslator translator;
  translator.setExchanger(board);
  board->mTranslator = &translator;
  delete board;
  EXPECT_EQ(translator.getExchanger(), nullptr);
  LogCapture log;
  MementoData m;
  EXPECT_EQ(translator.getMemento(m), STATUS_FAILURE);
  EXPECT_EQ(translator.getDirection("status"), String());
}

// The manager deletes its exchangers after their translators and the data-point translators
// under them, whichever goes first (ASan tells a missed or double delete).
TEST(SyncExchangerManager, DeletesTranslatorsWithTheirExchangers) {
  for (bool managerFirst : {true, false}) {
    Objects root("/resources/root");
    auto* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
    manager->registerExchangerType("loop", &ExchangeTest::PointsExchanger::makeBoard);
    Vexa::SyncExchanger* made = manager->createSyncExchanger(idOf({"loop", "l1", "Loop 1"}));
    ASSERT_NE(made, nullptr);
    ObjectPtr point;
    ASSERT_EQ(made->getTranslator()->restoreObject(mementoOf({{"id", "status"}}), &point), STATUS_SUCCESS);
    Link<Object> watch(point ? (*point)->getLocalReference() : nullptr);
    point = ObjectPtr();
    if (managerFirst) {
      root.deleteObject(manager);
      EXPECT_EQ(watch.get(), nullptr);
    }
    root.deleteAllObjects();
  }
}

}  // namespace

}  // namespace translator_test
