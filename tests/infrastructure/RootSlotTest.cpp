// The process-wide root slot: what code finds before, while and after a holder lives, and
// what a plug-in loaded later finds.
#include <gtest/gtest.h>

#include "TestRoot.h"
#include "framework/LogCapture.h"
#include "system/core/Posix.h"

namespace {

TEST(RootSlot, FollowsTheHolderLifetime) {
  {
    LogCapture log;
    EXPECT_EQ(GlobalRoot::get(), nullptr);
    EXPECT_EQ(log.count("Global root not initialized"), 1);
    EXPECT_FALSE(BaseGlobalRoot::getGlobalRoot());
    EXPECT_EQ(log.lines.size(), 1u) << "the strong-reference look-up logs nothing";
  }

  Vexa::SharedPtr<TestGlobalRoot> holder = TestGlobalRoot::install();
  {
    LogCapture log;
    EXPECT_EQ(GlobalRoot::get(), &holder->root);
    EXPECT_EQ(BaseGlobalRoot::getGlobalRoot().get(), holder.get());
    EXPECT_TRUE(log.lines.empty());
  }
  // The slot holds no strong reference: only ours and the one just taken and dropped.
  EXPECT_EQ(holder->getRefCountedData()->getDataRefCount(), 1);

  holder.clear();
  LogCapture log;
  EXPECT_EQ(GlobalRoot::get(), nullptr);
  EXPECT_EQ(log.count("Global root not initialized"), 1);
  EXPECT_FALSE(BaseGlobalRoot::getGlobalRoot());
}

TEST(RootSlot, IsTheGlobalsEntryUnderItsKey) {
  GlobalRootSlot& slot = globalRoot();
  EXPECT_EQ(&globalRoot(), &slot);
  EXPECT_EQ(slot.getKey(), "GlobalRoot");
  ASSERT_TRUE(slot.get());
  EXPECT_EQ(Globals::getInstance()->get("GlobalRoot"), slot.get());
}

// A second holder registered while the first lives replaces it in the slot; the first is
// not kept alive by having been registered.
TEST(RootSlot, ALaterRegistrationReplacesTheEarlierOne) {
  Vexa::SharedPtr<TestGlobalRoot> first = TestGlobalRoot::install();
  Vexa::SharedPtr<TestGlobalRoot> second = TestGlobalRoot::install();
  EXPECT_EQ(GlobalRoot::get(), &second->root);
  BaseGlobalRoot::setGlobalRoot({});
  LogCapture log;
  EXPECT_EQ(GlobalRoot::get(), nullptr);
  EXPECT_EQ(first->getRefCountedData()->getDataRefCount(), 1);
}

class PluginSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lib.load(VX_ROOT_PLUGIN), STATUS_SUCCESS) << lib.getError().get();
    slotOf = reinterpret_cast<void* (*)()>(lib.getProc("vxPluginRootSlot"));
    rootOf = reinterpret_cast<void* (*)()>(lib.getProc("vxPluginRoot"));
    ASSERT_TRUE(slotOf && rootOf);
  }
  Posix::Lib lib;
  void* (*slotOf)() = nullptr;
  void* (*rootOf)() = nullptr;
};

TEST_F(PluginSlot, FindsTheProcessSlotAndItsRoot) {
  EXPECT_EQ(slotOf(), globalRoot().get());
  {
    LogCapture log;
    EXPECT_EQ(rootOf(), nullptr);
    EXPECT_EQ(log.count("Global root not initialized"), 1);
  }
  Vexa::SharedPtr<TestGlobalRoot> holder = TestGlobalRoot::install();
  EXPECT_EQ(rootOf(), static_cast<Root*>(&holder->root));
  holder.clear();
  LogCapture log;
  EXPECT_EQ(rootOf(), nullptr);
}

TEST(Lib, RefusesWhatCannotBeLoadedOrFound) {
  Posix::Lib none;
  EXPECT_FALSE(none.isLoaded());
  EXPECT_EQ(none.getProc("vxPluginRoot"), nullptr);

  Posix::Lib missing;
  EXPECT_EQ(missing.load("/nonexistent/libNothing.so"), STATUS_FAILURE);
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_FALSE(missing.getError().isEmpty());

  Posix::Lib plugin;
  ASSERT_EQ(plugin.load(VX_ROOT_PLUGIN), STATUS_SUCCESS);
  EXPECT_EQ(plugin.getProc("noSuchEntryPoint"), nullptr);
  EXPECT_EQ(plugin.load(VX_ROOT_PLUGIN), STATUS_FAILURE) << "one library per object";
  // A copy refers to the same library.
  Posix::Lib copy = plugin;
  EXPECT_EQ(copy.getProc("vxPluginRoot"), plugin.getProc("vxPluginRoot"));
  EXPECT_STREQ(Posix::getLibExtension(), ".so");
}

}  // namespace
