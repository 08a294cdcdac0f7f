// The root holder in the test process: a root that founds the node root and serves its
// tree, attaching to a living root, the shutdown run by the last release (once, and none
// for a holder that failed), and a port request that a living root does not serve.
#include "framework/object/NotificationCenter.h"
#include "framework/object/ObjectPtr.h"
#include "infrastructure/RootFixtures.h"

using namespace roots_test;

namespace {

class GlobalRootTest : public ::testing::Test {
 protected:
  LoopBack loopBack;
  NodePorts ports;
  RootLog log;
};

TEST_F(GlobalRootTest, ANodeRootNamesItselfAfterItsAddressesAndServesItsParts) {
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::initialize(ports.root);
  ASSERT_TRUE(holder);
  SessionRoot& root = rootOf(holder);
  EXPECT_EQ(GlobalRoot::get(), &root);
  EXPECT_EQ(root.getState(), 1);
  EXPECT_FALSE(root.isSessionMode());
  EXPECT_EQ(root.getNodeSession(), nullptr);
  EXPECT_EQ(log.count("Initialized as VexaRoot, port " + std::to_string(ports.root), Log::DEBUG), 1);
  EXPECT_EQ(log.count("Begin to register on VexaRoot"), 0);
  const std::string name = "127.0.0.1:" + std::to_string(ports.root) + "/resources/root";
  EXPECT_EQ(std::string(root.getName().toString().get()), name);
  EXPECT_EQ(log.count("Root initialized: " + name, Log::INFO), 1);

  ASSERT_EQ(serve(root), STATUS_SUCCESS);
  // Each part answers over HTTP, as another process reaches it.
  for (const char* child : {"NotificationCenter", "push_connections_manager", "shared_memory", "services"}) {
    SCOPED_TRACE(child);
    const Name full(String(name.c_str()) + "/" + child);
    EXPECT_NE(root.getObject(full), nullptr);
    ObjectPtr remote = ObjectPtrsManager::getPointer(full, ObjectPtrsManager::Protocol::REMOTE);
    EXPECT_TRUE(remote);
  }
  EXPECT_EQ(root.getNotificationCenter(), NotificationCenter::GetRootInstance());

  holder = Vexa::SharedPtr<BaseGlobalRoot>();
  EXPECT_EQ(log.among(shutdownSteps()), shutdownSteps());
  EXPECT_EQ(GlobalRoot::get(), nullptr);
  // The port is free again for the next process.
  EXPECT_TRUE(portFree(ports.root));
}

}  // namespace
