// Switch components and converter arms on a group built by the real block: the step and
// impulse rules as tables, the container's lists and weights, and the arms' decisions.
#include <gtest/gtest.h>

#include <cmath>

#include "SolverTestSupport.h"
#include "ssn/Bridges.h"

using namespace ssntest;

namespace {
class Components_ : public SolverBlock {
 protected:
  // One group with the given codes; quasi-impulse off and dense outputs unless asked.
  Group& group(const std::vector<int>& types, int extra = 1, const std::vector<int>& arm71Sources = {}) {
    ssntool::Network net;
    net.groups = {switchGroup(types, 2, extra)};
    if (!arm71Sources.empty()) net.groups[0].code71IndSrc = arm71Sources;
    net.disableQuasImpulse = 1;
    net.sparsityRateTrigger = 2.0;
    ssn = build(net);
    EXPECT_NE(ssn, nullptr) << status;
    return ssn->getGroup(0);
  }
  double* gate(int position) { return host->input(0, 1) + position; }
  SSN* ssn = nullptr;
};

constexpr double kUntouched = 99.0;

TEST_F(Components_, StepRules) {
  struct Case {
    int code;
    uint32_t was;   // nextState left by the previous step
    double G, vl, v;
    bool ivc;
    bool on;
    double written;  // the thyristor's correction source afterwards
  };
  const Case cases[] = {
      {1, 0, 0.5, 0, 0, false, false, kUntouched},
      {1, 0, 0.5000001, 0, 0, false, true, kUntouched},
      {1, 1, 0.2, 0, 0, false, false, kUntouched},
      // Breaker commanded off: keeps its state while the quantity keeps its sign.
      {2, 1, 0, 5, 3, false, true, kUntouched},
      {2, 1, 0, 3, -1, false, false, kUntouched},
      {2, 1, 0, 0, 0, false, true, kUntouched},
      {2, 0, 0, 0, 0, false, false, kUntouched},
      {2, 1, 0, 0, 2, false, false, kUntouched},
      {2, 1, 0, 2, 0, false, false, kUntouched},
      {2, 0, 1, -5, -5, false, true, kUntouched},
      {3, 0, 0, -1, 0.1, false, true, kUntouched},
      {3, 1, 0, 1, 0, false, false, kUntouched},
      {3, 1, 0, 1, -0.1, false, false, kUntouched},
      // Thyristor: a conducting one extrapolates its quantity one step ahead.
      {4, 1, 0, 5, 2, false, false, kUntouched},
      {4, 1, 0, 5, 3, false, true, kUntouched},
      {4, 0, 0.3, 0, 10, true, true, -3.0},
      {4, 0, 1.0, 0, 10, true, true, kUntouched},
      {4, 0, 0.3, 0, 10, false, true, kUntouched},
      {4, 1, 0.3, 0, 10, true, true, kUntouched},
      {4, 0, 1e-6, 0, 10, true, false, kUntouched},
      {5, 0, 1e-5, 0, 1, false, false, kUntouched},
      {5, 0, 2e-5, 0, 1, false, true, kUntouched},
      {5, 0, 1, 0, -1, false, false, kUntouched},
      // Transistor with diode: the gate threshold depends on the previous state.
      {7, 1, 0.9999, 0, 1, false, false, kUntouched},
      {7, 0, 1e-8, 0, 1, false, true, kUntouched},
      {7, 0, 1e-9, 0, 1, false, false, kUntouched},
      {7, 0, 0, 0, -1, false, true, kUntouched},
  };
  Group& g = group({1, 2, 3, 4, 5, 7});
  ASSERT_EQ(g.components.components.getCount(), 6);
  const int position[8] = {-1, 0, 1, 2, 3, 4, -1, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " G " << c.G << " " << c.vl << "->" << c.v);
    const int p = position[c.code];
    Vexa::Component* k = g.components.components[p];
    k->nextState = c.was;
    k->compensationIVC = c.ivc;
    if (auto* k2 = dynamic_cast<Vexa::Component2*>(k)) k2->nextSwitchVoltage = c.vl;
    g.Yout.m[p] = c.v;
    *gate(p) = c.G;
    g.UIn_group_ordered.m[p] = kUntouched;
    g.sw = 0;
    k->update();
    EXPECT_EQ(k->nextState, c.on ? 1u : 0u);
    EXPECT_EQ(k->lastState, c.was);
    EXPECT_EQ(g.sw, c.on ? int(k->sw) : 0);
    EXPECT_EQ(g.UIn_group_ordered.m[p], c.written);
  }
}

TEST_F(Components_, ImpulseRules) {
  struct Case {
    int code;
    uint32_t state;
    double flag;  // thyristor: gate of the step; transistors: their gate flag (0 or 1)
    double s;
    uint32_t after;
  };
  const Case cases[] = {
      {3, 0, 0, 5e-11, 0},   {3, 1, 0, 5e-11, 0}, {3, 0, 0, 2e-10, 1},  {3, 1, 0, 1, 1},     {3, 1, 0, -1, 0},
      {4, 0, 0.5, 1, 1},     {4, 1, 0.5, 0, 0},   {4, 0, 1e-6, 1, 0},   {4, 1, 1e-6, -1, 1},
      {5, 0, 1, 2e-10, 1},   {5, 1, 1, 1e-10, 0}, {5, 1, 0, 1, 0},      {5, 0, 0, 1, 0},
      {7, 0, 0, -2e-10, 1},  {7, 0, 1, 2e-10, 1}, {7, 1, 0, 1, 0},      {7, 1, 1, 0, 0},     {7, 0, 0, 1e-10, 0},
  };
  Group& g = group({1, 2, 3, 4, 5, 7});
  const int position[8] = {-1, 0, 1, 2, 3, 4, -1, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " state " << c.state << " s " << c.s);
    const int p = position[c.code];
    Vexa::Component* k = g.components.components[p];
    k->nextState = c.state;
    if (auto* t = Vexa::Thyristor::getAs(k)) t->switchSignal = c.flag;
    if (auto* t = dynamic_cast<Vexa::InsulatedGateBipolarTransistor*>(k)) t->positiveSwitchSignal = c.flag != 0;
    if (auto* t = dynamic_cast<Vexa::InsulatedGateBipolarTransistorWithDiode*>(k)) t->aboveSwitchSignal = c.flag != 0;
    g.switch_output.m[p] = c.s;
    g.sw = 100;
    g.detect_event = 0;
    k->updateImpulse();
    EXPECT_EQ(k->nextState, c.after);
    const int moved = c.after == c.state ? 0 : c.after ? int(k->sw) : -int(k->sw);
    EXPECT_EQ(g.sw, 100 + moved);
    EXPECT_EQ(g.detect_event, moved != 0 ? 1 : 0);
  }
}

TEST_F(Components_, ThyristorZeroCrossing) {
  struct Case {
    uint32_t last, next;
    double vl, v, out;
  };
  const Case cases[] = {{1, 0, 3, -1, -0.25}, {1, 1, 3, 2, -1}, {0, 0, 3, -1, -1}, {0, 1, 0, 1, -1}};
  Group& g = group({4});
  auto* t = Vexa::Thyristor::getAs(g.components.components[0]);
  ASSERT_NE(t, nullptr);
  for (const Case& c : cases) {
    t->lastState = c.last;
    t->nextState = c.next;
    t->lastSwitchVoltage = c.vl;
    t->nextSwitchVoltage = c.v;
    g.components.fixZeroCrossing();
    EXPECT_EQ(host->output(0, 1)[0], c.out);
  }
}

// Code 71 covers positions 1 and 2 (position 2's code is never read).
TEST_F(Components_, ContainerListsAndWeights) {
  Group& g = group({1, 71, 0, 4});
  const Components& c = g.components;
  EXPECT_EQ(c.components.getCount(), 3);
  ASSERT_EQ(c.switches.getCount(), 4);
  EXPECT_EQ(c.thyristors.getCount(), 1);
  EXPECT_EQ(c.impulses.getCount(), 1);
  EXPECT_EQ(c.compensations.getCount(), 0);
  const uint32_t types[4] = {1, 7, 7, 4}, weights[4] = {8, 4, 2, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.switches[i]->type, types[i]);
    EXPECT_EQ(c.switches[i]->sw, weights[i]);
    EXPECT_EQ(c.switches[i]->index, uint32_t(i));
  }
  EXPECT_EQ(c.components[1]->type, 71u);
  EXPECT_EQ(c.components[1]->components, 2u);
}

TEST_F(Components_, CombinationNumberAndSwitchOutputs) {
  Group& g = group({1, 1, 1});
  const double gates[3] = {1, 0, 1};
  for (int p = 0; p < 3; ++p) *gate(p) = gates[p];
  g.sw = 0;
  g.components.updateState();
  EXPECT_EQ(g.sw + 1, 6);
  g.components.setOutput();
  for (int p = 0; p < 3; ++p) EXPECT_EQ(host->output(0, 1)[p], gates[p]);
}

TEST_F(Components_, ThreeLevelArmListsItsSixSwitches) {
  Group& g = group({72, 0, 0, 0, 0, 0});
  const Components& c = g.components;
  EXPECT_EQ(c.components.getCount(), 1);
  EXPECT_EQ(c.switches.getCount(), 6);
  EXPECT_EQ(c.impulses.getCount(), 1);
  EXPECT_EQ(c.compensations.getCount(), 1);
  const uint32_t types[6] = {7, 7, 7, 7, 3, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c.switches[i]->type, types[i]);
}

TEST_F(Components_, TwoSwitchArm) {
  struct Case {
    const char* name;
    double i, s0, s1;
    uint32_t was0, was1;
    double measured0, measured1;  // switch measurements when both gates are off
    bool on0, on1;
    double writer0, writer1, bridge0, bridge1;
  };
  const double V0 = 4, V1 = -6, u = kUntouched;
  const Case cases[] = {
      {"upper fires part-way", 5, 0.3, 0.7, 0, 1, 0, 0, true, false, 0.7 * V0, u, u, -3.5},
      {"lower fires part-way", -2, 0, 0.4, 1, 0, 0, 0, false, true, u, 0.6 * V1, -1.2, u},
      {"lower gated fully", -2, 0, 1, 0, 0, 0, 0, false, true, u, u, u, u},
      {"upper stays on", 3, 1, 0, 1, 0, 0, 0, true, false, u, u, u, u},
      {"both off, upper diode", 1, 0, 0, 0, 0, -0.5, 0, true, false, u, u, u, u},
      {"both off, lower diode", 1, 0, 0, 0, 0, 0, -0.5, false, true, u, u, u, u},
      {"both off, none", 1, 0, 0, 0, 0, -1e-11, 0, false, false, u, u, u, u},
  };
  Group& g = group({71, 0}, 2, {3, 4});
  auto* arm = dynamic_cast<Vexa::UniversalBridge*>(g.components.components[0]);
  ASSERT_NE(arm, nullptr);
  g.dworkData1.m[0] = 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Measurements of every combination: row j of D picks u[0] with the case's value.
    for (int k = 0; k < g.permutationCount(); ++k) {
      Permutation& p = g.permutation(k);
      p.Cperm.setZero();
      p.Dperm.setZero();
      p.Dperm.at2(0, 0) = c.measured0;
      p.Dperm.at2(1, 0) = c.measured1;
    }
    for (int k = 0; k < 4; ++k) g.UIn_group_ordered.m[k] = u;
    arm->igbt0.nextState = c.was0;
    arm->igbt1.nextState = c.was1;
    g.Yout.m[0] = V0;
    g.Yout.m[1] = V1;
    g.Yout.m[3] = c.i;  // the arm's current is the last output
    *gate(0) = c.s0;
    *gate(1) = c.s1;
    g.sw = 0;
    arm->update();
    EXPECT_EQ(arm->nextBridgeOutput, c.i);
    EXPECT_EQ(arm->igbt0.nextState, c.on0 ? 1u : 0u);
    EXPECT_EQ(arm->igbt1.nextState, c.on1 ? 1u : 0u);
    EXPECT_EQ(g.sw, (c.on0 ? 2 : 0) + (c.on1 ? 1 : 0));
    // Sources 3 and 4 are the writers, 1 and 2 the arm's own cells.
    EXPECT_DOUBLE_EQ(g.UIn_group_ordered.m[2], c.writer0);
    EXPECT_DOUBLE_EQ(g.UIn_group_ordered.m[3], c.writer1);
    EXPECT_DOUBLE_EQ(g.UIn_group_ordered.m[0], c.bridge0);
    EXPECT_DOUBLE_EQ(g.UIn_group_ordered.m[1], c.bridge1);
  }
}

TEST_F(Components_, ThreeLevelArmCompensation) {
  struct Case {
    const char* name;
    uint32_t last[6], next[6];
    double currentBefore, currentNow;
    bool allOff;
    int swRemoved;  // weights of the arm's switches taken out of the combination
    int cell;       // a correction cell written (-1: none), with its value
    double value;
  };
  // Weights: s1 32, s2 16, s3 8, s4 4, d5 2, d6 1. Gates G1..G4 = 0.1, 0.2, 0.3, 0.4;
  // quantities s1..d6 = 1..6.
  const Case cases[] = {
      {"full swing, current turns", {1, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0}, 2, -1, true, 0, -1, 0},
      {"full swing back, current turns", {0, 0, 1, 1, 0, 0}, {1, 1, 0, 0, 0, 0}, -2, 1, true, 0, -1, 0},
      {"full swing, same sign", {1, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0}, 2, 1, false, 0, -1, 0},
      {"s1 with d6", {0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 1}, 0, 0, false, 1, -1, 0},
      {"s4 with d5", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 0}, 0, 0, false, 2, -1, 0},
      {"rule 1", {1, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0}, 1, 1, false, 0, 4, 5 * 0.1},
      {"rule 6", {0, 0, 1, 0, 0, 1}, {0, 1, 1, 1, 0, 0}, 1, 1, false, 16, 5, (1 - 0.4) * 4 * 0.2},
      {"rule 8", {0, 1, 0, 0, 1, 0}, {1, 1, 1, 0, 0, 0}, 1, 1, false, 8, 4, (1 - 0.1) * 1 * 0.2},
  };
  Group& g = group({72, 0, 0, 0, 0, 0});
  auto* arm = dynamic_cast<Vexa::ThreeLevelBridge*>(g.components.components[0]);
  ASSERT_NE(arm, nullptr);
  Vexa::Component2* sw[6] = {&arm->s1, &arm->s2, &arm->s3, &arm->s4, &arm->d5, &arm->d6};
  const double gates[4] = {0.1, 0.2, 0.3, 0.4};
  for (int k = 0; k < 4; ++k) *gate(k) = gates[k];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int on = 0;
    for (int k = 0; k < 6; ++k) {
      sw[k]->lastState = c.last[k];
      sw[k]->nextState = c.next[k];
      sw[k]->nextSwitchVoltage = k + 1;
      if (c.next[k]) on += int(sw[k]->sw);
      g.UIn_group_ordered.m[k] = kUntouched;
    }
    arm->nextBridgeOutput = c.currentBefore;
    g.Yout.m[6] = c.currentNow;
    g.sw = on + 1;
    arm->compensate();
    EXPECT_EQ(arm->lastBridgeOutput, c.currentBefore);
    if (c.allOff) {
      EXPECT_EQ(g.sw, 1);
      for (auto* s : sw) EXPECT_EQ(s->nextState, 0u);
    } else {
      EXPECT_EQ(g.sw, on + 1 - c.swRemoved);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(sw[k]->nextState, c.next[k]);
    }
    if (c.cell >= 0) {
      EXPECT_DOUBLE_EQ(g.UIn_group_ordered.m[c.cell], c.value);
    }
  }
}

}  // namespace
