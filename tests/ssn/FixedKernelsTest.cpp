// The fixed-size kernels of small groups and small nodal systems against the general form: the
// same network built twice, the kernels switched off in one, stepped on the same inputs. Every
// state, port quantity, output and node voltage must be equal bit for bit, from the smallest
// group to the largest sizes the kernels take, and just past them (where both run the general
// form).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SolverTestSupport.h"
#include "ssn/NetworkPrecalc.h"
#include "ssn/SSN.h"
#include "ssn/SsnServices.h"
#include "ssn_tool/GroupPrinter.h"
#include "ssn_tool/NodalPrecompute.h"

using namespace ssntest;

namespace {

struct Built {
  Loaded file;
  std::unique_ptr<ssntool::PortStorage> ports;
  std::unique_ptr<SSN> ssn;
};

// Groups spread over `nodes` nodal nodes: node n carries a group of the given shape, the
// ports of a group at consecutive nodes from there.
struct Shape {
  int ns, internal;
  std::vector<int> portTypes;
};

class FixedKernels : public ScratchDir {
 protected:
  // Writes the network, then loads and builds it serially; general: the kernels off.
  std::unique_ptr<Built> build(const ssntool::Network& net, bool general) {
    const std::vector<uint8_t> bytes = ssntool::writeStructure(net);
    writeBytes("net.ssn", bytes, bytes.size());
    auto b = std::make_unique<Built>();
    Capture capture;
    capture.ctx.path = "net";
    if (Zq_LoadStructFromFile(&capture.ctx, b->file.ld) != 0 || Zq_fts6snet(&capture.ctx, b->file.ld) != 0) {
      ADD_FAILURE() << (capture.status ? capture.status : "refused");
      return nullptr;
    }
    b->ports = std::make_unique<ssntool::PortStorage>(*b->file.ld);
    b->ssn = std::make_unique<SSN>(b->file.ld, b->ports->ports, capture.ctx);
    setenv("SSN_NO_PARALLEL", "1", 1);
    const int initialised = b->ssn->initialize();
    unsetenv("SSN_NO_PARALLEL");
    if (initialised != 0) {
      ADD_FAILURE() << "initialize refused";
      return nullptr;
    }
    if (general) {
      for (int g = 0; g < b->ssn->getGroupCount(); ++g) b->ssn->getGroup(g).fixedKernels = false;
      b->ssn->getSolver().fixedKernels = false;
    }
    return b;
  }

  static ssntool::Network network(int nodes, const std::vector<Shape>& shapes, int lu = 1) {
    ssntool::Network net;
    net.numberOfNodalNodes = nodes;
    net.noSwitchNumberOfNodes = nodes;
    net.useStandardLu = lu;
    int node = 1;
    for (const Shape& s : shapes) {
      std::vector<int> at;
      for (size_t p = 0; p < s.portTypes.size(); ++p) at.push_back(1 + (node - 1 + int(p)) % nodes);
      ssntool::Group g = portGroup(s.ns, s.internal, s.portTypes, at);
      // Every input and state reaches the outputs, so a wrong lane shows.
      for (int r = 0; r < g.D.rows; ++r)
        for (int c = 0; c < g.D.cols; ++c) g.D.at(r, c) += 0.001 * (1 + r + 3 * c);
      for (int r = 0; r < g.C.rows; ++r)
        for (int c = 0; c < g.C.cols; ++c) g.C.at(r, c) += 0.25 * (c + 1);
      net.groups.push_back(g);
      node = 1 + node % nodes;
    }
    net.numberOfNonSwitchingGroup = int(net.groups.size());
    return net;
  }

  // Appends a switch group of the given types at node `node` (the switching part starts there).
  static void addSwitchGroup(ssntool::Network& net, const std::vector<int>& types, int ns, int node, bool impulses) {
    ssntool::Group g = switchGroup(types, ns, 1);
    g.portTypes = {0};
    g.nodeIndex = {node};
    g.impulseEvents = impulses ? 1 : 0;
    g.D.at(g.D.rows - 1, g.D.cols - 1) = 0.05;
    net.groups.push_back(g);
    net.noSwitchNumberOfNodes = std::min(net.noSwitchNumberOfNodes, node - 1);
  }

  static bool same(const double* a, const double* b, int n) {
    return n <= 0 || std::memcmp(a, b, size_t(n) * sizeof(double)) == 0;
  }

  // Steps both solvers on the same inputs and compares everything the step writes; before step
  // `at`, `between` changes both alike (what a restored snapshot writes).
  void expectSameSteps(const ssntool::Network& net, int steps = 300, int at = -1,
                       const std::function<void(SSN&)>& between = {}) {
    std::string error;
    ssntool::Network complete = net;
    ASSERT_TRUE(ssntool::completeNodalTables(complete, error)) << error;
    const std::unique_ptr<Built> fast = build(complete, false), slow = build(complete, true);
    ASSERT_TRUE(fast && slow);
    SSN& f = *fast->ssn;
    SSN& s = *slow->ssn;
    for (int k = 0; k < steps; ++k) {
      if (k == at) {
        between(f);
        between(s);
        ssnSnapshotRestored();
      }
      for (Built* b : {fast.get(), slow.get()}) {
        std::vector<std::vector<double>>& in = b->ports->inputValues;
        for (size_t i = 0; i < in[0].size(); ++i) in[0][i] = 10.0 * std::sin(1e-2 * k * double(i + 1)) + 0.5 * double(i);
        if (in.size() > 1)
          for (size_t i = 0; i < in[1].size(); ++i) in[1][i] = ((k / 7 + int(i)) % 3) != 0 ? 1.0 : 0.0;
        b->ssn->update();
      }
      for (size_t p = 0; p < fast->ports->outputs.size(); ++p)
        ASSERT_TRUE(same(fast->ports->outputs[p].data(), slow->ports->outputs[p].data(),
                         int(fast->ports->outputs[p].size())))
            << "output port " << p << " step " << k;
      const int N = f.getSolver().getSize();
      ASSERT_TRUE(same(f.getSolver().vectorX().m, s.getSolver().vectorX().m, N)) << "node voltages, step " << k;
      for (int g = 0; g < f.getGroupCount(); ++g) {
        Group& a = f.getGroup(g);
        Group& b = s.getGroup(g);
        ASSERT_EQ(a.sw, b.sw) << "group " << g << " step " << k;
        for (auto m : {&Group::dworkData, &Group::dworkData1, &Group::x_tmp, &Group::x_iter, &Group::I_hist,
                       &Group::V_Yindex, &Group::Yout, &Group::UIn_group_ordered})
          ASSERT_TRUE(same((a.*m).m, (b.*m).m, (a.*m).count)) << "group " << g << " step " << k;
      }
    }
  }

  // How many of the groups take the fixed-size kernels, and whether the nodal solver does.
  std::pair<int, bool> fixedParts(const ssntool::Network& net) {
    std::string error;
    ssntool::Network complete = net;
    EXPECT_TRUE(ssntool::completeNodalTables(complete, error)) << error;
    const std::unique_ptr<Built> b = build(complete, false);
    if (!b) return {-1, false};
    int groups = 0;
    for (int g = 0; g < b->ssn->getGroupCount(); ++g) groups += b->ssn->getGroup(g).fixedKernels ? 1 : 0;
    return {groups, b->ssn->getSolver().fixedKernels};
  }
};

TEST_F(FixedKernels, SameValuesAsTheGeneralForm) {
  struct Case {
    const char* name;
    ssntool::Network net;
    int fixedGroups;
    bool fixedSolver;
  };
  std::vector<Case> cases;
  // One node, one group without states: the smallest group and the smallest system.
  cases.push_back({"one node, no states", network(1, {{0, 1, {0}}}), 1, true});
  cases.push_back({"one node, voltage and current ports", network(1, {{1, 1, {0}}, {1, 1, {1}}, {2, 0, {1}}}), 3, true});
  // The largest the kernels take: four states, four-value lines, internal inputs and ports
  // filling the four places of the inputs.
  cases.push_back({"four states, two voltage ports",
                   network(4, {{4, 2, {0, 0}}, {4, 3, {1}}, {3, 0, {0, 0, 0, 0}}, {4, 0, {1, 1, 1, 1}}}), 4, true});
  // Past them: five states, or five inputs, run the general form beside kernel groups.
  cases.push_back({"five states and five inputs beside them", network(3, {{5, 1, {0}}, {2, 4, {0}}, {1, 1, {0, 0}}}), 1,
                   true});
  // The largest nodal system of the fixed kernels, and one node more.
  cases.push_back({"eight nodes", network(8, {{1, 1, {0, 0}}, {2, 1, {1}}, {1, 0, {0, 0}}, {0, 1, {0}}, {1, 2, {0}},
                                              {2, 0, {0, 0}}, {1, 1, {1}}, {3, 1, {0}}}),
                   8, true});
  cases.push_back({"nine nodes", network(9, {{1, 1, {0, 0}}, {2, 1, {1}}, {1, 0, {0, 0}}, {0, 1, {0}}, {1, 2, {0}},
                                             {2, 0, {0, 0}}, {1, 1, {1}}, {3, 1, {0}}, {1, 1, {0}}}),
                   9, false});
  cases.push_back({"envelope factorisation", network(3, {{1, 1, {0, 0}}, {2, 1, {1}}, {1, 1, {0}}}, 0), 3, false});
  // Switches: the combination changes with the gates, the components write their outputs,
  // and impulse checks run in the step.
  {
    ssntool::Network net = network(3, {{1, 1, {0}}, {1, 0, {0, 0}}});
    addSwitchGroup(net, {1}, 0, 3, false);
    addSwitchGroup(net, {1, 3}, 2, 2, true);
    cases.push_back({"switch groups", net, 4, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixedParts(c.net), std::make_pair(c.fixedGroups, c.fixedSolver));
    expectSameSteps(c.net);
  }
}

// A restored snapshot writes the solver's matrices and the groups' flags: the small groups'
// kernels then compute from what was restored, as the general form does, not from what set-up
// copied. Here the restore gives other values to every combination's matrices.
TEST_F(FixedKernels, ARestoredSnapshotsMatricesRuleTheNextSteps) {
  ssntool::Network net = network(3, {{2, 1, {0}}, {1, 1, {1}}, {0, 1, {0, 0}}});
  addSwitchGroup(net, {1}, 0, 3, false);
  ASSERT_EQ(fixedParts(net).first, 4);
  expectSameSteps(net, 120, 60, [](SSN& ssn) {
    for (int g = 0; g < ssn.getGroupCount(); ++g) {
      Group& group = ssn.getGroup(g);
      for (int k = 0; k < group.permutationCount(); ++k) {
        Permutation& p = group.permutation(k);
        for (Matrix* m : {&p.Aperm, &p.Dperm, &p.Cperm})
          for (int i = 0; i < m->count; ++i) m->m[i] = 0.9 * m->m[i] + 0.01;
      }
    }
  });
}

}  // namespace
