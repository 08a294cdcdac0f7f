// The assigned-CPU map gives every same-host position a CPU of the process, whatever local
// node count is known: a position beyond it must not fall to CPU 0 when CPU 0 is not one of
// the process's.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "system/threads/CoreAssignment.h"

namespace {

struct Case {
  const char* what;
  const char* localCount;  // VX_LOCAL_NODE_COUNT, null: unset
  const char* cpuMap;      // VX_CPU_MAP, null: unset
  std::vector<int> given;  // the positions the map names, in order
};

TEST(CoreAssignment, EveryPositionGetsACpuOfTheProcess) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  // The thread that fills the map keeps off CPU 0, so that a position left at 0 shows.
  cpu_set_t without0 = own;
  CPU_CLR(0, &without0);
  if (CPU_COUNT(&without0) < 2) GTEST_SKIP() << "needs two CPUs other than CPU 0";

  const Case cases[] = {
      {"the count unknown (one subsystem)", nullptr, nullptr, {}},
      {"two subsystems", "2", nullptr, {}},
      {"the first position named", nullptr, "5", {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.localCount) setenv("VX_LOCAL_NODE_COUNT", c.localCount, 1);
    if (c.cpuMap) setenv("VX_CPU_MAP", c.cpuMap, 1);
    std::vector<int> map(65, -1);
    bool placed = false;
    std::thread([&] {
      placed = sched_setaffinity(0, sizeof without0, &without0) == 0;
      VexaSetAssignedCores(map.data(), nullptr, 0);
    }).join();
    unsetenv("VX_LOCAL_NODE_COUNT");
    unsetenv("VX_CPU_MAP");
    ASSERT_TRUE(placed);
    for (size_t p = 0; p < c.given.size(); ++p) EXPECT_EQ(map[p], c.given[p]) << "position " << p;
    for (size_t p = c.given.size(); p < 64; ++p)
      EXPECT_TRUE(map[p] >= 0 && CPU_ISSET(map[p], &without0)) << "position " << p << ": CPU " << map[p];
    // Two subsystems of one machine, both placed by default, get CPUs of their own.
    if (c.given.empty()) {
      EXPECT_NE(map[0], map[1]);
    }
  }
}

}  // namespace
