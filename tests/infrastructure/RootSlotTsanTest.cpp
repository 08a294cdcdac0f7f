// Threads look the root up while holders are registered, replaced and released.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestRoot.h"

namespace {

// A holder that costs nothing to make, so that the race is between the slot's users only;
// the last reference may be dropped by any thread.
struct LightHolder : BaseGlobalRoot {
  explicit LightHolder(Root* root) : root(root) {}
  Root* getAsRoot() override { return root; }
  bool isInitialized() const override { return true; }
  Root* root;
};

TEST(RootSlotRace, LookUpsWhileHoldersComeAndGo) {
  TestRoot root;
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        Vexa::SharedPtr<BaseGlobalRoot> holder = BaseGlobalRoot::getGlobalRoot();
        if (holder) {
          EXPECT_EQ(holder->getAsRoot(), &root);
        }
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    Vexa::SharedPtr<BaseGlobalRoot> holder(new LightHolder(&root));
    BaseGlobalRoot::setGlobalRoot(holder);
    if (round % 3 == 0) BaseGlobalRoot::setGlobalRoot({});
    std::this_thread::yield();
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(BaseGlobalRoot::getGlobalRoot());
}

}  // namespace
