// Edge results of the generated numeric routines, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "karvel_1_sm/karvel_1_sm_numeric.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace numeric_test {

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same bits, or both NaN (the NaN payload is the runtime's business).
void expectBits(double expected, double actual, const char* what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": got " << std::hexfloat << actual;
    return;
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(expected), std::bit_cast<std::uint64_t>(actual))
      << what << ": expected " << std::hexfloat << expected << ", got " << actual;
}

TEST(NumericRoutines, HypotEdges) {
  struct Case {
    double u0, u1, expected;
  } cases[] = {
      {3, 4, 0x1.4p+2},
      {4, 3, 0x1.4p+2},
      {-2, 2, 0x1.6a09e667f3bcdp+1},  // 2 x 1.4142135623730951
      {kNaN, 1, kNaN},
      {1, kNaN, kNaN},
      {kInf, kInf, kInf},
      {-kInf, 1, kInf},
      {0, 0, 0x0p+0},
      {1e300, 1e300, 0x1.0e4d50f99b211p+997},  // no overflow on the way
  };
  for (const Case& c : cases) expectBits(c.expected, rt_hypotd_snf(c.u0, c.u1), "hypot");
}

TEST(NumericRoutines, Atan2Edges) {
  struct Case {
    double u0, u1, expected;
  } cases[] = {
      {1, 0, 0x1.921fb54442d18p+0},
      {-1, -0.0, -0x1.921fb54442d18p+0},
      {0, -0.0, 0x0p+0},
      {-0.0, 0, 0x0p+0},  // +0.0 whatever the signs of the zeros
      {kInf, -kInf, 0x1.2d97c7f3321d2p+1},  // 3 pi / 4
      {-kInf, -kInf, -0x1.2d97c7f3321d2p+1},
      {kInf, kInf, 0x1.921fb54442d18p-1},
      {kNaN, 0, kNaN},
      {0, kNaN, kNaN},
      {1, 1, 0x1.921fb54442d18p-1},
  };
  for (const Case& c : cases) expectBits(c.expected, rt_atan2d_snf(c.u0, c.u1), "atan2");
  EXPECT_FALSE(std::signbit(rt_atan2d_snf(0, -0.0)));
  EXPECT_FALSE(std::signbit(rt_atan2d_snf(-0.0, -0.0)));
}

TEST(NumericRoutines, DivS32Edges) {
  struct Case {
    int32_t n, d, expected;
  } cases[] = {
      {7, -2, -3},   {-7, 2, -3},          {7, 2, 3},
      {-7, -2, 3},   {5, 0, 2147483647},   {0, 0, 2147483647},
      {-5, 0, INT32_MIN}, {INT32_MIN, -1, INT32_MIN}, {INT32_MIN, 1, INT32_MIN},
      {INT32_MAX, -1, -INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, div_s32(c.n, c.d)) << c.n << " / " << c.d;
}

TEST(NumericRoutines, StateReductionWrapsOnlyWhatIsOutside) {
  const double twoPi = 6.283185307179586;
  struct Case {
    double in, expected;
  } cases[] = {
      {7.0, 0x1.6f0255dde9740p-1},  // 7 - 2 pi
      {-0.5, 0x1.721fb54442d18p+2},  // -0.5 + 2 pi
      {twoPi, 0x0p+0},
      {6.29, 0x1.be9b92cbc4400p-8},  // 6.28 + 0.01 wraps to about 0.0068
  };
  for (const Case& c : cases) {
    double x[3] = {-1.0, c.in, -1.0};
    const int idx[1] = {1};
    const double range[2] = {0.0, twoPi};
    local_stateReduction(x, idx, 1, range);
    expectBits(c.expected, x[1], "reduction");
    EXPECT_EQ(-1.0, x[0]);
    EXPECT_EQ(-1.0, x[2]);
  }
  // A state inside its range is not written at all, not even with its own value.
  double x[2] = {3.0, -0.0};
  const int idx[2] = {0, 1};
  const double ranges[4] = {0.0, twoPi, -1.0, 1.0};
  local_stateReduction(x, idx, 2, ranges);
  expectBits(3.0, x[0], "untouched");
  EXPECT_TRUE(std::signbit(x[1])) << "an in-range -0.0 was rewritten";
}

TEST(NumericRoutines, StateReductionOfNonFiniteStatesIsDefined) {
  // The wrap count of NaN, infinity or a huge value converts as the 32-bit target does
  // (INT_MIN), so the state is written with a defined value instead of undefined behaviour.
  const double twoPi = 6.283185307179586;
  const double range[2] = {0.0, twoPi};
  const int idx[1] = {0};
  double x[1] = {kNaN};
  local_stateReduction(x, idx, 1, range);
  EXPECT_TRUE(std::isnan(x[0]));
  x[0] = kInf;
  local_stateReduction(x, idx, 1, range);
  EXPECT_EQ(kInf, x[0]);
  x[0] = 1e300;
  local_stateReduction(x, idx, 1, range);
  expectBits(1e300 + 2147483648.0 * twoPi, x[0], "huge state");
}

TEST(NumericRoutines, TruncToInt32MatchesTheTarget) {
  struct Case {
    double in;
    int32_t expected;
  } cases[] = {{1.9, 1},           {-1.9, -1},           {2147483647.0, INT32_MAX}, {2147483648.0, INT32_MIN},
               {-2147483648.9, INT32_MIN}, {-2147483649.0, INT32_MIN}, {kNaN, INT32_MIN}, {kInf, INT32_MIN},
               {-kInf, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, karvel::truncToInt32(c.in)) << c.in;
}

// A history of N slots; samples are appended as the model update does.
struct History {
  explicit History(int n) : buf(2 * n, -99.0), n(n) {}
  std::vector<double> buf;
  int n;
  int32_t tail = 0, head = 0, last = 0, size = 0;
  karvel::TDelayHistory view() { return {buf.data(), &tail, &head, &last, &size}; }
  void start(double v, double t) { karvel::tdelayStart(view(), n, v, t); }
  void add(double v, double t) { karvel::tdelayWrite(view(), v, t); }
  double at(double tm, bool discrete = false, bool minor = false) {
    return rt_TDelayInterpolate(tm, 0.0, buf.data(), n, &last, tail, head, -7.0, discrete, minor);
  }
};

TEST(TransportDelay, SingleSampleGivesTheInitialOutput) {
  History h(8);
  h.start(5.0, 0.0);
  for (double tm : {-1.0, 0.0, 1e-9, 0.5, 1e9}) expectBits(-7.0, h.at(tm), "single sample");
}

TEST(TransportDelay, InterpolatesExtrapolatesAndHandlesEqualStamps) {
  struct Sample {
    double value, t;
  };
  struct Case {
    std::vector<Sample> samples;  // the first starts the history
    double tm;
    bool discrete;
    double expected;
    const char* what;
  } cases[] = {
      // (0.2 - 0.15) / (0.2 - 0.1) in this order of operations gives 2 less two units in the last place.
      {{{0, 0}, {1, 0.1}, {3, 0.2}}, 0.15, false, 0x1.ffffffffffffep+0, "middle"},
      {{{0, 0}, {1, 0.125}, {3, 0.25}}, 0.1875, false, 0x1p+1, "middle, binary-exact stamps"},
      {{{0, 0}, {1, 0.1}, {3, 0.2}}, 0.25, false, 0x1p+2, "after the newest: linear from the last two"},
      {{{0, 0}, {1, 0.1}, {3, 0.2}}, 0.0, false, -7.0, "at the start time: the initial output"},
      // Before the oldest stamp: extrapolated from the oldest two, or the oldest value if discrete.
      {{{2, 0.5}, {4, 1.0}}, 0.25, false, 0x1p+0, "before the oldest"},
      {{{2, 0.5}, {4, 1.0}}, 0.25, true, 0x1p+1, "before the oldest, discrete"},
      // Equal stamps: the later value at or after them, the earlier before (no division by 0).
      {{{0, 0}, {1, 0.1}, {5, 0.1}}, 0.3, false, 0x1.4p+2, "equal newest stamps, after"},
      {{{3, 0.5}, {8, 0.5}, {9, 1.0}}, 0.5, false, 0x1p+3, "equal oldest stamps, at"},
      {{{3, 0.5}, {8, 0.5}, {9, 1.0}}, 0.25, false, 0x1.8p+1, "equal oldest stamps, before"},
  };
  for (const Case& c : cases) {
    History h(8);
    h.start(c.samples[0].value, c.samples[0].t);
    for (size_t k = 1; k < c.samples.size(); ++k) h.add(c.samples[k].value, c.samples[k].t);
    expectBits(c.expected, h.at(c.tm, c.discrete), c.what);
  }
}

TEST(TransportDelay, FullRingKeepsTheNewestSamplesAndRemembersWhereItLooked) {
  const int n = 16;
  History h(n);
  const double dt = 0.25;
  h.start(0.0, 0.0);
  for (int k = 1; k < 40; ++k) h.add(10.0 * k, k * dt);  // wraps the ring more than twice
  EXPECT_EQ(h.head, (39) % n);
  EXPECT_EQ(h.tail, (h.head + 1) % n);
  // Look-ups walking forward one sample at a time, as in steady state.
  for (int k = 30; k < 39; ++k) {
    expectBits(10.0 * k + 5.0, h.at(k * dt + dt / 2), "steady state");
    const int found = h.last;
    EXPECT_EQ(found, (k + 1) % n);
  }
  // Backward from the remembered slot.
  expectBits(10.0 * 25 + 5.0, h.at(25 * dt + dt / 2), "backward search");
  // Discrete: the sample at or before the look-up time.
  expectBits(300.0, h.at(30 * dt + dt / 2, true), "discrete");
  expectBits(310.0, h.at(31 * dt, true), "discrete on a stamp");
}

// The oldest sample in the ring's last slot: its successor is slot 0, not a slot past the end.
TEST(TransportDelay, BeforeTheOldestInTheLastSlotUsesSlotZeroNext) {
  const int n = 8;
  History h(n);
  h.start(0.0, 0.0);
  for (int k = 1; k <= 14; ++k) h.add(10.0 * k, k);
  ASSERT_EQ(h.tail, n - 1);  // sample 7 is the oldest, sample 8 is in slot 0
  expectBits(65.0, h.at(6.5), "extrapolated from the samples at 7 and 8");
  expectBits(70.0, h.at(6.5, true), "discrete: the oldest value");
}

TEST(TransportDelay, MinorStepIgnoresTheNewestSample) {
  History h(8);
  h.start(0.0, 0.0);
  h.add(1.0, 1.0);
  h.add(2.0, 2.0);
  h.add(100.0, 3.0);
  h.last = h.head;
  // Without the newest sample, 3.0 lies beyond the newest stored: extrapolated from (1, 2).
  expectBits(0x1.8p+1, h.at(3.0, false, true), "minor step");
  EXPECT_EQ(2, h.last);
  expectBits(100.0, h.at(3.0), "major step sees it");
}

TEST(TransportDelay, NonFiniteLookUpTimeEndsAndKeepsTheIndexInRange) {
  History h(8);
  h.start(0.0, 0.0);
  for (int k = 1; k < 20; ++k) h.add(k, k * 0.5);
  for (double tm : {kNaN, kInf, -kInf}) {
    for (int start = 0; start < 8; ++start) {
      h.last = start;
      const double v = h.at(tm);
      EXPECT_GE(h.last, 0);
      EXPECT_LT(h.last, 8);
      if (tm == -kInf) {
        EXPECT_EQ(-7.0, v);
      }
    }
  }
  h.last = 3;
  EXPECT_TRUE(std::isnan(h.at(kNaN)));
}

}  // namespace

}  // namespace numeric_test
