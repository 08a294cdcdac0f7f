// The bound on a call's waits for other processes: what a wait may take under it, with or
// without a limit of its own, and how bounds nest.
#include <gtest/gtest.h>

#include <optional>

#include "framework/object/PeerWait.h"

namespace {

constexpr int kLong = 600000;  // a bound no test outlives

TEST(PeerWaitBound, AWaitTakesNoMoreThanTheInnermostBoundLeavesWhateverItsOwnLimit) {
  struct Case {
    const char* what;
    int outer, inner;  // -1: none
    int wanted;
    int atLeast, atMost;
  } cases[] = {
      {"no bound, no limit of its own", -1, -1, -1, -1, -1},
      {"no bound", -1, -1, 250, 250, 250},
      {"spent bound, no limit of its own", 0, -1, -1, 0, 0},
      {"spent bound", 0, -1, 250, 0, 0},
      {"open bound, no limit of its own", kLong, -1, -1, 1, kLong},
      {"open bound, a shorter limit", kLong, -1, 250, 250, 250},
      {"an inner bound never outlasts a spent outer one", 0, kLong, -1, 0, 0},
      {"a spent inner bound under an open outer one", kLong, 0, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::optional<PeerWaitBound> outer, inner;
      if (c.outer >= 0) outer.emplace(c.outer);
      if (c.inner >= 0) inner.emplace(c.inner);
      const int limit = PeerWaitBound::limit(c.wanted);
      EXPECT_GE(limit, c.atLeast);
      EXPECT_LE(limit, c.atMost);
      EXPECT_EQ(PeerWaitBound::isSpent(), c.atMost == 0);
    }
    // The bounds end with their scope.
    EXPECT_EQ(PeerWaitBound::limit(-1), -1);
    EXPECT_FALSE(PeerWaitBound::isSpent());
  }
}

}  // namespace
