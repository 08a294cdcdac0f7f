// The manager's step walk against the one-by-one group protocol of each connection on the same
// lists, and connections merged when the model's connections are done against the same
// connections transferred one by one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/Modifiers.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerManager.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace step_walk_test {

namespace {

namespace InOrOut = Vexa::InOrOut;
using Trace = std::vector<std::string>;

std::string text(const String& s) { return std::string(s.get(), size_t(s.getCount())); }

List<String> idOf(const char* type, const char* name) {
  List<String> id;
  id.pushBackItem(type);
  id.pushBackItem(name);
  return id;
}

// ---- the walk

// Records each step operation with its group, the group's count and the group's last-of-step
// flags as the exchanger sees them.
class TracingExchanger : public Vexa::SyncExchanger {
 public:
  TracingExchanger(const List<String>& id, Trace& trace) : SyncExchanger(id), trace(trace), name(text(id[1])) {}
  void beginNextStep() override { note("begin"); }
  void waitUntilReceiveDone(Vexa::ConnectionGroup* g) override { note("waitIn", g); }
  void readyToReceive(Vexa::ConnectionGroup* g) override { note("readyIn", g); }
  void waitUntilSendDone(Vexa::ConnectionGroup* g) override { note("waitOut", g); }
  void readyToSend(Vexa::ConnectionGroup* g) override { note("readyOut", g); }
  void afterIO() override { note("afterIO"); }

  Trace& trace;
  std::string name;

 private:
  void note(const char* op, Vexa::ConnectionGroup* g = nullptr) {
    std::string line = name + ":" + op;
    if (g)
      line += "(" + std::to_string(g->mCount) + "/" + std::to_string(g->mSize) +
              (g->mLastSendOfStep ? " lastOut" : "") + (g->mLastReceiveOfStep ? " lastIn" : "") + ")";
    trace.push_back(line);
  }
};

class TracingConnection : public Vexa::Connection {
 public:
  TracingConnection(Vexa::ConnectionGroup& group, Trace& trace, std::string label)
      : Connection(group), trace(trace), label(std::move(label)) {}
  void transfer() override {
    trace.push_back(label + (mGroup->mLastSendOfStep ? "*" : "") + (mGroup->mLastReceiveOfStep ? "+" : ""));
  }
  Trace& trace;
  std::string label;
};

Trace* gTrace = nullptr;
Vexa::SyncExchanger* makeTracing(const List<String>& id) { return new TracingExchanger(id, *gTrace); }

// One connection: its exchanger (index) and direction; registered in the table's order.
struct Placed {
  int exchanger;
  InOrOut::Type direction;
};

// What a case changes before a step: the flags of an exchanger and the size of a group.
struct Change {
  int step;
  int exchanger;
  enum What { Monitoring, VirtualIO, ServedBySlave, InputSize, OutputSize } what;
  int value;
};

// A manager with its exchangers and connections, built the same way for both walks.
struct WalkSetup {
  WalkSetup(int exchangers, const std::vector<Placed>& connections) {
    gTrace = &trace;
    SyncExchangerManager::registerExchangerType("walk", &makeTracing);
    for (int e = 0; e < exchangers; ++e)
      made.push_back(manager.createSyncExchanger(idOf("walk", std::string(1, char('A' + e)).c_str())));
    int n = 0;
    for (const Placed& p : connections) {
      Vexa::SyncExchanger* e = made[size_t(p.exchanger)];
      const bool in = p.direction == InOrOut::INPUT;
      auto* c = new TracingConnection(in ? e->mInputGroup : e->mOutputGroup, trace,
                                      text(e->getId()[1]) + (in ? "<" : ">") + std::to_string(n++));
      EXPECT_EQ(manager.queueConnectionListEdit<Vexa::AddToList>(p.direction, c), STATUS_SUCCESS);
    }
    gTrace = nullptr;
  }
  void apply(const Change& c) {
    Vexa::SyncExchanger& e = *made[size_t(c.exchanger)];
    switch (c.what) {
      case Change::Monitoring:
        e.mMonitoring = c.value != 0;
        break;
      case Change::VirtualIO:
        e.mVirtualIOActive = c.value != 0;
        break;
      case Change::ServedBySlave:
        e.mServedBySlave = c.value != 0;
        break;
      case Change::InputSize:
        e.mInputGroup.mSize = Natural(c.value);
        break;
      case Change::OutputSize:
        e.mOutputGroup.mSize = Natural(c.value);
        break;
    }
  }
  Trace trace;
  SyncExchangerManager manager;
  std::vector<Vexa::SyncExchanger*> made;
};

// The inputs and the outputs one connection at a time, each under its group's protocol with the
// exchanger's wrappers.
void oneByOne(WalkSetup& s) {
  const List<Vexa::Connection*>& inputs = s.manager.getInputConnections();
  for (Integer i = 0; i < inputs.getCount(); ++i) {
    Vexa::ConnectionGroup& group = *inputs[i]->mGroup;
    group.mLastReceiveOfStep = i == inputs.getCount() - 1;
    inputs[i]->pullFromSyncExchanger();
    group.mLastReceiveOfStep = false;
  }
  const List<Vexa::Connection*>& outputs = s.manager.getOutputConnections();
  Integer i = 0;
  for (Vexa::SyncExchanger* exchanger : s.manager.getExchangersByPriority()) {
    for (; i < outputs.getCount() && outputs[i]->mGroup->mExchanger == exchanger; ++i) {
      Vexa::ConnectionGroup& group = *outputs[i]->mGroup;
      group.mLastSendOfStep = i == outputs.getCount() - 1;
      outputs[i]->pushToSyncExchanger();
      group.mLastSendOfStep = false;
    }
    if (!exchanger->mServedBySlave) exchanger->callAfterIO();
  }
}

std::string joined(const Trace& trace) {
  std::string out;
  for (const std::string& line : trace) out += (out.empty() ? "" : " ") + line;
  return out;
}

TEST(StepWalk, CallsAndTransfersAreThoseOfEachConnectionUnderItsGroupOneByOne) {
  const InOrOut::Type in = InOrOut::INPUT, out = InOrOut::OUTPUT;
  std::vector<Placed> large;
  for (int k = 0; k < 3000; ++k) large.push_back({k % 3, k % 2 ? out : in});
  const struct Case {
    const char* name;
    int exchangers;
    std::vector<Placed> connections;
    std::vector<Change> changes;
  } cases[] = {
      {"no connection", 2, {}, {}},
      {"one input", 1, {{0, in}}, {}},
      {"one output", 1, {{0, out}}, {}},
      // Runs of one group, another exchanger's in between, the last of each list in a run.
      {"runs", 3, {{0, in}, {0, in}, {1, in}, {0, in}, {2, out}, {0, out}, {0, out}, {1, out}, {2, out}}, {}},
      // A group whose size is beyond what is listed never gets its ready; one below it gets one
      // ready per size and waits again.
      {"sizes off the list",
       2,
       {{0, in}, {0, in}, {0, in}, {0, in}, {0, in}, {1, out}, {1, out}, {1, out}, {0, out}},
       {{1, 0, Change::InputSize, 2}, {1, 1, Change::OutputSize, 5}, {3, 0, Change::InputSize, 0}}},
      // Flags changed between two steps rule the next step, exchanger by exchanger.
      {"flags toggled",
       3,
       {{0, in}, {0, out}, {1, in}, {1, out}, {1, out}, {2, in}, {2, out}},
       {{2, 0, Change::Monitoring, 1},
        {2, 1, Change::VirtualIO, 1},
        {3, 0, Change::Monitoring, 0},
        {3, 2, Change::ServedBySlave, 1},
        {4, 1, Change::VirtualIO, 0},
        {4, 2, Change::Monitoring, 1}}},
      {"3000 connections", 3, large, {{2, 1, Change::Monitoring, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkSetup walked(c.exchangers, c.connections), reference(c.exchangers, c.connections);
    for (int step = 1; step <= 5; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      for (const Change& change : c.changes)
        if (change.step == step) walked.apply(change), reference.apply(change);
      walked.trace.clear();
      walked.manager.executeInputs();
      walked.manager.executeOutputs();
      reference.trace.clear();
      oneByOne(reference);
      ASSERT_EQ(joined(walked.trace), joined(reference.trace));
      for (size_t e = 0; e < walked.made.size(); ++e) {
        EXPECT_EQ(walked.made[e]->mInputGroup.mCount, reference.made[e]->mInputGroup.mCount);
        EXPECT_EQ(walked.made[e]->mOutputGroup.mCount, reference.made[e]->mOutputGroup.mCount);
      }
    }
  }
}

// ---- merging when the connections are done

// The model's points: out_<type> read by the loopback, in_<type> written by it, n values each.
struct TypedModel {
  struct Point {
    std::vector<unsigned char> bytes;
    const Descriptor* type;
    Integer count;
  };
  std::map<std::string, Point> points;

  template <class T>
  void add(const std::string& type, int n) {
    for (const char* side : {"in_", "out_"})
      points[side + type] =
          Point{std::vector<unsigned char>(size_t(n) * sizeof(T) + 1), DescriptorHelper<T>::getDescriptor(), n};
  }
  Vexa::DataPoint::QueryResult find(const String& name, InOrOut::Type direction) {
    Vexa::DataPoint::QueryResult result;
    const std::string key = text(name);
    auto found = points.find(key);
    if (found == points.end() || (key.rfind("in_", 0) == 0) != (direction == InOrOut::INPUT)) return result;
    result.value = Instance(found->second.bytes.data(), found->second.type);
    result.count = found->second.count;
    return result;
  }
  // A step's outputs: every byte of every out_ point from the step number, bools 0 or 1.
  void write(int step) {
    for (auto& [name, point] : points) {
      if (name.rfind("out_", 0) != 0) continue;
      for (size_t i = 0; i < point.bytes.size(); ++i)
        point.bytes[i] = point.type == DescriptorHelper<bool>::getDescriptor()
                             ? (i + size_t(step)) % 2
                             : (unsigned char)(i * 7 + size_t(step) * 13);
    }
  }
  std::vector<unsigned char> inputs() const {
    std::vector<unsigned char> all;
    for (const auto& [name, point] : points)
      if (name.rfind("in_", 0) == 0) all.insert(all.end(), point.bytes.begin(), point.bytes.end());
    return all;
  }
};

// A registration of one element: the type's element i to its element i, through the modifier.
struct Element {
  std::string type;
  int index;
  double scale;  // 0: none
};

struct LoopbackSetup {
  explicit LoopbackSetup(bool merging) {
    if (!merging) ::setenv(SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION, "1", 1);
    manager = std::make_unique<SyncExchangerManager>();
    ::unsetenv(SyncExchangerManager::DISABLE_OPTIMIZE_CONNECTION);
    Vexa::ConnectionFactory::RegisterAllDataTypes();
    // The loopback under its own type, whatever an earlier test registered.
    SyncExchangerManager::registerLibraryTypes();
    manager->initialize(SyncExchangerManager::DataPointQuery(&model, &TypedModel::find),
                        SyncExchangerManager::ConnectionRegistration(), ThreadMode(), "");
    Vexa::SyncExchanger* made = manager->createSyncExchanger(idOf("self", "loop"));
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(manager->initializeSyncExchanger(made, static_cast<const Vexa::SyncExchangerConfig*>(nullptr)),
              STATUS_SUCCESS);
    loop = made;
  }
  Status reg(const Element& e) {
    const std::string at = "[" + std::to_string(e.index) + "]";
    if (e.scale == 0)
      return manager->registerConnection(("in_" + e.type + at).c_str(), idOf("self", "loop"),
                                         ("out_" + e.type + at).c_str(), InOrOut::INPUT);
    Vexa::Modifiers::Scale scale;
    scale.factor = e.scale;
    return manager->registerConnection(("in_" + e.type + at).c_str(), idOf("self", "loop"),
                                       ("out_" + e.type + at).c_str(), InOrOut::INPUT, scale, nullptr, nullptr,
                                       List<String>(), InOrOut::INPUT);
  }
  Status unreg(const Element& e) {
    const std::string at = "[" + std::to_string(e.index) + "]";
    return manager->unregisterConnection(("in_" + e.type + at).c_str(), idOf("self", "loop"),
                                         ("out_" + e.type + at).c_str(), InOrOut::INPUT);
  }
  void step(int k) {
    model.write(k);
    manager->waitForNextStep();
    manager->beginNextStep();
    manager->executeInputs();
    manager->executeOutputs();
    manager->cleanupRTCommands();
  }
  Integer listed() const {
    return manager->getInputConnections().getCount() + manager->getOutputConnections().getCount();
  }

  TypedModel model;
  std::unique_ptr<SyncExchangerManager> manager;
  Vexa::SyncExchanger* loop = nullptr;
};

TEST(MergingWhenConnectionsAreDone, ValuesArriveAsThroughTheSameConnectionsOneByOne) {
  std::vector<Element> thousand;
  for (int i = 0; i < 1000; ++i) thousand.push_back({"F64", i, 0});
  std::vector<Element> mixed;
  for (const char* type : {"F64", "F32", "I32", "U16", "I8", "Boolean"})
    for (int i = 0; i < 5; ++i) mixed.push_back({type, i, 0});
  // Two scale factors on one type: two kinds.
  for (int i = 0; i < 4; ++i) mixed.push_back({"F32s", i, i % 2 ? 2.0 : -0.5});
  const struct Case {
    const char* name;
    std::vector<Element> elements;
    int removedAfterStep;  // 0: none
    std::vector<Element> removed;
    bool monitoringToggled;
    Integer listedWhenMerged;  // both legs
  } cases[] = {
      {"no connection", {}, 0, {}, false, 0},
      {"one element", {{"F64", 3, 0}}, 0, {}, false, 2},
      {"mixed types, two removed in the middle", mixed, 2, {{"I32", 2, 0}, {"F32s", 1, 2.0}}, false, 14},
      {"1000 elements, monitoring toggled", thousand, 0, {}, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackSetup merged(true), single(false);
    for (LoopbackSetup* s : {&merged, &single}) {
      s->model.add<double>("F64", 1000);
      s->model.add<float>("F32", 5);
      s->model.add<float>("F32s", 4);
      s->model.add<int>("I32", 5);
      s->model.add<unsigned short>("U16", 5);
      s->model.add<signed char>("I8", 5);
      s->model.add<bool>("Boolean", 5);
      for (const Element& e : c.elements) ASSERT_EQ(s->reg(e), STATUS_SUCCESS) << e.type << e.index;
      s->manager->postConnectionsDone();
    }
    EXPECT_EQ(single.listed(), Integer(2 * c.elements.size()));
    EXPECT_EQ(merged.listed(), c.listedWhenMerged);
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE("step " + std::to_string(k));
      if (c.monitoringToggled) merged.loop->mMonitoring = single.loop->mMonitoring = k % 2 == 0;
      merged.step(k);
      single.step(k);
      ASSERT_EQ(merged.model.inputs(), single.model.inputs());
      EXPECT_EQ(merged.loop->mInputGroup.mCount, 0u);
      EXPECT_EQ(merged.loop->mOutputGroup.mCount, 0u);
      if (k == c.removedAfterStep)
        for (const Element& e : c.removed) {
          EXPECT_EQ(merged.unreg(e), STATUS_SUCCESS);
          EXPECT_EQ(single.unreg(e), STATUS_SUCCESS);
        }
    }
  }
}

// Told done while the model runs, the manager leaves the lists the step walks as they are;
// told again once it is paused, it merges them.
TEST(MergingWhenConnectionsAreDone, NothingIsMergedWhileTheModelRuns) {
  LoopbackSetup s(true);
  s.model.add<double>("F64", 3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.reg({"F64", i, 0}), STATUS_SUCCESS);
  s.manager->setRunning(true, 0);
  s.manager->postConnectionsDone();
  EXPECT_EQ(s.listed(), 6);
  s.step(1);
  s.manager->setRunning(false, 0);
  s.manager->postConnectionsDone();
  EXPECT_EQ(s.listed(), 2);
  s.step(2);
  // A value reaches the input one step after it left the output.
  const std::vector<unsigned char> sent(s.model.points["out_F64"].bytes.begin(),
                                        s.model.points["out_F64"].bytes.begin() + 3 * sizeof(double));
  s.step(3);
  EXPECT_EQ(std::vector<unsigned char>(s.model.points["in_F64"].bytes.begin(),
                                       s.model.points["in_F64"].bytes.begin() + 3 * sizeof(double)),
            sent);
}

}  // namespace

}  // namespace step_walk_test
