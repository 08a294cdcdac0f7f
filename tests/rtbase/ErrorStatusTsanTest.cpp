#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "rtbase/HostPrintPath.h"
#include "rtbase/VexaPrint.h"

namespace {

const char* const kSources[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};

TEST(ErrorStatus, FirstErrorWinsAcrossThreads) {
  VexaHostPrint_SetEcho(false);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      char message[32];
      std::snprintf(message, sizeof message, "from %d", i);
      VexaSetErrorStatusMsg(i + 1, kSources[i], message);
      for (int k = 0; k < 100; ++k) VexaSetErrorStatus(40 + i, "later");
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  int code = VexaGetErrorStatus();
  ASSERT_GE(code, 1);
  ASSERT_LE(code, 8);
  // Code, source and message come from the same caller.
  EXPECT_STREQ(VexaGetSourceError(), kSources[code - 1]);
  char expected[32];
  std::snprintf(expected, sizeof expected, "from %d", code - 1);
  EXPECT_STREQ(VexaGetErrorMsg(), expected);
}

}  // namespace
