// The solver's step through the real block: groups cut at nodal nodes must give what the
// trapezoidal rule gives for the whole circuit, in both factorisation forms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SolverTestSupport.h"
#include "ssn_tool/NodalPrecompute.h"

using namespace ssntest;

namespace {

class SolverStep : public SolverBlock {
 protected:
  // Writes and initialises a network of `groups` on `nodes` nodal nodes, the first `fixed` of
  // them untouched by switches; null when the writer or the block refused it.
  SSN* buildNetwork(std::vector<ssntool::Group> groups, int nodes, int fixed, int nonSwitching, int luMode) {
    ssntool::Network net;
    net.numberOfNodalNodes = nodes;
    net.noSwitchNumberOfNodes = fixed;
    net.numberOfNonSwitchingGroup = nonSwitching;
    net.useStandardLu = luMode;
    net.groups = std::move(groups);
    std::string error;
    if (!ssntool::completeNodalTables(net, error)) {
      status = error;
      return nullptr;
    }
    return build(net);
  }

  // Runs `steps` model steps with input port 0 set by `source(k)`; output port 0 element
  // `out` after each step (the port lists every group's output rows, port rows included).
  template <class F>
  std::vector<double> run(int steps, int out, F source) {
    std::vector<double> y;
    double* in = host->input(0, 0);
    for (int k = 0; k < steps; ++k) {
      source(k, in);
      host->outputs();
      y.push_back(ssGetOutputPortRealSignal(S, 0)[out]);
      host->update();
    }
    return y;
  }
};

// Source input 0 behind R at a node, no states, voltage-type port: its port current is
// (v - Vs) / R into the group.
ssntool::Group sourceBehindR(double R, int node, double h) {
  ssntool::Group g;
  g.A = table(0, 0, 0, 0);
  g.B = table(0, 2, 0, 0);
  g.C = table(1, 0, 0, 0);
  g.D = ssntool::DoubleTable{1, 2, {-1.0 / R, 1.0 / R}};
  g.portTypes = {0};
  g.nodeIndex = {node};
  g.Ts = h;
  return g;
}

// Series R-L between nodes a and b, voltage-type ports: L di/dt = va - vb - R i; the port
// currents into the group are i at a and -i at b, so its stamp is symmetric.
ssntool::Group seriesRL(double R, double L, int a, int b, double h) {
  ssntool::Group g;
  g.A = table(1, 1, -R / L, 0);
  g.B = ssntool::DoubleTable{1, 2, {1.0 / L, -1.0 / L}};
  g.C = ssntool::DoubleTable{2, 1, {1.0, -1.0}};
  g.D = table(2, 2, 0, 0);
  g.portTypes = {0, 0};
  g.nodeIndex = {a, b};
  g.Ts = h;
  return g;
}

// C parallel to R at a node, current-type port; output rows: the capacitor voltage, the port.
ssntool::Group shuntRC(double R, double C, int node, double h) {
  ssntool::Group g;
  g.A = table(1, 1, -1.0 / (R * C), 0);
  g.B = table(1, 1, 1.0 / C, 0);
  g.C = table(2, 1, 1.0, 0);
  g.C.at(1, 0) = 1.0;
  g.D = table(2, 1, 0, 0);
  g.portTypes = {1};
  g.nodeIndex = {node};
  g.Ts = h;
  return g;
}

// A gated switch (on-resistance 0.05) parallel to Rp from a node to ground, no states: the
// switch's input is its current, its output its voltage.
ssntool::Group shuntSwitch(double Rp, int node, double h) {
  ssntool::Group g;
  g.A = table(0, 0, 0, 0);
  g.B = table(0, 2, 0, 0);
  g.C = table(2, 0, 0, 0);
  g.D = ssntool::DoubleTable{2, 2, {0.0, 1.0, 1.0, 1.0 / Rp}};
  g.switches = ssntool::DoubleTable{1, 4, {0, 0, 0, 0.05}};
  g.switchTypes = {1};
  g.portTypes = {0};
  g.nodeIndex = {node};
  g.Ts = h;
  return g;
}

// Source Vs behind R feeding node 1 (a group without states) and C parallel to R2 at node 1.
// The same circuit as one trapezoidal recursion is the reference.
TEST_F(SolverStep, CutRcCircuitFollowsTheTrapezoidalRule) {
  const double R = 2.0, R2 = 5.0, C = 1e-4, h = 5e-5;
  for (int luMode : {1, 0}) {
    SCOPED_TRACE(luMode);
    SSN* ssn = buildNetwork({sourceBehindR(R, 1, h), shuntRC(R2, C, 1, h)}, 1, 1, 2, luMode);
    ASSERT_NE(ssn, nullptr) << status;
    auto vs = [&](int k) { return k < 0 ? 0.0 : 10.0 * std::sin(0.01 * k) + (k > 300 ? 3.0 : 0.0); };
    const std::vector<double> y = run(2000, 1, [&](int k, double* in) { in[0] = vs(k); });
    const double G = 1.0 / R + 1.0 / R2, a = C / h + 0.5 * G, b = C / h - 0.5 * G;
    double v = 0.0, worst = 0.0;
    for (int k = 0; k < int(y.size()); ++k) {
      v = (b * v + 0.5 * (vs(k - 1) + vs(k)) / R) / a;
      worst = std::max(worst, std::fabs(y[size_t(k)] - v));
    }
    EXPECT_LT(worst, 1e-10);
    EXPECT_EQ(ssn->iteration_count, 0);
    host->terminate();
    host.reset();
  }
}

// A source behind R feeding a three-node ladder with a switch at the middle node (six groups:
// the most the host's work-vector table holds): LU and LDLt forms give the same outputs.
TEST_F(SolverStep, LuAndLdltFormsAgree) {
  const double h = 5e-5;
  std::vector<std::vector<double>> runs;
  for (int luMode : {1, 0}) {
    SCOPED_TRACE(luMode);
    SSN* ssn = buildNetwork({sourceBehindR(1.0, 1, h), seriesRL(0.5, 1e-3, 1, 2, h), shuntRC(20.0, 1e-4, 2, h),
                             seriesRL(0.2, 2e-3, 2, 3, h), shuntRC(10.0, 3e-4, 3, h), shuntSwitch(1e3, 2, h)},
                            3, 1, 5, luMode);
    ASSERT_NE(ssn, nullptr) << status;
    std::vector<double> all;
    double* in = host->input(0, 0);
    double* gate = host->input(0, 1);
    const int width = ssGetOutputPortWidth(S, 0);
    for (int k = 0; k < 3000; ++k) {
      in[0] = 100.0 * std::sin(2e-3 * k);
      gate[0] = (k / 37) % 2;
      host->outputs();
      const double* y = ssGetOutputPortRealSignal(S, 0);
      all.insert(all.end(), y, y + width);
      // The switch state port follows the gate.
      ASSERT_EQ(ssGetOutputPortRealSignal(S, 1)[0], gate[0]) << k;
      host->update();
    }
    runs.push_back(all);
    host->terminate();
    host.reset();
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  double worst = 0.0, scale = 0.0;
  for (size_t i = 0; i < runs[0].size(); ++i) {
    ASSERT_TRUE(std::isfinite(runs[0][i])) << i;
    worst = std::max(worst, std::fabs(runs[0][i] - runs[1][i]));
    scale = std::max(scale, std::fabs(runs[0][i]));
  }
  EXPECT_GT(scale, 1.0);
  EXPECT_LE(worst, 1e-12 * scale);
}

}  // namespace
