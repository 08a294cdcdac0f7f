// The tail-current subsystem: enable handling, the two decay segments, gate edges, latching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "karvel_1_sm/karvel_1_sm_Tail.h"
#include "karvel_1_sm/karvel_1_sm_master_data.h"

namespace {

class Tail : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model's record (entries 457-468), as a host would tune it.
    const double* image = karvel_1_sm_master_P.values + karvel::paramIndex(457);
    std::copy(image, image + kTailParamCount, prm);
    karvel__Tail_Init(out, &work, prm);
  }
  void enableWithFastTimer() {
    prm[kTailGain] = 1.0;
    prm[kTailTimerStep] = 5e-7;  // so that the timer reaches Tf and Tf + Tt in a few steps
    enable = 1.0;
  }
  // One major step: outputs then update.
  void step(double gateValue, double currentValue, int kind = MAJOR_TIME_STEP) {
    std::fill(std::begin(gate), std::end(gate), gateValue);
    std::fill(std::begin(current), std::end(current), currentValue);
    karvel_1_sm__Tail(kind, current, gate, enable, Tf, Tt, out, &work, prm);
    if (kind == MAJOR_TIME_STEP) karvel__Tail_Update(gate, out, &work, prm);
  }
  double tail(int i = 0) const { return out[kTailOutCurrent * kTailDevices + i]; }
  double vec(int v, int i = 0) const { return out[v * kTailDevices + i]; }

  double prm[kTailParamCount];
  double out[kTailVectors * kTailDevices] = {};
  double timer[6], held[6];
  int8_T sign[6];
  uint8_T enabled = 0;
  karvel_TailWork_T work{timer, held, sign, &enabled};
  double gate[6], current[6];
  double enable = 0.0, Tf = 1e-6, Tt = 2e-6;
};

TEST_F(Tail, DisabledKeepsEveryOutputAtItsInitialValue) {
  prm[kTailGain] = 1.0;  // even with a gain, nothing is computed while disabled
  std::vector<double> initial(std::begin(out), std::end(out));
  for (int k = 0; k < 50; ++k) step(k % 3 == 0 ? 1.0 : 0.0, 100.0 * k);
  EXPECT_EQ(initial, std::vector<double>(std::begin(out), std::end(out)));
  EXPECT_EQ(0, enabled);
}

TEST_F(Tail, CurrentDecaysThroughBothSegmentsAfterTheGateFalls) {
  enableWithFastTimer();
  step(1.0, 100.0);  // conducting: the current is latched at the update
  EXPECT_EQ(1, enabled);
  step(0.0, 0.0);  // the gate falls: the timer restarts
  EXPECT_EQ(0.0, vec(kTailOutTimer));
  EXPECT_EQ(0.9, vec(kTailOutSegment1));
  EXPECT_EQ(0.1, vec(kTailOutSegment2));
  EXPECT_EQ(100.0, vec(kTailOutSelected));
  EXPECT_DOUBLE_EQ(100.0, tail());
  step(0.0, 0.0);
  EXPECT_NEAR(55.0, tail(), 1e-6);
  step(0.0, 0.0);  // timer at Tf: first segment done, second still at its limit
  EXPECT_DOUBLE_EQ(1e-6, vec(kTailOutTimer));
  EXPECT_NEAR(10.0, tail(), 1e-6);
  for (int k = 0; k < 4; ++k) step(0.0, 0.0);  // timer at Tf + Tt
  EXPECT_DOUBLE_EQ(3e-6, vec(kTailOutTimer));
  EXPECT_NEAR(0.0, tail(), 1e-6);
  for (int k = 0; k < 5; ++k) {
    step(0.0, 0.0);
    EXPECT_EQ(0.0, tail());
  }
  EXPECT_GT(vec(kTailOutTimer), 3e-6);
}

TEST_F(Tail, OnlyAFallFromPositiveRestartsTheTimer) {
  enableWithFastTimer();
  // Zero from the start: the sign memory starts "unknown", so the timer just runs.
  std::vector<double> timers;
  for (int k = 0; k < 4; ++k) {
    step(0.0, 50.0);
    timers.push_back(vec(kTailOutTimer));
  }
  EXPECT_TRUE(std::is_sorted(timers.begin(), timers.end()));
  EXPECT_GT(timers.back(), timers.front());
  EXPECT_EQ(0.0, tail()) << "nothing was latched";
  // Negative to zero does not restart either; positive to zero does.
  step(-1.0, 0.0);
  const double running = vec(kTailOutTimer);
  step(0.0, 0.0);
  EXPECT_GT(vec(kTailOutTimer), running);
  step(0.2, 0.0);
  step(0.0, 0.0);
  EXPECT_EQ(0.0, vec(kTailOutTimer));
}

TEST_F(Tail, SelectedCurrentTracksAboveTheThresholdAndHoldsBelow) {
  enableWithFastTimer();
  step(0.5, 30.0);
  EXPECT_EQ(30.0, vec(kTailOutSelected));
  step(0.7, 40.0);
  EXPECT_EQ(40.0, vec(kTailOutSelected));
  step(0.3, 99.0);  // below the threshold: the value latched at the last update
  EXPECT_EQ(40.0, vec(kTailOutSelected));
  EXPECT_EQ(40.0, vec(kTailOutHeld));
}

TEST_F(Tail, EnableIsSeenOnlyInMajorStepsAndReEnablingResets) {
  enableWithFastTimer();
  step(1.0, 100.0);
  step(0.0, 0.0);
  step(0.0, 0.0);
  enable = 0.0;
  step(0.0, 0.0, MINOR_TIME_STEP);  // a minor step does not disable
  EXPECT_EQ(1, enabled);
  const double frozen = tail();
  step(0.0, 0.0);
  EXPECT_EQ(0, enabled);
  for (int k = 0; k < 5; ++k) step(1.0, 7.0);
  EXPECT_EQ(frozen, tail()) << "outputs freeze while disabled";
  enable = 2.0;
  step(0.0, 0.0);  // re-enabled: timers, sign memories and held currents start over
  EXPECT_EQ(0.0, vec(kTailOutTimer));
  EXPECT_EQ(0.0, vec(kTailOutHeld));
  EXPECT_EQ(0.0, tail());
}

TEST_F(Tail, NotANumberGateIsRememberedAsUnknown) {
  enableWithFastTimer();
  step(1.0, 10.0);
  step(std::nan(""), std::nan(""));
  EXPECT_EQ(2, sign[0]);
  EXPECT_NEAR(5.5, tail(), 1e-6) << "the latched 10 A, no restart";
  step(0.0, 0.0);  // from "unknown" to zero: no restart
  EXPECT_GT(vec(kTailOutTimer), 0.0);
}

}  // namespace
