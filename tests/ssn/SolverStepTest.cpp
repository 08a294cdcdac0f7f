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

// Source Vs behind R feeding node 1 (a group without states, voltage-type port: its port
// current is (v - Vs) / R into the group), and C parallel to R2 at node 1 (one state, a
// current-type port). The same circuit as one trapezoidal recursion is the reference.
TEST_F(SolverStep, CutRcCircuitFollowsTheTrapezoidalRule) {
  const double R = 2.0, R2 = 5.0, C = 1e-4, h = 5e-5;
  for (int luMode : {1, 0}) {
    SCOPED_TRACE(luMode);
    ssntool::Network net;
    net.numberOfNodalNodes = 1;
    net.noSwitchNumberOfNodes = 1;
    net.numberOfNonSwitchingGroup = 2;
    net.useStandardLu = luMode;
    ssntool::Group src;
    src.A = table(0, 0, 0, 0);
    src.B = table(0, 2, 0, 0);
    src.C = table(1, 0, 0, 0);
    src.D = ssntool::DoubleTable{1, 2, {-1.0 / R, 1.0 / R}};
    src.portTypes = {0};
    src.nodeIndex = {1};
    src.Ts = h;
    ssntool::Group load;
    load.A = table(1, 1, -1.0 / (R2 * C), 0);
    load.B = table(1, 1, 1.0 / C, 0);
    load.C = table(2, 1, 1.0, 0);
    load.C.at(1, 0) = 1.0;
    load.D = table(2, 1, 0, 0);
    load.portTypes = {1};
    load.nodeIndex = {1};
    load.Ts = h;
    net.groups = {src, load};
    std::string error;
    ASSERT_TRUE(ssntool::completeNodalTables(net, error)) << error;
    SSN* ssn = build(net);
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

}  // namespace
