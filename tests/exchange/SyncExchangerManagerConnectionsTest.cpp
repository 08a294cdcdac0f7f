// Registration of connections between the model's points and the exchangers' points: the
// pairing of index runs, the lookups behind it, the driver-interface points, the list edits
// and their timing, removal.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TrackedAllocations.h"
#include "exchange/BitArray.h"
#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionGroup.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/ConnectionsOptimizer.h"
#include "exchange/DataPointsResolver.h"
#include "exchange/DriverInterface.h"
#include "exchange/GenericTypeHandlerBase.h"
#include "exchange/Modifiers.h"
#include "exchange/PointsExchanger.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/LogCapture.h"
#include "framework/reflection/BitDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "system/text/Hashing.h"

namespace {

namespace InOrOut = Vexa::InOrOut;
using Vexa::DataPoint::QueryResult;

QueryResult doubles(double* values, Integer count) {
  QueryResult result;
  result.value = Instance(values, DescriptorHelper<double>::getDescriptor());
  result.count = count;
  return result;
}

std::string text(const String& s) { return std::string(s.get(), size_t(s.getCount())); }

List<String> idOf(const char* type, const char* name) {
  List<String> id;
  id.pushBackItem(type);
  id.pushBackItem(name);
  return id;
}

// ---- pairing

std::string pairsOf(const DataPointsResolver& resolver) {
  std::string out;
  for (const auto& pair : resolver.pairs) {
    if (!out.empty()) out += " ";
    out += text(pair.processPoint.id) + "=" + text(pair.exchangerPoint.id);
  }
  return out;
}

TEST(DataPointsResolver, CutsBothSidesIntoRunsOfEqualLengthAndRefusesIndicesOutsideTheValue) {
  double a[8] = {}, b[8] = {};
  struct Case {
    const char* process;
    Integer processCount;
    const char* exchanger;
    Integer exchangerCount;
    Status status;
    const char* pairs;
  } cases[] = {
      {"x", 1, "y", 1, STATUS_SUCCESS, "x=y"},
      {"a[0:3]", 4, "b[0:1,2:3]", 4, STATUS_SUCCESS, "a[0:1]=b[0:1] a[2:3]=b[2:3]"},
      // Uneven cuts on both sides need more pairs than either has sub-points: every element
      // is still paired.
      {"a[0:1,2:3]", 4, "b[0,1:2,3]", 4, STATUS_SUCCESS, "a[0]=b[0] a[1]=b[1] a[2]=b[2] a[3]=b[3]"},
      {"a[0:2,3]", 4, "b[0,1:3]", 4, STATUS_SUCCESS, "a[0]=b[0] a[1:2]=b[1:2] a[3]=b[3]"},
      // Equal spans, but two elements against three: b[2] would be left unconnected.
      {"a[0,2]", 4, "b[0:2]", 4, STATUS_FAILURE, ""},
      {"a[0,3]", 4, "b[0:1,3]", 4, STATUS_FAILURE, ""},
      {"a[0,2]", 4, "b[1,3]", 4, STATUS_SUCCESS, "a[0]=b[1] a[2]=b[3]"},
      {"v[1:end]", 4, "b[0:2]", 4, STATUS_SUCCESS, "v[1:end]=b[0:2]"},
      {"v[2]", 4, "y", 1, STATUS_SUCCESS, "v[2]=y"},
      {"a", 4, "b", 4, STATUS_SUCCESS, "a=b"},
      {"v[4]", 4, "y", 1, STATUS_FAILURE, ""},
      {"v[-1]", 4, "y", 1, STATUS_FAILURE, ""},
      // An item beyond the value fails also when it is not the first.
      {"a[0,7]", 4, "b[0:7]", 8, STATUS_FAILURE, ""},
      {"a[0:3]", 4, "b[0:1,2:4]", 4, STATUS_FAILURE, ""},
      // A range that keeps nothing is not a range of the whole value.
      {"sig[5:2]", 8, "b[0:3]", 8, STATUS_FAILURE, ""},
      {"a[0:2]", 4, "b[0:3]", 4, STATUS_FAILURE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.process) + " / " + c.exchanger);
    DataPointsResolver resolver;
    const Status status = resolver.resolve(DataPointInfo(c.process, ""), doubles(a, c.processCount),
                                           DataPointInfo(c.exchanger, ""), doubles(b, c.exchangerCount));
    EXPECT_EQ(status, c.status);
    if (status == STATUS_SUCCESS) {
      EXPECT_EQ(pairsOf(resolver), c.pairs);
    }
  }
  DataPointsResolver notFound;
  EXPECT_EQ(notFound.resolve(DataPointInfo("a", ""), QueryResult(), DataPointInfo("b", ""), doubles(b, 1)),
            STATUS_FAILURE);
}

TEST(DataPointsResolver, PartialBitArrayIsItsBitRunAndOneIndexIsOneBitOfTheWord) {
  setupSupportedSize();
  PositionedBitDescriptor::registerAllDescriptor();
  unsigned char word = 0;
  double values[3] = {};
  // Bits 2 to 4 of an 8-bit word.
  const QueryResult bits = BitArray::getDataPoint(word, 3, 2);

  DataPointsResolver run;
  ASSERT_EQ(run.resolve(DataPointInfo("p", ""), bits, DataPointInfo("d[0:2]", ""), doubles(values, 3)),
            STATUS_SUCCESS);
  EXPECT_EQ(pairsOf(run), "p[2:4]=d[0:2]");

  DataPointsResolver one;
  ASSERT_EQ(one.resolve(DataPointInfo("p[1]", ""), bits, DataPointInfo("d", ""), doubles(values, 1)), STATUS_SUCCESS);
  EXPECT_EQ(pairsOf(one), "p=d");
  EXPECT_EQ(one.processResult.value.instance, &word);
  EXPECT_EQ(one.processResult.value.descriptor, PositionedBitDescriptor::getPositionDescriptor(3));
  EXPECT_EQ(one.processResult.count, 1);
  EXPECT_EQ(one.processResult.extraData.get(), nullptr);

  // Bits beyond the run are not the point's.
  DataPointsResolver outside;
  EXPECT_EQ(outside.resolve(DataPointInfo("p[3]", ""), bits, DataPointInfo("d", ""), doubles(values, 1)),
            STATUS_FAILURE);
}

// ---- registration

// The model's points: doubles found for the direction they were declared with.
struct Model {
  struct Point {
    std::vector<double> values;
    bool in;
    bool out;
  };
  std::map<std::string, Point> points;
  int asked = 0;

  void add(const char* name, int count, bool in, bool out) { points[name] = Point{std::vector<double>(size_t(count)), in, out}; }
  QueryResult find(const String& name, InOrOut::Type direction) {
    ++asked;
    auto found = points.find(text(name));
    if (found == points.end()) return QueryResult();
    Point& p = found->second;
    if (direction == InOrOut::INPUT ? !p.in : !p.out) return QueryResult();
    return doubles(p.values.data(), Integer(p.values.size()));
  }
};

Vexa::SyncExchanger* makeTestBoard(const List<String>& id) {
  auto* board = new ExchangeTest::PointsExchanger(id);
  // Model inputs read the exchanger's outputs and the other way round.
  board->add("AnalogIn", 4, false, true).add("AnalogOut", 4, true, false).add("status", 1, true, true);
  board->add("wide", 3, true, true).add("narrow", 1, true, true);
  return board;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    Vexa::ConnectionFactory::RegisterAllDataTypes();
    // A type of the priority table (90) and one of the default priority (50).
    SyncExchangerManager::registerExchangerType("VexaBoards_GUI", makeTestBoard);
    SyncExchangerManager::registerExchangerType("mybus", makeTestBoard);
    model.add("in", 4, true, false);
    model.add("out", 4, false, true);
    model.add("x", 1, true, true);
    manager.initialize(SyncExchangerManager::DataPointQuery(&model, &Model::find),
                       SyncExchangerManager::ConnectionRegistration(), ThreadMode(), "");
    board = static_cast<ExchangeTest::PointsExchanger*>(manager.createSyncExchanger(idOf("VexaBoards_GUI", "B")));
    io = static_cast<ExchangeTest::PointsExchanger*>(manager.createSyncExchanger(idOf("mybus", "M")));
    ASSERT_NE(board, nullptr);
    ASSERT_NE(io, nullptr);
  }
  Status reg(const char* process, const List<String>& id, const char* exchanger, InOrOut::Type direction) {
    return manager.registerConnection(process, id, exchanger, direction);
  }
  const List<Vexa::Connection*>* registered(const char* process, const List<String>& id, const char* exchanger) {
    return manager.getRegisteredConnections(SyncExchangerManager::getRegistrationKey(process, id, exchanger));
  }
  void step() {
    manager.waitForNextStep();
    manager.beginNextStep();
    manager.executeInputs();
    manager.executeOutputs();
  }

  Model model;
  SyncExchangerManager manager;
  ExchangeTest::PointsExchanger* board = nullptr;
  ExchangeTest::PointsExchanger* io = nullptr;
};

TEST_F(Registration, EachPairOfRunsGetsAConnectionAndTheValuesArrive) {
  ASSERT_EQ(reg("in[0:3]", idOf("VexaBoards_GUI", "B"), "AnalogIn[0:1,2:3]", InOrOut::INPUT), STATUS_SUCCESS);
  const auto* made = registered("in[0:3]", idOf("VexaBoards_GUI", "B"), "AnalogIn[0:1,2:3]");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getCount(), 2);
  EXPECT_EQ(manager.getInputConnections().getCount(), 2);
  EXPECT_EQ(board->mInputGroup.mSize + board->mOutputGroup.mSize, 2u);

  double* source = static_cast<double*>(board->getDataPoint("AnalogIn", InOrOut::OUTPUT).value.instance);
  for (int i = 0; i < 4; ++i) source[i] = 1.5 * (i + 1);
  step();
  EXPECT_EQ(model.points["in"].values, (std::vector<double>{1.5, 3.0, 4.5, 6.0}));
}

TEST_F(Registration, TheSameRegistrationTwiceGivesZeroAndAddsNothing) {
  ASSERT_EQ(reg("x", idOf("VexaBoards_GUI", "B"), "status", InOrOut::INPUT), STATUS_SUCCESS);
  const int asked = model.asked;
  EXPECT_EQ(reg("x", idOf("VexaBoards_GUI", "B"), "status", InOrOut::INPUT), STATUS_SUCCESS);
  EXPECT_EQ(model.asked, asked);
  EXPECT_EQ(manager.getInputConnections().getCount(), 1);
  EXPECT_EQ(registered("x", idOf("VexaBoards_GUI", "B"), "status")->getCount(), 1);
}

// Clearing every connection and exchanger leaves nothing that names a deleted connection: the
// same registration, against a board made again, makes a new connection.
TEST_F(Registration, AfterAllConnectionsAreClearedTheSameRegistrationIsMadeAgain) {
  ASSERT_EQ(reg("x", idOf("VexaBoards_GUI", "B"), "status", InOrOut::INPUT), STATUS_SUCCESS);
  manager.clearAllConnections();
  EXPECT_EQ(registered("x", idOf("VexaBoards_GUI", "B"), "status"), nullptr);
  ASSERT_NE(manager.createSyncExchanger(idOf("VexaBoards_GUI", "B")), nullptr);
  ASSERT_EQ(reg("x", idOf("VexaBoards_GUI", "B"), "status", InOrOut::INPUT), STATUS_SUCCESS);
  EXPECT_EQ(manager.getInputConnections().getCount(), 1);
  step();
  ASSERT_NE(registered("x", idOf("VexaBoards_GUI", "B"), "status"), nullptr);
  EXPECT_EQ(registered("x", idOf("VexaBoards_GUI", "B"), "status")->getCount(), 1);
}

// Destroying an exchanger, or clearing everything, takes its connections with it: nothing
// keeps naming them, and its driver interface no longer asks the deleted exchanger. The same
// registrations against the board made again, and a new interface point, make new connections.
TEST_F(Registration, AGoneExchangerLeavesNoRegistrationNorInterfaceBehind) {
  const List<String> id = idOf("VexaBoards_GUI", "B");
  const struct Row {
    const char* process;
    const char* exchanger;
    InOrOut::Type direction;
  } rows[] = {
      {"x", "status", InOrOut::INPUT},
      {"out[0:2]", "wide", InOrOut::OUTPUT},
      {"DriverInterface{VexaBoards_GUI;B}/wide", "wide", InOrOut::INPUT},
  };
  const Row added = {"DriverInterface{VexaBoards_GUI;B}/narrow", "narrow", InOrOut::INPUT};
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cleared");
    for (const Row& r : rows) ASSERT_EQ(reg(r.process, id, r.exchanger, r.direction), STATUS_SUCCESS) << r.process;
    ASSERT_NE(manager.getDriverInterfaces().getDriverInterface("VexaBoards_GUI;B"), nullptr);
    if (destroy)
      ASSERT_EQ(manager.destroySyncExchanger(id, true), STATUS_SUCCESS);
    else
      manager.clearAllConnections();
    EXPECT_EQ(manager.getInputConnections().getCount() + manager.getOutputConnections().getCount(), 0);
    EXPECT_EQ(manager.getDriverInterfaces().getDriverInterface("VexaBoards_GUI;B"), nullptr);
    for (const Row& r : rows) {
      EXPECT_EQ(registered(r.process, id, r.exchanger), nullptr) << r.process;
      EXPECT_EQ(manager.unregisterConnection(r.process, id, r.exchanger, r.direction), STATUS_FAILURE) << r.process;
    }

    board = static_cast<ExchangeTest::PointsExchanger*>(manager.createSyncExchanger(id));
    ASSERT_NE(board, nullptr);
    for (const Row* r : {&rows[0], &rows[1], &rows[2], &added}) {
      ASSERT_EQ(reg(r->process, id, r->exchanger, r->direction), STATUS_SUCCESS) << r->process;
      ASSERT_NE(registered(r->process, id, r->exchanger), nullptr) << r->process;
      EXPECT_EQ(registered(r->process, id, r->exchanger)->getCount(), 1) << r->process;
    }
    EXPECT_EQ(manager.getInputConnections().getCount(), 3);
    EXPECT_EQ(manager.getOutputConnections().getCount(), 1);
    EXPECT_EQ(board->mInputGroup.mSize + board->mOutputGroup.mSize, 4u);
    *static_cast<double*>(board->getDataPoint("status", InOrOut::OUTPUT).value.instance) = 4.5;
    *static_cast<double*>(board->getDataPoint("narrow", InOrOut::OUTPUT).value.instance) = 6.5;
    step();
    EXPECT_EQ(model.points["x"].values[0], 4.5);
    const Vexa::ConnectionPoint narrow = manager.getDataPointInstance(DataPointInfo(added.process, ""), InOrOut::INPUT);
    ASSERT_TRUE(narrow.isFound());
    EXPECT_EQ(*static_cast<double*>(narrow.value.instance), 6.5);
    // Both roads start again from a board without connections.
    ASSERT_EQ(manager.destroySyncExchanger(id, true), STATUS_SUCCESS);
    board = static_cast<ExchangeTest::PointsExchanger*>(manager.createSyncExchanger(id));
    ASSERT_NE(board, nullptr);
  }
}

TEST_F(Registration, FailuresNameWhatWasMissingAsEachSideSeesIt) {
  struct Case {
    const char* process;
    List<String> id;
    const char* exchanger;
    InOrOut::Type direction;
    const char* message;
  } cases[] = {
      {"x", idOf("VexaBoards_GUI", "none"), "status", InOrOut::INPUT,
       "I/O Manager: Register connection impossible, I/O VexaBoards_GUI;none not found."},
      {"nothing[1]", idOf("VexaBoards_GUI", "B"), "status", InOrOut::INPUT,
       "I/O Manager: Could not find datapoint nothing[1] (INPUT) in nothing"},
      // The model's input is only an output of the exchanger: AnalogOut is not one.
      {"x", idOf("VexaBoards_GUI", "B"), "AnalogOut[0]", InOrOut::INPUT,
       "I/O Manager: Could not find datapoint AnalogOut (OUTPUT) in VexaBoards_GUI"},
      {"out[0]", idOf("VexaBoards_GUI", "B"), "AnalogIn[0]", InOrOut::OUTPUT,
       "I/O Manager: Could not find datapoint AnalogIn (INPUT) in VexaBoards_GUI"},
      {"in[0:3]", idOf("VexaBoards_GUI", "B"), "AnalogIn[4]", InOrOut::INPUT,
       "I/O Manager: Register connection failed, impossible to resolve datapoint"},
      {"in[0:1]", idOf("VexaBoards_GUI", "B"), "AnalogIn[0:2]", InOrOut::INPUT,
       "I/O Manager: Register connection failed, impossible to resolve datapoint"},
      // Equal spans, different element counts: nothing is connected rather than a part.
      {"in[0,2]", idOf("VexaBoards_GUI", "B"), "AnalogIn[0:2]", InOrOut::INPUT,
       "I/O Manager: Register connection failed, impossible to resolve datapoint"},
      // A tab is no index separator: the whole text names a point nobody has.
      {"in[0\t1]", idOf("VexaBoards_GUI", "B"), "AnalogIn[0:1]", InOrOut::INPUT,
       "I/O Manager: Could not find datapoint in[0\t1] (INPUT) in in[0\t1]"},
      {"in[0:1]", idOf("VexaBoards_GUI", "B"), "AnalogIn[0\t1]", InOrOut::INPUT,
       "I/O Manager: Could not find datapoint AnalogIn[0\t1] (OUTPUT) in VexaBoards_GUI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture log(Log::ERROR);
    EXPECT_EQ(reg(c.process, c.id, c.exchanger, c.direction), STATUS_FAILURE);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], std::string(c.message) + "\n");
    EXPECT_EQ(registered(c.process, c.id, c.exchanger), nullptr);
  }
  EXPECT_EQ(manager.getInputConnections().getCount(), 0);
  EXPECT_EQ(manager.getOutputConnections().getCount(), 0);
}

TEST_F(Registration, ListsFollowExchangerPriorityWhateverTheRegistrationOrder) {
  model.add("o1", 1, false, true);
  model.add("o2", 1, false, true);
  model.add("o3", 1, false, true);
  ASSERT_EQ(reg("o1", idOf("mybus", "M"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
  ASSERT_EQ(reg("o2", idOf("VexaBoards_GUI", "B"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
  ASSERT_EQ(reg("o3", idOf("mybus", "M"), "narrow", InOrOut::OUTPUT), STATUS_SUCCESS);
  const auto& list = manager.getOutputConnections();
  ASSERT_EQ(list.getCount(), 3);
  EXPECT_EQ(list[0]->mGroup->mExchanger, board);
  EXPECT_EQ(list[1], (*registered("o1", idOf("mybus", "M"), "status"))[0]);
  EXPECT_EQ(list[2], (*registered("o3", idOf("mybus", "M"), "narrow"))[0]);

  // The ordering rule alone, on connections of the two groups.
  List<Vexa::Connection*> ordered;
  SyncExchangerManager::insertPriorityBased(ordered, list[1]);
  SyncExchangerManager::insertPriorityBased(ordered, list[0]);
  SyncExchangerManager::insertPriorityBased(ordered, list[2]);
  EXPECT_EQ(ordered[0], list[0]);
  EXPECT_EQ(ordered[1], list[1]);
  EXPECT_EQ(ordered[2], list[2]);
}

TEST_F(Registration, WhileRunningTheListAndTheGroupChangeOnlyWhenTheStepServesTheCommand) {
  ASSERT_EQ(reg("x", idOf("VexaBoards_GUI", "B"), "status", InOrOut::INPUT), STATUS_SUCCESS);
  EXPECT_EQ(manager.getInputConnections().getCount(), 1);
  EXPECT_EQ(board->mOutputGroup.mSize + board->mInputGroup.mSize, 1u);

  manager.setRunning(true, 0);
  ASSERT_EQ(reg("in[2]", idOf("VexaBoards_GUI", "B"), "AnalogIn[3]", InOrOut::INPUT), STATUS_SUCCESS);
  EXPECT_EQ(manager.getInputConnections().getCount(), 1);
  EXPECT_EQ(board->mOutputGroup.mSize + board->mInputGroup.mSize, 1u);
  step();
  EXPECT_EQ(manager.getInputConnections().getCount(), 2);
  EXPECT_EQ(board->mOutputGroup.mSize + board->mInputGroup.mSize, 2u);

  // A removal: still transferred until the next step serves it.
  double* source = static_cast<double*>(board->getDataPoint("AnalogIn", InOrOut::OUTPUT).value.instance);
  source[3] = 7.0;
  EXPECT_EQ(manager.unregisterConnection("in[2]", idOf("VexaBoards_GUI", "B"), "AnalogIn[3]", InOrOut::INPUT),
            STATUS_SUCCESS);
  EXPECT_EQ(manager.getInputConnections().getCount(), 2);
  manager.beginNextStep();
  manager.executeInputs();
  EXPECT_EQ(model.points["in"].values[2], 7.0);
  manager.executeOutputs();
  source[3] = 9.0;
  step();
  EXPECT_EQ(manager.getInputConnections().getCount(), 1);
  EXPECT_EQ(model.points["in"].values[2], 7.0);
  EXPECT_EQ(board->mOutputGroup.mSize + board->mInputGroup.mSize, 1u);
  manager.setRunning(false, 0);
}

// While the model does not run, registrations at start go straight into the lists, with no
// command (and no copy of the whole list) per connection. An addition still waiting for the
// step when the model stopped keeps its place before a later one.
TEST_F(Registration, WhileNotRunningRegistrationsNeedNoCommandAndKeepAWaitingOneFirst) {
  manager.cleanupRTCommands();
  const char* points[] = {"in[0]", "in[1]", "in[2]"};
  const char* inputs[] = {"AnalogIn[0]", "AnalogIn[1]", "AnalogIn[2]"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(reg(points[i], idOf("VexaBoards_GUI", "B"), inputs[i], InOrOut::INPUT), STATUS_SUCCESS);
    EXPECT_EQ(manager.getRTCommandsInFlight(), 0) << i;
  }
  EXPECT_EQ(manager.getInputConnections().getCount(), 2);
  EXPECT_EQ(board->mOutputGroup.mSize + board->mInputGroup.mSize, 2u);

  // One registered while running, not served before the model stops; then one more.
  manager.unregisterConnection(points[1], idOf("VexaBoards_GUI", "B"), inputs[1], InOrOut::INPUT);
  step();
  manager.setRunning(true, 0);
  ASSERT_EQ(reg(points[1], idOf("VexaBoards_GUI", "B"), inputs[1], InOrOut::INPUT), STATUS_SUCCESS);
  manager.setRunning(false, 0);
  ASSERT_EQ(reg(points[2], idOf("VexaBoards_GUI", "B"), inputs[2], InOrOut::INPUT), STATUS_SUCCESS);
  const auto& list = manager.getInputConnections();
  ASSERT_EQ(list.getCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i], (*registered(points[i], idOf("VexaBoards_GUI", "B"), inputs[i]))[0]) << i;
  EXPECT_EQ(board->mOutputGroup.mSize + board->mInputGroup.mSize, 3u);
  double* source = static_cast<double*>(board->getDataPoint("AnalogIn", InOrOut::OUTPUT).value.instance);
  for (int i = 0; i < 3; ++i) source[i] = i + 0.5;
  step();
  EXPECT_EQ(model.points["in"].values, (std::vector<double>{0.5, 1.5, 2.5, 0}));
}

TEST_F(Registration, UnregisterRemovesFromTheListTheRegistrationChoseOnce) {
  ASSERT_EQ(reg("x", idOf("VexaBoards_GUI", "B"), "status", InOrOut::INPUT), STATUS_SUCCESS);
  ASSERT_EQ(reg("out[1]", idOf("VexaBoards_GUI", "B"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
  // The caller names the other direction: the connection still leaves the input list, and the
  // output list keeps its own.
  EXPECT_EQ(manager.unregisterConnection("x", idOf("VexaBoards_GUI", "B"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
  EXPECT_EQ(manager.getInputConnections().getCount(), 0);
  EXPECT_EQ(manager.getOutputConnections().getCount(), 1);
  EXPECT_EQ(manager.unregisterConnection("x", idOf("VexaBoards_GUI", "B"), "status", InOrOut::INPUT), STATUS_FAILURE);
  step();
  // Registered again from scratch once removed.
  EXPECT_EQ(reg("x", idOf("VexaBoards_GUI", "B"), "status", InOrOut::INPUT), STATUS_SUCCESS);
  EXPECT_EQ(manager.getInputConnections().getCount(), 1);
  const int inFlight = manager.getRTCommandsInFlight();
  manager.removeConnection(nullptr, InOrOut::INPUT);
  EXPECT_EQ(manager.getRTCommandsInFlight(), inFlight);
}

TEST_F(Registration, SecondaryLookupsAnswerBeforeTheModelAndTheFirstAppendedWins) {
  double first = 1.0, second = 2.0;
  struct Fixed {
    double* value;
    const char* name;
    QueryResult find(const String& id, InOrOut::Type) { return text(id) == name ? doubles(value, 1) : QueryResult(); }
  } one{&first, "x"}, two{&second, "x"};
  EXPECT_EQ(manager.getConnectionPointInProcess(DataPointInfo("x", ""), InOrOut::INPUT).value.instance,
            model.points["x"].values.data());
  manager.addSecondaryDataPointLookup(SyncExchangerManager::DataPointQuery(&one, &Fixed::find));
  manager.addSecondaryDataPointLookup(SyncExchangerManager::DataPointQuery(&two, &Fixed::find));
  const int asked = model.asked;
  EXPECT_EQ(manager.getConnectionPointInProcess(DataPointInfo("x", ""), InOrOut::INPUT).value.instance, &first);
  EXPECT_EQ(manager.getQueryResultInProcess(DataPointInfo("x[0]", ""), InOrOut::INPUT).value.instance, &first);
  EXPECT_EQ(model.asked, asked);
  // A point the secondary lookups do not know still comes from the model.
  EXPECT_EQ(manager.getConnectionPointInProcess(DataPointInfo("in[1]", ""), InOrOut::INPUT).value.instance,
            model.points["in"].values.data() + 1);
  manager.clearAllSecondaryDataPointLookup();
  EXPECT_EQ(manager.getConnectionPointInProcess(DataPointInfo("x", ""), InOrOut::INPUT).value.instance,
            model.points["x"].values.data());

  SyncExchangerManager bare;
  EXPECT_FALSE(bare.getConnectionPointInProcess(DataPointInfo("x", ""), InOrOut::INPUT).isFound());
}

TEST_F(Registration, ModifierTextThatIsNoModifierRegistersNothing) {
  for (const char* modifier : {"{", "{\"class\":\"Vexa::SyncExchangerConfig\"}", "42"}) {
    SCOPED_TRACE(modifier);
    LogCapture log(Log::ERROR);
    EXPECT_EQ(manager.remoteRegisterConnectionWithModifier("x", idOf("VexaBoards_GUI", "B"), "status", 0, modifier),
              STATUS_FAILURE);
  }
  EXPECT_EQ(manager.getInputConnections().getCount(), 0);
  EXPECT_EQ(manager.remoteRegisterConnectionWithModifier("x", idOf("VexaBoards_GUI", "B"), "status", 0, ""),
            STATUS_SUCCESS);
  EXPECT_EQ(manager.getInputConnections().getCount(), 1);
}

// ---- merging connections of one kind

TEST_F(Registration, OptimizingMergesConnectionsOfOneKindAndTheValuesStillArrive) {
  // Three scalars into the board's group with one modifier, one into another exchanger.
  for (int i = 0; i < 3; ++i) {
    const std::string process = "out[" + std::to_string(i) + "]";
    const std::string exchanger = "AnalogOut[" + std::to_string(i) + "]";
    ASSERT_EQ(reg(process.c_str(), idOf("VexaBoards_GUI", "B"), exchanger.c_str(), InOrOut::OUTPUT), STATUS_SUCCESS);
  }
  ASSERT_EQ(reg("out[3]", idOf("mybus", "M"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
  ASSERT_EQ(manager.getOutputConnections().getCount(), 4);
  Vexa::Connection* other = (*registered("out[3]", idOf("mybus", "M"), "status"))[0];

  ASSERT_EQ(manager.optimizeAllConnections(), STATUS_SUCCESS);
  const auto& list = manager.getOutputConnections();
  ASSERT_EQ(list.getCount(), 2);
  // The merged connection keeps the place of its first member: the step's exchanger order.
  EXPECT_EQ(list[1], other);
  EXPECT_EQ(list[0]->mGroup, &board->mOutputGroup);
  // The merged registrations name the connection that carries their values now.
  for (const char* process : {"out[0]", "out[1]", "out[2]"}) {
    const std::string exchanger = std::string("AnalogOut[") + process[4] + "]";
    const auto* made = registered(process, idOf("VexaBoards_GUI", "B"), exchanger.c_str());
    ASSERT_NE(made, nullptr) << process;
    EXPECT_EQ(std::vector<Vexa::Connection*>(made->begin(), made->end()), std::vector<Vexa::Connection*>{list[0]});
  }

  std::vector<double>& out = model.points["out"].values;
  out = {1.0, 2.0, 3.0, 4.0};
  for (int k = 0; k < 2; ++k) {
    step();
    // One wait and one ready per step: the group is back at the start of its cycle.
    EXPECT_EQ(board->mOutputGroup.mCount, 0u);
    EXPECT_EQ(board->mInputGroup.mCount, 0u);
  }
  const double* written = static_cast<double*>(board->getDataPoint("AnalogOut", InOrOut::INPUT).value.instance);
  EXPECT_EQ(std::vector<double>(written, written + 3), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(*static_cast<double*>(io->getDataPoint("status", InOrOut::INPUT).value.instance), 4.0);
}

// Unregistering one of the registrations a merged connection stands for takes its values out
// of it: the others' go on through a connection made again without it, the last one's through
// a plain connection, and the last unregistration removes it. Each answers 0 once, then -1.
TEST_F(Registration, UnregisteringAMergedRegistrationTakesItsValuesOutAndTheOthersGoOn) {
  const List<String> id = idOf("VexaBoards_GUI", "B");
  auto exchangerPoint = [](int i) { return "AnalogOut[" + std::to_string(i) + "]"; };
  auto process = [](int i) { return "out[" + std::to_string(i) + "]"; };
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(reg(process(i).c_str(), id, exchangerPoint(i).c_str(), InOrOut::OUTPUT), STATUS_SUCCESS);
  ASSERT_EQ(reg("out[3]", idOf("mybus", "M"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
  Vexa::Connection* other = (*registered("out[3]", idOf("mybus", "M"), "status"))[0];
  ASSERT_EQ(manager.optimizeAllConnections(), STATUS_SUCCESS);
  ASSERT_EQ(manager.getOutputConnections().getCount(), 2);

  std::vector<double>& out = model.points["out"].values;
  double* written = static_cast<double*>(board->getDataPoint("AnalogOut", InOrOut::INPUT).value.instance);
  struct Case {
    int unregistered;
    std::vector<double> arriving;  // AnalogOut[0..2] after a step with out = 1, 2, 3
    Integer listed;
    unsigned groupSize;
  } cases[] = {
      {1, {1.0, 0.0, 3.0}, 2, 1},  // the other two through a merged connection made again
      {0, {0.0, 0.0, 3.0}, 2, 1},  // the last through a plain connection
      {2, {0.0, 0.0, 0.0}, 1, 0},  // none left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("unregistering " + process(c.unregistered));
    EXPECT_EQ(manager.unregisterConnection(process(c.unregistered).c_str(), id, exchangerPoint(c.unregistered).c_str(),
                                           InOrOut::OUTPUT),
              STATUS_SUCCESS);
    EXPECT_EQ(manager.unregisterConnection(process(c.unregistered).c_str(), id, exchangerPoint(c.unregistered).c_str(),
                                           InOrOut::OUTPUT),
              STATUS_FAILURE);
    manager.cleanupRTCommands();
    std::fill(written, written + 4, 0.0);
    out = {1.0, 2.0, 3.0, 4.0};
    step();
    EXPECT_EQ(std::vector<double>(written, written + 3), c.arriving);
    EXPECT_EQ(manager.getOutputConnections().getCount(), c.listed);
    EXPECT_EQ(manager.getOutputConnections().getBackItem(), other);
    EXPECT_EQ(board->mOutputGroup.mSize, c.groupSize);
    EXPECT_EQ(board->mOutputGroup.mCount, 0u);
    EXPECT_EQ(*static_cast<double*>(io->getDataPoint("status", InOrOut::INPUT).value.instance), 4.0);
    // The registrations left name what is listed.
    for (int i = 0; i < 3; ++i) {
      const auto* made = registered(process(i).c_str(), id, exchangerPoint(i).c_str());
      if (!made) continue;
      ASSERT_EQ(made->getCount(), 1) << i;
      EXPECT_EQ(manager.getOutputConnections()[0], (*made)[0]) << i;
    }
  }
}

// The model stops while its connections are merged (a large connection file's merge takes
// seconds): the kinds not merged yet keep their connections as they are, and a stop that came
// before the merge, or while the kinds were being sorted out before the first one merged,
// merges nothing; every value still arrives where it went.
int gStopAfter = 0;  // calls answered 0 before the stop
int stopAnswer() { return gStopAfter-- > 0 ? 0 : 1; }

TEST_F(Registration, AStoppingModelKeepsTheConnectionsNotMergedYet) {
  for (int i = 0; i < 3; ++i) {
    const std::string process = "out[" + std::to_string(i) + "]";
    const std::string exchanger = "AnalogOut[" + std::to_string(i) + "]";
    ASSERT_EQ(reg(process.c_str(), idOf("VexaBoards_GUI", "B"), exchanger.c_str(), InOrOut::OUTPUT), STATUS_SUCCESS);
  }
  const List<Vexa::Connection*> before = manager.getOutputConnections();
  for (int answered : {0, 1}) {
    SCOPED_TRACE("stop after " + std::to_string(answered) + " calls");
    gStopAfter = answered;
    manager.stopTest = stopAnswer;
    EXPECT_EQ(manager.optimizeAllConnections(), STATUS_SUCCESS);
    manager.stopTest = nullptr;
    ASSERT_EQ(manager.getOutputConnections().getCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.getOutputConnections()[i], before[i]);
    EXPECT_EQ(board->mOutputGroup.mSize, 3u);
  }
  model.points["out"].values = {1.0, 2.0, 3.0, 0.0};
  step();
  EXPECT_EQ(board->mOutputGroup.mCount, 0u);
  const double* written = static_cast<double*>(board->getDataPoint("AnalogOut", InOrOut::INPUT).value.instance);
  EXPECT_EQ(std::vector<double>(written, written + 3), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST_F(Registration, OptimizingKeepsTwoScaleFactorsApartAndIsOffWhenTheEnvironmentSaysSo) {
  Vexa::Modifiers::Scale twice, thrice;
  twice.factor = 2.0;
  thrice.factor = 3.0;
  ASSERT_EQ(manager.registerConnection("out[0]", idOf("VexaBoards_GUI", "B"), "AnalogOut[0]", InOrOut::OUTPUT, twice,
                                       nullptr, nullptr, List<String>(), InOrOut::INPUT),
            STATUS_SUCCESS);
  ASSERT_EQ(manager.registerConnection("out[1]", idOf("VexaBoards_GUI", "B"), "AnalogOut[1]", InOrOut::OUTPUT, thrice,
                                       nullptr, nullptr, List<String>(), InOrOut::INPUT),
            STATUS_SUCCESS);
  ASSERT_EQ(manager.optimizeAllConnections(), STATUS_SUCCESS);
  EXPECT_EQ(manager.getOutputConnections().getCount(), 2);
  model.points["out"].values = {1.0, 1.0, 0.0, 0.0};
  step();
  const double* written = static_cast<double*>(board->getDataPoint("AnalogOut", InOrOut::INPUT).value.instance);
  EXPECT_EQ(written[0], 2.0);
  EXPECT_EQ(written[1], 3.0);

  // The switch is read when a manager is made.
  ::setenv(SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION, "1", 1);
  Model quiet;
  quiet.add("out", 4, false, true);
  SyncExchangerManager off;
  ::unsetenv(SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION);
  off.initialize(SyncExchangerManager::DataPointQuery(&quiet, &Model::find), SyncExchangerManager::ConnectionRegistration(),
                 ThreadMode(), "");
  ASSERT_NE(off.createSyncExchanger(idOf("VexaBoards_GUI", "B")), nullptr);
  for (const char* point : {"AnalogOut[0]", "AnalogOut[1]", "AnalogOut[2]"})
    ASSERT_EQ(off.registerConnection("out[0]", idOf("VexaBoards_GUI", "B"), point, InOrOut::OUTPUT), STATUS_SUCCESS);
  const List<Vexa::Connection*> before = off.getOutputConnections();
  EXPECT_EQ(off.optimizeAllConnections(), STATUS_SUCCESS);
  ASSERT_EQ(off.getOutputConnections().getCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(off.getOutputConnections()[i], before[i]);
}

// The x with f(x) == target for f affine over GF(2) on 32 bits, as a CRC of a fixed length is
// in any 32-bit window of its input; false when there is none.
bool solveAffine(const std::function<U32(U32)>& f, U32 target, U32& x) {
  const U32 base = f(0);
  U32 vectors[32] = {}, combinations[32] = {};
  for (int i = 0; i < 32; ++i) {
    U32 v = f(U32(1) << i) ^ base, combination = U32(1) << i;
    for (int bit = 31; bit >= 0 && v; --bit) {
      if (!(v >> bit & 1)) continue;
      if (!vectors[bit]) {
        vectors[bit] = v;
        combinations[bit] = combination;
        break;
      }
      v ^= vectors[bit];
      combination ^= combinations[bit];
    }
  }
  U32 rest = target ^ base;
  x = 0;
  for (int bit = 31; bit >= 0; --bit) {
    if (!(rest >> bit & 1)) continue;
    if (!vectors[bit]) return false;
    rest ^= vectors[bit];
    x ^= combinations[bit];
  }
  return true;
}

// Two kinds whose keys collide: the board's group with one factor and the bus's group with a
// factor chosen so that the five identities of both hash alike. Each kind is merged on its
// own, with its own factor.
TEST_F(Registration, OptimizingKeepsKindsWhoseKeysCollideApart) {
  Vexa::Modifiers::Scale twice;
  twice.factor = 2.0;
  for (int i = 0; i < 2; ++i) {
    const std::string process = "out[" + std::to_string(i) + "]";
    const std::string point = "AnalogOut[" + std::to_string(i) + "]";
    ASSERT_EQ(manager.registerConnection(process.c_str(), idOf("VexaBoards_GUI", "B"), point.c_str(), InOrOut::OUTPUT,
                                         twice, nullptr, nullptr, List<String>(), InOrOut::INPUT),
              STATUS_SUCCESS);
  }
  Vexa::Connection* onBoard = manager.getOutputConnections()[0];
  const ConnectionsOptimizer::Candidate boardKind(onBoard);

  // The modifier key that gives the bus's group the board's key, then a factor near 3 of that key.
  std::uintptr_t identities[5];
  std::memcpy(identities, boardKind.mIdentities, sizeof identities);
  identities[4] = reinterpret_cast<std::uintptr_t>(&io->mOutputGroup);
  U32 uniqueKey = 0;
  ASSERT_TRUE(solveAffine(
      [&](U32 k) {
        identities[3] = k;
        return Hashing::computeCRC32(identities, sizeof identities);
      },
      boardKind.mKey, uniqueKey));
  U64 bits = 0;
  const double three = 3.0;
  std::memcpy(&bits, &three, sizeof bits);
  U32 low = 0;
  ASSERT_TRUE(solveAffine(
      [&](U32 y) {
        Vexa::Modifiers::Scale probe;
        const U64 candidate = (bits & ~U64(0xffffffffu)) | y;
        std::memcpy(&probe.factor, &candidate, sizeof candidate);
        return probe.getUniqueKey();
      },
      uniqueKey, low));
  Vexa::Modifiers::Scale nearlyThrice;
  bits = (bits & ~U64(0xffffffffu)) | low;
  std::memcpy(&nearlyThrice.factor, &bits, sizeof bits);
  ASSERT_EQ(nearlyThrice.getUniqueKey(), uniqueKey);

  for (const char* point : {"wide[0]", "wide[1]"}) {
    const std::string process = std::string("out[") + (point[5] == '0' ? "2" : "3") + "]";
    ASSERT_EQ(manager.registerConnection(process.c_str(), idOf("mybus", "M"), point, InOrOut::OUTPUT, nearlyThrice,
                                         nullptr, nullptr, List<String>(), InOrOut::INPUT),
              STATUS_SUCCESS);
  }
  ASSERT_EQ(manager.getOutputConnections().getCount(), 4);
  const ConnectionsOptimizer::Candidate busKind(manager.getOutputConnections()[2]);
  ASSERT_EQ(busKind.mKey, boardKind.mKey);
  ASSERT_FALSE(busKind.isSameKind(boardKind));

  ASSERT_EQ(manager.optimizeAllConnections(), STATUS_SUCCESS);
  ASSERT_EQ(manager.getOutputConnections().getCount(), 2);
  EXPECT_EQ(manager.getOutputConnections()[0]->mGroup, &board->mOutputGroup);
  EXPECT_EQ(manager.getOutputConnections()[1]->mGroup, &io->mOutputGroup);
  model.points["out"].values = {1.0, 2.0, 4.0, 8.0};
  step();
  const double* written = static_cast<double*>(board->getDataPoint("AnalogOut", InOrOut::INPUT).value.instance);
  EXPECT_EQ(std::vector<double>(written, written + 2), (std::vector<double>{2.0, 4.0}));
  const double* wide = static_cast<double*>(io->getDataPoint("wide", InOrOut::INPUT).value.instance);
  EXPECT_EQ(std::vector<double>(wide, wide + 2), (std::vector<double>{4.0 * nearlyThrice.factor, 8.0 * nearlyThrice.factor}));
}

// A modifier given as text reaches the connection.
TEST_F(Registration, ModifierTextIsTheConnectionsModifier) {
  ASSERT_EQ(manager.remoteRegisterConnectionWithModifier("out[1]", idOf("VexaBoards_GUI", "B"), "AnalogOut[2]", 1,
                                                         R"({"Vexa::Modifiers::Scale":{"factor":-1.5}})"),
            STATUS_SUCCESS);
  const auto* made = registered("out[1]", idOf("VexaBoards_GUI", "B"), "AnalogOut[2]");
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->getCount(), 1);
  EXPECT_EQ(manager.getOutputConnections().getCount(), 1);
  model.points["out"].values[1] = 4.0;
  step();
  EXPECT_EQ(static_cast<double*>(board->getDataPoint("AnalogOut", InOrOut::INPUT).value.instance)[2], -6.0);
}

// ---- sinks: connections whose destination is a per-type transfer handler

// Deliveries into the handler are all one transfer: the step walks the handler's first
// connection only. Each connection notes its deletion in the exchanger's book.
// Deletions are counted per sink made, by its serial: the allocator hands a freed sink's
// address to the next one, so an address does not tell two sinks apart.
struct SinkBook {
  int made = 0;
  std::map<int, int> deleted;
};

class SinkConnection : public Vexa::Connection {
 public:
  // handler: null for a sink point that holds no handler.
  SinkConnection(Vexa::ConnectionGroup& group, GenericTypeHandlerBase* handler, std::shared_ptr<SinkBook> book)
      : Connection(group), handler(handler), book(std::move(book)), serial(++this->book->made) {}
  ~SinkConnection() override { ++book->deleted[serial]; }
  Vexa::ConnectionPoint getDestination() const override {
    QueryResult result;
    result.value = Instance(handler, Descriptor::getClassDescriptor());
    return Vexa::ConnectionPoint(DataPointInfo("sink", ""), result);
  }
  void transfer() override { ++transfers; }
  GenericTypeHandlerBase* handler;
  // The book outlives the manager, whose end may delete what is left.
  std::shared_ptr<SinkBook> book;
  const int serial;
  int transfers = 0;
};

// An exchanger whose "sink" points all deliver into one transfer handler: its own, unless
// target names one held elsewhere.
class SinkExchanger : public ExchangeTest::PointsExchanger {
 public:
  explicit SinkExchanger(const List<String>& id) : PointsExchanger(id) { add("sink", 4, true, false); }
  Vexa::Connection* executeCreateConnection(const Vexa::ConnectionPoint&, const DataPointInfo&, const QueryResult&,
                                            InOrOut::Type, const Vexa::Modifiers::Modifier&) override {
    return new SinkConnection(mOutputGroup, target, book);
  }
  List<Vexa::Connection*>& handlerList() { return *target->GetOutputConnectionList(0); }
  GenericTypeHandlerBase handler;
  GenericTypeHandlerBase* target = &handler;
  std::shared_ptr<SinkBook> book;
};

Vexa::SyncExchanger* makeSinkExchanger(const List<String>& id) { return new SinkExchanger(id); }

class Sinks : public Registration {
 protected:
  void SetUp() override {
    Registration::SetUp();
    SyncExchangerManager::registerExchangerType("sinkbus", makeSinkExchanger);
    sinks = static_cast<SinkExchanger*>(manager.createSyncExchanger(idOf("sinkbus", "S")));
    ASSERT_NE(sinks, nullptr);
    sinks->book = book;
    // Of the sinks' priority and made after them: its connections follow theirs in the list.
    late = static_cast<ExchangeTest::PointsExchanger*>(manager.createSyncExchanger(idOf("mybus", "N")));
    ASSERT_NE(late, nullptr);
  }
  Vexa::Connection* sink(int i) {
    const std::string process = "out[" + std::to_string(i) + "]";
    const std::string point = "sink[" + std::to_string(i) + "]";
    const auto* made = registered(process.c_str(), idOf("sinkbus", "S"), point.c_str());
    return made && made->getCount() == 1 ? (*made)[0] : nullptr;
  }
  Status regSink(int i) {
    const std::string process = "out[" + std::to_string(i) + "]";
    const std::string point = "sink[" + std::to_string(i) + "]";
    return reg(process.c_str(), idOf("sinkbus", "S"), point.c_str(), InOrOut::OUTPUT);
  }
  Status unregSink(int i) {
    const std::string process = "out[" + std::to_string(i) + "]";
    const std::string point = "sink[" + std::to_string(i) + "]";
    return manager.unregisterConnection(process.c_str(), idOf("sinkbus", "S"), point.c_str(), InOrOut::OUTPUT);
  }
  std::vector<Vexa::Connection*> list(const List<Vexa::Connection*>& l) { return std::vector<Vexa::Connection*>(l.begin(), l.end()); }
  // Taken while the sink lives.
  static int serial(Vexa::Connection* c) { return static_cast<SinkConnection*>(c)->serial; }

  std::shared_ptr<SinkBook> book = std::make_shared<SinkBook>();
  SinkExchanger* sinks = nullptr;
  ExchangeTest::PointsExchanger* late = nullptr;
};

TEST_F(Sinks, OnlyTheHandlersFirstConnectionStandsInTheOutputListAndTheGroupCountsItOnce) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(regSink(i), STATUS_SUCCESS);
  Vexa::Connection* s0 = sink(0);
  ASSERT_NE(s0, nullptr);
  EXPECT_EQ(list(manager.getOutputConnections()), (std::vector<Vexa::Connection*>{s0}));
  EXPECT_EQ(list(sinks->handlerList()), (std::vector<Vexa::Connection*>{s0, sink(1), sink(2)}));
  EXPECT_EQ(sinks->mOutputGroup.mSize, 1u);
  step();
  EXPECT_EQ(static_cast<SinkConnection*>(s0)->transfers, 1);
  EXPECT_EQ(static_cast<SinkConnection*>(sink(1))->transfers, 0);
  EXPECT_EQ(sinks->mOutputGroup.mCount, 0u);

  // While running, two sinks of an empty handler registered before one step: one is exposed.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(unregSink(i), STATUS_SUCCESS);
  manager.setRunning(true, 0);
  ASSERT_EQ(regSink(0), STATUS_SUCCESS);
  ASSERT_EQ(regSink(1), STATUS_SUCCESS);
  EXPECT_TRUE(manager.getOutputConnections().isEmpty());
  step();
  EXPECT_EQ(list(manager.getOutputConnections()), (std::vector<Vexa::Connection*>{sink(0)}));
  EXPECT_EQ(list(sinks->handlerList()), (std::vector<Vexa::Connection*>{sink(0), sink(1)}));
  EXPECT_EQ(sinks->mOutputGroup.mSize, 1u);
  manager.setRunning(false, 0);
  ASSERT_EQ(unregSink(0), STATUS_SUCCESS);
  ASSERT_EQ(unregSink(1), STATUS_SUCCESS);
}

// The removal table: which lists lose the connection, what the group counts, and that the
// connection is deleted once, when the commands that name it are cleaned up.
TEST_F(Sinks, RemovalFollowsTheExposedConnectionAndDeletesEachOnceAfterItsCommands) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(regSink(i), STATUS_SUCCESS);
  // An ordinary output after the sinks' place in the list.
  ASSERT_EQ(reg("out[3]", idOf("mybus", "N"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
  Vexa::Connection* s[3] = {sink(0), sink(1), sink(2)};
  const int made[3] = {serial(s[0]), serial(s[1]), serial(s[2])};
  Vexa::Connection* other = (*registered("out[3]", idOf("mybus", "N"), "status"))[0];
  ASSERT_EQ(list(manager.getOutputConnections()), (std::vector<Vexa::Connection*>{s[0], other}));

  struct Case {
    int removed;
    int commands;
    std::vector<Vexa::Connection*> outputs;
    std::vector<Vexa::Connection*> handler;
    unsigned groupSize;
  } cases[] = {
      // Not exposed, another waits: the handler's list only.
      {1, 1, {s[0], other}, {s[0], s[2]}, 1},
      // Exposed with one waiting: the waiting one takes its place in the output list.
      {0, 2, {s[2], other}, {s[2]}, 1},
      // The last one: out of both lists, the group counts one less, once.
      {2, 2, {other}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("removing sink " + std::to_string(c.removed));
    manager.cleanupRTCommands();
    ASSERT_EQ(manager.getRTCommandsInFlight(), 0);
    ASSERT_EQ(unregSink(c.removed), STATUS_SUCCESS);
    EXPECT_EQ(manager.getRTCommandsInFlight(), c.commands);
    EXPECT_EQ(list(manager.getOutputConnections()), c.outputs);
    EXPECT_EQ(list(sinks->handlerList()), c.handler);
    EXPECT_EQ(sinks->mOutputGroup.mSize, c.groupSize);
    // Executed, not yet cleaned up: still there.
    EXPECT_EQ(book->deleted[made[c.removed]], 0);
    manager.cleanupRTCommands();
    EXPECT_EQ(book->deleted[made[c.removed]], 1);
  }
  step();
  for (int gone : made) EXPECT_EQ(book->deleted[gone], 1);
  EXPECT_EQ(late->mOutputGroup.mCount + sinks->mOutputGroup.mCount, 0u);
}

// The edits of a sink's lists come from the tracked allocation under the labels of their own,
// not under their class's: "sinkconnection rt command" for the one that puts the handler's
// first sink into the output list, "connection rt command" for those of the handler's list
// and of a removal.
TEST_F(Sinks, EachListEditOfASinkIsFiledUnderItsLabel) {
  const char* const labels[] = {"connection rt command", "sinkconnection rt command",
                                "RT SyncExchangerConnectionEventCommand"};
  struct Case {
    const char* what;
    std::function<Status()> act;
    unsigned long long added[3];
  };
  const Case cases[] = {
      {"the first sink", [&] { return regSink(0); }, {1, 1, 0}},
      {"a second sink", [&] { return regSink(1); }, {1, 0, 0}},
      {"the waiting sink removed", [&] { return unregSink(1); }, {1, 0, 0}},
      {"the last sink removed", [&] { return unregSink(0); }, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned long long before[3];
    for (int i = 0; i < 3; ++i) before[i] = vxtest::blocksUnder(labels[i]);
    ASSERT_EQ(c.act(), STATUS_SUCCESS);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vxtest::blocksUnder(labels[i]) - before[i], c.added[i]) << labels[i];
    manager.cleanupRTCommands();
  }
}

// A sink point that holds no transfer handler: nothing could transfer the connection, so the
// registration fails, the connection is deleted at once and nothing is listed or counted.
TEST_F(Sinks, ASinkWithoutHandlerIsRefusedAndDeleted) {
  sinks->target = nullptr;
  LogCapture log(Log::ERROR);
  EXPECT_EQ(regSink(0), STATUS_FAILURE);
  EXPECT_EQ(log.count("I/O Manager: Register connection failed, out[0] delivers into a sink without transfer handler"), 1);
  EXPECT_EQ(registered("out[0]", idOf("sinkbus", "S"), "sink[0]"), nullptr);
  EXPECT_EQ(unregSink(0), STATUS_FAILURE);
  EXPECT_TRUE(manager.getOutputConnections().isEmpty());
  EXPECT_EQ(sinks->mOutputGroup.mSize, 0u);
  ASSERT_EQ(book->deleted.size(), 1u);
  EXPECT_EQ(book->deleted.begin()->second, 1);
  // With a handler again the same registration is made.
  sinks->target = &sinks->handler;
  EXPECT_EQ(regSink(0), STATUS_SUCCESS);
  EXPECT_EQ(list(manager.getOutputConnections()), (std::vector<Vexa::Connection*>{sink(0)}));
}

// Two exchangers' sinks feeding one handler: when the exposed one goes, the other exchanger's
// sink stands in the output list at its own exchanger's place, each group counts what it has,
// and every output, the ones after the sinks included, is transferred once a step.
TEST_F(Sinks, ExposedSinkWhoseHandlerAnotherExchangerFeedsTooLeavesEachExchangersOutputsTogether) {
  GenericTypeHandlerBase shared;
  sinks->target = &shared;
  // After N in the step order: S, N, T.
  auto* other = static_cast<SinkExchanger*>(manager.createSyncExchanger(idOf("sinkbus", "T")));
  ASSERT_NE(other, nullptr);
  other->book = book;
  other->target = &shared;
  double* status = static_cast<double*>(late->getDataPoint("status", InOrOut::INPUT).value.instance);
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    ASSERT_EQ(regSink(0), STATUS_SUCCESS);
    ASSERT_EQ(reg("out[3]", idOf("mybus", "N"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
    ASSERT_EQ(reg("out[1]", idOf("sinkbus", "T"), "sink[1]", InOrOut::OUTPUT), STATUS_SUCCESS);
    Vexa::Connection* s0 = sink(0);
    const int s0Serial = serial(s0);
    Vexa::Connection* n = (*registered("out[3]", idOf("mybus", "N"), "status"))[0];
    Vexa::Connection* t1 = (*registered("out[1]", idOf("sinkbus", "T"), "sink[1]"))[0];
    ASSERT_EQ(list(manager.getOutputConnections()), (std::vector<Vexa::Connection*>{s0, n}));
    ASSERT_EQ(list(*shared.GetOutputConnectionList(0)), (std::vector<Vexa::Connection*>{s0, t1}));

    if (running) manager.setRunning(true, 0);
    ASSERT_EQ(unregSink(0), STATUS_SUCCESS);
    model.points["out"].values[3] = running ? 2.0 : 1.0;
    step();
    if (running) {
      manager.setRunning(false, 0);
      step();
    }
    EXPECT_EQ(list(manager.getOutputConnections()), (std::vector<Vexa::Connection*>{n, t1}));
    EXPECT_EQ(list(*shared.GetOutputConnectionList(0)), (std::vector<Vexa::Connection*>{t1}));
    EXPECT_EQ(sinks->mOutputGroup.mSize, 0u);
    EXPECT_EQ(other->mOutputGroup.mSize, 1u);
    EXPECT_EQ(*status, running ? 2.0 : 1.0);
    EXPECT_EQ(static_cast<SinkConnection*>(t1)->transfers, running ? 2 : 1);
    manager.cleanupRTCommands();
    EXPECT_EQ(book->deleted[s0Serial], 1);

    ASSERT_EQ(manager.unregisterConnection("out[1]", idOf("sinkbus", "T"), "sink[1]", InOrOut::OUTPUT), STATUS_SUCCESS);
    ASSERT_EQ(manager.unregisterConnection("out[3]", idOf("mybus", "N"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
    manager.cleanupRTCommands();
    ASSERT_TRUE(manager.getOutputConnections().isEmpty());
    EXPECT_EQ(other->mOutputGroup.mSize, 0u);
  }
}

// A sink's list edit whose command cannot be allocated refuses the whole change: a registration
// fails and lists nothing (its connection deleted once), a removal fails and leaves both lists,
// the group and the registration as they were (nothing deleted), and once memory is there again
// the same change is made. Each allocation the change makes fails in turn; the steps after
// each refusal transfer only what is listed (the address sanitizer would report a transfer of a
// deleted sink).
TEST_F(Sinks, AnEditThatCannotBeMadeRefusesTheWholeChangeAndLeavesBothListsAsTheyWere) {
  GenericTypeHandlerBase shared;
  auto* other = static_cast<SinkExchanger*>(manager.createSyncExchanger(idOf("sinkbus", "T")));
  ASSERT_NE(other, nullptr);
  other->book = book;
  other->target = &shared;
  // The registrations a case starts from: sinks of S by index, -1 the sink of T.
  auto regOne = [&](int i) {
    return i >= 0 ? regSink(i) : reg("out[3]", idOf("sinkbus", "T"), "sink[1]", InOrOut::OUTPUT);
  };
  auto unregOne = [&](int i) {
    return i >= 0 ? unregSink(i)
                  : manager.unregisterConnection("out[3]", idOf("sinkbus", "T"), "sink[1]", InOrOut::OUTPUT);
  };
  struct Case {
    const char* what;
    bool sharedHandler;  // S's sinks deliver into the handler T feeds too
    std::vector<int> before;
    int changed;  // the sink registered (absent from before) or removed
  };
  const Case cases[] = {
      {"the first sink registered", false, {}, 0},
      {"a second sink registered", false, {0}, 1},
      {"the last sink removed", false, {0}, 0},
      {"a waiting sink removed", false, {0, 1}, 1},
      {"the exposed sink removed, the next of its group taking over", false, {0, 1}, 0},
      {"the exposed sink removed, another exchanger's taking over", true, {0, -1}, 0},
  };
  for (const Case& c : cases) {
    const bool adding = std::find(c.before.begin(), c.before.end(), c.changed) == c.before.end();
    auto change = [&] { return adding ? regOne(c.changed) : unregOne(c.changed); };
    auto setUp = [&] {
      sinks->target = c.sharedHandler ? &shared : &sinks->handler;
      for (int i : c.before) ASSERT_EQ(regOne(i), STATUS_SUCCESS);
      manager.cleanupRTCommands();
    };
    auto tearDown = [&] {
      for (int i : {0, 1, -1}) (void)unregOne(i);
      manager.cleanupRTCommands();
      ASSERT_TRUE(manager.getOutputConnections().isEmpty());
    };
    // What a successful change allocates.
    setUp();
    const unsigned long long before = vxtest::allBlocks();
    ASSERT_EQ(change(), STATUS_SUCCESS) << c.what;
    const unsigned long long allocations = vxtest::allBlocks() - before;
    ASSERT_GT(allocations, 0u) << c.what;
    tearDown();
    for (unsigned long long k = 0; k < allocations; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(k) + " of " + std::to_string(allocations));
      setUp();
      const auto outputs = list(manager.getOutputConnections());
      const auto handler = list(*sinks->target->GetOutputConnectionList(0));
      const unsigned sizes[2] = {sinks->mOutputGroup.mSize, other->mOutputGroup.mSize};
      const int made = book->made;
      std::map<int, int> deleted = book->deleted;
      setCreateNewFailuresAfter(int(k), 1);
      const Status refused = change();
      setCreateNewFailures(0);
      EXPECT_EQ(refused, STATUS_FAILURE);
      manager.cleanupRTCommands();
      EXPECT_EQ(list(manager.getOutputConnections()), outputs);
      EXPECT_EQ(list(*sinks->target->GetOutputConnectionList(0)), handler);
      EXPECT_EQ(sinks->mOutputGroup.mSize, sizes[0]);
      EXPECT_EQ(other->mOutputGroup.mSize, sizes[1]);
      // A refused registration deletes what it made, a refused removal nothing.
      for (int serial = made + 1; serial <= book->made; ++serial) deleted[serial] += 1;
      EXPECT_EQ(book->deleted, deleted);
      step();
      // Asked again with memory there, the change is made.
      EXPECT_EQ(change(), STATUS_SUCCESS);
      step();
      tearDown();
    }
  }
  // Every connection made was deleted, once.
  for (int serial = 1; serial <= book->made; ++serial) EXPECT_EQ(book->deleted[serial], 1) << serial;
}

// Destroying the sinks' exchanger takes every one of its sinks out of the handler's list as
// well as the output list, and deletes each once: none is left in a handler that outlives it,
// nor named by a registration. A handler held elsewhere then takes new sinks as an empty one.
TEST_F(Sinks, ADestroyedExchangerLeavesNoSinkInItsHandlerAndDeletesEachOnce) {
  const List<String> id = idOf("sinkbus", "S");
  GenericTypeHandlerBase outside;
  for (bool running : {false, true}) {
    for (bool held : {false, true}) {
      SCOPED_TRACE(std::string(running ? "running" : "stopped") + (held ? ", handler held elsewhere" : ""));
      sinks->target = held ? &outside : &sinks->handler;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(regSink(i), STATUS_SUCCESS);
      ASSERT_EQ(reg("out[3]", idOf("mybus", "N"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
      const int made[3] = {serial(sink(0)), serial(sink(1)), serial(sink(2))};
      Vexa::Connection* other = (*registered("out[3]", idOf("mybus", "N"), "status"))[0];
      ASSERT_EQ(list(manager.getOutputConnections()).size(), 2u);

      if (running) manager.setRunning(true, 0);
      ASSERT_EQ(manager.destroySyncExchanger(id, true), STATUS_SUCCESS);
      if (running) {
        step();
        manager.setRunning(false, 0);
      }
      manager.cleanupRTCommands();
      EXPECT_EQ(list(manager.getOutputConnections()), (std::vector<Vexa::Connection*>{other}));
      if (held) {
        EXPECT_TRUE(list(*outside.GetOutputConnectionList(0)).empty());
      }
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(book->deleted[made[i]], 1) << i;
        EXPECT_EQ(sink(i), nullptr) << i;
        EXPECT_EQ(unregSink(i), STATUS_FAILURE) << i;
      }
      step();

      // Made again, after the other exchanger of its priority: its first sink is exposed
      // behind that one's connection, and transferred.
      sinks = static_cast<SinkExchanger*>(manager.createSyncExchanger(id));
      ASSERT_NE(sinks, nullptr);
      sinks->book = book;
      if (held) sinks->target = &outside;
      ASSERT_EQ(regSink(0), STATUS_SUCCESS);
      ASSERT_EQ(regSink(1), STATUS_SUCCESS);
      Vexa::Connection* again = sink(0);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(list(sinks->handlerList()), (std::vector<Vexa::Connection*>{again, sink(1)}));
      EXPECT_EQ(list(manager.getOutputConnections()), (std::vector<Vexa::Connection*>{other, again}));
      EXPECT_EQ(sinks->mOutputGroup.mSize, 1u);
      step();
      EXPECT_EQ(static_cast<SinkConnection*>(again)->transfers, 1);
      // The next round starts from a fresh exchanger without connections.
      ASSERT_EQ(unregSink(0), STATUS_SUCCESS);
      ASSERT_EQ(unregSink(1), STATUS_SUCCESS);
      ASSERT_EQ(manager.unregisterConnection("out[3]", idOf("mybus", "N"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
      manager.cleanupRTCommands();
      ASSERT_TRUE(manager.getOutputConnections().isEmpty());
      if (!held) {
        ASSERT_EQ(manager.destroySyncExchanger(id, true), STATUS_SUCCESS);
        sinks = static_cast<SinkExchanger*>(manager.createSyncExchanger(id));
        ASSERT_NE(sinks, nullptr);
        sinks->book = book;
      }
    }
  }
}

// Clearing everything, as the manager's end does, takes every sink out of its handler's list
// and deletes each once: a handler held elsewhere keeps none of them, and takes the sinks of
// exchangers made again as an empty one. The manager's end deletes the sinks left last, which
// the leak checker watches.
TEST_F(Sinks, ClearingAllConnectionsLeavesNoSinkInItsHandlerAndDeletesEachOnce) {
  const List<String> id = idOf("sinkbus", "S");
  GenericTypeHandlerBase outside;
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "handler held elsewhere" : "the exchanger's own handler");
    sinks->target = held ? &outside : &sinks->handler;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(regSink(i), STATUS_SUCCESS);
    ASSERT_EQ(reg("out[3]", idOf("mybus", "N"), "status", InOrOut::OUTPUT), STATUS_SUCCESS);
    Vexa::Connection* s[3] = {sink(0), sink(1), sink(2)};
    const int made[3] = {serial(s[0]), serial(s[1]), serial(s[2])};
    ASSERT_EQ(list(sinks->handlerList()), (std::vector<Vexa::Connection*>{s[0], s[1], s[2]}));

    manager.clearAllConnections();
    EXPECT_TRUE(manager.getOutputConnections().isEmpty());
    if (held) {
      EXPECT_TRUE(list(*outside.GetOutputConnectionList(0)).empty());
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(book->deleted[made[i]], 1) << i;
      EXPECT_EQ(sink(i), nullptr) << i;
    }

    sinks = static_cast<SinkExchanger*>(manager.createSyncExchanger(id));
    ASSERT_NE(sinks, nullptr);
    sinks->book = book;
    if (held) sinks->target = &outside;
    late = static_cast<ExchangeTest::PointsExchanger*>(manager.createSyncExchanger(idOf("mybus", "N")));
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(regSink(0), STATUS_SUCCESS);
    ASSERT_EQ(regSink(1), STATUS_SUCCESS);
    Vexa::Connection* again = sink(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(list(sinks->handlerList()), (std::vector<Vexa::Connection*>{again, sink(1)}));
    EXPECT_EQ(list(manager.getOutputConnections()), (std::vector<Vexa::Connection*>{again}));
    step();
    EXPECT_EQ(static_cast<SinkConnection*>(again)->transfers, 1);
    // Left without sinks: the handler held here goes before the manager's end.
    if (held) {
      ASSERT_EQ(unregSink(0), STATUS_SUCCESS);
      ASSERT_EQ(unregSink(1), STATUS_SUCCESS);
    }
  }
}

// ---- driver interfaces

TEST_F(Registration, DriverInterfacePointsAreMadeOnceOverStorageOfTheirOwn) {
  DriverInterfaceManager& interfaces = manager.getDriverInterfaces();
  const List<String> id = idOf("VexaBoards_GUI", "B");
  const Vexa::ConnectionPoint asInput = interfaces.getConnectionPointInDriverInterface(DataPointInfo("wide", ""), id,
                                                                                      InOrOut::INPUT, true);
  ASSERT_TRUE(asInput.isFound());
  const Vexa::ConnectionPoint asOutput = interfaces.getConnectionPointInDriverInterface(DataPointInfo("wide", ""), id,
                                                                                       InOrOut::OUTPUT, true);
  EXPECT_EQ(asOutput.value.instance, asInput.value.instance);
  DriverInterface* own = interfaces.getDriverInterface(Vexa::SyncExchanger::getUniqueID(id));
  ASSERT_NE(own, nullptr);
  // Not the exchanger's own values.
  EXPECT_NE(asInput.value.instance, board->getDataPoint("wide", InOrOut::INPUT).value.instance);
  EXPECT_EQ(asInput.value.instance, own->getInputData().pages[0]->data);

  // Storage is packed: a float after three doubles starts at byte 24.
  struct FloatBoard : ExchangeTest::PointsExchanger {
    using PointsExchanger::PointsExchanger;
    float value = 0;
    QueryResult getDataPoint(const String& name, InOrOut::Type direction) override {
      if (text(name) != "f") return PointsExchanger::getDataPoint(name, direction);
      QueryResult r;
      r.value = Instance(&value, DescriptorHelper<float>::getDescriptor());
      return r;
    }
  } floats(id);
  floats.add("wide", 3, true, true);
  DriverInterface interface(&floats);
  const Vexa::ConnectionPoint w = interface.getDataInInterface(DataPointInfo("wide", ""), InOrOut::INPUT, true);
  const Vexa::ConnectionPoint f = interface.getDataInInterface(DataPointInfo("f", ""), InOrOut::INPUT, true);
  ASSERT_TRUE(f.isFound());
  EXPECT_EQ(static_cast<char*>(f.value.instance) - static_cast<char*>(w.value.instance), 24);
  EXPECT_EQ(f.value.descriptor, DescriptorHelper<float>::getDescriptor());

  // An unknown point: empty, and not recorded.
  EXPECT_FALSE(interface.getDataInInterface(DataPointInfo("none", ""), InOrOut::INPUT, true).isFound());
  EXPECT_FALSE(interface.getDataInInterface(DataPointInfo("none", ""), InOrOut::INPUT, false).isFound());
  EXPECT_EQ(interface.getInputData().offset, 3 * sizeof(double) + sizeof(float));
  EXPECT_FALSE(interfaces.getConnectionPointInDriverInterface(DataPointInfo("wide", ""), idOf("VexaBoards_GUI", "none"),
                                                               InOrOut::INPUT, true)
                   .isFound());
}

TEST_F(Registration, DriverInterfaceBracesNameTheExchangerInALookupButNotInARegistration) {
  // The lookup reads the exchanger from the braces.
  const Vexa::ConnectionPoint looked =
      manager.getDataPointInstance(DataPointInfo("DriverInterface{mybus;M}/status", ""), InOrOut::INPUT);
  ASSERT_TRUE(looked.isFound());
  EXPECT_NE(manager.getDriverInterfaces().getDriverInterface("mybus;M"), nullptr);
  EXPECT_EQ(manager.getDriverInterfaces().getDriverInterface("VexaBoards_GUI;B"), nullptr);
  for (const char* broken : {"DriverInterface}x{mybus;M/status", "DriverInterface/status", "DriverInterface{mybus;M"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(manager.getDataPointInstance(DataPointInfo(broken, ""), InOrOut::INPUT).isFound());
  }
  const int asked = model.asked;

  // The registration uses its own exchanger, whatever the braces say.
  ASSERT_EQ(manager.registerConnection("DriverInterface{mybus;M}/status", idOf("VexaBoards_GUI", "B"), "status",
                                       InOrOut::INPUT),
            STATUS_SUCCESS);
  EXPECT_EQ(model.asked, asked);
  DriverInterface* own = manager.getDriverInterfaces().getDriverInterface("VexaBoards_GUI;B");
  ASSERT_NE(own, nullptr);
  double* stored = static_cast<double*>(own->getInputData().pages[0]->data);
  *static_cast<double*>(board->getDataPoint("status", InOrOut::OUTPUT).value.instance) = 3.25;
  step();
  EXPECT_EQ(*stored, 3.25);
}

}  // namespace
