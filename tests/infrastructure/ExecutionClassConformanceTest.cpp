// The execution interfaces and processing items through the conformance kit: the state
// their class descriptors create, which sources their copies take, and what a copy carries.
#include "framework/ReflectedClassConformance.h"
#include "infrastructure/Board.h"
#include "infrastructure/DescriptorLink.h"
#include "infrastructure/ISolver.h"
#include "infrastructure/MainExecution.h"
#include "infrastructure/Order.h"
#include "infrastructure/QueueProcessor.h"
#include "infrastructure/RemoteDelegate.h"
#include "infrastructure/SynchronousProcessingItem.h"

namespace {

// The Object part, as every class here copies it: a flag stands for the whole part.
void fillObjectPart(Object& o) { o.notPersistent = true; }
void expectObjectPartCopied(const Object& to, const Object& from) { EXPECT_EQ(to.notPersistent, from.notPersistent); }
void expectPlainObject(const Object& o) {
  EXPECT_TRUE(o.getName().isEmpty());
  EXPECT_EQ(o.getParent(), nullptr);
  EXPECT_FALSE(o.isPlaceHolder());
  EXPECT_FALSE(o.notPersistent);
}

bool signalled(const Event& event) { return const_cast<Event&>(event).waitForSignal(0) == STATUS_SUCCESS; }

// Items the copied links of a processor designate; they outlive every instance made here.
Vexa::ProcessingItem firstItem;
Vexa::ProcessingItem secondItem;
Object delegateTarget;

}  // namespace

template <>
struct ConformanceTraits<Vexa::ProcessingItem> {
  static constexpr const char* name = "Vexa::ProcessingItem";
  using Base = void;
  using Derived = Vexa::SynchronousProcessingItem;
  static void expectDefault(const Vexa::ProcessingItem& i) {
    expectPlainObject(i);
    EXPECT_TRUE(i.transient);
  }
  static void fill(Vexa::ProcessingItem& i) { fillObjectPart(i); }
  static void expectCopied(const Vexa::ProcessingItem& to, const Vexa::ProcessingItem& from) {
    expectObjectPartCopied(to, from);
  }
};

template <>
struct ConformanceTraits<Vexa::SynchronousProcessingItem> {
  using Item = Vexa::SynchronousProcessingItem;
  static constexpr const char* name = "Vexa::SynchronousProcessingItem";
  using Base = Vexa::ProcessingItem;
  using Derived = void;
  static void expectDefault(const Item& i) {
    expectPlainObject(i);
    EXPECT_TRUE(i.transient);
    EXPECT_EQ(i.aborted.get(), 0);
    EXPECT_EQ(i.done.get(), 0);
    EXPECT_FALSE(signalled(i.executedEvent));
  }
  static void fill(Item& i) {
    fillObjectPart(i);
    i.aborted.set(1);
    i.done.set(1);
    i.executedEvent.setSignal();
  }
  // The event's state comes along, never its waiters.
  static void expectCopied(const Item& to, const Item& from) {
    expectObjectPartCopied(to, from);
    EXPECT_EQ(to.aborted.get(), from.aborted.get());
    EXPECT_EQ(to.done.get(), from.done.get());
    EXPECT_EQ(signalled(to.executedEvent), signalled(from.executedEvent));
  }
};

template <>
struct ConformanceTraits<Vexa::QueueProcessor> {
  static constexpr const char* name = "Vexa::QueueProcessor";
  using Base = Service;
  using Derived = void;
  static void expectDefault(const Vexa::QueueProcessor& p) {
    expectPlainObject(p);
    EXPECT_FALSE(p.transient);
    EXPECT_EQ(p.items.getCount(), 0);
  }
  static void fill(Vexa::QueueProcessor& p) {
    fillObjectPart(p);
    p.getItems().pushBackItem(Link<Vexa::ProcessingItem>(&firstItem));
    p.getItems().pushBackItem(Link<Vexa::ProcessingItem>(&secondItem));
  }
  // New links to the same items, in the same order.
  static void expectCopied(const Vexa::QueueProcessor& to, const Vexa::QueueProcessor& from) {
    expectObjectPartCopied(to, from);
    ASSERT_EQ(to.items.getCount(), from.items.getCount());
    for (Integer i = 0; i < to.items.getCount(); ++i) {
      EXPECT_NE(&to.items[i], &from.items[i]);
      EXPECT_EQ(to.items[i].get(), from.items[i].get());
    }
  }
};

template <>
struct ConformanceTraits<Vexa::MainExecution> {
  static constexpr const char* name = "Vexa::MainExecution";
  using Base = Service;
  using Derived = void;
  static void expectDefault(const Vexa::MainExecution& m) {
    expectPlainObject(m);
    EXPECT_TRUE(m.getRunning());
  }
  static void fill(Vexa::MainExecution& m) {
    fillObjectPart(m);
    m.stop();
  }
  static void expectCopied(const Vexa::MainExecution& to, const Vexa::MainExecution& from) {
    expectObjectPartCopied(to, from);
    EXPECT_EQ(to.getRunning(), from.getRunning());
  }
};

template <>
struct ConformanceTraits<Vexa::Board> {
  static constexpr const char* name = "Vexa::Board";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Vexa::Board& b) { expectPlainObject(b); }
  static void fill(Vexa::Board& b) { fillObjectPart(b); }
  static void expectCopied(const Vexa::Board& to, const Vexa::Board& from) { expectObjectPartCopied(to, from); }
};

template <>
struct ConformanceTraits<Order> {
  static constexpr const char* name = "Order";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Order& o) {
    expectPlainObject(o);
    EXPECT_EQ(o.state, 0);
    EXPECT_TRUE(o.isWaiting());
  }
  static void fill(Order& o) {
    fillObjectPart(o);
    o.state = Order::RUNNING;
  }
  static void expectCopied(const Order& to, const Order& from) {
    expectObjectPartCopied(to, from);
    EXPECT_EQ(to.state, from.state);
  }
};

template <>
struct ConformanceTraits<ISolver> {
  static constexpr const char* name = "ISolver";
  using Base = void;
  using Derived = void;
  static void expectDefault(const ISolver& s) { expectPlainObject(s); }
  static void fill(ISolver& s) { fillObjectPart(s); }
  static void expectCopied(const ISolver& to, const ISolver& from) { expectObjectPartCopied(to, from); }
};

template <>
struct ConformanceTraits<DescriptorLink> {
  static constexpr const char* name = "DescriptorLink";
  using Base = void;
  using Derived = void;
  static void expectDefault(const DescriptorLink& l) {
    expectPlainObject(l);
    EXPECT_EQ(l.descriptor.get(), nullptr);
    EXPECT_EQ(l.descriptor.owner, nullptr);
  }
  static void fill(DescriptorLink& l) {
    fillObjectPart(l);
    l.descriptor = Order::getClassDescriptor();
  }
  static void expectCopied(const DescriptorLink& to, const DescriptorLink& from) {
    expectObjectPartCopied(to, from);
    EXPECT_EQ(to.descriptor.get(), from.descriptor.get());
  }
};

template <>
struct ConformanceTraits<Vexa::RemoteDelegate> {
  static constexpr const char* name = "Vexa::RemoteDelegate";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Vexa::RemoteDelegate& d) {
    EXPECT_TRUE(d.mTargetName.isEmpty());
    EXPECT_TRUE(d.mMethodName.isEmpty());
    EXPECT_FALSE(d.mTarget.getInterface());
  }
  static void fill(Vexa::RemoteDelegate& d) {
    d = Vexa::RemoteDelegate(Name("node/pump"), "start");
    d.mTarget = ObjectPtr(&delegateTarget);
  }
  // The resolved target stays with the source.
  static void expectCopied(const Vexa::RemoteDelegate& to, const Vexa::RemoteDelegate& from) {
    EXPECT_EQ(to.mTargetName.getFullName(), from.mTargetName.getFullName());
    EXPECT_EQ(to.mMethodName, from.mMethodName);
    EXPECT_FALSE(to.mTarget.getInterface());
    EXPECT_TRUE(from.mTarget.getInterface());
  }
};

using ExecutionClasses =
    ::testing::Types<Vexa::ProcessingItem, Vexa::SynchronousProcessingItem, Vexa::QueueProcessor, Vexa::MainExecution,
                     Vexa::Board, Order, ISolver, DescriptorLink, Vexa::RemoteDelegate>;
INSTANTIATE_TYPED_TEST_SUITE_P(Execution, ReflectedClass, ExecutionClasses);
