// The manager's, the exchangers' and the drivers' reflected classes through the conformance
// kit: the state their descriptors create, their copies and the sources they refuse; and what
// the kit's generic rows cannot say: which client a client descriptor takes, copies that share
// pages or data-point translators, deep copies of calibration files, copies from oneself.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "exchange/Calibration.h"
#include "exchange/PointsExchanger.h"
#include "exchange/DataPointTranslator.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/SyncExchangerManagerTranslator.h"
#include "exchange/SyncExchangerTranslator.h"
#include "exchange/driver/DriverIdentification.h"
#include "exchange/driver/PropertyTree.h"
#include "exchange/sim/SimModel.h"
#include "exchange/subsystem/LocalMemoryExchangers.h"
#include "exchange/subsystem/SharedMemoryExchangers.h"
#include "framework/ReflectedClassConformance.h"

using Client = SubSystemExchanger::Client;
using LocalClient = BaseLocalMemoryExchanger::ExchangerClient;
using SharedClient = BaseSharedMemoryExchanger::ExchangerClient;

namespace {

void expectObjectDefault(const Object& o) {
  EXPECT_TRUE(o.getName().getFullName().isEmpty());
  EXPECT_EQ(o.getParent(), nullptr);
  EXPECT_FALSE(o.transient || o.notPersistent || o.isPlaceHolder());
}

// The manager every filled client and translator names; it outlives them all.
SyncExchangerManager& aManager() {
  static SyncExchangerManager* made = new SyncExchangerManager();
  return *made;
}

// An exchanger address a client names; a copy only passes it on, nothing reads through it.
SubSystemExchanger* anExchanger() {
  alignas(64) static unsigned char storage[64];
  return reinterpret_cast<SubSystemExchanger*>(storage);
}

bool optimisationExpected() {
  const char* value = std::getenv(SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION);
  return !(value && std::string(value) == SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION_VALUE);
}

CalibrationParam param(const char* name, double gain) {
  CalibrationParam p;
  p.dataPointName = name;
  p.ParseDataPointName();
  p.gain = gain;
  p.offset = -0.5;
  p.minUser = -5;
  p.maxUser = 5;
  return p;
}

CalibrationData data(const char* id, std::initializer_list<CalibrationParam> params) {
  CalibrationData d;
  d.exchangerId = id;
  for (const CalibrationParam& p : params) d.dataPoints.pushBackItem(p);
  return d;
}

void expectSameParam(const CalibrationParam& to, const CalibrationParam& from) {
  EXPECT_EQ(to.dataPointName, from.dataPointName);
  EXPECT_EQ(to.baseName, from.baseName);
  EXPECT_EQ(to.index, from.index);
  EXPECT_EQ(to.gain, from.gain);
  EXPECT_EQ(to.offset, from.offset);
  EXPECT_EQ(to.minUser, from.minUser);
  EXPECT_EQ(to.maxUser, from.maxUser);
}

void expectSameData(const CalibrationData& to, const CalibrationData& from) {
  EXPECT_EQ(to.exchangerId, from.exchangerId);
  ASSERT_EQ(to.dataPoints.getCount(), from.dataPoints.getCount());
  for (Integer i = 0; i < to.dataPoints.getCount(); ++i) expectSameParam(to.dataPoints[i], from.dataPoints[i]);
}

const Descriptor* aConfigType() { return Vexa::SyncExchangerConfig::getClassDescriptor(); }

// The exchanger whose points an exchanger translator restores; it outlives every translator.
Vexa::SyncExchanger& board() {
  static Vexa::SyncExchanger* made = [] {
    List<String> id;
    for (const char* item : {"loop", "l9", "Loop 9"}) id.pushBackItem(item);
    return ExchangeTest::PointsExchanger::makeBoard(id);
  }();
  return *made;
}

// A data-point translator of translator, made and owned by it.
Vexa::DataPointTranslator* restore(Vexa::SyncExchangerTranslator& translator, const char* id) {
  translator.setExchanger(&board());
  Vexa::MementoData memento;
  memento.insertItem("id", id);
  memento.insertItem("direction", "in");
  ObjectPtr made;
  EXPECT_EQ(translator.restoreObject(memento, &made), STATUS_SUCCESS);
  return made ? const_cast<Vexa::DataPointTranslator*>(static_cast<const Vexa::DataPointTranslator*>(
                    (*made)->getLocalReference()->getAsObject(Vexa::DataPointTranslator::getClassDescriptor())))
              : nullptr;
}

}  // namespace

template <>
struct ConformanceTraits<Client> {
  static constexpr const char* name = "SubSystemExchanger::Client";
  using Base = Object;
  using Derived = SharedClient;
  static void expectDefault(const Client& c) {
    expectObjectDefault(c);
    EXPECT_EQ(c.getManager(), nullptr);
    EXPECT_EQ(c.getExchanger(), nullptr);
  }
  static void fill(Client& c) { c.initialize(&aManager(), anExchanger()); }
  // Both name the source's manager and exchanger; nothing they point to is copied.
  static void expectCopied(const Client& to, const Client& from) {
    EXPECT_EQ(to.getManager(), from.getManager());
    EXPECT_EQ(to.getExchanger(), from.getExchanger());
  }
};

template <>
struct ConformanceTraits<LocalClient> {
  static constexpr const char* name = "BaseLocalMemoryExchanger::ExchangerClient";
  using Base = Client;
  using Derived = void;
  static void expectDefault(const LocalClient& c) { ConformanceTraits<Client>::expectDefault(c); }
  static void fill(LocalClient& c) { ConformanceTraits<Client>::fill(c); }
  static void expectCopied(const LocalClient& to, const LocalClient& from) {
    ConformanceTraits<Client>::expectCopied(to, from);
  }
};

template <>
struct ConformanceTraits<SharedClient> {
  static constexpr const char* name = "BaseSharedMemoryExchanger::ExchangerClient";
  using Base = Client;
  using Derived = void;
  static void expectDefault(const SharedClient& c) {
    ConformanceTraits<Client>::expectDefault(c);
    EXPECT_TRUE(const_cast<SharedClient&>(c).getOpenedPages().pages.isEmpty());
  }
  static void fill(SharedClient& c) { ConformanceTraits<Client>::fill(c); }
  // The copy names the same pages, in the same order.
  static void expectCopied(const SharedClient& to, const SharedClient& from) {
    ConformanceTraits<Client>::expectCopied(to, from);
    auto& toPages = const_cast<SharedClient&>(to).getOpenedPages().pages;
    auto& fromPages = const_cast<SharedClient&>(from).getOpenedPages().pages;
    ASSERT_EQ(toPages.getCount(), fromPages.getCount());
    auto t = toPages.getBegin();
    for (auto f = fromPages.getBegin(); f != fromPages.getEnd(); ++f, ++t) {
      EXPECT_EQ(t->index, f->index);
      EXPECT_EQ(t->value.get(), f->value.get());
    }
  }
};

template <>
struct ConformanceTraits<Sim::Model> {
  static constexpr const char* name = "Sim::Model";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Sim::Model& m) { EXPECT_EQ(m.mModelTimeStep, 0u); }
  static void fill(Sim::Model& m) { m.mModelTimeStep = 50000; }
  static void expectCopied(const Sim::Model& to, const Sim::Model& from) {
    EXPECT_EQ(to.mModelTimeStep, from.mModelTimeStep);
  }
};

template <>
struct ConformanceTraits<SyncExchangerManager> {
  static constexpr const char* name = "SyncExchangerManager";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const SyncExchangerManager& m) {
    expectObjectDefault(m);
    EXPECT_EQ(m.getSimulationMode(), SEM_SimulationMode::Not_Set);
    EXPECT_EQ(int(m.getSimulationMode()), -1);
    EXPECT_EQ(m.isOptimizeConnectionsEnabled(), optimisationExpected());
    EXPECT_FALSE(m.areConnectionsDone());
    EXPECT_TRUE(m.getExchangersByPriority().isEmpty());
    EXPECT_TRUE(m.getInputConnections().isEmpty());
    EXPECT_TRUE(m.getOutputConnections().isEmpty());
    EXPECT_TRUE(m.getSlaves().isEmpty());
    EXPECT_EQ(m.getTranslator(), nullptr);
    EXPECT_EQ(m.getClockExchanger(), nullptr);
    EXPECT_FALSE(m.isRunning());
  }
  static void fill(SyncExchangerManager& m) {
    m.setSimulationMode(SEM_SimulationMode::Sim);
    m.setConnectionsDone();
  }
  // Never reached: a manager owns its exchangers, connections and slaves, so another manager
  // is refused instead of being made a second owner of them.
  static void expectCopied(const SyncExchangerManager&, const SyncExchangerManager&) {}
};

template <>
struct ConformanceTraits<SyncExchangerManagerTranslator> {
  static constexpr const char* name = "SyncExchangerManagerTranslator";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const SyncExchangerManagerTranslator& t) {
    expectObjectDefault(t);
    EXPECT_EQ(t.manager, nullptr);
    EXPECT_EQ(t.dataPointTranslators.getCount(), 0);
    EXPECT_TRUE(t.state.isEmpty());
    EXPECT_FALSE(t.dirty);
    EXPECT_TRUE(t.exchangerTranslators.isEmpty());
    // Serving no manager, it lists no exchanger.
    Vexa::MementoData listed;
    EXPECT_EQ(const_cast<SyncExchangerManagerTranslator&>(t).getSyncExchangersTranslators(listed), STATUS_SUCCESS);
    EXPECT_EQ(listed.getCount(), 0);
  }
  // Data-point translators of its own: the translator deletes those its map still links.
  static void fill(SyncExchangerManagerTranslator& t) {
    t.manager = &aManager();
    t.dataPointTranslators.insertItem("m/a", Link<Vexa::DataPointTranslator>(new Vexa::DataPointTranslator()));
    t.dataPointTranslators.insertItem("m/b", Link<Vexa::DataPointTranslator>(new Vexa::DataPointTranslator()));
    t.state = "restored";
    t.dirty = true;
    t.exchangerTranslators.pushBackItem(Vexa::SyncExchangerTranslator());
  }
  static void expectCopied(const SyncExchangerManagerTranslator& to, const SyncExchangerManagerTranslator& from) {
    EXPECT_EQ(to.manager, from.manager);
    ASSERT_EQ(to.dataPointTranslators.getCount(), from.dataPointTranslators.getCount());
    for (const auto& entry : from.dataPointTranslators) {
      auto found = to.dataPointTranslators.findItem(entry.index);
      ASSERT_NE(found, to.dataPointTranslators.getEnd());
      EXPECT_EQ(found->value.get(), entry.value.get());
    }
    EXPECT_EQ(to.state, from.state);
    EXPECT_EQ(to.dirty, from.dirty);
    EXPECT_EQ(to.exchangerTranslators.getCount(), from.exchangerTranslators.getCount());
  }
};

template <>
struct ConformanceTraits<CalibrationParam> {
  static constexpr const char* name = "CalibrationParam";
  using Base = void;
  using Derived = void;
  static void expectDefault(const CalibrationParam& p) {
    EXPECT_TRUE(p.dataPointName.isEmpty());
    EXPECT_TRUE(p.baseName.isEmpty());
    EXPECT_EQ(p.gain, 1.0);
    EXPECT_EQ(p.offset, 0.0);
    EXPECT_EQ(p.minUser, -16.0);
    EXPECT_EQ(p.maxUser, 16.0);
  }
  static void fill(CalibrationParam& p) { p = param("Bus1/V[3]", 2.5); }
  // The members taken from the name are copied too.
  static void expectCopied(const CalibrationParam& to, const CalibrationParam& from) { expectSameParam(to, from); }
};

template <>
struct ConformanceTraits<CalibrationData> {
  static constexpr const char* name = "CalibrationData";
  using Base = void;
  using Derived = void;
  static void expectDefault(const CalibrationData& d) {
    EXPECT_TRUE(d.exchangerId.isEmpty());
    EXPECT_TRUE(d.dataPoints.isEmpty());
  }
  static void fill(CalibrationData& d) { d = data("loop1", {param("a[0]", 2), param("b", 3)}); }
  static void expectCopied(const CalibrationData& to, const CalibrationData& from) { expectSameData(to, from); }
};

template <>
struct ConformanceTraits<CalibrationFile> {
  static constexpr const char* name = "CalibrationFile";
  using Base = void;
  using Derived = void;
  static void expectDefault(const CalibrationFile& f) { EXPECT_TRUE(f.exchangers.isEmpty()); }
  static void fill(CalibrationFile& f) {
    f.exchangers.pushBackItem(data("loop1", {param("a[0]", 2), param("b", 3)}));
    f.exchangers.pushBackItem(data("loop2", {param("c[7]", 4)}));
  }
  static void expectCopied(const CalibrationFile& to, const CalibrationFile& from) {
    ASSERT_EQ(to.exchangers.getCount(), from.exchangers.getCount());
    for (Integer i = 0; i < to.exchangers.getCount(); ++i) expectSameData(to.exchangers[i], from.exchangers[i]);
  }
};

template <>
struct ConformanceTraits<Driver::PropertyTree> {
  static constexpr const char* name = "Driver::PropertyTree";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const Driver::PropertyTree& t) {
    expectObjectDefault(t);
    EXPECT_EQ(t.type, "unknown");
    EXPECT_EQ(t.properties.getCount(), 0);
    EXPECT_TRUE(t.children.isEmpty());
  }
  static void fill(Driver::PropertyTree& t) {
    t.type = "Board";
    t.properties[String("serial")] = "42";
    t.properties[String("model")] = "io8";
    t.addChild("ch0");
    t.addChild("ch1");
  }
  // Pairs in key order; links to the same child trees, in the source's order.
  static void expectCopied(const Driver::PropertyTree& to, const Driver::PropertyTree& from) {
    EXPECT_EQ(to.type, from.type);
    ASSERT_EQ(to.properties.getCount(), from.properties.getCount());
    auto t = to.properties.getBegin();
    for (auto f = from.properties.getBegin(); f != from.properties.getEnd(); ++f, ++t) {
      EXPECT_EQ(t->index, f->index);
      EXPECT_EQ(t->value, f->value);
    }
    ASSERT_EQ(to.children.getCount(), from.children.getCount());
    for (Integer i = 0; i < to.children.getCount(); ++i) EXPECT_EQ(to.children[i].get(), from.children[i].get());
  }
};

template <>
struct ConformanceTraits<Driver::MultiChoiceDynamicEnum> {
  static constexpr const char* name = "Driver::MultiChoiceDynamicEnum";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Driver::MultiChoiceDynamicEnum& e) {
    EXPECT_TRUE(e.mAvailableKeys.isEmpty());
    EXPECT_TRUE(e.mSelectedKeys.isEmpty());
    EXPECT_TRUE(e.mDefaultKey.isEmpty());
  }
  static void fill(Driver::MultiChoiceDynamicEnum& e) {
    for (const char* key : {"a", "b", "c"}) e.mAvailableKeys.pushBackItem(key);
    e.mSelectedKeys = "a , b";
    e.mDefaultKey = "a";
  }
  static void expectCopied(const Driver::MultiChoiceDynamicEnum& to, const Driver::MultiChoiceDynamicEnum& from) {
    ASSERT_EQ(to.mAvailableKeys.getCount(), from.mAvailableKeys.getCount());
    for (Integer i = 0; i < to.mAvailableKeys.getCount(); ++i) EXPECT_EQ(to.mAvailableKeys[i], from.mAvailableKeys[i]);
    EXPECT_EQ(to.mSelectedKeys, from.mSelectedKeys);
    EXPECT_EQ(to.mDefaultKey, from.mDefaultKey);
  }
};

template <>
struct ConformanceTraits<Driver::DriverIdentifierBase> {
  static constexpr const char* name = "::Driver::DriverIdentifierBase";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Driver::DriverIdentifierBase& d) { EXPECT_FALSE(d.configDescriptorGetter.isValid()); }
  static void fill(Driver::DriverIdentifierBase& d) {
    d.configDescriptorGetter = Delegate<const Descriptor*()>(&aConfigType);
  }
  // Both call the same target.
  static void expectCopied(const Driver::DriverIdentifierBase& to, const Driver::DriverIdentifierBase& from) {
    ASSERT_EQ(to.configDescriptorGetter.isValid(), from.configDescriptorGetter.isValid());
    if (from.configDescriptorGetter.isValid()) {
      EXPECT_EQ(to.configDescriptorGetter(), from.configDescriptorGetter());
    }
  }
};

template <>
struct ConformanceTraits<Driver::DriverIdentification> {
  static constexpr const char* name = "::Driver::DriverIdentification";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const Driver::DriverIdentification& d) {
    expectObjectDefault(d);
    EXPECT_FALSE(d.driversLoaded);
  }
  static void fill(Driver::DriverIdentification& d) { d.driversLoaded = true; }
  static void expectCopied(const Driver::DriverIdentification& to, const Driver::DriverIdentification& from) {
    EXPECT_EQ(to.driversLoaded, from.driversLoaded);
  }
};

using ManagerDriverBundle =
    ::testing::Types<Client, LocalClient, SharedClient, Sim::Model, SyncExchangerManager,
                     SyncExchangerManagerTranslator, CalibrationParam, CalibrationData, CalibrationFile,
                     Driver::PropertyTree, Driver::MultiChoiceDynamicEnum, Driver::DriverIdentifierBase,
                     Driver::DriverIdentification>;
INSTANTIATE_TYPED_TEST_SUITE_P(ManagerDriver, ReflectedClass, ManagerDriverBundle);

namespace {

// A descriptor's instance, deleted through the descriptor at the end of the scope.
struct Made {
  explicit Made(const Descriptor* type) : type(type), value(type->createInstance()) {}
  ~Made() { type->deleteInstance(value); }
  Instance instance() const { return Instance(value, type); }
  const Descriptor* type;
  void* value;
};

// The client descriptor takes either exchanger client, giving up its pages; an exchanger
// client descriptor takes its own class only.
TEST(ManagerDriverClasses, ClientDescriptorsTakeTheirOwnClassAndItsSubclasses) {
  const Descriptor* client = Client::getClassDescriptor();
  const Descriptor* local = LocalClient::getClassDescriptor();
  const Descriptor* shared = SharedClient::getClassDescriptor();
  struct {
    const Descriptor* destination;
    const Descriptor* source;
    Status expected;
  } cases[] = {
      {client, client, STATUS_SUCCESS}, {client, local, STATUS_SUCCESS},  {client, shared, STATUS_SUCCESS},
      {local, client, STATUS_FAILURE},  {local, local, STATUS_SUCCESS},   {local, shared, STATUS_FAILURE},
      {shared, client, STATUS_FAILURE}, {shared, local, STATUS_FAILURE},  {shared, shared, STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source->getClassName().get()) + " on " + c.destination->getClassName().get());
    Made to(c.destination), from(c.source);
    auto* source = static_cast<Client*>(from.value);
    auto* destination = static_cast<Client*>(to.value);
    source->initialize(&aManager(), anExchanger());
    EXPECT_EQ(c.destination->set(to.instance(), from.instance()), c.expected);
    EXPECT_EQ(destination->getManager(), c.expected == STATUS_SUCCESS ? &aManager() : nullptr);
    EXPECT_EQ(destination->getExchanger(), c.expected == STATUS_SUCCESS ? anExchanger() : nullptr);
    // Whatever it was copied from, the destination keeps its own class.
    EXPECT_EQ(destination->getDescriptor(), c.destination);
  }
  // A bare client names no buffer.
  Made bare(client);
  List<String> ids;
  ids.pushBackItem("0");
  EXPECT_EQ(static_cast<Client*>(bare.value)->getExchangedDataPoint(ids, 8), nullptr);
}

// Copied shared clients name the same mapped page; it is released once, by the last of them,
// and the survivor still reads it after the first is gone (ASan tells a second release).
TEST(ManagerDriverClasses, CopiedSharedClientsReleaseTheirPageOnce) {
  const Descriptor* type = SharedClient::getClassDescriptor();
  auto* page = new SharedMemoryExchange::SharedPage;
  Vexa::SharedPtr<SharedMemoryExchange::SharedPage> held(page);
  ASSERT_EQ(page->create(), STATUS_SUCCESS);
  const String osName = page->memory.getName();
  static_cast<unsigned char*>(page->address)[5] = 0xA5;
  auto* source = static_cast<SharedClient*>(type->createInstance());
  auto* copy = static_cast<SharedClient*>(type->createInstance());
  source->getOpenedPages().pages.insertItem(page->id, held);
  held = Vexa::SharedPtr<SharedMemoryExchange::SharedPage>();
  ASSERT_EQ(type->set(Instance(copy, type), Instance(source, type)), STATUS_SUCCESS);
  ConformanceTraits<SharedClient>::expectCopied(*copy, *source);
  type->deleteInstance(source);
  ASSERT_EQ(copy->getOpenedPages().pages.getCount(), 1);
  auto* kept = copy->getOpenedPages().pages.getBegin()->value.get();
  EXPECT_EQ(static_cast<unsigned char*>(kept->address)[5], 0xA5);
  type->deleteInstance(copy);
  // The maker's name went with the page.
  EXPECT_NE(access((String("/dev/shm") + osName).get(), F_OK), 0);
}

template <class T>
void fillAs(void* value) {
  ConformanceTraits<T>::fill(*static_cast<T*>(value));
}

// Setting an instance from itself returns 0 and leaves its lists and maps as they were; the
// copies that would empty a map before reading it never run (ASan tells a read of a destroyed
// pair). The manager refuses every instance source, itself included.
TEST(ManagerDriverClasses, SettingAnInstanceFromItselfChangesNothing) {
  struct Case {
    const Descriptor* type;
    void (*fill)(void*);
    Status expected;
  } cases[] = {
      {SyncExchangerManagerTranslator::getClassDescriptor(), &fillAs<SyncExchangerManagerTranslator>, STATUS_SUCCESS},
      {Vexa::SyncExchangerTranslator::getClassDescriptor(),
       [](void* v) { restore(*static_cast<Vexa::SyncExchangerTranslator*>(v), "sig"); }, STATUS_SUCCESS},
      {CalibrationFile::getClassDescriptor(), &fillAs<CalibrationFile>, STATUS_SUCCESS},
      {Driver::MultiChoiceDynamicEnum::getClassDescriptor(), &fillAs<Driver::MultiChoiceDynamicEnum>, STATUS_SUCCESS},
      {Driver::PropertyTree::getClassDescriptor(), &fillAs<Driver::PropertyTree>, STATUS_SUCCESS},
      {SyncExchangerManager::getClassDescriptor(), &fillAs<SyncExchangerManager>, STATUS_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->getClassName().get());
    Made made(c.type);
    c.fill(made.value);
    String before;
    ASSERT_EQ(c.type->get(made.instance(), Instance(&before, getStringDescriptor())), STATUS_SUCCESS);
    EXPECT_EQ(c.type->set(made.instance(), made.instance()), c.expected);
    String after;
    ASSERT_EQ(c.type->get(made.instance(), Instance(&after, getStringDescriptor())), STATUS_SUCCESS);
    EXPECT_EQ(after, before);
  }
  // The translator's map still links its own data-point translators.
  Made translator(Vexa::SyncExchangerTranslator::getClassDescriptor());
  auto* t = static_cast<Vexa::SyncExchangerTranslator*>(translator.value);
  Vexa::DataPointTranslator* point = restore(*t, "sig");
  ASSERT_TRUE(point);
  ASSERT_EQ(translator.type->set(translator.instance(), translator.instance()), STATUS_SUCCESS);
  ASSERT_EQ(t->getDataPointTranslators().getCount(), 1);
  EXPECT_EQ(t->getDataPointTranslators().getBegin()->value.get(), point);
}

// Every record and parameter of a calibration file is copied: the copy keeps its gains when
// the source changes or goes.
TEST(ManagerDriverClasses, CalibrationFileCopiesAreDeep) {
  const Descriptor* type = CalibrationFile::getClassDescriptor();
  auto* source = static_cast<CalibrationFile*>(type->createInstance());
  auto* copy = static_cast<CalibrationFile*>(type->createInstance());
  ConformanceTraits<CalibrationFile>::fill(*source);
  ASSERT_EQ(type->set(Instance(copy, type), Instance(source, type)), STATUS_SUCCESS);
  source->exchangers[0].dataPoints[1].gain = 99;
  source->exchangers[1].exchangerId = "changed";
  source->exchangers[1].dataPoints.pushBackItem(param("d", 5));
  EXPECT_EQ(copy->exchangers[0].dataPoints[1].gain, 3.0);
  EXPECT_EQ(copy->exchangers[1].exchangerId, "loop2");
  EXPECT_EQ(copy->exchangers[1].dataPoints.getCount(), 1);
  type->deleteInstance(source);
  CalibrationFile expected;
  ConformanceTraits<CalibrationFile>::fill(expected);
  ConformanceTraits<CalibrationFile>::expectCopied(*copy, expected);
  type->deleteInstance(copy);
}

// A model or driver identifier of a derived class set through the base descriptor keeps its
// own class; text sets nothing, the base descriptors declaring no field.
struct StepModel : Sim::Model {
  void step() override { ++steps; }
  int steps = 0;
};
struct UiDriver : Driver::DriverIdentifierBase {
  bool isConfigurableWithUI() const override { return true; }
};

TEST(ManagerDriverClasses, BasePartsOfModelsAndDriversAreSetWithoutTheirClass) {
  const Descriptor* modelType = Sim::Model::getClassDescriptor();
  Sim::Model source;
  source.mModelTimeStep = 20000;
  StepModel model;
  ASSERT_EQ(modelType->set(Instance(&model, modelType), Instance(&source, modelType)), STATUS_SUCCESS);
  EXPECT_EQ(model.mModelTimeStep, 20000u);
  Sim::Model& asBase = model;
  asBase.step();
  EXPECT_EQ(model.steps, 1);
  // A document naming the member sets nothing: the member is no field.
  String text("[{\"version\":2},{\"Sim::Model\":{\"mModelTimeStep\":9}}]");
  Sim::Model other;
  other.mModelTimeStep = 7;
  EXPECT_EQ(modelType->set(Instance(&other, modelType), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(other.mModelTimeStep, 7u);

  const Descriptor* driverType = Driver::DriverIdentifierBase::getClassDescriptor();
  Driver::DriverIdentifierBase plain;
  ConformanceTraits<Driver::DriverIdentifierBase>::fill(plain);
  UiDriver driver;
  ASSERT_EQ(driverType->set(Instance(&driver, driverType), Instance(&plain, driverType)), STATUS_SUCCESS);
  ASSERT_TRUE(driver.configDescriptorGetter.isValid());
  EXPECT_EQ(driver.configDescriptorGetter(), aConfigType());
  const Driver::DriverIdentifierBase& asDriver = driver;
  EXPECT_TRUE(asDriver.isConfigurableWithUI());
}

// The optimisation switch of a manager made through its descriptor: only exactly "1" is off.
TEST(ManagerDriverClasses, DescriptorMadeManagersReadTheOptimisationSwitch) {
  const char* name = SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION;
  const char* saved = std::getenv(name);
  const std::string kept = saved ? saved : "";
  struct {
    const char* value;  // null: unset
    bool enabled;
  } cases[] = {{"1", false}, {nullptr, true}, {"", true}, {"0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv(name, c.value, 1);
    else
      unsetenv(name);
    Made made(SyncExchangerManager::getClassDescriptor());
    ASSERT_TRUE(made.value);
    EXPECT_EQ(static_cast<SyncExchangerManager*>(made.value)->isOptimizeConnectionsEnabled(), c.enabled);
  }
  if (saved)
    setenv(name, kept.c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace

namespace {

// The superclass decides which sources pass a descriptor's class test; the fields are what a
// text sets. Field names are listed in name order.
TEST(ManagerDriverClasses, SuperclassesAndFieldsOfTheDescriptors) {
  struct {
    const Descriptor* type;
    const char* superclass;
    const char* fields;
  } cases[] = {
      {Client::getClassDescriptor(), "Object", ""},
      {LocalClient::getClassDescriptor(), "SubSystemExchanger::Client", ""},
      {SharedClient::getClassDescriptor(), "SubSystemExchanger::Client", ""},
      {Sim::Model::getClassDescriptor(), "", ""},
      {SyncExchangerManager::getClassDescriptor(), "Object", ""},
      {SyncExchangerManagerTranslator::getClassDescriptor(), "Object", "dirty memento state syncExchangersTranslators"},
      {CalibrationParam::getClassDescriptor(), "", "dataPointName gain maxUser minUser offset"},
      {CalibrationData::getClassDescriptor(), "", "dataPoints exchangerId"},
      {CalibrationFile::getClassDescriptor(), "", "exchangers"},
      {Driver::PropertyTree::getClassDescriptor(), "Object", "children name properties type"},
      {Driver::MultiChoiceDynamicEnum::getClassDescriptor(), "", "mAvailableKeys mDefaultKey mSelectedKeys"},
      {Driver::DriverIdentifierBase::getClassDescriptor(), "", ""},
      {Driver::DriverIdentification::getClassDescriptor(), "Object", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type->getClassName().get());
    const Descriptor* super = c.type->getSuperclass();
    EXPECT_EQ(String(super ? super->getClassName().get() : ""), c.superclass);
    String names;
    for (const auto& entry : c.type->getFields()) {
      if (!names.isEmpty()) names.append(' ');
      names.append(entry.value.getName());
    }
    EXPECT_STREQ(names.get(), c.fields);
  }
}

}  // namespace
