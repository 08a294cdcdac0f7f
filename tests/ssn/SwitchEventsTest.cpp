// Switch events within a step: the impulse check against a direct computation in dense and
// sparse form, and the correction loop's passes, state restarts and quasi-impulse switch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SolverTestSupport.h"

using namespace ssntest;

namespace {
using Vec = std::vector<double>;

// Row r of a row-layout matrix times v (mathematical columns only).
double row(const Matrix& m, int r, const Vec& v) {
  double s = 0;
  for (int c = 0; c < m.y; ++c) s += m.m[r * m.pitch + c] * v[size_t(c)];
  return s;
}

Vec vec(const Matrix& m, int n) { return Vec(m.m, m.m + n); }

// The quasi-impulse prediction of combination K from state x.
Vec predict(const Group& g, const Permutation& K, const Vec& x) {
  Vec in(size_t(g.dworkData1Size));
  for (int r = 0; r < g.dworkData1Size; ++r) in[size_t(r)] = r < g.nb_input_internal ? g.UIn_group_ordered.m[r] : g.dworkData1.m[r];
  const Vec u = vec(g.dworkData1, g.dworkData1Size);
  Vec out(size_t(g.nb_state));
  for (int r = 0; r < g.nb_state; ++r) out[size_t(r)] = row(K.B2perm, r, in) + row(K.Bperm, r, u) + row(K.Aperm, r, x);
  return out;
}

class SwitchEvents : public SolverBlock {
 protected:
  void fill(Group& g, unsigned seed) {
    for (int r = 0; r < g.dworkDataSize; ++r) g.dworkData.m[r] = std::sin(seed + r);
    for (int r = 0; r < g.dworkData1Size; ++r) g.dworkData1.m[r] = std::cos(seed * 3.0 + r);
    for (int r = 0; r < g.UIn_group_ordered.x; ++r) g.UIn_group_ordered.m[r] = 0.5 + r;
    for (int r = 0; r < g.dworkDataSize; ++r) g.x_iter.m[r] = 2 * std::sin(seed + 7.0 * r);
  }
};

// Every combination, with and without the quasi-impulse prediction: the dense and the sparse
// forms agree, and both equal C_K x^ + D_K u^ computed directly.
TEST_F(SwitchEvents, CheckMatchesDirectComputationDenseAndSparse) {
  for (int states : {3, 0}) {
    SCOPED_TRACE(states);
    std::vector<Vec> dense;
    for (double trigger : {2.0, 0.0}) {
      ssntool::Network net;
      net.groups = {switchGroup({1, 3, 7}, states, 3)};
      if (states == 0) net.groups[0].C = ssntool::DoubleTable{6, 0, {}};
      net.sparsityRateTrigger = trigger;
      SSN* ssn = build(net);
      ASSERT_NE(ssn, nullptr) << status;
      Group& g = ssn->getGroup(0);
      ASSERT_EQ(g.sps.DSparseIndices.count != 0, trigger == 0.0);
      int n = 0;
      for (int quasiOff : {0, 1})
        for (int k = 0; k < g.permutationCount(); ++k, ++n) {
          fill(g, unsigned(k));
          g.DisableQuasImpulse = quasiOff;
          const Vec x0 = vec(g.x_iter, g.dworkDataSize);
          g.checkImpulseEvents(k, 1);
          const Vec out = vec(g.switch_output, 3);
          if (trigger == 2.0) {
            dense.push_back(out);
            // Direct: from the prediction when enabled and the group has states.
            const Permutation& K = g.permutation(k);
            const bool quasi = states != 0 && !quasiOff;
            Vec xs = quasi ? predict(g, K, x0) : vec(g.dworkData, states);
            Vec us = vec(g.dworkData1, g.dworkData1Size);
            if (quasi)
              for (int r = 0; r < g.nb_input_internal; ++r) us[size_t(r)] = g.UIn_group_ordered.m[r];
            for (int j = 0; j < 3; ++j) {
              const double want = (states ? row(K.Cperm, j, xs) : 0.0) + row(K.Dperm, j, us);
              EXPECT_NEAR(out[size_t(j)], want, 1e-12 * (1 + std::fabs(want))) << k << " " << j;
            }
            // The updated check state is the prediction (or the step's state untouched).
            const Vec xi = vec(g.x_iter, states);
            for (int r = 0; r < states; ++r)
              EXPECT_NEAR(xi[size_t(r)], quasi ? xs[size_t(r)] : x0[size_t(r)], 1e-12 * (1 + std::fabs(xi[size_t(r)])));
          } else {
            for (int j = 0; j < 3; ++j)
              EXPECT_NEAR(out[size_t(j)], dense[size_t(n)][size_t(j)], 1e-13 * (1 + std::fabs(out[size_t(j)])));
          }
        }
      host->terminate();
      host.reset();
    }
  }
}

// A switch S and two diodes: D1 measures positive once S conducts, D2 once D1 conducts. The
// step's update closes S only; the correction must find D1, then D2, one pass each.
class ImpulseChain : public SwitchEvents {
 protected:
  Group& chain(int impulseEvents) {
    ssntool::Network net;
    net.groups = {switchGroup({1, 3, 3}, 2, 1)};
    net.groups[0].impulseEvents = impulseEvents;
    net.sparsityRateTrigger = 2.0;
    ssn = build(net);
    EXPECT_NE(ssn, nullptr) << status;
    Group& g = ssn->getGroup(0);
    // Weights S 4, D1 2, D2 1. Measurements come from input 0, which is 1.
    for (int k = 0; k < g.permutationCount(); ++k) {
      Permutation& p = g.permutation(k);
      p.Cperm.setZero();
      p.Dperm.setZero();
      p.Dperm.at2(1, 0) = (k & 4) ? 1.0 : -1.0;
      p.Dperm.at2(2, 0) = (k & 2) ? 1.0 : -1.0;
    }
    fill(g, 1);
    g.dworkData1.m[0] = 1.0;
    g.UIn_group_ordered.m[0] = 1.0;
    return g;
  }
  // The step's own decision: S gated on, both diodes blocking.
  void stepUpdate(Group& g) {
    *(host->input(0, 1) + 0) = 1.0;
    g.Yout.m[1] = g.Yout.m[2] = -1.0;
    g.sw = 0;
    g.components.updateState();
    g.sw += 1;
  }
  SSN* ssn = nullptr;
};

TEST_F(ImpulseChain, DiodesForcedOnWithinTheLoop) {
  struct Case {
    int impulseEvents, loop, quasiOff;
    int sw;  // 1-based combination after the correction
  };
  const Case cases[] = {
      {0, 5, 0, 5},  // not taking part: S alone
      {1, 0, 0, 5},  // no pass allowed
      {1, 1, 0, 7},  // D1 found
      {1, 2, 0, 8},  // D2 found in the second pass
      {1, 5, 0, 8},  // a third pass finds nothing and ends the loop
      {1, 5, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.impulseEvents << " " << c.loop << " " << c.quasiOff);
    Group& g = chain(c.impulseEvents);
    g.ImpulseLoop = c.loop;
    g.DisableQuasImpulse = c.quasiOff;
    stepUpdate(g);
    ASSERT_EQ(g.sw, 5);
    const Vec x = vec(g.dworkData, g.dworkDataSize), u = vec(g.dworkData1, g.dworkData1Size);
    g.correct();
    EXPECT_EQ(g.sw, c.sw);
    EXPECT_EQ(g.components.components[1]->nextState, c.sw >= 7 ? 1u : 0u);
    EXPECT_EQ(g.components.components[2]->nextState, c.sw == 8 ? 1u : 0u);
    // Still set when the loop ran out of passes (or had none) after a change.
    EXPECT_EQ(g.detect_event, c.impulseEvents && c.loop <= 2 ? 1 : 0);
    // The correction changes neither the state nor the inputs.
    EXPECT_EQ(vec(g.dworkData, g.dworkDataSize), x);
    EXPECT_EQ(vec(g.dworkData1, g.dworkData1Size), u);
    if (!c.impulseEvents || !c.loop) {
      EXPECT_EQ(vec(g.x_iter, g.dworkDataSize), x);
    }
    host->terminate();
    host.reset();
  }
}

// Passes evaluate combinations 4, 6 and 7 (0-based). A pass below the blocked count starts
// again from the step's state; the others go on from the previous pass's prediction.
TEST_F(ImpulseChain, BlockedStateUpdateAndQuasiImpulse) {
  struct Case {
    int blocked, quasiOff;
    std::vector<int> chainFromX;  // combinations predicted in turn, starting from x
  };
  const Case cases[] = {
      {0, 0, {4, 6, 7}}, {1, 0, {4, 6, 7}}, {2, 0, {6, 7}}, {3, 0, {7}}, {9, 0, {7}},
      {0, 1, {}},  // no prediction: the check state stays the step's state
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocked << " " << c.quasiOff);
    Group& g = chain(1);
    g.ImpulseLoop = 5;
    g.ImpulseLoopBlockedStateUpdate = c.blocked;
    g.DisableQuasImpulse = c.quasiOff;
    stepUpdate(g);
    Vec want = vec(g.dworkData, g.dworkDataSize);
    for (int k : c.chainFromX) want = predict(g, g.permutation(k), want);
    g.correct();
    EXPECT_EQ(g.sw, 8);
    for (int r = 0; r < g.dworkDataSize; ++r)
      EXPECT_NEAR(g.x_iter.m[r], want[size_t(r)], 1e-12 * (1 + std::fabs(want[size_t(r)]))) << r;
    host->terminate();
    host.reset();
  }
}

}  // namespace
