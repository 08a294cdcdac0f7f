// The node root's requests beside a registry monitor that sweeps all the time: registrations,
// re-activations, ends of registrations and searches run while the monitor drops the pending
// sessions from its sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "infrastructure/RootFixtures.h"

using namespace roots_test;

namespace {

std::string selfExe() {
  char target[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// The waits of the registries made in the scope.
struct ScopedTiming {
  explicit ScopedTiming(const NodeSessions::Timing& timing) : previous(NodeSessions::getDefaultTiming()) {
    NodeSessions::setDefaultTiming(timing);
  }
  ~ScopedTiming() { NodeSessions::setDefaultTiming(previous); }
  NodeSessions::Timing previous;
};

// Sessions whose process has ended, made active one after the other: each sweep drops the
// last one from the active set while the requests look through the sets.
TEST(NodeRootRequestsRace, RequestsRunBesideTheMonitorsSweeps) {
  LoopBack loopBack;
  NodePorts ports(64);
  ASSERT_GT(ports.root, 0);
  ScopedTiming quick({5, 60000});
  SessionRoot root;
  root.setName(Name(String::format("127.0.0.1:%0/resources/root", ports.root)));
  root.addObject(&root);
  root.MasterRoot::setupNodeSessions();
  ASSERT_TRUE(root.getNodeSessions().isMonitorRunning());

  Sleeper ended;
  ended.killOnly();
  const Path self(String(selfExe().c_str()));
  NodeSessions& registry = root.getNodeSessions();
  for (int i = 0; i < 200; ++i) {
    NodeSession* gone = registry.createNew(&root, Path("/bin/sleep"), ended.pid(), nullptr);
    ASSERT_TRUE(gone);
    registry.validateSession(gone);
    ObjectPtr session;
    String description;
    ASSERT_EQ(root.registerNodeSession(self, ::getpid(), &session, &description), STATUS_SUCCESS);
    const int port = gone->httpPort;
    root.activateSession(port);
    root.unregisterSession(port);
    List<String> found;
    EXPECT_EQ(root.searchObjectOverSessions(String("absent"), &found), STATUS_SUCCESS);
  }
  registry.uninitialize();
  root.deleteAllObjects();
}

}  // namespace
