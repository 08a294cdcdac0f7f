// Seeded mutations of small multi-group structure files: every file either is refused with
// one error line or loads, builds its groups and runs the nodal protocol and the switch
// corrections without a fault (run under the address and undefined-behaviour checks).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "SolverTestSupport.h"
#include "ssn/Bridges.h"
#include "ssn/NetworkPrecalc.h"
#include "ssn/SSN.h"
#include "ssn_tool/GroupPrinter.h"
#include "ssn_tool/NodalPrecompute.h"
#include "ssn_tool/StructureWriter.h"

using namespace ssntest;

namespace {

// The set-up test's five groups, the switching one with a thyristor and a two-switch arm.
ssntool::Network seedNetwork(int lu) {
  ssntool::Network net = fiveGroups(lu);
  ssntool::Group& sw = net.groups[1];
  sw = switchGroup({4, 71, 0}, 2, 1);
  sw.portTypes = {0};
  sw.nodeIndex = {2};
  for (ssntool::Group& g : net.groups) g.impulseEvents = 1;
  net.impulseLoop = 3;
  return net;
}

template <class P>
bool inside(const P* p, const double* first, long long count) {
  return p && (const double*)p >= first && (const double*)p < first + count;
}

// Every address a built solver keeps lies inside what it designates.
void expectBindingsInside(SSN& ssn, const ssntool::PortStorage& ports) {
  const int N = ssn.getSolver().getSize();
  auto inInput = [&](size_t port, const double* p) {
    return port < ports.inputValues.size() && inside(p, ports.inputValues[port].data(), (long long)ports.inputValues[port].size());
  };
  auto inOutput = [&](size_t port, const double* p) {
    return port < ports.outputs.size() && inside(p, ports.outputs[port].data(), (long long)ports.outputs[port].size());
  };
  for (int i = 0; i < ssn.getGroupCount(); ++i) {
    Group& g = ssn.getGroup(i);
    for (const double* u : g.uin) EXPECT_TRUE(inInput(0, u)) << "source of group " << i;
    for (double* y : g.yi) EXPECT_TRUE(inOutput(0, y)) << "output of group " << i;
    for (double* b : g.bi) EXPECT_TRUE(inside(b, ssn.getSolverVector(0), N));
    for (double* q : g.vi) EXPECT_TRUE(inside(q, ssn.getSolverResult(0), N));
    for (double* a : g.bj) EXPECT_TRUE(inside(a, ssn.getSolverMatrix(0, 0), (long long)N * ssn.getSolver().matrixA().pitch));
    EXPECT_TRUE(!g.isISW || inInput(1, g.sw_in));
    const double* uinEnd = g.UIn_group_ordered.m;
    const long long uinCount = g.UIn_group_ordered.x;
    for (Vexa::Component* c : g.components.switches) {
      EXPECT_TRUE(inOutput(1, c->o)) << "switch output of group " << i;
      EXPECT_TRUE(inInput(1, *c->pv)) << "gate of group " << i;
      if (auto* c2 = dynamic_cast<Vexa::Component2*>(c)) {
        EXPECT_TRUE(inside(c2->output, g.Yout.m, g.Yout.x));
      }
      if (auto* t = Vexa::Thyristor::getAs(c)) {
        EXPECT_TRUE(inside(t->writer, uinEnd, uinCount)) << "thyristor source";
      }
    }
    for (Vexa::Component* c : g.components.components) {
      if (auto* b = dynamic_cast<Vexa::Bridge*>(c)) {
        EXPECT_TRUE(inside(b->bridgeOutput, g.Yout.m, g.Yout.x));
      }
      if (auto* u = dynamic_cast<Vexa::UniversalBridge*>(c)) {
        for (double* w : {u->writer0, u->writer1, u->bridge0, u->bridge1}) EXPECT_TRUE(inside(w, uinEnd, uinCount));
      }
      if (auto* t = dynamic_cast<Vexa::ThreeLevelBridge*>(c)) {
        for (double* w : t->w) EXPECT_TRUE(inside(w, uinEnd, uinCount));
      }
    }
  }
}

// Everything a built solver can do before the step exists.
void exercise(SSN& ssn, ssntool::PortStorage& ports) {
  // Gates part-way on and positive switch quantities make every component write its cells.
  for (auto& port : ports.inputValues)
    for (double& x : port) x = 0.3;
  SimpleLinearEquationSolver& s = ssn.getSolver();
  s.Ab_init();
  s.clear_b_only();
  for (int r = 0; r < s.getSize(); ++r) *s.getVector(r) = 1.0;
  s.switchfactorize();
  s.Ab_partialcopy(1);
  for (int pass = 0; pass < 2; ++pass) {
    if (s.usesLU()) s.Ab_partialcopy(0);
    s.factorize_iterative_part();
    s.findSolution();
  }
  for (int g = 0; g < ssn.getGroupCount(); ++g) {
    Group& group = ssn.getGroup(g);
    if (group.permutationCount() == 0 || group.ImpulseLoop > 50) continue;
    for (int r = 0; r < group.Yout.x; ++r) group.Yout.m[r] = 1.0;
    for (Vexa::Component* c : group.components.components) c->compensationIVC = true;
    group.sw = 0;
    group.components.updateState();
    group.sw += 1;
    group.correct();
    group.components.setOutput();
    group.components.fixZeroCrossing();
    (void)group.getCost();
  }
}

// A value of the file that can change without moving the elements after it: scalars,
// index-table entries, matrix values and the per-combination shapes (which carry no values).
struct Field {
  size_t offset;
  bool isInt;
};

std::vector<Field> valueFields(const std::vector<uint8_t>& b, const std::vector<ssntool::ElementMark>& marks) {
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
  };
  std::vector<Field> out;
  for (const ssntool::ElementMark& m : marks) {
    size_t at = m.offset;
    auto matrix = [&](bool isInt, size_t width) {
      const long long n = (long long)i32(at) * i32(at + 4);
      at += 8;
      for (long long k = 0; k < n; ++k, at += width) out.push_back({at, isInt});
    };
    switch (m.kind) {
      case ssntool::Kind::I: out.push_back({m.valueOffset, true}); break;
      case ssntool::Kind::Dbl: out.push_back({m.valueOffset, false}); break;
      case ssntool::Kind::IM: matrix(true, 4); break;
      case ssntool::Kind::DM: matrix(false, 8); break;
      case ssntool::Kind::IC:
      case ssntool::Kind::DC: {
        const long long cells = (long long)i32(at) * i32(at + 4);
        at += 8;
        for (long long c = 0; c < cells; ++c) matrix(m.kind == ssntool::Kind::IC, m.kind == ssntool::Kind::IC ? 4 : 8);
        break;
      }
      case ssntool::Kind::PP: {
        const long long outer = (long long)i32(at) * i32(at + 4);
        at += 8;
        for (long long c = 0; c < outer; ++c) {
          const long long inner = (long long)i32(at) * i32(at + 4);
          at += 8;
          for (long long k = 0; k < 2 * inner; ++k, at += 4) out.push_back({at, true});
        }
        break;
      }
      default: break;
    }
  }
  return out;
}

class SolverFuzz : public ScratchDir {};

TEST_F(SolverFuzz, MutatedFilesAreRefusedOrRunCleanly) {
  int loaded = 0, refused = 0;
  for (int lu : {1, 0}) {
    ssntool::Network net = seedNetwork(lu);
    std::string error;
    ASSERT_TRUE(ssntool::completeNodalTables(net, error)) << error;
    std::vector<ssntool::ElementMark> marks;
    const std::vector<uint8_t> seed = ssntool::writeStructure(net, &marks);
    const std::vector<Field> fields = valueFields(seed, marks);
    ASSERT_GT(fields.size(), 100u);
    std::mt19937 gen(20261217u + unsigned(lu));
    for (int iteration = 0; iteration < 600; ++iteration) {
      std::vector<uint8_t> bytes = seed;
      const int edits = 1 + int(gen() % 2);
      for (int e = 0; e < edits; ++e) {
        const Field& f = fields[gen() % fields.size()];
        if (f.isInt) {
          // The extremes of int are left to the loader's own overflow tests.
          const int32_t values[] = {-1, 0, 1, 2, 3, 4, 5, 7, 8, 32, 71, 72, 1 << 20, -(1 << 20), 1 << 30};
          const int32_t v = values[gen() % (sizeof values / sizeof values[0])];
          std::memcpy(&bytes[f.offset], &v, 4);
        } else {
          // Huge, tiny or non-finite.
          bytes[f.offset + 4 + gen() % 4] = uint8_t(gen());
        }
      }
      writeBytes("fuzz.ssn", bytes, bytes.size());
      Capture capture;
      Loaded file;
      capture.ctx.path = "fuzz";
      if (Zq_LoadStructFromFile(&capture.ctx, file.ld) != 0) {
        ++refused;
        EXPECT_NE(capture.status, nullptr) << "a refused file sets the error status";
        continue;
      }
      ++loaded;
      Zq_fts6snet(&capture.ctx, file.ld);
      ssntool::PortStorage ports(*file.ld);
      SSN ssn(file.ld, ports.ports, capture.ctx);
      ASSERT_EQ(ssn.initialize(), 0) << "ports sized from the file fit it";
      expectBindingsInside(ssn, ports);
      if (HasFailure()) return;
      exercise(ssn, ports);
    }
  }
  // Both outcomes occur: the loop reached the set-up and the checks.
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 20);
}

// Non-finite nodal values propagate through both schemes and every loop ends.
TEST(NodalNonFinite, ValuesPropagateWithoutHanging) {
  for (int mode : {1, 0})
    for (double bad : {NAN, INFINITY, -INFINITY}) {
      ssntool::RandomNodalSystem sys = ssntool::makeRandomNodalSystem(12, 4, 3, mode, 5, false);
      sys.tables.bigY[5 * 12 + 5] = bad;
      sys.tables.Amod[5 * 12 + 5] = bad;
      sys.switching[8 * 12 + 8] = bad;
      SimpleLinearEquationSolver solver;
      ssntool::loadNodalSystem(solver, sys);
      ssntool::runNodalStep(solver, sys);
      bool finiteEverywhere = true;
      for (int r = 0; r < 12; ++r) finiteEverywhere = finiteEverywhere && std::isfinite(*solver.getResult(r));
      EXPECT_FALSE(finiteEverywhere && mode == 0) << "LDLt has no guard: the values propagate";
      for (int r = 0; r < 12 && mode == 1; ++r) EXPECT_FALSE(std::isnan(*solver.getResult(r))) << "LU stores 0 for NaN";
    }
}

}  // namespace
