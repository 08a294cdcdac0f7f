// The connection factory: its table of creators, the process-wide factory with the creator
// library loaded from beside this program, and the connections that exchangers and groups
// make through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/ConnectionsOptimizer.h"
#include "exchange/ExchangedData.h"
#include "exchange/Modifiers.h"
#include "exchange/RecordingExchanger.h"
#include "framework/LogCapture.h"
#include "framework/reflection/Descriptors.h"
#include "system/core/Globals.h"

using Vexa::Connection;
using Vexa::ConnectionFactory;
using Vexa::ConnectionGroup;
using Vexa::ConnectionPoint;
using Vexa::ExchangerToExchangerConnection;
using Vexa::DataPoint::QueryResult;
namespace Mod = Vexa::Modifiers;

namespace {

const Descriptor* f64() { return DescriptorHelper<double>::getDescriptor(); }
const Descriptor* f32() { return DescriptorHelper<float>::getDescriptor(); }

// A creator that notes what it was asked and answers null.
struct NotingCreator : ConnectionFactory::CreatorBase {
  std::vector<std::string> calls;
  const Connection* first = nullptr;
  const Connection* second = nullptr;
  Connection* createConnection(const ConnectionPoint&, const ConnectionPoint&, const Mod::Modifier&,
                               ConnectionGroup&) override {
    calls.push_back("single");
    return nullptr;
  }
  Connection* createConsolidatedConnections(const List<ConnectionPoint>& s, const List<ConnectionPoint>&,
                                            const Mod::Modifier&, ConnectionGroup&) override {
    calls.push_back("consolidated " + std::to_string(s.getCount()));
    return nullptr;
  }
  ExchangerToExchangerConnection* createExchangerToExchangerConnection(Connection& a, Connection& b) override {
    calls.push_back("exchanging");
    first = &a;
    second = &b;
    return nullptr;
  }
  ExchangerToExchangerConnection* createConsolidatedExchangerToExchangerConnections(
      const List<ExchangerToExchangerConnection*>& list) override {
    calls.push_back("consolidated exchanging " + std::to_string(list.getCount()));
    return nullptr;
  }
};

// Types of this test's own, that no creator of the library knows.
const Descriptor* testType(const char* name) {
  if (Descriptor* found = Descriptors::get(name)) return found;
  return new Descriptor(String(name));
}
const Descriptor* probeType() { return testType("ConnectionFactoryTestProbe"); }

QueryResult resultOf(void* address, const Descriptor* type, Integer count = 1) {
  QueryResult result;
  result.value = Instance(address, type);
  result.count = count;
  return result;
}

ConnectionPoint pointOf(void* address, const Descriptor* type, const char* id = "p", Integer count = 1) {
  return ConnectionPoint(DataPointInfo(id, ""), resultOf(address, type, count));
}

// The process's factory with its creators, as the manager's initialisation leaves it.
ConnectionFactory& factory() {
  ConnectionFactory::RegisterAllDataTypes();
  return ConnectionFactory::getFactory();
}

TEST(ConnectionFactoryTable, OnlyTheExactTripleFindsTheCreator) {
  ConnectionFactory table;
  NotingCreator creator;
  const Descriptor* copy = Mod::Copy::getClassDescriptor();
  table.createTypePairCreator(f64(), f64())->insertItem(copy, &creator);
  // A creator under a base class answers for nothing derived from it.
  NotingCreator baseCreator;
  table.createTypePairCreator(f64(), f64())->insertItem(Mod::Modifier::getClassDescriptor(), &baseCreator);

  LogCapture log(Log::DEBUG);
  EXPECT_EQ(table.getCreator(f64(), f64(), copy), &creator);
  EXPECT_TRUE(log.lines.empty());
  struct Case {
    const Descriptor* source;
    const Descriptor* destination;
    const Descriptor* modifier;
    const char* message;
  } cases[] = {
      {f64(), f32(), copy, "ConnectionFactory::getCreator - DataPoint with F32 type"},
      {f32(), f64(), copy, "ConnectionFactory::getCreator - DataPoint with F32 type"},
      {f64(), f64(), Mod::Scale::getClassDescriptor(),
       "ConnectionFactory::getCreator - DataPoint with Vexa::Modifiers::Scale type"},
      {f64(), f64(), Mod::None::getClassDescriptor(),
       "ConnectionFactory::getCreator - DataPoint with Vexa::Modifiers::None type"},
      {nullptr, f64(), copy, "ConnectionFactory::getCreator - Bad descriptor type"},
      {f64(), f64(), nullptr, "ConnectionFactory::getCreator - Bad descriptor type"},
  };
  for (const Case& c : cases) {
    log.lines.clear();
    EXPECT_EQ(table.getCreator(c.source, c.destination, c.modifier), nullptr) << c.message;
    ASSERT_EQ(log.lines.size(), 1u) << c.message;
    EXPECT_EQ(log.lines[0].find(c.message), 0u) << log.lines[0];
  }
}

TEST(ConnectionFactoryTable, LevelsAreMadeOnceAndKeptSorted) {
  ConnectionFactory table;
  auto* pair = table.createTypePairCreator(f64(), f32());
  EXPECT_EQ(table.createTypePairCreator(f64(), f32()), pair);
  EXPECT_EQ(table.getTable().getCount(), 1);
  table.createTypePairCreator(f32(), f64());
  EXPECT_EQ(table.getTable().getCount(), 2);
  EXPECT_EQ(table.createTypeCreator(f64())->getCount(), 1);
  const auto& top = table.getTable();
  EXPECT_TRUE(std::less<const void*>()(top.get(0).index, top.get(1).index));
  EXPECT_EQ(exportConnectionFactory(), 0);
}

TEST(ConnectionFactory, TheLibraryRegistersTheProcessFactory) {
  ConnectionFactory& f = factory();
  EXPECT_EQ(Globals::getInstance()->get(Vexa::CONNECTION_FACTORY_KEY), &f);
  EXPECT_EQ(Vexa::initCustomConnectionFactory(), STATUS_SUCCESS);
  EXPECT_TRUE(f.getCreator(f64(), f32(), Mod::Scale::getClassDescriptor()));
  EXPECT_TRUE(f.getCreator(Descriptors::get("Vector<F64,3>"), Descriptors::get("Vector<I8,3>"),
                           Mod::Saturation::getClassDescriptor()));
  // Vectors of different sizes do not meet.
  LogCapture log(Log::DEBUG);
  EXPECT_FALSE(f.getCreator(Descriptors::get("Vector<F64,3>"), Descriptors::get("Vector<F64,4>"),
                            Mod::Copy::getClassDescriptor()));
}

// What a process without a registry does with its factory: 0 when every creation fails and
// says so.
[[noreturn]] void createWithoutRegistry() {
  if (Globals::getInstance()) std::_Exit(3);
  ConnectionFactory& f = ConnectionFactory::getFactory();
  if (&ConnectionFactory::getFactory() != &f) std::_Exit(4);
  ConnectionFactory::RegisterAllDataTypes();
  ConnectionGroup group(nullptr);
  double a = 1;
  double b = 2;
  Mod::None none;
  LogCapture log(Log::ERROR);
  if (ConnectionFactory::createConnection(pointOf(&a, f64()), pointOf(&b, f64()), none, group)) std::_Exit(5);
  if (log.count("Cannot create connection for F64 to F64 using Vexa::Modifiers::None") != 1) std::_Exit(6);
  std::_Exit(b == 2 ? 0 : 7);
}

// VX_NO_GLOBALS=1 is read once per process: the check runs in a child started afresh.
TEST(ConnectionFactory, WithoutARegistryEveryCreationFailsAndNothingBreaks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("VX_NO_GLOBALS", "1", 1);
  EXPECT_EXIT(createWithoutRegistry(), ::testing::ExitedWithCode(0), "");
  ::unsetenv("VX_NO_GLOBALS");
}

TEST(ConnectionFactory, CreationFailuresSayWhy) {
  factory();
  ConnectionGroup group(nullptr);
  double a = 1, b = 2;
  Mod::None none;
  LogCapture log(Log::ERROR | Log::DEBUG);
  // A point without a type.
  EXPECT_EQ(ConnectionFactory::createConnection(pointOf(&a, nullptr), pointOf(&b, f64()), none, group), nullptr);
  EXPECT_EQ(log.count("ConnectionFactory::getCreator - Bad descriptor type"), 1);
  EXPECT_EQ(log.count("Cannot create connection with null descriptors"), 1);
  // A pair no creator joins.
  EXPECT_EQ(ConnectionFactory::createConnection(pointOf(&a, f64()), pointOf(&b, probeType()), none, group), nullptr);
  EXPECT_EQ(log.count("Cannot create connection for F64 to ConnectionFactoryTestProbe using Vexa::Modifiers::None"), 1)
      << log.lines.back();
  List<ConnectionPoint> sources, destinations;
  sources.pushBackItem(pointOf(&a, probeType()));
  destinations.pushBackItem(pointOf(&b, f64()));
  EXPECT_EQ(ConnectionFactory::createConsolidatedConnections(sources, destinations, none, group), nullptr);
  EXPECT_EQ(log.count("Cannot create consolidated connection for ConnectionFactoryTestProbe to F64 using Vexa::Modifiers::None"), 1);
  EXPECT_EQ(b, 2);
}

// Both exchanger-to-exchanger forms look the point's type up twice with Copy, whatever the
// connections carry; the consolidated forms look at the first element only.
TEST(ConnectionFactory, KeysOfTheOtherForms) {
  ConnectionFactory& f = factory();
  static NotingCreator creator;
  creator.calls.clear();
  f.createTypePairCreator(probeType(), probeType())->insertItem(Mod::Copy::getClassDescriptor(), &creator);
  f.createTypePairCreator(probeType(), f64())->insertItem(Mod::Scale::getClassDescriptor(), &creator);

  ExchangeTest::Trace trace;
  ExchangeTest::RecordingExchanger x(trace);
  ExchangeTest::RecordingConnection first(x.mOutputGroup, trace, "first"), second(x.mInputGroup, trace, "second");
  char cell = 0;
  double value = 0;
  EXPECT_EQ(ConnectionFactory::createExchangerToExchangerConnection(pointOf(&cell, probeType()), first, second),
            nullptr);
  EXPECT_EQ(creator.first, &first);
  EXPECT_EQ(creator.second, &second);

  struct ProbeExchanging : ExchangeTest::RecordingExchangerToExchanger {
    using RecordingExchangerToExchanger::RecordingExchangerToExchanger;
    const Descriptor* getValueDescriptor() const override { return probeType(); }
  };
  ProbeExchanging e1(x.mOutputGroup, x.mInputGroup, trace);
  ExchangeTest::RecordingExchangerToExchanger e2(x.mOutputGroup, x.mInputGroup, trace);  // no type
  List<ExchangerToExchangerConnection*> list;
  list.pushBackItem(&e1);
  list.pushBackItem(&e2);
  EXPECT_EQ(ConnectionFactory::createConsolidatedExchangerToExchangerConnections(list), nullptr);

  Mod::Scale scale;
  List<ConnectionPoint> sources, destinations;
  sources.pushBackItem(pointOf(&cell, probeType()));
  sources.pushBackItem(pointOf(&value, f64()));
  destinations.pushBackItem(pointOf(&value, f64()));
  destinations.pushBackItem(pointOf(&cell, probeType()));
  EXPECT_EQ(ConnectionFactory::createConsolidatedConnections(sources, destinations, scale, x.mOutputGroup), nullptr);
  EXPECT_EQ(creator.calls, (std::vector<std::string>{"exchanging", "consolidated exchanging 2", "consolidated 2"}));

  // Without a creator for the type both say so.
  LogCapture log;
  List<ExchangerToExchangerConnection*> untyped;
  untyped.pushBackItem(&e2);
  EXPECT_EQ(ConnectionFactory::createConsolidatedExchangerToExchangerConnections(untyped), nullptr);
  const Descriptor* unknown = testType("ConnectionFactoryTestCell");
  EXPECT_EQ(ConnectionFactory::createExchangerToExchangerConnection(pointOf(&value, unknown), first, second), nullptr);
  EXPECT_EQ(log.count("Cannot create exchanger to exchanger connection for null"), 1);
  EXPECT_EQ(log.count("Cannot create exchanger to exchanger connection for ConnectionFactoryTestCell"), 1);
}

// An exchanger's connection for a model point: in the group the lookup named, else in the
// exchanger's own group of the direction; OUTPUT writes the exchanger's value, INPUT reads it.
TEST(ExecuteCreateConnection, GroupAndDirection) {
  factory();
  ExchangeTest::Trace trace;
  ExchangeTest::RecordingExchanger exchanger(trace);
  ConnectionGroup named(&exchanger);
  struct Case {
    Vexa::InOrOut::Type direction;
    ConnectionGroup* given;
    ConnectionGroup* expected;
    double modelAfter, exchangerAfter;
  } cases[] = {
      {Vexa::InOrOut::OUTPUT, nullptr, &exchanger.mOutputGroup, 1.5, 1.5},
      {Vexa::InOrOut::INPUT, nullptr, &exchanger.mInputGroup, 7.0, 7.0},
      {Vexa::InOrOut::OUTPUT, &named, &named, 1.5, 1.5},
      {Vexa::InOrOut::INPUT, &named, &named, 7.0, 7.0},
  };
  for (const Case& c : cases) {
    double model = 1.5, value = 7.0;
    QueryResult exchangerResult = resultOf(&value, f64());
    exchangerResult.group = c.given;
    Mod::Copy copy;
    std::unique_ptr<Connection> made(exchanger.executeCreateConnection(pointOf(&model, f64(), "model"),
                                                                       DataPointInfo("x", ""), exchangerResult,
                                                                       c.direction, copy));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->mGroup, c.expected);
    EXPECT_EQ(made->getSource().value.instance, c.direction == Vexa::InOrOut::OUTPUT ? (void*)&model : (void*)&value);
    EXPECT_EQ(made->getModifier()->getDescriptor(), Mod::Copy::getClassDescriptor());
    made->transfer();
    EXPECT_EQ(model, c.modelAfter);
    EXPECT_EQ(value, c.exchangerAfter);
    EXPECT_EQ(c.expected->mSize, 0u);  // counted only when the manager lists it
  }
  // No value on the exchanger's side: nothing is asked of the factory.
  double model = 0;
  LogCapture log;
  Mod::None none;
  EXPECT_EQ(exchanger.executeCreateConnection(pointOf(&model, f64()), DataPointInfo("x", ""), QueryResult(),
                                              Vexa::InOrOut::OUTPUT, none),
            nullptr);
  EXPECT_TRUE(log.lines.empty());
}

TEST(GroupConnections, InputReadsTheSecondPointOutputTheFirst) {
  factory();
  ConnectionGroup group(nullptr);
  int first = 3, second = 9;
  Mod::None none;
  std::unique_ptr<Connection> input(group.addConnection(pointOf(&first, DescriptorHelper<int>::getDescriptor()),
                                                        pointOf(&second, DescriptorHelper<int>::getDescriptor()),
                                                        none, Vexa::InOrOut::INPUT));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->getSource().value.instance, &second);
  EXPECT_EQ(input->getDestination().value.instance, &first);
  EXPECT_EQ(input->mGroup, &group);
  input->transfer();
  EXPECT_EQ(first, 9);
  second = 4;
  std::unique_ptr<Connection> output(group.addConnection(pointOf(&first, DescriptorHelper<int>::getDescriptor()),
                                                         pointOf(&second, DescriptorHelper<int>::getDescriptor()),
                                                         none, Vexa::InOrOut::OUTPUT));
  ASSERT_TRUE(output);
  output->transfer();
  EXPECT_EQ(second, 9);
  EXPECT_EQ(group.addConnectionFromTo(ConnectionPoint(), pointOf(&first, DescriptorHelper<int>::getDescriptor()), none),
            nullptr);
}

// Values in exchanged-data pages are packed: a double after a bool sits at an odd address.
// Connections copy bytes there, so the undefined-behaviour sanitizer stays quiet.
TEST(LibraryConnections, UnalignedValuesInPages) {
  factory();
  ExchangedData page;
  const Descriptor* boolean = DescriptorHelper<bool>::getDescriptor();
  page.addData(boolean, 1);
  auto* from = static_cast<Byte*>(page.addData(f64(), 3));
  page.addData(boolean, 1);
  auto* to = static_cast<Byte*>(page.addData(f32(), 3));
  ASSERT_NE(reinterpret_cast<uintptr_t>(from) % alignof(double), 0u);
  const double values[3] = {1.25, -2.5, 1e300};
  std::memcpy(from, values, sizeof values);
  ConnectionGroup group(nullptr);
  Mod::Scale scale;
  scale.factor = 2;
  std::unique_ptr<Connection> c(ConnectionFactory::createConnection(
      pointOf(from, f64(), "v", 3), pointOf(to, f32(), "w", 3), scale, group));
  ASSERT_TRUE(c);
  c->transfer();
  float out[3];
  std::memcpy(out, to, sizeof out);
  EXPECT_EQ(out[0], 2.5f);
  EXPECT_EQ(out[1], -5.0f);
  EXPECT_EQ(out[2], std::numeric_limits<float>::max());
  auto modifier = c->getModifier();
  ASSERT_TRUE(modifier);
  ASSERT_EQ(modifier->getDescriptor(), Mod::Scale::getClassDescriptor());
  EXPECT_EQ(static_cast<Mod::Scale&>(*modifier).factor, 2.0);
}

// A large array longer than a page, and its counterpart of another length.
TEST(LibraryConnections, LargeArraysOfEqualCountsOnly) {
  factory();
  ExchangedData store;
  auto* from = static_cast<double*>(store.addData(f64(), 1000));
  auto* to = static_cast<I32*>(store.addData(DescriptorHelper<I32>::getDescriptor(), 1000));
  for (int i = 0; i < 1000; ++i) from[i] = i + 0.75;
  ConnectionGroup group(nullptr);
  Mod::None none;
  const Descriptor* i32 = DescriptorHelper<I32>::getDescriptor();
  std::unique_ptr<Connection> c(
      ConnectionFactory::createConnection(pointOf(from, f64(), "a", 1000), pointOf(to, i32, "b", 1000), none, group));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->getSource().value.descriptor, Descriptors::get("Vexa::LargeArray<F64>"));
  c->transfer();
  EXPECT_EQ(to[0], 0);
  EXPECT_EQ(to[999], 999);

  LogCapture log;
  EXPECT_EQ(ConnectionFactory::createConnection(pointOf(from, f64(), "a", 1000), pointOf(to, i32, "b", 999), none, group),
            nullptr);
  EXPECT_EQ(log.count("cannot connect 1000 elements"), 1);
}

TEST(LibraryConnections, ConsolidatedPairsMoveTogether) {
  factory();
  ConnectionGroup group(nullptr);
  double a[3] = {1, 2, 3};
  float b[3] = {};
  List<ConnectionPoint> sources, destinations;
  for (int i = 0; i < 3; ++i) {
    sources.pushBackItem(pointOf(&a[i], f64()));
    destinations.pushBackItem(pointOf(&b[i], f32()));
  }
  Mod::Saturation saturation;
  saturation.minimum = 1.5;
  saturation.maximum = 2.5;
  std::unique_ptr<Connection> c(ConnectionFactory::createConsolidatedConnections(sources, destinations, saturation, group));
  ASSERT_TRUE(c);
  c->transfer();
  EXPECT_EQ(b[0], 1.5f);
  EXPECT_EQ(b[1], 2.0f);
  EXPECT_EQ(b[2], 2.5f);
  // A pair of other types in the set makes no connection.
  destinations[2] = pointOf(&a[2], f64());
  LogCapture log;
  EXPECT_EQ(ConnectionFactory::createConsolidatedConnections(sources, destinations, saturation, group), nullptr);
  EXPECT_EQ(log.lines.size(), 1u);
}

// Pairs over consecutive values are moved a run at a time; the result must stay that of the
// pairs taken one after the other, also where a pair reads what an earlier pair wrote.
TEST(LibraryConnections, ConsolidatedPairsGiveWhatTheyGiveOneByOne) {
  factory();
  struct Pair {
    int from, to;  // indices in one array of 8 doubles; 8 and up name a second array
  };
  const struct {
    const char* name;
    std::vector<Pair> pairs;
  } cases[] = {
      {"one run into the other array", {{0, 8}, {1, 9}, {2, 10}, {3, 11}}},
      {"a gap in the sources", {{0, 8}, {1, 9}, {3, 10}, {4, 11}}},
      {"shifted up within the array", {{0, 1}, {1, 2}, {2, 3}}},
      {"shifted down within the array", {{1, 0}, {2, 1}, {3, 2}}},
      {"a later pair reads an earlier pair's value", {{0, 2}, {1, 3}, {2, 4}}},
      {"backwards", {{3, 11}, {2, 10}, {1, 9}}},
  };
  Mod::None none;
  Mod::Scale scale;
  scale.factor = 2;
  for (const Mod::Modifier* modifier : {static_cast<const Mod::Modifier*>(&none), static_cast<const Mod::Modifier*>(&scale)}) {
    const double factor = modifier == &scale ? 2.0 : 1.0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (factor == 2 ? " scaled" : ""));
      double values[16], expected[16];
      for (int i = 0; i < 16; ++i) values[i] = expected[i] = i + 1;
      List<ConnectionPoint> sources, destinations;
      for (const Pair& pair : c.pairs) {
        sources.pushBackItem(pointOf(&values[pair.from], f64()));
        destinations.pushBackItem(pointOf(&values[pair.to], f64()));
        expected[pair.to] = factor * expected[pair.from];
      }
      ConnectionGroup group(nullptr);
      std::unique_ptr<Connection> connection(
          ConnectionFactory::createConsolidatedConnections(sources, destinations, *modifier, group));
      ASSERT_TRUE(connection);
      connection->transfer();
      for (int i = 0; i < 16; ++i) EXPECT_EQ(values[i], expected[i]) << i;
    }
  }
}

// Two connections of one point fused into one that drives both exchangers' groups, and a
// list of such fused into one again; foreign connections are not consolidated.
TEST(LibraryConnections, ExchangerToExchangerForms) {
  factory();
  ExchangeTest::Trace trace;
  ExchangeTest::RecordingExchanger receiver(trace, "r"), provider(trace, "p");
  double source[2] = {4, 5}, destination[2] = {0, 0};
  Mod::Copy copy;
  std::vector<std::unique_ptr<ExchangerToExchangerConnection>> fused;
  for (int i = 0; i < 2; ++i) {
    ConnectionPoint from = pointOf(&source[i], f64()), to = pointOf(&destination[i], f64());
    std::unique_ptr<Connection> first(ConnectionFactory::createConnection(from, to, copy, receiver.mOutputGroup));
    std::unique_ptr<Connection> second(ConnectionFactory::createConnection(from, to, copy, provider.mInputGroup));
    ASSERT_TRUE(first && second);
    fused.emplace_back(ConnectionFactory::createExchangerToExchangerConnection(from, *first, *second));
    ASSERT_TRUE(fused.back());
  }
  EXPECT_EQ(fused[0]->getValueDescriptor(), f64());
  EXPECT_EQ(fused[0]->mDestinationGroup, &receiver.mOutputGroup);
  EXPECT_EQ(fused[0]->mSourceGroup, &provider.mInputGroup);
  EXPECT_EQ(receiver.mOutputGroup.mSize, 2u);
  fused[0]->executeTransfer();
  EXPECT_EQ(destination[0], 4);

  List<ExchangerToExchangerConnection*> list;
  list.pushBackItem(fused[0].get());
  list.pushBackItem(fused[1].get());
  std::unique_ptr<ExchangerToExchangerConnection> both(
      ConnectionFactory::createConsolidatedExchangerToExchangerConnections(list));
  ASSERT_TRUE(both);
  source[0] = 6;
  both->transfer();
  EXPECT_EQ(destination[0], 6);
  EXPECT_EQ(destination[1], 5);
  both.reset();
  fused.clear();
  EXPECT_EQ(receiver.mOutputGroup.mSize, 0u);
  EXPECT_EQ(provider.mInputGroup.mSize, 0u);

  // A connection the library did not make, though of the right type, is refused.
  struct Foreign : ExchangeTest::RecordingExchangerToExchanger {
    using RecordingExchangerToExchanger::RecordingExchangerToExchanger;
    const Descriptor* getValueDescriptor() const override { return f64(); }
  };
  Foreign foreign(receiver.mOutputGroup, provider.mInputGroup, trace);
  List<ExchangerToExchangerConnection*> strangers;
  strangers.pushBackItem(&foreign);
  LogCapture log;
  EXPECT_EQ(ConnectionFactory::createConsolidatedExchangerToExchangerConnections(strangers), nullptr);
  EXPECT_EQ(log.lines.size(), 1u);
}

// Fused connections between the same two groups become one: a step of the optimised list
// moves every value and gives each exchanger one wait and one ready.
TEST(LibraryConnections, OptimizingFusedConnectionsMergesThoseOfOnePairOfGroups) {
  factory();
  ExchangeTest::Trace trace;
  ExchangeTest::RecordingExchanger receiver(trace, "r"), provider(trace, "p"), other(trace, "o");
  double source[3] = {4, 5, 6}, destination[3] = {0, 0, 0};
  Mod::Copy copy;
  auto fuse = [&](int i, Vexa::SyncExchanger& from) -> ExchangerToExchangerConnection* {
    ConnectionPoint in = pointOf(&source[i], f64()), out = pointOf(&destination[i], f64());
    std::unique_ptr<Connection> first(ConnectionFactory::createConnection(in, out, copy, receiver.mOutputGroup));
    std::unique_ptr<Connection> second(ConnectionFactory::createConnection(in, out, copy, from.mInputGroup));
    return first && second ? ConnectionFactory::createExchangerToExchangerConnection(in, *first, *second) : nullptr;
  };
  List<ExchangerToExchangerConnection*> list;
  list.pushBackItem(fuse(0, provider));
  list.pushBackItem(fuse(1, other));
  list.pushBackItem(fuse(2, provider));
  for (ExchangerToExchangerConnection* c : list) ASSERT_NE(c, nullptr);
  ExchangerToExchangerConnection* apart = list[1];

  ConnectionsOptimizer::optimize(list);
  ASSERT_EQ(list.getCount(), 2);
  EXPECT_TRUE(list[0] == apart || list[1] == apart);
  // The merged-away connections left the groups' counts.
  EXPECT_EQ(receiver.mOutputGroup.mSize, 2u);
  EXPECT_EQ(provider.mInputGroup.mSize, 1u);
  for (ExchangerToExchangerConnection* c : list) c->executeTransfer();
  EXPECT_EQ(std::vector<double>(destination, destination + 3), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "r readyToSend out count=2"), 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "p readyToReceive in count=1"), 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "o readyToReceive in count=1"), 1);
  EXPECT_EQ(receiver.mOutputGroup.mCount, 0u);
  for (ExchangerToExchangerConnection* c : list) delete c;
  EXPECT_EQ(receiver.mOutputGroup.mSize, 0u);
}

}  // namespace
