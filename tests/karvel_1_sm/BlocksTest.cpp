// The control and measurement blocks on a balanced 120 V, 60 Hz three-phase set, their edge
// cases, and non-finite inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "karvel_1_sm/karvel_1_sm_blocks.h"

namespace {

using namespace karvel;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTs = 5e-05;
constexpr double kW = kTwoPi * 60.0;
constexpr double kAmp = 120.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double phase(int k, double t, double phi = 0.0) { return kAmp * std::cos(kW * t + phi - k * kTwoPi / 3.0); }

// ---- A ----

struct Integrator {
  double x = 0.0;
  ZCSigState zc = 3;
  boolean_T changed = 0, inconsistent = 0;
  ResetIntegratorSignals sig{};
  double run(bool major, bool firstStep = false, double lower = -kInf, double upper = kInf) {
    changed = inconsistent = 0;
    return resetIntegrator(major, x, kTwoPi, lower, upper, zc, firstStep, sig, changed, inconsistent);
  }
};

TEST(ResetIntegrator, FirstStepThenOneResetPerCrossing) {
  Integrator a;
  EXPECT_EQ(-kTwoPi, a.run(true, true)) << "the start's first step resets 0 to -2 pi";
  EXPECT_TRUE(a.changed && a.inconsistent);
  a.x = 6.3;
  EXPECT_EQ(0x1.137deef061b00p-6, a.run(true));  // 6.3 - 2 pi, about 0.0168
  EXPECT_TRUE(a.changed && a.inconsistent);
  EXPECT_TRUE(a.sig.crossed);
  EXPECT_EQ(1, a.zc);
  a.x = 6.4;  // above again without a major step below: the memory blocks a second reset
  EXPECT_EQ(6.4, a.run(true));
  EXPECT_FALSE(a.changed);
  a.x = 1.0;
  a.run(true);
  EXPECT_EQ(0, a.zc);
  a.x = 6.5;
  EXPECT_EQ(6.5, a.run(false)) << "minor steps never reset";
  EXPECT_NEAR(6.5 - kTwoPi, a.run(true), 1e-15);
}

TEST(ResetIntegrator, LimitsAndNonFiniteStates) {
  Integrator a;
  a.x = 5.0;
  EXPECT_EQ(4.0, a.run(false, false, -1.0, 4.0));
  EXPECT_TRUE(a.changed && a.inconsistent);
  a.x = 4.0;
  EXPECT_EQ(4.0, a.run(false, false, -1.0, 4.0));
  EXPECT_FALSE(a.changed) << "already at the limit";
  a.x = kNaN;
  EXPECT_TRUE(std::isnan(a.run(true)));
  EXPECT_EQ(0, a.zc);
  a.x = kInf;
  EXPECT_EQ(kInf, a.run(true)) << "inf - 2 pi is inf; at the +inf limit nothing changes";
}

TEST(ResetIntegrator, PllAngleAccumulatesAndWrapsOncePerCycle) {
  Integrator a;
  const double speed = 376.99111843077515;
  int resets = 0;
  bool first = true;
  for (int n = 0; n < 2000; ++n) {  // 0.1 s, six cycles
    a.run(true, first);
    resets += a.changed && !first;
    first = false;
    EXPECT_GT(a.x, -kTwoPi - 1e-9);
    EXPECT_LE(a.x, kTwoPi + speed * kTs);
    a.x += speed * kTs;
  }
  EXPECT_EQ(4, resets) << "from -2 pi, 2 pi is first passed after two cycles, then once per cycle";
  EXPECT_NEAR(speed * 2000 * kTs, a.x + kTwoPi * (resets + 1), 1e-9);
}

// ---- B, C ----

TEST(CycleWrap, KeepsTheSignAndDropsWholeCycles) {
  struct Case {
    double in, expected, tolerance;
  } cases[] = {{1.0, 0.0, 0}, {-1.0, 0.0, 0}, {1.7, 0.7, 1e-15}, {-1.7, -0.7, 1e-15},
               {0.9995 + 0.001, 0.0005, 1e-15}, {0.5, 0.5, 0}, {-0.999, -0.999, 0}};
  for (const Case& c : cases) EXPECT_NEAR(c.expected, wrapCycle(c.in), c.tolerance) << c.in;
  EXPECT_TRUE(std::isnan(wrapCycle(kNaN)));
  EXPECT_TRUE(std::isnan(wrapCycle(kInf)));
}

TEST(ThreePhaseSource, RotatesTheReceivedPhasorsAtTheSourceFrequency) {
  const double received[6] = {kAmp, kAmp, kAmp, 0.0, -120.0, 120.0};
  double acc = 0.0;
  ThreePhaseSourceOut out{};
  for (int n = 0; n < 1000; ++n) {
    threePhaseSource(received, 0.017453292519943295, 0.0, 60.0, acc, out);
    EXPECT_LT(std::fabs(acc), 1.01);
    for (int k = 0; k < 3; ++k) {
      // Each phase sits d = 0.001 cycle after the previous one within the step.
      const double phi = kTwoPi * (n * 0.003 + k * 0.001) + (k == 0 ? 0 : k == 1 ? -1 : 1) * kTwoPi / 3;
      EXPECT_NEAR(kAmp * std::cos(phi), out.voltages[k], 1e-9) << "step " << n << " phase " << k;
      EXPECT_NEAR(kAmp, std::hypot(out.voltages[k], out.voltages[3 + k]), 1e-9);
    }
  }
  EXPECT_NEAR(-60.0, out.phasors[1], 1e-12);
  EXPECT_NEAR(-kAmp * 0.8660254037844386, out.phasors[4], 1e-12);
}

TEST(PhasorMeasurement, BalancedSetGivesItsMagnitudeAndAStillAngle) {
  double acc = 0.0;
  PhasorMeasurementOut out{};
  double angle0 = 0.0;
  for (int n = 0; n < 700; ++n) {
    const double t = n * kTs;
    const double y[3] = {phase(0, t, 0.3), phase(1, t, 0.3), phase(2, t, 0.3)};
    phasorMeasurement(y, 0.0, 60.0, 57.29577951308232, acc, out);
    if (n == 0) angle0 = out.angleDeg[0];
    if (n >= 334) {  // after one period
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(kAmp, out.magnitude[k], kAmp * 0.005);
      EXPECT_NEAR(angle0, out.angleDeg[0], 1e-6) << "the rotation cancels the 60 Hz turn";
    }
  }
  EXPECT_NEAR(0.3 * 57.29577951308232, angle0, 1e-9);
  EXPECT_EQ(out.angleRad[0] * 57.29577951308232, out.angleDeg[0]);
}

// ---- D, E, F ----

TEST(LineToPhase, RecoversABalancedSet) {
  const double va = 100.0, vb = -30.0, vc = -70.0;
  double p[3];
  lineToPhase(va - vb, vb - vc, 2.0, 0.3333333333333333, p);
  EXPECT_NEAR(va, p[0], 1e-12);
  EXPECT_NEAR(vb, p[1], 1e-12);
  EXPECT_NEAR(vc, p[2], 1e-12);
}

class CurrentControllerTest : public ::testing::Test {
 protected:
  CurrentControllerParams p = currentControllerParams(karvel_1_sm_master_P, 169);
  double x[2] = {0.25, -0.5};
  CurrentControllerOut out{};
};

TEST_F(CurrentControllerTest, ReferencesFromThePowerSetPoints) {
  currentController(100.0, 5.0, 1.0, 2.0, 1.0, 1000.0, 300.0, x, p, out);
  EXPECT_NEAR(2000.0 / 300.0, out.idRef, 1e-12);
  EXPECT_NEAR(-600.0 / 300.0, out.iqRef, 1e-12);
  EXPECT_DOUBLE_EQ(out.idRef - 1.0, out.ed);
  const double ud = 100.0 + (0.25 + 0.9622504486493761 * out.ed) - 0.3627598728468435 * 2.0;
  EXPECT_DOUBLE_EQ(ud / 200.0, out.md);
  currentControllerUpdate(x, out, 5e-05, 5e-05);
  EXPECT_DOUBLE_EQ(0.25 + 5e-05 * out.ed, x[0]);
}

TEST_F(CurrentControllerTest, DisabledUsesTheNominalVoltageAndHoldsTheIntegrators) {
  currentController(100.0, 5.0, 1.0, 2.0, 0.0, 1000.0, 300.0, x, p, out);
  EXPECT_NEAR(2000.0 / 360.0, out.idRef, 1e-12) << "nominal 120 V";
  EXPECT_EQ(0.0, out.ed);
  EXPECT_EQ(0.0, out.eq);
  EXPECT_DOUBLE_EQ((100.0 + 0.25 - 0.3627598728468435 * 2.0) / 200.0, out.md);
  EXPECT_DOUBLE_EQ((5.0 + 0.3627598728468435 * 1.0 - 0.5) / 200.0, out.mq);
  currentControllerUpdate(x, out, 5e-05, 5e-05);
  EXPECT_EQ(0.25, x[0]);
  EXPECT_EQ(-0.5, x[1]);
}

TEST_F(CurrentControllerTest, ReferencesAreClippedAndNaNPasses) {
  const double limit = 1.2 * 481.1252243246882;
  struct Case {
    double Vd, Pref, Qref, id, iq;
  } cases[] = {{100.0, 1e9, -1e9, limit, limit},
               {100.0, -1e9, 1e9, -limit, -limit},
               {0.0, 1000.0, 1000.0, limit, -limit}};  // division by a zero voltage
  for (const Case& c : cases) {
    currentController(c.Vd, 0, 0, 0, 1.0, c.Pref, c.Qref, x, p, out);
    EXPECT_EQ(c.id, out.idRef);
    EXPECT_EQ(c.iq, out.iqRef);
  }
  currentController(0.0, 0, 0, 0, 1.0, 0.0, 0.0, x, p, out);  // 0/0
  EXPECT_TRUE(std::isnan(out.idRef));
  EXPECT_TRUE(std::isnan(out.md));
}

TEST(Park, BalancedSetGivesAConstantDirectComponent) {
  for (int n = 0; n < 400; n += 37) {
    const double t = n * kTs;
    const double x[3] = {phase(0, t), phase(1, t), phase(2, t)};
    double d, q;
    park(x, kW * t, 2.0943951023931953, 2.0943951023931953, 0.666, -0.666, d, q);
    EXPECT_NEAR(0.666 * 1.5 * kAmp, d, 1e-9);
    EXPECT_NEAR(0.0, q, 1e-9);
  }
}

// ---- G ----

TEST(AngleAccumulator, WrapsIntoTheRangeAndStartsFromTheResetValue) {
  AngleAccumulatorSignals sig{};
  uint8_T first = 0;
  struct Case {
    double K, expected;
  } cases[] = {{6.3, 6.3 - kTwoPi}, {-0.1, kTwoPi - 0.1}, {3.0, 3.0}, {kTwoPi, 0.0}};
  for (const Case& c : cases) {
    double K = c.K;
    EXPECT_NEAR(c.expected, angleAccumulator(K, 0.0, kTwoPi, first, 0.0, sig), 1e-15) << c.K;
    EXPECT_EQ(sig.outside, c.K != 3.0);
  }
  double K = 7.0;
  first = 1;
  EXPECT_EQ(0.25, angleAccumulator(K, 0.0, kTwoPi, first, 0.25, sig));
  EXPECT_EQ(0, first);
  K = kNaN;
  EXPECT_TRUE(std::isnan(angleAccumulator(K, 0.0, kTwoPi, first, 0.0, sig)));
}

// ---- H ----

// The six-step harness of one discrete analyser fed by the angle accumulator.
struct DiscreteAnalyser {
  DW_DiscreteFourier_karvel_1_sm_T w{};
  DiscreteFourierParams p{60.0, 5e-05, 2.5e-05, 0.5};
  DiscreteFourierOut out{};
  double K = 0.0;
  uint8_T firstAngle = 1;
  DiscreteAnalyser() { w.firstStep = 1.0; }
  void step(double x) {
    AngleAccumulatorSignals sig{};
    const double th = angleAccumulator(K, 0.0, kTwoPi, firstAngle, 0.0, sig);
    discreteFourier(x, th, w, p, out);
    discreteFourierUpdate(w, out, p.trapezoid);
    angleAccumulatorUpdate(K, 5e-05, kW);
  }
};

TEST(DiscreteFourier, SettlesToTheMagnitudeAfterOnePeriod) {
  for (double phi : {0.0, 0.7, -2.0}) {
    DiscreteAnalyser h;
    for (int n = 0; n < 1000; ++n) {
      h.step(kAmp * std::cos(kW * n * kTs + phi));
      if (n >= 340) {
        const double m = std::hypot(h.out.out[0], h.out.out[1]);
        ASSERT_NEAR(kAmp, m, kAmp * 0.005) << "phi " << phi << " step " << n;
      }
    }
    EXPECT_NEAR(-kAmp * std::sin(phi), h.out.out[0], 1.0);
    EXPECT_NEAR(kAmp * std::cos(phi), h.out.out[1], 1.0);
  }
}

TEST(DiscreteFourier, ScaledIntegralUntilTheDelayLineFillsAndZeroForAConstant) {
  DiscreteAnalyser h;
  h.step(10.0);
  EXPECT_EQ(0.0, h.out.out[0]) << "first step: the integrator holds its initial value";
  for (int n = 1; n < 300; ++n) {
    const double previous = h.w.memory[1];
    h.step(10.0);
    // Delay line still zero: 2f times the integral since the start, give or take the
    // fraction of a step by which the window's near end is interpolated.
    EXPECT_NEAR(h.out.y[1] * 120.0, h.out.out[1], std::fabs(h.out.y[1] - previous) * 120.0);
  }
  for (int n = 200; n < 1400; ++n) h.step(10.0);
  EXPECT_NEAR(0.0, h.out.out[0], 0.05);
  EXPECT_NEAR(0.0, h.out.out[1], 0.05);
}

TEST(DiscreteFourier, NonFiniteWindowFrequencyDoesNotBreakTheBlock) {
  // The window length is never converted to an integer, and the integrators and delay line
  // do not depend on it: once the host writes a usable frequency again, the analyser works.
  for (double f : {0.0, kNaN, kInf, -60.0, 1e-300}) {
    DiscreteAnalyser h;
    h.p.frequency = f;
    for (int n = 0; n < 50; ++n) h.step(kAmp * std::cos(kW * n * kTs));
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(std::isfinite(h.w.integrator[k])) << f;
    h.p.frequency = 60.0;
    for (int n = 50; n < 800; ++n) h.step(kAmp * std::cos(kW * n * kTs));
    EXPECT_NEAR(kAmp, std::hypot(h.out.out[0], h.out.out[1]), kAmp * 0.005) << "after frequency " << f;
  }
}

// ---- I ----

TEST(SequencePower, PositiveNegativeAndZeroSequenceOfABalancedSet) {
  const double* k = constantTable(karvel_1_sm_master_P);
  const double factors[3] = {0.3333333333333333, 0.3333333333333333, 1.5};
  const Complex a{-0.5, 0.8660254037844386}, a2{-0.5, -0.8660254037844386};
  auto mul = [](Complex u, Complex v) { return Complex{u.re * v.re - u.im * v.im, u.re * v.im + u.im * v.re}; };
  const Complex Va{80.0, 60.0}, Ia{3.0, -4.0};
  const Complex V[3] = {Va, mul(a2, Va), mul(a, Va)};
  const Complex I[3] = {Ia, mul(a2, Ia), mul(a, Ia)};
  struct Case {
    double selector;
    Complex v;
  } cases[] = {{1, Va}, {2, {0, 0}}, {0, {0, 0}}, {3, {0, 0}}, {1.9, Va}, {kNaN, {0, 0}}, {kInf, {0, 0}},
               {-1e300, {0, 0}}};
  for (const Case& c : cases) {
    SequencePowerOut out{};
    sequencePower(V, I, c.selector, k, factors, out);
    EXPECT_NEAR(c.v.re, out.v.re, 1e-12) << "selector " << c.selector;
    EXPECT_NEAR(c.v.im, out.v.im, 1e-12) << "selector " << c.selector;
  }
  SequencePowerOut out{};
  sequencePower(V, I, 1, k, factors, out);
  // V conj(I) = (80 + 60j)(3 + 4j) = 0 + 500j
  EXPECT_NEAR(0.0, out.p, 1e-9);
  EXPECT_NEAR(750.0, out.q, 1e-9);
}

// ---- J ----

TEST(RecursiveSine, StartsAtTheDiscreteTimeAndKeepsRotating) {
  const double* prm = karvel_1_sm_master_P.values + paramIndex(287);
  const double phases[3] = {0.0, -kTwoPi / 3, kTwoPi / 3};
  for (int s = 0; s < 3; ++s) {
    double sc[2];
    int32_T first = 1;
    const double td = 0.0123;
    for (int n = 0; n < 2000; ++n) {
      const double y = recursiveSine(sc, first, td, 60.0, prm + 6 * s);
      EXPECT_NEAR(359.2584956081995 * std::sin(kW * (td + n * kTs) + phases[s]), y, 1e-8) << s << " " << n;
      recursiveSineUpdate(sc, 0.999822352380809, 0.018848439715408175);
    }
    EXPECT_EQ(0, first);
  }
}

// ---- K ----

// One signal's eight integrals under a fourth-order Runge-Kutta step, with their histories
// written each step as the model update does.
TEST(ContinuousFourier, SettlesToTheMagnitudeAfterOnePeriod) {
  const double phi = 0.4;
  std::vector<double> buffers(8 * 2 * 4096);
  int32_T idx[4][8] = {};
  TDelayHistory h[8];
  for (int e = 0; e < 8; ++e) {
    h[e] = {&buffers[e * 8192], &idx[0][e], &idx[1][e], &idx[2][e], &idx[3][e]};
    tdelayStart(h[e], 4096, 0.0, 0.0);
  }
  double I[8] = {};
  auto deriv = [&](double t, double d[8]) {
    double th[4];
    for (int n = 0; n < 4; ++n) th[n] = std::fmod(n * kW * t, kTwoPi);
    fourierProducts(kAmp * std::cos(kW * t + phi), th, d);
  };
  double coef[8];
  for (int step = 0; step < 800; ++step) {
    const double t = step * kTs;
    continuousFourier(I, h, t, 60.0, coef);
    if (t < 1.0 / 60.0) {
      for (int e = 0; e < 8; ++e) EXPECT_DOUBLE_EQ(I[e] * 120.0, coef[e]) << "before one period";
    } else if (t > 1.0 / 60.0 + kTs) {
      EXPECT_NEAR(kAmp, std::hypot(coef[1], coef[5]), kAmp * 0.005) << "order 1 at step " << step;
      for (int n : {0, 2, 3}) EXPECT_NEAR(0.0, std::hypot(coef[n], coef[4 + n]), kAmp * 0.005) << "order " << n;
    }
    for (int e = 0; e < 8; ++e) tdelayWrite(h[e], I[e], t);
    // The products do not depend on the integrals: the stages differ only in time.
    double f0[8], f1[8], f2[8], f3[8];
    deriv(t, f0);
    deriv(t + kTs / 2, f1);
    deriv(t + kTs / 2, f2);
    deriv(t + kTs, f3);
    for (int e = 0; e < 8; ++e) I[e] += kTs / 6 * ((f1[e] + f2[e]) * 2 + (f0[e] + f3[e]));
  }
  EXPECT_NEAR(-kAmp * std::sin(phi), coef[1], 1.0);
  EXPECT_NEAR(kAmp * std::cos(phi), coef[5], 1.0);
}

TEST(ContinuousFourier, NonFiniteFrequencyLooksUpNothingOutOfRange) {
  std::vector<double> buffers(8 * 2 * 16);
  int32_T idx[4][8] = {};
  TDelayHistory h[8];
  for (int e = 0; e < 8; ++e) {
    h[e] = {&buffers[e * 32], &idx[0][e], &idx[1][e], &idx[2][e], &idx[3][e]};
    tdelayStart(h[e], 16, 0.0, 0.0);
    for (int k = 1; k < 40; ++k) tdelayWrite(h[e], k, k * kTs);
  }
  const double I[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  double coef[8];
  for (double f : {kNaN, 0.0, -60.0, kInf}) {
    continuousFourier(I, h, 40 * kTs, f, coef);
    for (int e = 0; e < 8; ++e) {
      EXPECT_GE(idx[2][e], 0);
      EXPECT_LT(idx[2][e], 16);
    }
  }
}

// ---- L ----

TEST(PulseGenerator, PatternAndSaturatedCounter) {
  struct Case {
    double period, width;
    std::vector<double> expected;
  } cases[] = {{2, 1, {1, 0, 1, 0, 1, 0}}, {2, 2, {1, 1, 1, 1}}, {3, 1, {1, 0, 0, 1, 0, 0}},
               {0.5, 1, {1, 1, 1}},       {kNaN, 1, {1, 0, 0, 0}}};
  for (const Case& c : cases) {
    int32_T k = 0;
    std::vector<double> got;
    for (size_t n = 0; n < c.expected.size(); ++n) got.push_back(pulseGenerator(k, 1.0, c.period, c.width));
    EXPECT_EQ(c.expected, got) << "period " << c.period << " width " << c.width;
  }
  int32_T k = INT32_MAX - 1;
  for (int n = 0; n < 3; ++n) EXPECT_EQ(0.0, pulseGenerator(k, 1.0, 1e300, 2.0));
  EXPECT_EQ(INT32_MAX, k) << "saturates instead of overflowing";
}

}  // namespace
