// The notification center: listeners registered by name, deliveries of "objectChanged", the
// suspension count, the process center and the class's row in the conformance kit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "framework/LogCapture.h"
#include "framework/NotifFixture.h"
#include "framework/ProcessingFixtures.h"
#include "framework/ReflectedClassConformance.h"
#include "framework/object/NotificationCenter.h"
#include "framework/object/RootObjects.h"

using NotifFixture::Deaf;
using NotifFixture::Listener;

namespace {
// Lets go of a center without destroying it: the kit's instances live side by side.
void detachFromProcess(NotificationCenter& center) {
  UniquePtr<NotificationCenter>* slot = mNotifInstance().get();
  if (slot && slot->get() == &center) slot->release();
}
}  // namespace

template <>
struct ConformanceTraits<NotificationCenter> {
  static constexpr const char* name = "NotificationCenter";
  using Base = void;
  using Derived = void;
  static void detach(NotificationCenter& c) { detachFromProcess(c); }
  static void expectDefault(const NotificationCenter& c) {
    EXPECT_TRUE(c.transient);
    EXPECT_TRUE(c.getName().isEmpty());
    EXPECT_EQ(c.getListenerCount(), 0);
    EXPECT_FALSE(c.isSuspended());
    EXPECT_TRUE(c.getDescriptor()->getMethod("addListener"));
    EXPECT_TRUE(c.getDescriptor()->getMethod("removeListener"));
  }
  // Listeners need a live root to resolve in; their copy is shown by the Listeners tests.
  static void fill(NotificationCenter& c) {
    c.setName(Name("center"));
    c.suspend();
    c.suspend();
  }
  // The listeners and the depth come over; the queue stays the destination's.
  static void expectCopied(const NotificationCenter& to, const NotificationCenter& from) {
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_EQ(to.getListenerCount(), from.getListenerCount());
    EXPECT_EQ(to.isSuspended(), from.isSuspended());
  }
};
INSTANTIATE_TYPED_TEST_SUITE_P(NotificationCenter, ReflectedClass, ::testing::Types<NotificationCenter>);

namespace {

struct Listeners : ::testing::Test {
  RootObjects root{"notif"};
  Listener* a = root.createChildObject<Listener>(Name("a"));
  Listener* b = root.createChildObject<Listener>(Name("b"));
  Listener* c = root.createChildObject<Listener>(Name("c"));
  Deaf* deaf = root.createChildObject<Deaf>(Name("deaf"));
  NotificationCenter* center = new NotificationCenter();
  ~Listeners() override {
    delete center;
    root.deleteAllObjects();
  }
  static String nameOf(const Object* o) { return o->getName().getFullName(); }
};

TEST_F(Listeners, RegistrationByName) {
  struct Step {
    const char* what;
    bool add;
    String name;
    Status status;
    Integer count;
  } steps[] = {
      {"first", true, nameOf(a), STATUS_SUCCESS, 1},
      {"second", true, nameOf(b), STATUS_SUCCESS, 2},
      {"the same name again", true, nameOf(a), STATUS_FAILURE, 2},
      {"a name that is no object", true, "notif/nobody", STATUS_FAILURE, 2},
      {"the empty name", true, "", STATUS_FAILURE, 2},
      {"removing an object never listed", false, nameOf(c), STATUS_FAILURE, 2},
      {"removing a name that is no object", false, "notif/nobody", STATUS_FAILURE, 2},
      {"third", true, nameOf(c), STATUS_SUCCESS, 3},
      {"removing the first", false, nameOf(a), STATUS_SUCCESS, 2},
      {"removing it twice", false, nameOf(a), STATUS_FAILURE, 2},
  };
  for (const Step& s : steps) {
    Status got = s.add ? center->addListener(s.name) : center->removeListener(s.name);
    EXPECT_EQ(got, s.status) << s.what;
    EXPECT_EQ(center->getListenerCount(), s.count) << s.what;
  }
  // b then c, in registration order.
  center->putMessageToListeners("x", "");
  EXPECT_EQ(a->received().size(), 0u);
  EXPECT_EQ(b->received(), std::vector<std::string>{"x"});
  EXPECT_EQ(c->received(), std::vector<std::string>{"x"});
}

// Handles the caller made (shared-memory ones have no name form). Every root lays out the same
// paths, so objects of two processes at one path are two listeners, told apart by their owner.
TEST_F(Listeners, RegistrationByHandle) {
  Listener here, there;
  here.setName(Name("10.0.0.1:5000/resources/root/changes"));
  there.setName(Name("10.0.0.2:5000/resources/root/changes"));
  auto* gone = new Listener();
  gone->setName(Name("10.0.0.3:5000/resources/root/changes"));
  ObjectPtr goneHandle(gone);
  delete gone;  // the handle's link goes null with it
  struct Step {
    const char* what;
    ObjectPtr handle;
    Status status;
    Integer count;
  } steps[] = {
      {"an empty handle", ObjectPtr(), STATUS_FAILURE, 0},
      {"a handle whose object is gone", goneHandle, STATUS_FAILURE, 0},
      {"one owner", ObjectPtr(&here), STATUS_SUCCESS, 1},
      {"the same path of another owner", ObjectPtr(&there), STATUS_SUCCESS, 2},
      {"another handle on the first", ObjectPtr(&here), STATUS_FAILURE, 2},
      {"a named object", ObjectPtr(a), STATUS_SUCCESS, 3},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(center->addListener(s.handle), s.status) << s.what;
    EXPECT_EQ(center->getListenerCount(), s.count) << s.what;
  }
  EXPECT_EQ(center->addListener(nameOf(a)), STATUS_FAILURE) << "listed already by its handle";
  EXPECT_EQ(center->putMessageToListeners("notif/x", ""), STATUS_SUCCESS);
  for (Listener* l : {&here, &there, a}) EXPECT_EQ(l->received(), std::vector<std::string>{"notif/x"});
  EXPECT_EQ(center->removeListener(nameOf(a)), STATUS_SUCCESS);
  EXPECT_EQ(center->getListenerCount(), 2);
}

TEST_F(Listeners, ThroughTheReflectedMethods) {
  ObjectRef handle(*center);
  EXPECT_EQ(handle.call("addListener", nameOf(a)), STATUS_SUCCESS);
  EXPECT_EQ(handle.call("addListener", nameOf(a)), STATUS_FAILURE);
  EXPECT_EQ(center->getListenerCount(), 1);
  EXPECT_EQ(handle.call("removeListener", nameOf(a)), STATUS_SUCCESS);
  EXPECT_EQ(center->getListenerCount(), 0);
}

TEST_F(Listeners, FailingListenerIsDroppedWithTwoLines) {
  for (Object* o : {static_cast<Object*>(a), static_cast<Object*>(deaf), static_cast<Object*>(b)})
    ASSERT_EQ(center->addListener(nameOf(o)), STATUS_SUCCESS);
  b->failing = true;
  LogCapture log(Log::INFO);
  EXPECT_EQ(center->putMessageToListeners("notif/x", ""), STATUS_FAILURE);
  EXPECT_EQ(log.count("NotificationCenter::putMessageToListeners - notification failed to the listener "), 2);
  EXPECT_EQ(log.count("NotificationCenter::putMessageToListeners - notification failed to the listener notif/deaf"), 1);
  EXPECT_EQ(log.count("NotificationCenter::putMessageToListeners - notification failed to the listener notif/b"), 1);
  EXPECT_EQ(log.count("NotificationCenter::putMessageToListeners - listener removed"), 2);
  EXPECT_EQ(center->getListenerCount(), 1);

  // The next delivery reaches the one left only.
  EXPECT_EQ(center->putMessageToListeners("notif/y", ""), STATUS_SUCCESS);
  EXPECT_EQ(a->received(), (std::vector<std::string>{"notif/x", "notif/y"}));
  EXPECT_EQ(b->received(), std::vector<std::string>{"notif/x"});
}

TEST_F(Listeners, ListenersMayRegisterAndLeaveFromObjectChanged) {
  for (Object* o : {static_cast<Object*>(a), static_cast<Object*>(b)}) ASSERT_EQ(center->addListener(nameOf(o)), STATUS_SUCCESS);
  a->onChange = [&] {
    EXPECT_EQ(center->removeListener(nameOf(a)), STATUS_SUCCESS);
    EXPECT_EQ(center->addListener(nameOf(c)), STATUS_SUCCESS);
  };
  EXPECT_EQ(center->putMessageToListeners("notif/x", ""), STATUS_SUCCESS);
  // b was listed when the delivery began; c came during it.
  EXPECT_EQ(b->received(), std::vector<std::string>{"notif/x"});
  EXPECT_TRUE(c->received().empty());
  a->onChange = nullptr;
  EXPECT_EQ(center->putMessageToListeners("notif/y", ""), STATUS_SUCCESS);
  EXPECT_EQ(a->received(), std::vector<std::string>{"notif/x"});
  EXPECT_EQ(c->received(), std::vector<std::string>{"notif/y"});
}

// A listener of another process is asked over HTTP, whose client refuses to run while the
// calling thread holds a Lock: the calls are made holding none.
TEST_F(Listeners, ListenersAreCalledWithoutALockHeld) {
  for (Object* o : {static_cast<Object*>(a), static_cast<Object*>(b)}) ASSERT_EQ(center->addListener(nameOf(o)), STATUS_SUCCESS);
  int lockedCalls = 0;
  a->onChange = b->onChange = [&] { lockedCalls += Lock::ThreadHasLock(); };
  EXPECT_EQ(center->putMessageToListeners("notif/x", ""), STATUS_SUCCESS);
  EXPECT_EQ(b->received(), std::vector<std::string>{"notif/x"});
  EXPECT_EQ(lockedCalls, 0);
}

TEST_F(Listeners, ListenerWhoseObjectIsGoneIsDroppedSilently) {
  ASSERT_EQ(center->addListener(nameOf(a)), STATUS_SUCCESS);
  ASSERT_EQ(center->addListener(nameOf(b)), STATUS_SUCCESS);
  root.deleteObject(a);
  a = nullptr;
  LogCapture log(Log::INFO);
  EXPECT_EQ(center->putMessageToListeners("notif/x", ""), STATUS_SUCCESS);
  EXPECT_EQ(center->getListenerCount(), 1);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(b->received(), std::vector<std::string>{"notif/x"});
}

TEST_F(Listeners, WholeValueCopyTakesTheListenersAndTheDepth) {
  ASSERT_EQ(center->addListener(nameOf(a)), STATUS_SUCCESS);
  ASSERT_EQ(center->addListener(nameOf(b)), STATUS_SUCCESS);
  center->suspend();
  detachFromProcess(*center);  // so that making another one leaves it alive
  auto* other = new NotificationCenter();
  const Descriptor* type = NotificationCenter::getClassDescriptor();
  ASSERT_EQ(type->set(Instance(other, type), Instance(center, type)), STATUS_SUCCESS);
  EXPECT_EQ(other->getListenerCount(), 2);
  EXPECT_TRUE(other->isSuspended());
  // The copies share the listeners' objects: a delivery by either reaches them.
  EXPECT_EQ(other->putMessageToListeners("notif/z", ""), STATUS_SUCCESS);
  EXPECT_EQ(a->received(), std::vector<std::string>{"notif/z"});
  EXPECT_EQ(center->getListenerCount(), 2);
  delete other;
}

// Marked changes reach the listeners through the center's queue, on its thread.
struct Marking : Listeners {
  Object* x = root.createChildObject<Object>(Name("x"));
  Object* y = root.createChildObject<Object>(Name("y"));
  Object* z = root.createChildObject<Object>(Name("z"));
  static bool receivedCount(Listener* l, size_t n) {
    return Processing::waitUntil([&] { return l->received().size() >= n; });
  }
};

TEST_F(Marking, ThreeNamesInOrderOnTheCentersThread) {
  ASSERT_EQ(center->addListener(nameOf(a)), STATUS_SUCCESS);
  for (Object* o : {x, y, z}) setObjectAsDirty(o);
  ASSERT_TRUE(receivedCount(a, 3));
  EXPECT_EQ(a->received(), (std::vector<std::string>{"notif/x", "notif/y", "notif/z"}));
  const long long centerThread = center->getDelegates().getProcessor().getId();
  const long long testThread = Listener::currentThreadId();
  std::printf("test thread %lld, center thread %lld, deliveries on", testThread, centerThread);
  for (long long id : a->deliveredOn()) {
    std::printf(" %lld", id);
    EXPECT_EQ(id, centerThread);
  }
  std::printf("\n");
  EXPECT_NE(centerThread, testThread);
}

TEST_F(Marking, FailingListenerIsNotCalledAgain) {
  ASSERT_EQ(center->addListener(nameOf(b)), STATUS_SUCCESS);
  ASSERT_EQ(center->addListener(nameOf(a)), STATUS_SUCCESS);
  b->failing = true;
  LogCapture log(Log::INFO);
  setObjectAsDirty(x);
  setObjectAsDirty(y);
  ASSERT_TRUE(receivedCount(a, 2));
  EXPECT_EQ(b->received(), std::vector<std::string>{"notif/x"});
  EXPECT_EQ(log.count("NotificationCenter::putMessageToListeners - notification failed to the listener notif/b"), 1);
  EXPECT_EQ(log.count("NotificationCenter::putMessageToListeners - listener removed"), 1);
}

TEST_F(Marking, ChangesRefusedAreNeverDelivered) {
  ASSERT_EQ(center->addListener(nameOf(a)), STATUS_SUCCESS);
  Object unnamed;
  setObjectAsDirty(&unnamed);
  center->suspend();
  setObjectAsDirty(x);
  center->restore();
  y->addNotificationQuencher();
  setObjectAsDirty(y);
  y->removeNotificationQuencher();
  setObjectAsDirty(z);
  // The queue keeps its order: anything taken before z would have come first.
  ASSERT_TRUE(receivedCount(a, 1));
  EXPECT_EQ(a->received(), std::vector<std::string>{"notif/z"});
}

TEST_F(Marking, AfterUnloadRequestsWaitAndGoWithTheCenter) {
  ASSERT_EQ(center->addListener(nameOf(a)), STATUS_SUCCESS);
  center->onUnload();
  setObjectAsDirty(x);
  EXPECT_EQ(center->getDelegates().getItemCount(), 1);
  // Destroying the center frees the request it never ran (the sanitizer sees a leak
  // otherwise).
  delete center;
  center = nullptr;
  setObjectAsDirty(y);  // no process center: nothing
  EXPECT_TRUE(a->received().empty());
}

TEST(NotificationCenterSuspension, CountsWithoutClamping) {
  struct Case {
    const char* ops;  // s: suspend, r: restore
    Integer depth;
    bool suspended;
  } cases[] = {
      {"", 0, false},    {"s", 1, true},      {"ss", 2, true},     {"ssr", 1, true},
      {"ssrr", 0, false}, {"r", -1, false},    {"rs", 0, false},    {"rss", 1, true},
  };
  for (const Case& c : cases) {
    NotificationCenter center;
    Integer depth = 0;
    for (const char* op = c.ops; *op; ++op) depth = *op == 's' ? center.suspend() : center.restore();
    EXPECT_EQ(depth, c.depth) << c.ops;
    EXPECT_EQ(center.isSuspended(), c.suspended) << c.ops;
  }
}

TEST(NotificationCenterProcess, NewestCenterIsTheProcessOneAndDestroysTheOneBefore) {
  const Descriptor* type = NotificationCenter::getClassDescriptor();
  auto* first = static_cast<NotificationCenter*>(type->createInstance());
  ASSERT_TRUE(first);
  EXPECT_EQ(NotificationCenter::GetRootInstance(), first);
  Link<Object> watcher(first);
  auto* second = static_cast<NotificationCenter*>(type->createInstance());
  ASSERT_TRUE(second);
  EXPECT_EQ(watcher.get(), nullptr);  // the first is destroyed
  EXPECT_EQ(NotificationCenter::GetRootInstance(), second);
  type->deleteInstance(second);
  EXPECT_EQ(NotificationCenter::GetRootInstance(), nullptr);
}

// A delivery task run while the process has no center answers -1 and goes with its queue's
// processing, as every fire-and-forget call does.
TEST(NotificationCenterProcess, ATaskWithoutACenterFailsAndIsFreed) {
  ASSERT_EQ(NotificationCenter::GetRootInstance(), nullptr);
  static std::atomic<int> freed{0};
  struct Counted : DirtyObject {
    using DirtyObject::DirtyObject;
    ~Counted() override { ++freed; }
  };
  DeferredDelegates queue;
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  auto* kept = new Counted("notif/x");
  kept->disableAutoDelete();
  queue.addItem(new Counted("notif/y"));
  queue.addItem(kept);
  ASSERT_TRUE(Processing::waitUntil([&] { return kept->getIsCompleted(); }));
  EXPECT_EQ(kept->getResult(), STATUS_FAILURE);
  // The one queued first ran first, and was deleted after it.
  EXPECT_TRUE(Processing::waitUntil([&] { return freed.load() == 1; }));
  delete kept;
  EXPECT_EQ(freed.load(), 2);
  queue.stopAutoProcessing();
}

TEST(NotificationCenterProcess, DestroyingAnotherCenterLeavesTheProcessOne) {
  auto* stray = new NotificationCenter();
  detachFromProcess(*stray);
  NotificationCenter current;
  delete stray;
  EXPECT_EQ(NotificationCenter::GetRootInstance(), &current);
}

}  // namespace
