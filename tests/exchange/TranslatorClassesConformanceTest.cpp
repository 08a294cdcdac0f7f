// The translators and the connection-file records through the conformance kit: the state
// their descriptors create, their copies and the sources they refuse; and what the kit's
// generic rows cannot say: translators sharing their data-point translators after a copy,
// records copied through a list, definitions deleting their modifiers once.
#include "exchange/PointsExchanger.h"
#include "exchange/SyncExchangerConnections.h"
#include "exchange/SyncExchangerTranslator.h"
#include "framework/ReflectedClassConformance.h"
#include "framework/reflection/ListDescriptor.h"

using Vexa::DataPointTranslator;
using Vexa::MementoData;
using Vexa::SyncExchangerTranslator;
using Vexa::Modifiers::Scale;

namespace {

void expectObjectDefault(const Object& o) {
  EXPECT_TRUE(o.getName().getFullName().isEmpty());
  EXPECT_EQ(o.getParent(), nullptr);
  EXPECT_FALSE(o.transient || o.notPersistent || o.isPlaceHolder());
}

// The exchanger every filled translator serves; it outlives them all.
Vexa::SyncExchanger& board() {
  static ExchangeTest::PointsExchanger* made = [] {
    List<String> id;
    for (const char* item : {"loop", "l1", "Loop 1"}) id.pushBackItem(item);
    return static_cast<ExchangeTest::PointsExchanger*>(ExchangeTest::PointsExchanger::makeBoard(id));
  }();
  return *made;
}

// A handler object that outlives every filled data-point translator.
const Object& handlerObject() {
  static Object* made = new Object("handler");
  return *made;
}

MementoData mementoOf(const char* id, const char* direction) {
  MementoData m;
  m.insertItem("id", id);
  m.insertItem("direction", direction);
  return m;
}

ConnectionDefinition definition(const char* process, const char* exchanger, double factor) {
  ConnectionDefinition d;
  d.dataInProcess = process;
  d.dataInExchanger = exchanger;
  auto* s = new Scale();
  s->factor = factor;
  d.modifier.reset(s);
  return d;
}

void expectSameDefinitions(const List<ConnectionDefinition>& to, const List<ConnectionDefinition>& from) {
  ASSERT_EQ(to.getCount(), from.getCount());
  for (Integer i = 0; i < to.getCount(); ++i) {
    EXPECT_EQ(to[i].dataInProcess, from[i].dataInProcess);
    EXPECT_EQ(to[i].dataInExchanger, from[i].dataInExchanger);
    ASSERT_EQ(bool(to[i].modifier), bool(from[i].modifier));
    if (!to[i].modifier) continue;
    // Each its own modifier, of the same class and value.
    EXPECT_NE(to[i].modifier.get(), from[i].modifier.get());
    EXPECT_EQ(to[i].modifier->getDescriptor(), from[i].modifier->getDescriptor());
    EXPECT_EQ(to[i].modifier->getUniqueKey(), from[i].modifier->getUniqueKey());
  }
}

}  // namespace

template <>
struct ConformanceTraits<SyncExchangerTranslator> {
  static constexpr const char* name = "Vexa::SyncExchangerTranslator";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const SyncExchangerTranslator& t) {
    expectObjectDefault(t);
    EXPECT_EQ(t.getExchanger(), nullptr);
    EXPECT_EQ(t.getDataPointTranslators().getCount(), 0);
  }
  static void fill(SyncExchangerTranslator& t) {
    t.setExchanger(&board());
    ObjectPtr made;
    EXPECT_EQ(t.restoreObject(mementoOf("sig", "in"), &made), STATUS_SUCCESS);
  }
  // The copy links to the same data-point translators.
  static void expectCopied(const SyncExchangerTranslator& to, const SyncExchangerTranslator& from) {
    EXPECT_EQ(to.getExchanger(), from.getExchanger());
    ASSERT_EQ(to.getDataPointTranslators().getCount(), from.getDataPointTranslators().getCount());
    for (const auto& entry : from.getDataPointTranslators()) {
      auto found = to.getDataPointTranslators().findItem(entry.index);
      ASSERT_NE(found, to.getDataPointTranslators().getEnd());
      EXPECT_EQ(found->value.get(), entry.value.get());
    }
  }
};

template <>
struct ConformanceTraits<DataPointTranslator> {
  static constexpr const char* name = "Vexa::DataPointTranslator";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const DataPointTranslator& d) {
    expectObjectDefault(d);
    for (const String* s : {&d.getPath(), &d.getDirection(), &d.getType(), &d.getUiName(), &d.getLabel(),
                            &d.getSimulinkId()})
      EXPECT_TRUE(s->isEmpty());
    EXPECT_FALSE(d.getHandler());
  }
  static void fill(DataPointTranslator& d) {
    d = DataPointTranslator("Model/gain1", ObjectPtr(&handlerObject()), "out", "parameter", "Gain 1", "L", "blk:1");
  }
  static void expectCopied(const DataPointTranslator& to, const DataPointTranslator& from) {
    EXPECT_EQ(to.getPath(), from.getPath());
    EXPECT_EQ(to.getDirection(), from.getDirection());
    EXPECT_EQ(to.getType(), from.getType());
    EXPECT_EQ(to.getUiName(), from.getUiName());
    EXPECT_EQ(to.getLabel(), from.getLabel());
    EXPECT_EQ(to.getSimulinkId(), from.getSimulinkId());
    // The handle is shared, not made again.
    EXPECT_EQ(to.getHandler().getInterface().get(), from.getHandler().getInterface().get());
  }
};

template <>
struct ConformanceTraits<SyncExchangerConnections> {
  static constexpr const char* name = "SyncExchangerConnections";
  using Base = void;
  using Derived = void;
  static void expectDefault(const SyncExchangerConnections& r) {
    EXPECT_TRUE(r.id.isEmpty());
    EXPECT_TRUE(r.configFile.isEmpty());
    EXPECT_TRUE(r.inputs.isEmpty());
    EXPECT_TRUE(r.outputs.isEmpty());
  }
  static void fill(SyncExchangerConnections& r) {
    r.id.pushBackItem("self");
    r.id.pushBackItem("loop1");
    r.configFile = "loop_config.json";
    r.inputs.pushBackItem(definition("model/Gain/Value", "model/Sine/out", 2));
    r.outputs.pushBackItem(definition("model/Sine/out", "AnalogOut[1]", 3));
    r.outputs.pushBackItem(ConnectionDefinition());
  }
  // Genuine copies: the source keeps its modifiers.
  static void expectCopied(const SyncExchangerConnections& to, const SyncExchangerConnections& from) {
    EXPECT_EQ(to.id.getCount(), from.id.getCount());
    EXPECT_EQ(to.configFile, from.configFile);
    expectSameDefinitions(to.inputs, from.inputs);
    expectSameDefinitions(to.outputs, from.outputs);
  }
};

template <>
struct ConformanceTraits<ConnectionDefinition> {
  static constexpr const char* name = "ConnectionDefinition";
  using Base = void;
  using Derived = void;
  static void expectDefault(const ConnectionDefinition& d) {
    EXPECT_TRUE(d.dataInProcess.isEmpty());
    EXPECT_TRUE(d.dataInExchanger.isEmpty());
    EXPECT_FALSE(d.modifier);
  }
  static void fill(ConnectionDefinition& d) { d = definition("model/a", "b[0:3]", 4); }
  // Never reached: another definition is refused.
  static void expectCopied(const ConnectionDefinition&, const ConnectionDefinition&) {}
};

using TranslatorBundle =
    ::testing::Types<SyncExchangerTranslator, DataPointTranslator, SyncExchangerConnections, ConnectionDefinition>;
INSTANTIATE_TYPED_TEST_SUITE_P(Translators, ReflectedClass, TranslatorBundle);

namespace {

// After a copy both translators reach the same data-point translators; the first destroyed
// deletes them, the other's links read null and it deletes nothing more.
TEST(TranslatorClasses, CopiedTranslatorsShareTheirDataPointTranslators) {
  const Descriptor* type = SyncExchangerTranslator::getClassDescriptor();
  auto* source = static_cast<SyncExchangerTranslator*>(type->createInstance());
  auto* copy = static_cast<SyncExchangerTranslator*>(type->createInstance());
  ConformanceTraits<SyncExchangerTranslator>::fill(*source);
  // What the destination linked before stays alive: it is no longer the destination's.
  ObjectPtr before;
  ASSERT_EQ(copy->restoreObject(mementoOf("old", "in"), &before), STATUS_SUCCESS);
  Object* old = const_cast<Object*>((*before)->getLocalReference());
  ASSERT_EQ(type->set(Instance(copy, type), Instance(source, type)), STATUS_SUCCESS);
  EXPECT_TRUE(before);
  ASSERT_EQ(copy->getDataPointTranslators().getCount(), 1);
  Link<DataPointTranslator> shared(copy->getDataPointTranslators().getBegin()->value);
  ASSERT_TRUE(shared);
  type->deleteInstance(source);
  EXPECT_FALSE(shared);
  EXPECT_FALSE(copy->getDataPointTranslators().getBegin()->value);
  type->deleteInstance(copy);
  EXPECT_TRUE(before);
  before = ObjectPtr();
  delete old;
}

// A list copies its records as genuine copies; deleting records and definitions deletes each
// modifier once (ASan tells a leak or a second delete).
TEST(TranslatorClasses, RecordListsCopyAndDeleteTheirModifiers) {
  const Descriptor* list = DescriptorHelper<List<SyncExchangerConnections>>::getDescriptor();
  ASSERT_TRUE(list);
  auto* records = static_cast<List<SyncExchangerConnections>*>(list->createInstance());
  SyncExchangerConnections record;
  ConformanceTraits<SyncExchangerConnections>::fill(record);
  records->pushBackItem(record);
  records->pushBackItem(record);
  auto* copy = static_cast<List<SyncExchangerConnections>*>(list->createInstance());
  ASSERT_EQ(list->set(Instance(copy, list), Instance(records, list)), STATUS_SUCCESS);
  ASSERT_EQ(copy->getCount(), 2);
  for (Integer i = 0; i < 2; ++i) ConformanceTraits<SyncExchangerConnections>::expectCopied((*copy)[i], (*records)[i]);
  list->deleteInstance(records);
  ConformanceTraits<SyncExchangerConnections>::expectCopied((*copy)[0], record);
  list->deleteInstance(copy);
}

}  // namespace
