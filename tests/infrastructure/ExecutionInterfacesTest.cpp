// The defaults of the classes plug-ins derive from: a main execution stops through its
// field "running", an order tells its parent once when it terminates, power-flow setups
// compare within the double epsilon, a solver without power flow says so, a board fails
// every step, a descriptor link is written by name, and a remote delegate resolves its
// target itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "framework/LogCapture.h"
#include "framework/ScratchDir.h"
#include "framework/object/Context.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/Serializer.h"
#include "infrastructure/Board.h"
#include "infrastructure/DescriptorLink.h"
#include "infrastructure/ISolver.h"
#include "infrastructure/MainExecution.h"
#include "infrastructure/Order.h"
#include "infrastructure/RemoteDelegate.h"
#include "system/core/Commands.h"
#include "system/io/Stream.h"

namespace {

Status runWords(std::initializer_list<const char*> items, std::string* replyOut = nullptr) {
  List<String> words;
  for (const char* w : items) words.pushBackItem(String(w));
  String reply;
  Status status = Commands::run(words, reply);
  if (replyOut) *replyOut = std::string(reply.get(), size_t(reply.getCount()));
  return status;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

// ---- main execution

TEST(MainExecution, StopsThroughEachWayOfClearingRunning) {
  RootObjects root("m");
  struct Case {
    const char* what;
    void (*clear)(Vexa::MainExecution&);
  };
  const Case cases[] = {
      {"stop", [](Vexa::MainExecution& e) { e.stop(); }},
      {"setRunning", [](Vexa::MainExecution& e) { EXPECT_EQ(e.setRunning(false), STATUS_SUCCESS); }},
      {"the object interface's set", [](Vexa::MainExecution&) { EXPECT_EQ(runWords({"set", "m/main", "running", "false"}), STATUS_SUCCESS); }},
      {"a property write", [](Vexa::MainExecution& e) { EXPECT_EQ(e.setProperty("running", "false"), STATUS_SUCCESS); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* main = root.createChildObject<Vexa::MainExecution>(Name("main"));
    EXPECT_TRUE(main->getRunning());
    // The base pass does nothing, so nothing but a caller ever stops the service.
    EXPECT_EQ(main->update(), STATUS_SUCCESS);
    EXPECT_TRUE(main->getRunning());
    c.clear(*main);
    EXPECT_FALSE(main->getRunning());
    // Only a write of the field starts it again.
    EXPECT_EQ(runWords({"set", "m/main", "running", "true"}), STATUS_SUCCESS);
    EXPECT_TRUE(main->getRunning());
    root.deleteObject(main);
  }
}

// ---- orders

namespace {

// Counts the notifications it receives and who sent them.
class Inbox : public Object {
 public:
  Status onNotify(Object* source) override {
    ++count;
    last = source;
    return STATUS_FAILURE;  // ignored by the order
  }
  int count = 0;
  Object* last = nullptr;
};

}  // namespace

TEST(Order, TerminateCompletesFromAnyStateAndNotifiesTheParentOnce) {
  for (I32 start : {0, 1, 2, 3, 17}) {
    SCOPED_TRACE(start);
    Inbox inbox;
    Order* order = inbox.createChildObject<Order>(Name("o"));
    order->state = start;
    EXPECT_EQ(order->terminate(), STATUS_SUCCESS);
    EXPECT_TRUE(order->isCompleted());
    EXPECT_EQ(inbox.count, 1);
    EXPECT_EQ(inbox.last, order);
    delete order;
  }
  Order orphan;
  EXPECT_EQ(orphan.terminate(), STATUS_SUCCESS);
  EXPECT_TRUE(orphan.isCompleted());
}

TEST(Order, BaseExecuteAndStopLeaveTheStateAndTheTestsReadIt) {
  Order order;
  EXPECT_TRUE(order.isWaiting());
  for (I32 state : {0, 1, 2, 3}) {
    order.state = state;
    EXPECT_EQ(order.execute(), STATUS_SUCCESS);
    EXPECT_EQ(order.stop(), STATUS_SUCCESS);
    EXPECT_EQ(order.state, state);
    const bool tests[] = {order.isWaiting(), order.isPending(), order.isRunning(), order.isCompleted()};
    for (I32 i = 0; i < 4; ++i) EXPECT_EQ(tests[i], i == state) << "state " << state << " test " << i;
  }
  // The field is a plain integer: any value is taken unchecked.
  EXPECT_EQ(order.setProperty("state", "9"), STATUS_SUCCESS);
  EXPECT_EQ(order.state, 9);
  EXPECT_FALSE(order.isWaiting() || order.isPending() || order.isRunning() || order.isCompleted());
}

// ---- power-flow setups

TEST(PowerFlowSetup, EqualWithinTheDoubleEpsilonAndOtherwiseFieldByField) {
  using Phasor::PowerFlow::Setup;
  const double eps = TypeTraits<double>::EPSILON;
  auto with = [](auto change) {
    Setup s;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    Setup other;
    bool equal;
  };
  const Case cases[] = {
      {"defaults", Setup{}, true},
      {"tolerance half an epsilon above", with([&](Setup& s) { s.tolerance = 1e-8 + eps / 2; }), true},
      {"tolerance half an epsilon below", with([&](Setup& s) { s.tolerance = 1e-8 - eps / 2; }), true},
      {"tolerance two epsilons off", with([&](Setup& s) { s.tolerance = 1e-8 + 2 * eps; }), false},
      {"maximum iterations", with([](Setup& s) { s.maxIteration = 11; }), false},
      {"flat start", with([](Setup& s) { s.flatStart = true; }), false},
      {"smart start", with([](Setup& s) { s.smartStart = true; }), false},
  };
  const Setup base;
  EXPECT_EQ(base.tolerance, 1e-8);
  EXPECT_EQ(base.maxIteration, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base == c.other, c.equal);
    EXPECT_EQ(c.other == base, c.equal);
    EXPECT_EQ(base != c.other, !c.equal);
  }
  // Different iteration limits differ whatever the tolerances.
  Setup a, b;
  b.maxIteration = 3;
  for (double t : {1e-8, 0.0, 1.0}) {
    a.tolerance = b.tolerance = t;
    EXPECT_FALSE(a == b);
  }
}

// ---- solvers

namespace {

class GridSolver : public ISolver {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<GridSolver, ISolver>::build("ExecutionTest::GridSolver",
                                                              [](auto& b) { b.field("partitions", &GridSolver::partitions); });
  }
  I32 partitions = 6;
};

}  // namespace

TEST(ISolver, BaseOffersNoPowerFlowAndSaysSo) {
  ISolver solver;
  LogCapture log(Log::ERROR | Log::WARNING | Log::INFO);
  // Every time-step operation succeeds and measures nothing.
  EXPECT_EQ(solver.prepare(1.5), STATUS_SUCCESS);
  EXPECT_EQ(solver.setNbPartitions(4), STATUS_SUCCESS);
  EXPECT_EQ(solver.start(), STATUS_SUCCESS);
  EXPECT_EQ(solver.startTimeStep(), STATUS_SUCCESS);
  EXPECT_EQ(solver.solve(), STATUS_SUCCESS);
  EXPECT_EQ(solver.getTimings(), nullptr);
  Phasor::PowerFlow::Error error = Phasor::PowerFlow::UnsupportedComponent;
  EXPECT_EQ(solver.preparePowerFlow(error), STATUS_SUCCESS);
  EXPECT_EQ(error, Phasor::PowerFlow::UnsupportedComponent);
  EXPECT_TRUE(log.lines.empty());

  struct Case {
    const char* what;
    Status (*call)(ISolver&);
    const char* message;
  };
  const Case cases[] = {
      {"solvePowerFlow", [](ISolver& s) { return s.solvePowerFlow(Phasor::PowerFlow::Setup{}); },
       "ISolver::SolvePowerFlow should not be called if canPowerFlow returns false"},
      {"writePowerFlowResult", [](ISolver& s) { return s.writePowerFlowResult(Path("/tmp/flow.txt")); },
       "ISolver::writePowerFlowResult should not be called if canPowerFlow returns false"},
      {"writeAcquisitionResults", [](ISolver& s) {
         Path output("kept");
         Status status = s.writeAcquisitionResults(Path("/tmp/acq"), output);
         EXPECT_EQ(output, String("kept"));
         return status;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture errors(Log::ERROR);
    EXPECT_EQ(c.call(solver), STATUS_FAILURE);
    if (c.message) {
      ASSERT_EQ(errors.lines.size(), 1u);
      EXPECT_NE(errors.lines[0].find(c.message), std::string::npos) << errors.lines[0];
    } else {
      EXPECT_TRUE(errors.lines.empty());
    }
  }
}

TEST(ISolver, SaveToWritesTheWholeObjectOfItsActualClassAsText) {
  ScratchDir dir;
  GridSolver solver;
  solver.partitions = 13;
  Context context;
  ASSERT_EQ(solver.saveTo(Path((dir / "solver.txt").c_str()), &context), STATUS_SUCCESS);
  const std::string text = fileText(dir / "solver.txt");
  EXPECT_NE(text.find("ExecutionTest::GridSolver"), std::string::npos) << text;
  EXPECT_NE(text.find("partitions"), std::string::npos) << text;
  EXPECT_NE(text.find("13"), std::string::npos) << text;
  // A file that cannot be made is the serializer's failure, passed on.
  EXPECT_EQ(solver.saveTo(Path((dir / "missing/solver.txt").c_str()), &context), STATUS_FAILURE);
}

// ---- boards

TEST(Board, EveryStepFailsUntilASubclassProvidesIt) {
  Vexa::Board board;
  for (auto step : {&Vexa::Board::initialize, &Vexa::Board::selfTest, &Vexa::Board::read, &Vexa::Board::write,
                    &Vexa::Board::update})
    EXPECT_EQ((board.*step)(), STATUS_FAILURE);
  board.uninitialize();
}

// ---- descriptor links

namespace {

// The same link through an expendable field: what a descriptor link must not do.
class ExpandingLink : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<ExpandingLink, Object>::build(
        "ExecutionTest::ExpandingLink", [](auto& b) { b.field("descriptor", &ExpandingLink::descriptor); });
  }
  Link<Descriptor> descriptor;
};

std::string inlineJson(Object& object) {
  Serializer serializer;
  serializer.setFormat("json");
  serializer.setLinkedObjects(Serializer::LinkedObjects::EXPORT_INLINE);
  String text;
  StringStream stream(&text, 1024);
  EXPECT_EQ(serializer.save(Instance(&object, object.getDescriptor()), static_cast<StreamProvider*>(&stream), nullptr),
            STATUS_SUCCESS);
  return std::string(text.get(), size_t(text.getCount()));
}

}  // namespace

TEST(DescriptorLink, WrittenWithLinkedObjectsInlineCarriesOnlyTheDescriptorsName) {
  const Descriptor* linked = Order::getClassDescriptor();
  DescriptorLink link;
  EXPECT_EQ(link.descriptor.get(), nullptr);
  link.descriptor = linked;
  ExpandingLink control;
  control.descriptor = linked;
  const std::string written = inlineJson(link);
  const std::string expanded = inlineJson(control);
  // The descriptor's own fields appear only where the link is expendable.
  const std::string inner = "\"state\"";
  EXPECT_NE(expanded.find(inner), std::string::npos) << expanded;
  EXPECT_EQ(written.find(inner), std::string::npos) << written;
  EXPECT_NE(written.find("Order"), std::string::npos) << written;
}

// ---- remote delegates

TEST(RemoteDelegate, ResolvesItsTargetItselfAndCopiesLeaveTheHandleBehind) {
  RootObjects root("rd");
  Object* target = root.createChildObject<Object>(Name("target"));

  Vexa::RemoteDelegate byName(Name("rd/target"), "run");
  EXPECT_FALSE(byName.isValid());
  EXPECT_EQ(byName.fillTarget(), STATUS_SUCCESS);
  EXPECT_TRUE(byName.isValid());
  EXPECT_EQ(byName.mTarget.getName().getFullName(), target->getName().getFullName());

  Vexa::RemoteDelegate byObject(*target, "run");
  EXPECT_TRUE(byObject.isValid());
  EXPECT_EQ(byObject.mTargetName.getFullName(), "rd/target");

  // A copy names the same target and method but resolves for itself, as does an assignment,
  // even one from itself.
  Vexa::RemoteDelegate copy(byName);
  EXPECT_EQ(copy.mTargetName.getFullName(), "rd/target");
  EXPECT_EQ(copy.mMethodName, "run");
  EXPECT_FALSE(copy.isValid());
  Vexa::RemoteDelegate assigned;
  assigned = byObject;
  EXPECT_EQ(assigned.mMethodName, "run");
  EXPECT_FALSE(assigned.isValid());
  byObject = byObject;
  EXPECT_FALSE(byObject.isValid());
  EXPECT_EQ(byObject.mMethodName, "run");

  struct Case {
    const char* what;
    Vexa::RemoteDelegate delegate;
    Status filled;
    bool valid;
  };
  const Case cases[] = {
      {"no method to call", Vexa::RemoteDelegate(Name("rd/target"), ""), STATUS_SUCCESS, false},
      {"nothing of that name", Vexa::RemoteDelegate(Name("rd/none"), "run"), STATUS_FAILURE, false},
      {"no name", Vexa::RemoteDelegate(), STATUS_FAILURE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vexa::RemoteDelegate d = c.delegate;
    EXPECT_EQ(d.fillTarget(), c.filled);
    EXPECT_EQ(d.isValid(), c.valid);
  }
  // A resolved handle follows the object's life.
  root.deleteObject(target);
  EXPECT_FALSE(byName.isValid());
}
