// Threads look the root up while its holder is registered, replaced and released.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestRoot.h"

namespace {

TEST(RootSlotRace, LookUpsWhileHoldersComeAndGo) {
  std::atomic<bool> done{false};
  std::atomic<long> found{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        Vexa::SharedPtr<BaseGlobalRoot> holder = BaseGlobalRoot::getGlobalRoot();
        if (holder && holder->getAsRoot()) found.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    Vexa::SharedPtr<TestGlobalRoot> holder = TestGlobalRoot::install();
    std::this_thread::yield();
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(BaseGlobalRoot::getGlobalRoot());
}

}  // namespace
