// The root holder in the test process: a root that founds the node root and serves its
// tree, attaching to a living root, the shutdown run by the last release (once, and none
// for a holder that failed), and a port request that a living root does not serve.
#include "framework/object/NotificationCenter.h"
#include "framework/object/ObjectPtr.h"
#include "infrastructure/RootFixtures.h"
#include "system/core/Posix.h"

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
  Path executable;
  ASSERT_EQ(Linux::getProcessFilename(executable), STATUS_SUCCESS);
  EXPECT_EQ(root.getExecutablePath(), executable);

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

TEST_F(GlobalRootTest, AttachingToALivingRootSharesItsHolderAndTheLastReleaseShutsItDownOnce) {
  Vexa::SharedPtr<BaseGlobalRoot> founder = GlobalRoot::initialize(ports.root);
  ASSERT_TRUE(founder);
  Vexa::SharedPtr<BaseGlobalRoot> first = GlobalRoot::attach(0);
  Vexa::SharedPtr<BaseGlobalRoot> second = GlobalRoot::attach(ports.root + 7);
  EXPECT_EQ(first.get(), founder.get());
  EXPECT_EQ(second.get(), founder.get());
  EXPECT_EQ(log.count("GlobalRoot::attach - Root already initialized", Log::INFO), 2);
  EXPECT_EQ(log.count("Root initialized"), 1);

  founder = Vexa::SharedPtr<BaseGlobalRoot>();
  first = Vexa::SharedPtr<BaseGlobalRoot>();
  EXPECT_EQ(log.count("MasterRoot shutdown!"), 0);
  EXPECT_NE(GlobalRoot::get(), nullptr);
  second = Vexa::SharedPtr<BaseGlobalRoot>();
  EXPECT_EQ(log.count("MasterRoot shutdown!"), 1);
  EXPECT_EQ(GlobalRoot::get(), nullptr);
}

TEST_F(GlobalRootTest, ALivingRootIsReturnedOnlyForThePortItServes) {
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::initialize(ports.root);
  ASSERT_TRUE(holder);
  const Guid id = rootOf(holder).getId();
  EXPECT_EQ(GlobalRoot::initialize(0).get(), holder.get());
  EXPECT_EQ(GlobalRoot::initialize(ports.root).get(), holder.get());
  EXPECT_FALSE(GlobalRoot::initialize(ports.root + 1));
  EXPECT_EQ(log.count("GlobalRoot::initialize - Root already initialized", Log::INFO), 3);
  // The living root was left alone.
  EXPECT_EQ(rootOf(holder).getState(), 1);
  EXPECT_EQ(rootOf(holder).getName().getOwnerHostPort(), ports.root);
  EXPECT_TRUE(portFree(ports.root + 1));

  // Once it is gone, a new holder comes with a new root.
  holder = Vexa::SharedPtr<BaseGlobalRoot>();
  holder = GlobalRoot::initialize(ports.root);
  ASSERT_TRUE(holder);
  EXPECT_NE(rootOf(holder).getId(), id);
  EXPECT_EQ(rootOf(holder).getState(), 1);
}

}  // namespace
