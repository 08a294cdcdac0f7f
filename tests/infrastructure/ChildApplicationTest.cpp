// The child application's server and client as reflected classes, and the server's "stop".
#include <gtest/gtest.h>

#include <functional>

#include "TrackedAllocations.h"
#include "framework/ReflectedClassConformance.h"
#include "framework/object/Objects.h"
#include "infrastructure/ChildApplication.h"
#include "system/threads/Thread.h"

template <>
struct ConformanceTraits<ChildApplication::Server> {
  static constexpr const char* name = "ChildApplication::Server";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const ChildApplication::Server& s) {
    EXPECT_TRUE(s.getName().isEmpty());
    EXPECT_FALSE(s.getParent());
    // No owner is opened by the descriptor's constructor: the server does not count as running.
    EXPECT_FALSE(s.getIsRunning());
  }
  static void fill(ChildApplication::Server& s) { s.setName(Name("server")); }
  static void expectCopied(const ChildApplication::Server& to, const ChildApplication::Server& from) {
    EXPECT_EQ(to.getName(), from.getName());
  }
};

template <>
struct ConformanceTraits<ChildApplication::Client> {
  static constexpr const char* name = "ChildApplication::Client";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const ChildApplication::Client& c) { EXPECT_TRUE(c.getName().isEmpty()); }
  static void fill(ChildApplication::Client& c) { c.setName(Name("client")); }
  static void expectCopied(const ChildApplication::Client& to, const ChildApplication::Client& from) {
    EXPECT_EQ(to.getName(), from.getName());
  }
};

using ChildApplicationClasses = ::testing::Types<ChildApplication::Server, ChildApplication::Client>;
INSTANTIATE_TYPED_TEST_SUITE_P(ChildApplication, ReflectedClass, ChildApplicationClasses);

TEST(ChildApplicationServer, FieldsAndStopAreReflected) {
  const Descriptor* type = ChildApplication::Server::getClassDescriptor();
  for (auto [field, typeName] : {std::pair{"mRunning", "Boolean"}, std::pair{"mOwnerProcessId", "I32"}}) {
    const Field* f = type->getField(field);
    ASSERT_TRUE(f && f->getType()) << field;
    EXPECT_STREQ(f->getType()->getClassName().get(), typeName) << field;
  }
  EXPECT_FALSE(type->getField("mOwnerProcess"));
  EXPECT_FALSE(type->getField("mStopper"));
}

// Owned by this process: running until "stop"; a second "stop" joins the first stopper and
// the server stays stopped.
TEST(ChildApplicationServer, StopTwiceStaysStopped) {
  auto* server = new ChildApplication::Server(Posix::getProcessId());
  EXPECT_TRUE(server->getIsRunning());
  EXPECT_EQ(server->stop(), STATUS_SUCCESS);
  EXPECT_EQ(server->stop(), STATUS_SUCCESS);
  // runMain returns once the stopper ran, and deletes the server (joining the last stopper).
  EXPECT_EQ(ChildApplication::runMain(server), 0);
}

// A stopper that cannot be had: the stop says so, and the server runs on; the next stop works.
TEST(ChildApplicationServer, AStopWithoutItsStopperFails) {
  auto* server = new ChildApplication::Server(Posix::getProcessId());
  setCreateNewFailures(1);
  const Status stopped = server->stop();
  setCreateNewFailures(0);
  EXPECT_EQ(stopped, STATUS_FAILURE);
  EXPECT_TRUE(server->getIsRunning());
  EXPECT_EQ(server->stop(), STATUS_SUCCESS);
  EXPECT_EQ(ChildApplication::runMain(server), 0);
}

// The owner's starters and the server's stopper come from the tracked allocation, each kind
// under its own label, and the dump names them.
TEST(ChildApplicationAllocations, EachKindIsNamedInTheDump) {
  struct Row {
    const char* label;
    std::function<void()> make;
  };
  const Row rows[] = {
      {"Owner::RemoteStarter NeedToStart",
       [] {
         // Its named event is its own and goes with it.
         Vexa::SharedPtr<ChildApplication::Owner::Remote> starter(
             new ChildApplication::Owner::NeedToStart(Guid::getNew(), 10));
         ASSERT_TRUE(starter);
       }},
      {"Owner::RemoteStarter AlreadyStarted",
       [] {
         Vexa::SharedPtr<ChildApplication::Owner::Remote> starter(new ChildApplication::Owner::AlreadyStarted(10));
         ASSERT_TRUE(starter);
       }},
      {"Server stopper",
       [] {
         auto* server = new ChildApplication::Server(Posix::getProcessId());
         EXPECT_EQ(server->stop(), STATUS_SUCCESS);
         // Its end joins the stopper.
         server->unregisterFromRoot();
         delete server;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const unsigned long long before = vxtest::blocksUnder(row.label);
    row.make();
    EXPECT_EQ(vxtest::blocksUnder(row.label), before + 1);
  }
}
