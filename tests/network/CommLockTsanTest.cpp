// The communication lock under contention: owners nest, others wait, and the section it
// guards is never entered by two threads at once (ThreadSanitizer sees every access).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "network/CommLock.h"

namespace {

TEST(CommLockTsan, NestedOwnersExcludeEachOther) {
  CommLock lock;
  long long guarded = 0;  // written only under the lock
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(lock.acquire());
        ++guarded;
        ASSERT_TRUE(lock.acquire());
        ++guarded;
        lock.release();
        ++guarded;
        lock.release();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(guarded, 3LL * kThreads * kRounds);
}

}  // namespace
