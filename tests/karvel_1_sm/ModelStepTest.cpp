// The whole first model stepped in-process: registration, start, then outputs and update per
// step with both network solvers reading the model's own structure files. The asynchronous
// process is absent, so its receive block leaves its outputs alone and a test writes the
// received source settings straight into them; the host's control values are the receive
// block's initial values. No golden trajectories exist: the checks are physical properties,
// exact time keeping and the integrator's arithmetic.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "blocks/genAsyncCtrl.h"
#include "karvel_1_sm/karvel_1_sm_master.h"
#include "karvel_1_sm/karvel_1_sm_signals.h"
#include "karvel_1_sm/karvel_1_sm_step.h"

namespace {

using namespace karvel;
namespace fs = std::filesystem;

constexpr double kH = 5e-05;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double& param(int entry, int element = 0) { return *paramAddress(karvel_1_sm_master_P, entry, element); }
auto& timing() { return karvel_1_sm_master_M_.Timing; }
double* X() { return karvel_1_sm_master_X.x; }

// A scratch working directory holding the two structure files the network solvers open.
class ModelSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    GenAsyncCtrlSetClosePollMs(1);
    char tmpl[] = "/tmp/vx_karvel_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    home = fs::current_path();
    const fs::path models = fs::path(std::getenv("VX_SOURCE_DIR")) / "models/karvel_1_sm";
    for (int b = 1; b <= 2; ++b) {
      const std::string name = "karvel_1_sm_master_powergui_EquivalentModel" + std::to_string(b) + "_State-Space.ssn";
      fs::copy_file(models / name, dir / name);
    }
    fs::current_path(dir);
    loadParamDefaults(karvel_1_sm_master_P);
    karvel_1_sm_master();
  }
  void TearDown() override {
    if (started) karvel_1_sm_master_terminate();
    fs::current_path(home);
    fs::remove_all(dir);
  }

  // E, Pref and Qref as the host's receive block delivers them, and the source settings as
  // the asynchronous process would answer them (amplitudes a, b, c, then angles in degrees).
  void start(double E = 0.0, const double (&source)[6] = {120, 120, 120, 0, -120, 120}, double Pref = 0.0,
             double Qref = 0.0) {
    const double control[3] = {E, Pref, Qref};
    for (int k = 0; k < 3; ++k) param(83, k) = control[k];
    karvel_1_sm_master_initialize();
    ASSERT_EQ(nullptr, karvel_1_sm_master_M_.errorStatus) << karvel_1_sm_master_M_.errorStatus;
    started = true;
    for (int k = 0; k < 3; ++k) signal<sig::Received>()[k] = control[k];
    for (int k = 0; k < 6; ++k) signal<sig::AsyncRecvValues>()[k] = source[k];
  }
  static void step() {
    karvel_1_sm_master_output();
    karvel_1_sm_master_update();
  }

  fs::path dir, home;
  bool started = false;
};

// A balanced 120 V, 60 Hz setting received and nothing from the host (E = 0): time follows the
// ticks exactly, both loops lock onto 60 Hz (the second onto its fixed sine sources, the first
// onto the received setting), the modulators sit at half duty and the controllers divide by the
// nominal voltage. A loop's speed is its angle's advance over the step: the speed signal of the
// major instant alone is biased by the loop inputs held through the step.
TEST_F(ModelSteps, BalancedSettingRunsOneSecond) {
  start();
  double worstSpeedError[2] = {0.0, 0.0};
  for (int n = 1; n <= 20000; ++n) {
    const double before[2] = {X()[2], X()[0]};
    step();
    for (int loop = 0; loop < 2; ++loop) {
      double advance = X()[loop == 0 ? 2 : 0] - before[loop];
      if (advance < -3.0) advance += kTwoPi;  // the wrap of the reset integrator
      if (n * kH > 0.2) worstSpeedError[loop] = std::max(worstSpeedError[loop], std::abs(advance / kH - 376.99));
    }
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(0.5, signal<sig::Duty1>()[k]) << "step " << n;
      ASSERT_EQ(0.5, signal<sig::Duty2>()[k]) << "step " << n;
    }
    ASSERT_EQ(120.0, signal<sig::Ctrl1V>()[0]);
    ASSERT_EQ(120.0, signal<sig::Ctrl2V>()[0]);
    ASSERT_EQ(0.0, signal<sig::Ctrl1Error>()[0]);
    ASSERT_EQ(0.0, signal<sig::Ctrl2Ed>()[0]);
  }
  EXPECT_EQ(20000u, timing().clockTick0);
  EXPECT_EQ(0u, timing().clockTickH0);
  EXPECT_EQ(1.0, rtmGetT(karvel_1_sm_master_M));
  EXPECT_EQ(1.0, timing().tArray[1]);
  EXPECT_LT(worstSpeedError[0], 0.5) << "second circuit";
  EXPECT_LT(worstSpeedError[1], 0.5) << "circuit 1";
  // Nothing in the block outputs went non-finite over the second.
  for (int e = 0; e < kNumSignalEntries; ++e) {
    const EntryRow& row = kSignalLayout.rows[e];
    if (row.width != 8) continue;
    for (std::uint32_t i = 0; i < row.count; ++i)
      ASSERT_TRUE(std::isfinite(signalAt(e)[i])) << "signal entry " << e << " element " << i;
  }
}

// With the DC link at 0 and half duty on every leg, each circuit's grid currents (solver outputs
// 11 to 13) are the grid's balanced voltages across the filter: a 60 Hz set of equal peaks, with
// no offset, summing to about nothing. A leg given the gates of other legs (the network's switch
// order against the gate order the model feeds it) skews its phase alone: an offset of 145 A on
// phase b of the second circuit, a sum up to 190 A.
TEST_F(ModelSteps, WithTheDcLinkAtZeroTheGridCurrentsAreABalancedSet) {
  param(2) = 0.0;
  start();
  struct Circuit {
    const char* name;
    int outputs;
    int width;
  };
  const Circuit circuits[] = {{"circuit 1", sig::Solver1Out, 18}, {"second circuit", sig::Solver2Out, 15}};
  double sum[2][3] = {}, peak[2][3] = {}, worstTotal[2] = {};
  int counted = 0;
  for (int n = 1; n <= 20000; ++n) {
    step();
    if (n <= 10000) continue;  // the second half second: 30 whole cycles of 60 Hz
    ++counted;
    for (int c = 0; c < 2; ++c) {
      const real_T* out = signalAt(circuits[c].outputs);
      double total = 0.0;
      for (int k = 0; k < 3; ++k) {
        sum[c][k] += out[11 + k];
        peak[c][k] = std::max(peak[c][k], std::abs(out[11 + k]));
        total += out[11 + k];
      }
      worstTotal[c] = std::max(worstTotal[c], std::abs(total));
    }
  }
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(circuits[c].name);
    for (int k = 0; k < 3; ++k) {
      EXPECT_LT(std::abs(sum[c][k] / counted), 0.02 * peak[c][0]) << "phase " << k << ": its mean";
      EXPECT_NEAR(peak[c][k], peak[c][0], 0.02 * peak[c][0]) << "phase " << k << ": its peak";
    }
    EXPECT_LT(worstTotal[c], 0.02 * peak[c][0]);
  }
}

// Modulation index times E, limited to [-1.1, 1.1], then duty (m + 1) / 2, on both circuits.
TEST_F(ModelSteps, ModulationIsLimitedBeforeTheDuty) {
  struct Case {
    double md, E, duty;
  };
  const Case cases[] = {{1.3, 1.0, 1.05}, {-1.3, 1.0, -0.05}, {0.65, 2.0, 1.05}, {0.4, 1.0, 0.7}, {0.4, 0.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "md " << c.md << " E " << c.E);
    if (started) karvel_1_sm_master_terminate();
    started = false;
    loadParamDefaults(karvel_1_sm_master_P);
    karvel_1_sm_master();
    start(c.E);
    step();  // past the first-step resets
    X()[0] = X()[2] = 0.0;
    auto& dw = karvel_1_sm_master_DW;
    dw.HeldModulation1[0] = dw.HeldModulation2[0] = c.md;
    dw.HeldModulation1[1] = dw.HeldModulation2[1] = 0.0;
    karvel_1_sm_master_output();
    EXPECT_NEAR(c.duty, signal<sig::Duty1>()[0], 1e-15);
    EXPECT_NEAR(c.duty, signal<sig::Duty2>()[0], 1e-15);
  }
}

// The start leaves both loop angles at 0 with their first-step flags set: the first major step
// puts them at -2 pi and marks the outputs inconsistent, so the update evaluates the outputs
// once more in a minor step before the integrator's three; later steps have only those three.
TEST_F(ModelSteps, FirstStepResetsTheAnglesAndReevaluates) {
  start();
  RTWSolverInfo* si = &karvel_1_sm_master_M_.solverInfo;
  karvel_1_sm_master_output();
  EXPECT_EQ(-kTwoPi, X()[0]);
  EXPECT_EQ(-kTwoPi, X()[2]);
  EXPECT_TRUE(rtsiGetContTimeOutputInconsistentWithStateAtMajorStep(si));
  std::uint64_t minor = outputEvaluations(true);
  karvel_1_sm_master_update();
  EXPECT_EQ(minor + 4, outputEvaluations(true));
  EXPECT_FALSE(rtsiGetContTimeOutputInconsistentWithStateAtMajorStep(si));
  EXPECT_EQ(MAJOR_TIME_STEP, timing().simTimeStep);
  minor = outputEvaluations(true);
  step();
  EXPECT_EQ(minor + 3, outputEvaluations(true));
  EXPECT_GT(X()[0], -kTwoPi) << "the angle integrates from its reset value";
}

// The harmonic angles have constant derivatives n x 2 pi x 60: each step adds exactly that times
// the step (the four stages agree), and a value leaving [0, 2 pi) is wrapped once at the end.
TEST_F(ModelSteps, HarmonicAnglesIntegrateAndWrapOnce) {
  start();
  step();
  const double perStep = kH * kTwoPi * 60.0;  // derivative of order 1, times the step
  struct Case {
    double order;  // harmonic order written by the host
    double from;   // state before the step
    double to;     // after one step
  };
  const Case cases[] = {
      {1.0, 1.0, 1.0 + perStep},
      {3.0, 2.0, 2.0 + 3 * perStep},
      {0.0, 0.5, 0.5},
      {0.01 / perStep, 6.28, 6.29 - kTwoPi},    // passes 2 pi: about 0.0068
      {-0.01 / perStep, 0.005, -0.005 + kTwoPi},  // passes 0 downwards
      {0.01 / perStep, 3.0, 3.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " from " << c.from);
    for (int k = 0; k < 4; ++k) {
      param(12, k) = c.order;
      X()[51 + k] = c.from;
    }
    step();
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.to, X()[51 + k], 1e-14);
  }
}

// The base tick's low word wraps into the high word; the stop time and the discrete rate's time
// come from the 64-bit count and stay exact across the wrap.
TEST_F(ModelSteps, TickWrapKeepsTimeExact) {
  start();
  step();
  timing().clockTick0 = timing().clockTick1 = 0xFFFFFFF0u;
  timing().clockTickH0 = timing().clockTickH1 = 0;
  timing().tArray[0] = timing().tArray[1] = 4294967280.0 * kH;
  for (std::uint64_t n = 0xFFFFFFF1ull; n <= 0x100000010ull; ++n) {
    step();
    const double expected = static_cast<double>(n) * kH;
    ASSERT_EQ(expected, timing().tArray[0]) << "tick " << n;
    ASSERT_EQ(expected, timing().tArray[1]) << "tick " << n;
  }
  EXPECT_EQ(0x10u, timing().clockTick0);
  EXPECT_EQ(1u, timing().clockTickH0);
  EXPECT_EQ(0x10u, timing().clockTick1);
  EXPECT_EQ(1u, timing().clockTickH1);
}

// Host writes are outside input: non-finite values in the carrier frequency, the sequence
// selectors, the pulse generator and the tail-current enables must leave a step that ends and
// a clock that advances; the defaults written back, the model runs on.
TEST_F(ModelSteps, NonFiniteHostWritesKeepTheStepRunning) {
  start(1.0, {120, 120, 120, 0, -120, 120}, 1000.0, 0.0);
  const int entries[] = {5, 186, 320, 371, 372, 373, 118, 286};
  const double values[] = {kNaN, kInf, -kInf};
  for (int entry : entries)
    for (double v : values) {
      SCOPED_TRACE(testing::Message() << "entry " << entry << " value " << v);
      const double saved = param(entry);
      const std::uint32_t ticks = timing().clockTick0;
      param(entry) = v;
      for (int n = 0; n < 20; ++n) step();
      param(entry) = saved;
      for (int n = 0; n < 5; ++n) step();
      EXPECT_EQ(ticks + 25, timing().clockTick0);
      EXPECT_EQ(timing().clockTick0 * kH, rtmGetT(karvel_1_sm_master_M));
    }
}

}  // namespace
