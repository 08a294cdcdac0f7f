// The node session and the registry through the conformance kit: the state their class
// descriptors create, what a session copy takes, and the registry refusing to be copied.
#include <unistd.h>

#include "framework/ReflectedClassConformance.h"
#include "infrastructure/NodeSessions.h"

namespace {
NodeSessions& registry() {
  static NodeSessions held;
  return held;
}
NodeSession& member() {
  static NodeSession held;
  return held;
}
}  // namespace

template <>
struct ConformanceTraits<NodeSession> {
  static constexpr const char* name = "NodeSession";
  using Base = void;
  using Derived = void;
  static void expectDefault(const NodeSession& s) {
    EXPECT_TRUE(s.id.isNull());
    EXPECT_STREQ(s.id.toString().get(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(s.creationTime, DateTime());
    EXPECT_EQ(s.httpPort, 0);
    EXPECT_TRUE(s.processPath.isEmpty());
    EXPECT_EQ(s.processId, 0);
    EXPECT_FALSE(s.process.hasRun());
    EXPECT_EQ(s.owner, nullptr);
    EXPECT_TRUE(s.transient);
  }
  static void fill(NodeSession& s) {
    s.setName(Name("sessions/filled"));
    s.id = Guid::getNew();
    s.creationTime = DateTime(1700000000);
    s.httpPort = 17600;
    s.processPath = Path("/opt/model/run");
    s.processId = ::getpid();
    EXPECT_EQ(s.process.open(::getpid()), STATUS_SUCCESS);
    s.owner = &registry();
  }
  static void expectCopied(const NodeSession& to, const NodeSession& from) {
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_EQ(to.id, from.id);
    EXPECT_FALSE(to.id.isNull());
    EXPECT_EQ(to.creationTime, from.creationTime);
    EXPECT_EQ(to.httpPort, from.httpPort);
    EXPECT_EQ(to.processPath, from.processPath);
    EXPECT_EQ(to.processId, from.processId);
    // The copy watches the same process and names the same registry.
    EXPECT_EQ(to.process.getProcessId(), from.process.getProcessId());
    EXPECT_TRUE(const_cast<NodeSession&>(to).process.getIsRunning());
    EXPECT_EQ(to.owner, from.owner);
  }
};

template <>
struct ConformanceTraits<NodeSessions> {
  static constexpr const char* name = "NodeSessions";
  using Base = void;
  using Derived = void;
  static void expectDefault(const NodeSessions& s) {
    EXPECT_TRUE(s.activeSessions.isEmpty());
    EXPECT_TRUE(s.pendingSessions.isEmpty());
    EXPECT_EQ(const_cast<NodeSessions&>(s).getNextSessionPort(), 0);
    EXPECT_EQ(s.getMaxSessionsCount(), 1024);
    EXPECT_FALSE(s.isMonitorRunning());
    EXPECT_EQ(s.getTiming().sweepMs, 15000);
    EXPECT_EQ(s.getTiming().pendingMs, 60000);
  }
  static void fill(NodeSessions& s) {
    s.validateSession(&member());
    s.unvalidateSession(&member());
    s.validateSession(&member());
  }
  static void expectCopied(const NodeSessions&, const NodeSessions&) { ADD_FAILURE() << "never copied"; }
};

using NodeSessionClasses = ::testing::Types<NodeSession, NodeSessions>;
INSTANTIATE_TYPED_TEST_SUITE_P(NodeSessions, ReflectedClass, NodeSessionClasses);

namespace {

// A refused copy leaves the registry's sets as they were; the links of a deleted registry let
// go of their sessions, which live on.
TEST(NodeSessionsCopies, TheRegistryIsNeverCopiedAndLetsItsSessionsLive) {
  const Descriptor* type = NodeSessions::getClassDescriptor();
  EXPECT_FALSE(type->remoteCreatable);
  EXPECT_TRUE(NodeSession::getClassDescriptor()->remoteCreatable);
  NodeSession session;
  auto* source = static_cast<NodeSessions*>(type->createInstance());
  auto* target = static_cast<NodeSessions*>(type->createInstance());
  source->validateSession(&session);
  EXPECT_EQ(type->set(Instance(target, type), Instance(source, type)), STATUS_FAILURE);
  EXPECT_TRUE(target->getActiveSessions().isEmpty());
  EXPECT_EQ(source->getActiveSessions().getCount(), 1);
  Link<NodeSession> watcher(&session);
  type->deleteInstance(source);
  type->deleteInstance(target);
  EXPECT_EQ(watcher.get(), &session);
}

}  // namespace
