#include <gtest/gtest.h>

#include <memory>

#include "rt/StepTimes.h"

namespace {

// Percentiles within the histogram's 1.6 % resolution, the largest value exact, and values
// beyond its range counted in its last bucket.
TEST(StepTimeHistogram, PercentilesOfKnownDistributions) {
  auto h = std::make_unique<StepTimeHistogram>();
  EXPECT_EQ(h->percentile(0.5), 0);
  EXPECT_EQ(h->count(), 0u);
  struct Case {
    std::uint64_t first, last, step;
    double p50, p99;
  };
  const Case cases[] = {
      {1, 100, 1, 51, 100},                      // exact nanosecond buckets (nearest rank)
      {1000, 100000, 10, 50500, 99010},          // a 50 us step from 1 to 100 us
      {40000000, 60000000, 20000, 50000000, 59800000},
  };
  for (const Case& c : cases) {
    h->clear();
    for (std::uint64_t v = c.first; v <= c.last; v += c.step) h->add(v);
    EXPECT_NEAR(h->percentile(0.5), c.p50, c.p50 * 0.016) << c.first;
    EXPECT_NEAR(h->percentile(0.99), c.p99, c.p99 * 0.016) << c.first;
    EXPECT_EQ(h->max(), c.last - (c.last - c.first) % c.step);
  }
  h->clear();
  h->add(10);
  h->add(1ull << 62);  // some 146 years: the last bucket, max kept exactly
  EXPECT_EQ(h->count(), 2u);
  EXPECT_EQ(h->max(), 1ull << 62);
  EXPECT_EQ(h->percentile(0.0), 10);
  EXPECT_GT(h->percentile(1.0), 5e11);
}

}  // namespace
