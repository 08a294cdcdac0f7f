// The solver's step through the real block: groups cut at nodal nodes must give what the
// trapezoidal rule gives for the whole circuit, in both factorisation forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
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
    return buildNetwork(net);
  }
  // The same for a network whose options the test set.
  SSN* buildNetwork(ssntool::Network net) {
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

// A varistor (MOV group at node 1, limits -inf -3 -2 -1 1 2 3 inf, continuous current
// characteristic) fed by a source behind 1 ohm: its operating point is the root of
// (V - Vs) / R + i(V), found here by bisection over the characteristic.
TEST_F(SolverStep, VaristorSettlesOnItsCharacteristic) {
  const double limits[8] = {-1e9, -3, -2, -1, 1, 2, 3, 1e9};
  const double slope[7] = {100, 10, 1, 1e-3, 1, 10, 100};
  // Continuous i(V) through 0: the current at each limit, then each segment's Imov.
  double atLimit[8] = {};
  atLimit[3] = -1e-3;
  atLimit[4] = 1e-3;
  for (int k = 5; k < 7; ++k) atLimit[k] = atLimit[k - 1] + slope[k - 1] * (limits[k] - limits[k - 1]);
  for (int k = 2; k >= 1; --k) atLimit[k] = atLimit[k + 1] - slope[k] * (limits[k + 1] - limits[k]);
  ssntool::MovRecord record;
  record.data = {0, 0, 0, 6};
  record.limits.assign(limits, limits + 8);
  for (int s = 0; s < 7; ++s) {
    const int anchor = s == 0 ? 1 : s;  // a limit the segment shares
    record.ymov.push_back(slope[s]);
    record.imov.push_back(slope[s] * limits[anchor] - atLimit[anchor]);
  }
  auto current = [&](double V) {
    int s = 0;
    while (s < 6 && V > limits[s + 1]) ++s;
    return slope[s] * V - record.imov[size_t(s)];
  };
  for (int luMode : {1, 0}) {
    ssntool::Network net;
    net.numberOfNodalNodes = 1;
    net.movNumberOfNodes = 1;
    net.numberOfIterativeGroup = 1;
    net.numberOfNonSwitchingGroup = 1;
    net.useStandardLu = luMode;
    net.groups = {sourceBehindR(1.0, 1, 5e-5), portGroup(1, 0, {0}, {1})};
    net.movRecords = {{}, record};
    SSN* ssn = buildNetwork(net);
    ASSERT_NE(ssn, nullptr) << status;
    // Each source value is held for a few steps: the segment walks one step per pass.
    for (double vs : {0.5, 2.5, 40.0, -1.5, -250.0, 0.0, 3.0 + 3.0 * slope[5] + atLimit[5]}) {
      SCOPED_TRACE(testing::Message() << luMode << " " << vs);
      host->input(0, 0)[0] = vs;
      for (int k = 0; k < 3; ++k) {
        host->outputs();
        EXPECT_LE(ssn->lastPassCount, net.movMaximumIterations + 1);
        host->update();
      }
      double lo = -1e4, hi = 1e4;
      for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        ((mid - vs) + current(mid) > 0 ? hi : lo) = mid;
      }
      EXPECT_NEAR(ssn->getSolver().vectorX().m[0], lo, 1e-9 * std::max(1.0, std::fabs(lo)));
      // Settled: the last step needed one pass.
      EXPECT_EQ(ssn->lastPassCount, 1);
      EXPECT_EQ(ssn->iteration_count, 0);
    }
    host->terminate();
    host.reset();
  }
}

// An iterative diode (type 3, on-resistance 0.05, 1 kohm in parallel) from node 1 to ground,
// fed by a source behind 1 ohm: the first pass of each step finds the state the voltage
// calls for, the next confirms it, and the node voltage is that of the settled state.
TEST_F(SolverStep, IterativeDiodeSettles) {
  const double R = 1.0, Ron = 0.05, Rp = 1e3;
  ssntool::Network net;
  net.numberOfNodalNodes = 1;
  net.movNumberOfNodes = 1;
  net.numberOfIterativeSwitchGroup = 1;
  net.numberOfNonSwitchingGroup = 1;
  ssntool::Group diode = shuntSwitch(Rp, 1, 5e-5);
  diode.switchTypes = {3};
  diode.switches.at(0, 3) = Ron;
  net.groups = {sourceBehindR(R, 1, 5e-5), diode};
  SSN* ssn = buildNetwork(net);
  ASSERT_NE(ssn, nullptr) << status;
  const double on = Ron * Rp / (Ron + Rp), off = Rp;
  struct Case {
    double vs;
    bool conducts;
    int passes;  // the state changes: the change's pass and the confirming one
  };
  const Case cases[] = {{10.0, true, 2}, {12.0, true, 1}, {-10.0, false, 2}, {-1.0, false, 1}, {5.0, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vs);
    host->input(0, 0)[0] = c.vs;
    host->outputs();
    const double r = c.conducts ? on : off;
    EXPECT_NEAR(ssn->getSolver().vectorX().m[0], c.vs * r / (R + r), 1e-9 * std::fabs(c.vs));
    EXPECT_EQ(ssGetOutputPortRealSignal(S, 1)[0], c.conducts ? 1.0 : 0.0);
    EXPECT_EQ(ssn->lastPassCount, c.passes);
    host->update();
  }
}

// Two iterative diodes at two nodes that both must close in the first pass: with
// simultaneous changes allowed both change in it; otherwise the second waits a pass.
TEST_F(SolverStep, SimultaneousIterativeChanges) {
  for (int allow : {1, 0}) {
    SCOPED_TRACE(allow);
    ssntool::Network net;
    net.numberOfNodalNodes = 2;
    net.movNumberOfNodes = 2;
    net.numberOfIterativeSwitchGroup = 2;
    net.numberOfNonSwitchingGroup = 2;
    net.allowSimultaneousIterations = allow;
    ssntool::Group d1 = shuntSwitch(1e3, 1, 5e-5), d2 = shuntSwitch(1e3, 2, 5e-5);
    d1.switchTypes = d2.switchTypes = {3};
    net.groups = {sourceBehindR(1.0, 1, 5e-5), sourceBehindR(1.0, 2, 5e-5), d1, d2};
    SSN* ssn = buildNetwork(net);
    ASSERT_NE(ssn, nullptr) << status;
    // Each source group's own element of input port 0.
    for (int g : {0, 1}) host->input(0, 0)[ssn->getGroup(g).uin[0] - host->input(0, 0)] = 10.0;
    host->outputs();
    EXPECT_EQ(ssn->lastPassCount, allow ? 2 : 3);
    EXPECT_EQ(ssGetOutputPortRealSignal(S, 1)[0], 1.0);
    EXPECT_EQ(ssGetOutputPortRealSignal(S, 1)[1], 1.0);
    host->terminate();
    host.reset();
  }
}

// One iterative switch (on-resistance 0.05, 1 kohm in parallel) from node 1 to ground, fed by a
// source behind 1 ohm; its measurement is the node voltage. Each row is one step: the source,
// the firing signal, the state the step ends in and the passes it takes. The pre-pass fires
// thyristors and transistors from the last step's measurement; the post-pass decides by type.
TEST_F(SolverStep, IterativeSwitchTypesFollowTheirRules) {
  struct Row {
    double vs, gate;
    bool conducts;
    int passes;
  };
  struct Case {
    int type;
    std::vector<Row> steps;
  };
  const Case cases[] = {
      {3, {{10, 0, true, 2}, {10, 0, true, 1}, {-10, 1, false, 2}, {-10, 1, false, 1}}},
      // A thyristor needs a firing signal above 1e-9 while forward biased, then holds on
      // without it until its voltage reverses.
      {4,
       {{10, 0.5e-9, false, 1}, {10, 2e-9, true, 1}, {10, 0, true, 1}, {-10, 0, false, 2}, {-10, 1, false, 1}}},
      // With its diode: conducts on a negative voltage whatever the firing signal; a positive
      // one needs the signal, and the pre-pass opens it when the signal goes.
      {7, {{-10, 0, true, 2}, {10, 0, false, 2}, {10, 1, true, 1}, {10, 0, false, 1}, {-10, 0, true, 2}}},
  };
  const double R = 1.0, Ron = 0.05, Rp = 1e3;
  for (const Case& c : cases) {
    ssntool::Network net;
    net.numberOfNodalNodes = 1;
    net.movNumberOfNodes = 1;
    net.numberOfIterativeSwitchGroup = 1;
    net.numberOfNonSwitchingGroup = 1;
    ssntool::Group sw = shuntSwitch(Rp, 1, 5e-5);
    sw.switchTypes = {c.type};
    sw.thyIndSrc = {1};  // a thyristor names its source element
    sw.switches.at(0, 3) = Ron;
    net.groups = {sourceBehindR(R, 1, 5e-5), sw};
    SSN* ssn = buildNetwork(net);
    ASSERT_NE(ssn, nullptr) << "type " << c.type << ": " << status;
    for (size_t k = 0; k < c.steps.size(); ++k) {
      const Row& r = c.steps[k];
      SCOPED_TRACE(testing::Message() << "type " << c.type << " step " << k);
      host->input(0, 0)[0] = r.vs;
      host->input(0, 1)[0] = r.gate;
      host->outputs();
      const double rs = r.conducts ? Ron * Rp / (Ron + Rp) : Rp;
      EXPECT_NEAR(ssn->getSolver().vectorX().m[0], r.vs * rs / (R + rs), 1e-9 * std::fabs(r.vs));
      EXPECT_EQ(ssGetOutputPortRealSignal(S, 1)[0], r.conducts ? 1.0 : 0.0);
      EXPECT_EQ(ssn->lastPassCount, r.passes);
      EXPECT_EQ(ssn->iteration_count, 0);
      host->update();
    }
    host->terminate();
    host.reset();
  }
}

// An iterative diode between two nodes (its stamp +G on both diagonal elements, -G on the two
// others): a source behind R1 at node 1, R2 from node 2 to ground. Forward it conducts, and
// the two node voltages divide the source over R1, Ron || Rp and R2.
TEST_F(SolverStep, TwoNodeIterativeDiodeDividesTheSource) {
  const double R1 = 2.0, R2 = 3.0, Ron = 0.05, Rp = 1e3, h = 5e-5;
  ssntool::Group d;
  d.A = table(0, 0, 0, 0);
  d.B = table(0, 3, 0, 0);
  d.C = table(3, 0, 0, 0);
  // Inputs: the diode's current, the two node voltages; outputs: its voltage, the port
  // currents into the group at node 1 and node 2.
  d.D = ssntool::DoubleTable{3, 3, {0, 1, -1, 1, 1 / Rp, -1 / Rp, -1, -1 / Rp, 1 / Rp}};
  d.switches = ssntool::DoubleTable{1, 4, {0, 0, 0, Ron}};
  d.switchTypes = {3};
  d.portTypes = {0, 0};
  d.nodeIndex = {1, 2};
  d.Ts = h;
  for (int luMode : {1, 0}) {
    ssntool::Network net;
    net.numberOfNodalNodes = 2;
    net.movNumberOfNodes = 2;
    net.numberOfIterativeSwitchGroup = 1;
    net.numberOfNonSwitchingGroup = 2;
    net.useStandardLu = luMode;
    net.groups = {sourceBehindR(R1, 1, h), sourceBehindR(R2, 2, h), d};
    SSN* ssn = buildNetwork(net);
    ASSERT_NE(ssn, nullptr) << status;
    double* source = host->input(0, 0) + (ssn->getGroup(0).uin[0] - host->input(0, 0));
    for (double vs : {10.0, -10.0, 4.0}) {
      SCOPED_TRACE(testing::Message() << luMode << " " << vs);
      *source = vs;
      host->outputs();
      const double r = vs > 0 ? Ron * Rp / (Ron + Rp) : Rp, total = R1 + r + R2;
      EXPECT_NEAR(ssn->getSolver().vectorX().m[0], vs * (r + R2) / total, 1e-9 * std::fabs(vs));
      EXPECT_NEAR(ssn->getSolver().vectorX().m[1], vs * R2 / total, 1e-9 * std::fabs(vs));
      EXPECT_EQ(ssGetOutputPortRealSignal(S, 1)[0], vs > 0 ? 1.0 : 0.0);
      host->update();
    }
    host->terminate();
    host.reset();
  }
}

// The solver's probes as a monitoring logger sees them: which phases run, and at the end of
// the solve the passes it took with the pass counter back at 0.
class SolverProbes : public SolverStep {
 protected:
  struct Event {
    std::string probe;
    bool start;
    int passes, counter;  // at a stop of "SSN solver"
  };
  static std::vector<std::string>& names() {
    static std::vector<std::string> n;
    return n;
  }
  static std::vector<Event>& events() {
    static std::vector<Event> e;
    return e;
  }
  static SSN*& solver() {
    static SSN* s = nullptr;
    return s;
  }
  static void record(int handle, bool start) {
    const bool known = handle >= 1 && size_t(handle) <= names().size();
    Event e{known ? names()[size_t(handle - 1)] : "handle " + std::to_string(handle), start, -1, -1};
    if (!start && e.probe == "SSN solver" && solver()) e.passes = solver()->lastPassCount, e.counter = solver()->iteration_count;
    events().push_back(e);
  }
  void SetUp() override {
    SolverStep::SetUp();
    names().clear();
    events().clear();
    ssnSetMonitoringSink([](const char* name, int) {
      names().push_back(name);
      return int(names().size());
    });
    ssnSetProbeSinks([](int h) { record(h, true); }, [](int h) { record(h, false); });
    setenv("SSN_MONITORING", "1", 1);
  }
  void TearDown() override {
    unsetenv("SSN_MONITORING");
    ssnSetProbeSinks(nullptr, nullptr);
    ssnSetMonitoringSink(nullptr);
    solver() = nullptr;
    SolverStep::TearDown();
  }
  // The probe events of one step, and the outputs of port 0 after it.
  std::vector<Event> step(std::vector<double>& outputs) {
    events().clear();
    host->outputs();
    const double* y = ssGetOutputPortRealSignal(S, 0);
    outputs.assign(y, y + ssGetOutputPortWidth(S, 0));
    host->update();
    return events();
  }
};

// Without iterative groups every step solves once: one pass, the counter back at 0.
TEST_F(SolverProbes, OnePassWithoutIterativeGroups) {
  solver() = buildNetwork({sourceBehindR(2.0, 1, 5e-5), shuntRC(5.0, 1e-4, 1, 5e-5)}, 1, 1, 2, 1);
  ASSERT_NE(solver(), nullptr) << status;
  for (int k = 0; k < 20; ++k) {
    host->input(0, 0)[0] = k % 7;
    std::vector<double> y;
    const std::vector<Event> e = step(y);
    int solves = 0;
    for (const Event& x : e)
      if (x.probe == "SSN solver" && !x.start) {
        ++solves;
        EXPECT_EQ(x.passes, 1) << k;
        EXPECT_EQ(x.counter, 0) << k;
      }
    EXPECT_EQ(solves, 1) << k;
  }
}

// Every probe a step starts is stopped in that step, innermost first, and the three phases
// lie one after the other inside "SSN total": the display reads each phase as part of the
// solver's time in the step.
TEST_F(SolverProbes, PhasesNestInsideTheTotal) {
  solver() = buildNetwork({sourceBehindR(2.0, 1, 5e-5), shuntRC(5.0, 1e-4, 1, 5e-5)}, 1, 1, 2, 1);
  ASSERT_NE(solver(), nullptr) << status;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    std::vector<double> y;
    const std::vector<Event> e = step(y);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.front().probe, "SSN total");
    EXPECT_EQ(e.back().probe, "SSN total");
    std::vector<std::string> open, phases;
    for (const Event& x : e) {
      if (x.start) {
        if (open.size() == 1) phases.push_back(x.probe);
        open.push_back(x.probe);
        continue;
      }
      ASSERT_FALSE(open.empty()) << x.probe << " stopped without a start";
      ASSERT_EQ(open.back(), x.probe) << "stopped while " << open.back() << " runs";
      open.pop_back();
    }
    EXPECT_TRUE(open.empty()) << open.back() << " never stopped";
    EXPECT_EQ(phases, (std::vector<std::string>{"SSN preprocess", "SSN solver", "SSN postprocess"}));
  }
}

// Registrations the logger refuses (registry closed, name taken) leave no probe: the steps
// stamp nothing.
TEST_F(SolverProbes, RefusedRegistrationsStampNothing) {
  ssnSetMonitoringSink([](const char*, int) { return -3; });
  solver() = buildNetwork({sourceBehindR(2.0, 1, 5e-5), shuntRC(5.0, 1e-4, 1, 5e-5)}, 1, 1, 2, 1);
  ASSERT_NE(solver(), nullptr) << status;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> y;
    EXPECT_TRUE(step(y).empty()) << k;
  }
}

// A network of one group without nodal nodes marked UniqueGroup runs preprocess and
// postprocess only: no solve, the same outputs as with the solve.
TEST_F(SolverProbes, UniqueGroupSkipsTheSolve) {
  std::vector<std::vector<double>> runs;
  for (int unique : {0, 1}) {
    SCOPED_TRACE(unique);
    ssntool::Network net;
    net.groups = {switchGroup({1}, 2, 1)};
    net.uniqueGroup = unique;
    solver() = buildNetwork(net);
    ASSERT_NE(solver(), nullptr) << status;
    std::vector<double> all;
    for (int k = 0; k < 50; ++k) {
      host->input(0, 0)[1] = std::sin(0.1 * k);
      host->input(0, 1)[0] = (k / 5) % 2;
      std::vector<double> y;
      std::vector<std::string> seen;
      for (const Event& x : step(y))
        if (x.start && x.probe.rfind("SSN group", 0) != 0) seen.push_back(x.probe);
      all.insert(all.end(), y.begin(), y.end());
      const std::vector<std::string> expect =
          unique ? std::vector<std::string>{"SSN total", "SSN preprocess", "SSN postprocess"}
                 : std::vector<std::string>{"SSN total", "SSN preprocess", "SSN solver", "SSN postprocess"};
      ASSERT_EQ(seen, expect) << k;
    }
    runs.push_back(all);
    host->terminate();
    host.reset();
    solver() = nullptr;
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// A varistor of two segments that each send the voltage into the other (I = +5 below 1 V,
// -5 above) never settles: every step ends at the iteration limit and returns.
TEST_F(SolverStep, IterationLimitBoundsEveryStep) {
  for (int limit : {0, 3, 40}) {
    SCOPED_TRACE(limit);
    ssntool::MovRecord record;
    record.data = {0, 0, 0, 1};
    record.limits = {-1e9, 1, 1e9};
    record.ymov = {0, 0};
    record.imov = {5, -5};
    ssntool::Network net;
    net.numberOfNodalNodes = 1;
    net.movNumberOfNodes = 1;
    net.numberOfIterativeGroup = 1;
    net.numberOfNonSwitchingGroup = 1;
    net.movMaximumIterations = limit;
    net.groups = {sourceBehindR(1.0, 1, 5e-5), portGroup(1, 0, {0}, {1})};
    net.movRecords = {{}, record};
    SSN* ssn = buildNetwork(net);
    ASSERT_NE(ssn, nullptr) << status;
    for (int k = 0; k < 100; ++k) {
      host->outputs();
      ASSERT_EQ(ssn->lastPassCount, limit + 1) << k;
      ASSERT_EQ(ssn->iteration_count, 0) << k;
      host->update();
    }
    host->terminate();
    host.reset();
  }
}

// Bad values never hang a step and the outputs are still written: a node nothing holds (open
// switch, no parallel path) gives a singular nodal matrix, LU stores 0 where the value is
// undefined and LDLt lets it through; a zero on-resistance makes the closed combination
// infinite; non-finite sources reach the outputs, through iterative groups too.
TEST_F(SolverStep, BadValuesNeitherHangNorSkipTheOutputs) {
  const double h = 5e-5;
  enum Kind { kFloating, kZeroOnResistance, kNonFiniteSource, kNonFiniteIterative, kNonFiniteVaristor };
  struct Case {
    Kind kind;
    int luMode;
    double source, gate;
    bool zeroAllowed;  // the node voltage may be 0 instead of non-finite
  };
  const Case cases[] = {
      {kFloating, 1, 0, 0, true},          {kFloating, 0, 0, 0, false},
      {kZeroOnResistance, 1, 10, 1, true}, {kZeroOnResistance, 0, 10, 1, true},
      {kNonFiniteSource, 1, NAN, 0, false}, {kNonFiniteSource, 0, INFINITY, 0, false},
      {kNonFiniteIterative, 1, NAN, 0, false}, {kNonFiniteIterative, 0, -INFINITY, 0, false},
      {kNonFiniteVaristor, 1, NAN, 0, false},  {kNonFiniteVaristor, 0, INFINITY, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(c.kind) << " lu " << c.luMode << " source " << c.source);
    ssntool::Network net;
    net.numberOfNodalNodes = 1;
    net.useStandardLu = c.luMode;
    ssntool::Group open = shuntSwitch(1e3, 1, h);
    switch (c.kind) {
      case kFloating:
        open.D.at(1, 1) = 0.0;  // no parallel resistor: open, nothing holds the node
        net.groups = {open};
        break;
      case kZeroOnResistance:
        open.switches.at(0, 3) = 0.0;
        net.numberOfNonSwitchingGroup = 1;
        net.groups = {sourceBehindR(1.0, 1, h), open};
        break;
      case kNonFiniteSource:
        net.noSwitchNumberOfNodes = 1;
        net.numberOfNonSwitchingGroup = 2;
        net.groups = {sourceBehindR(1.0, 1, h), shuntRC(5.0, 1e-4, 1, h)};
        break;
      case kNonFiniteIterative:
        open.switchTypes = {3};
        net.movNumberOfNodes = 1;
        net.numberOfIterativeSwitchGroup = 1;
        net.numberOfNonSwitchingGroup = 1;
        net.groups = {sourceBehindR(1.0, 1, h), open};
        break;
      case kNonFiniteVaristor: {
        ssntool::MovRecord record;
        record.data = {0, 0, 0, 2};
        record.limits = {-1e9, -1, 1, 1e9};
        record.ymov = {10, 0.001, 10};
        record.imov = {-9.999, 0, 9.999};
        net.movNumberOfNodes = 1;
        net.numberOfIterativeGroup = 1;
        net.numberOfNonSwitchingGroup = 1;
        net.groups = {sourceBehindR(1.0, 1, h), portGroup(1, 0, {0}, {1})};
        net.movRecords = {{}, record};
        break;
      }
    }
    SSN* ssn = buildNetwork(net);
    ASSERT_NE(ssn, nullptr) << status;
    double* in = host->input(0, 0);
    const int width = ssGetOutputPortWidth(S, 0);
    // The elements a step writes (iterative groups' port rows are never written): those of
    // a first step with a finite source.
    std::vector<bool> written(size_t(width), false);
    for (int k = 0; k < 4; ++k) {
      if (c.kind != kFloating) in[ssn->getGroup(0).uin[0] - in] = k == 0 ? 1.0 : c.source;
      if (ssGetNumInputPorts(S) > 1) host->input(0, 1)[0] = c.gate;
      double* y = ssGetOutputPortRealSignal(S, 0);
      for (int i = 0; i < width; ++i) y[i] = 1234.5;
      host->outputs();
      for (int i = 0; i < width; ++i) {
        if (k == 0) {
          written[size_t(i)] = y[i] != 1234.5;
        } else if (written[size_t(i)]) {
          EXPECT_NE(y[i], 1234.5) << "output " << i << " not written";
        }
      }
      EXPECT_LE(ssn->lastPassCount, net.movMaximumIterations + 1);
      EXPECT_EQ(ssn->iteration_count, 0);
      host->update();
      if (k == 0) continue;
      // LU stores 0 where the solution is undefined (a NaN).
      const double v = ssn->getSolver().vectorX().m[0];
      const bool zeroAllowed = c.zeroAllowed || (c.luMode == 1 && std::isnan(c.source));
      EXPECT_TRUE(!std::isfinite(v) || (zeroAllowed && v == 0.0)) << v;
    }
    EXPECT_GT(std::count(written.begin(), written.end(), true), 0);
    host->terminate();
    host.reset();
  }
}

}  // namespace
