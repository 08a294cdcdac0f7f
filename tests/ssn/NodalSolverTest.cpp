// The nodal solver against LAPACK, against full factorisations of the same matrix, and on the
// protocol's edge cases (partial copies, a singular LU system, the tridiagonal LDLt example).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ssn/SimpleLinearEquationSolver.h"
#include "ssn_tool/NodalPrecompute.h"

namespace {
using ssntool::RandomNodalSystem;

struct Split {
  int N, fixed, iterative;
};

// Sizes 3..400 with every range empty or not, including all-fixed and all-iterative.
const Split kSplits[] = {{3, 0, 0},   {3, 2, 1},   {3, 3, 0},    {3, 0, 3},     {5, 1, 2},    {10, 4, 3},
                         {17, 0, 17}, {33, 20, 5}, {64, 64, 0},  {100, 50, 25}, {150, 10, 70}, {400, 300, 40},
                         {400, 0, 0}, {400, 390, 10}};

class NodalRandom : public ::testing::TestWithParam<std::tuple<Split, int, bool>> {};

TEST_P(NodalRandom, MatchesLapackWithinResidual) {
  const auto [split, mode, nonMonotone] = GetParam();
  for (unsigned seed = 1; seed <= 2; ++seed) {
    const RandomNodalSystem sys =
        ssntool::makeRandomNodalSystem(split.N, split.fixed, split.iterative, mode, seed, nonMonotone);
    SimpleLinearEquationSolver solver;
    ssntool::loadNodalSystem(solver, sys);
    // Two steps: the second starts from the first's factors and must restore them.
    for (int step = 0; step < 2; ++step) {
      ssntool::runNodalStep(solver, sys);
      const ssntool::NodalCheck check = ssntool::checkNodalSolution(sys, solver.vectorX().m);
      EXPECT_LE(check.residual, 1e-12) << "N=" << split.N << " step " << step;
      EXPECT_LE(check.lapackDeviation, 1e-12) << "N=" << split.N << " step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Splits, NodalRandom,
                         ::testing::Combine(::testing::ValuesIn(kSplits), ::testing::Values(1, 0),
                                            ::testing::Bool()));

// The run-time rows refactorised on top of the loaded fixed rows give the factors of a full
// factorisation of the final matrix.
TEST(NodalSolver, PartialRefactorisationEqualsFullFactorisation) {
  const Split cases[] = {{12, 0, 4}, {12, 5, 3}, {40, 25, 10}, {40, 39, 1}};
  for (const Split& sp : cases)
    for (int mode : {1, 0}) {
      const RandomNodalSystem sys = ssntool::makeRandomNodalSystem(sp.N, sp.fixed, sp.iterative, mode, 7, mode == 0);
      SimpleLinearEquationSolver solver;
      ssntool::loadNodalSystem(solver, sys);
      ssntool::runNodalStep(solver, sys, 1);
      const int N = sp.N;
      const std::vector<double> full = sys.full();
      if (mode == 1) {
        std::vector<double> ref = full;
        ssntool::doolittleRows(ref, N, N);
        const Matrix& a = solver.matrixA();
        for (int r = 0; r < N; ++r)
          for (int c = 0; c < N; ++c)
            ASSERT_NEAR(a.m[r * a.pitch + c], ref[size_t(r) * N + c], 1e-13 * (1 + std::fabs(ref[size_t(r) * N + c])))
                << "LU " << r << "," << c;
      } else {
        std::vector<double> L, D;
        ssntool::ldltRows(full, N, N, L, D);
        const Matrix& l = solver.matrixL();
        for (int i = 0; i < N; ++i) {
          ASSERT_NEAR(solver.vectorD().m[i], D[size_t(i)], 1e-13 * std::fabs(D[size_t(i)])) << "D " << i;
          for (int k = i + 1; k < N; ++k)
            ASSERT_NEAR(l.m[i * l.pitch + k], L[size_t(i) * N + k], 1e-13) << "L " << i << "," << k;
        }
      }
    }
}

TEST(NodalSolver, PartialCopyRestoresIterativeRowsExactly) {
  const RandomNodalSystem sys = ssntool::makeRandomNodalSystem(9, 3, 4, 1, 3, false);
  SimpleLinearEquationSolver solver;
  ssntool::loadNodalSystem(solver, sys);
  solver.Ab_init();
  const Matrix& a = solver.matrixA();
  std::vector<double> before(a.m, a.m + a.count);
  solver.Ab_partialcopy(1);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c) *solver.getMatrix(r, c) += 0.125 * (r + 1) + c;
  solver.Ab_partialcopy(0);
  for (int r = 5; r < 9; ++r)
    for (int c = 0; c < a.pitch; ++c) EXPECT_EQ(a.m[r * a.pitch + c], before[size_t(r) * a.pitch + c]);
  for (int r = 0; r < 5; ++r) EXPECT_NE(a.m[r * a.pitch], before[size_t(r) * a.pitch]) << "rows below stay changed";

  // With no iterative rows nothing is copied either way.
  const RandomNodalSystem none = ssntool::makeRandomNodalSystem(6, 2, 0, 1, 3, false);
  SimpleLinearEquationSolver other;
  ssntool::loadNodalSystem(other, none);
  other.Ab_init();
  const std::vector<double> l0(other.matrixL().m, other.matrixL().m + other.matrixL().count);
  other.Ab_partialcopy(1);
  EXPECT_EQ(std::vector<double>(other.matrixL().m, other.matrixL().m + other.matrixL().count), l0);
}

// LDLt with every row factorised at run time on the tridiagonal 3 x 3 system.
TEST(NodalSolver, TridiagonalLdltExample) {
  const std::vector<double> Y = {4, -1, 0, -1, 4, -1, 0, -1, 4};
  const int rowZero[] = {0, 0, 1}, colZero[] = {1, 2, 2};
  const std::vector<double> zeros(9, 0.0);
  SimpleLinearEquationSolver solver;
  solver.initialize(3, 0, 3, zeros.data(), zeros.data(), zeros.data(), zeros.data(), Y.data(), 0, rowZero, colZero);
  solver.Ab_init();
  const double b[] = {1, 2, 3};
  for (int r = 0; r < 3; ++r) *solver.getVector(r) = b[r];
  solver.switchfactorize();
  solver.factorize_iterative_part();
  solver.findSolution();
  // Dense LDLt by hand: d = 4, 15/4, 56/15.
  EXPECT_DOUBLE_EQ(solver.vectorD().m[0], 4.0);
  EXPECT_DOUBLE_EQ(solver.vectorD().m[1], 15.0 / 4);
  EXPECT_DOUBLE_EQ(solver.vectorD().m[2], 56.0 / 15);
  const std::vector<double> ref = ssntool::lapackSolveRows(Y, {1, 2, 3}, 3);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(*solver.getResult(r), ref[size_t(r)], 1e-15);
}

// LU with only the last row at run time: switchfactorize changes nothing and the iterative
// part eliminates row 2 with pivots 0 and 1 taken from the loaded factor rows.
TEST(NodalSolver, LuLastRowOnly) {
  std::vector<double> Y = {4, 1, 2, 1, 5, 1, 2, 1, 6};
  const ssntool::NodalTables t = ssntool::prefactorise(Y, 3, 2);
  SimpleLinearEquationSolver solver;
  solver.initialize(3, 2, 2, t.L.data(), t.D.data(), t.U.data(), t.Amod.data(), t.bigY.data(), 1, t.rowZero.data(),
                    t.colZero.data());
  solver.Ab_init();
  const std::vector<double> before(solver.matrixA().m, solver.matrixA().m + solver.matrixA().count);
  solver.switchfactorize();
  EXPECT_EQ(std::vector<double>(solver.matrixA().m, solver.matrixA().m + solver.matrixA().count), before);
  solver.factorize_iterative_part();
  std::vector<double> full = Y;
  ssntool::doolittleRows(full, 3, 3);
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(*solver.getMatrix(2, c), full[size_t(6 + c)]);
}

TEST(NodalSolver, SingularLuGivesZeroForUndefinedAndKeepsInfinities) {
  struct Case {
    const char* name;
    std::vector<double> Y, b;
    std::vector<double> expect;  // NaN in expect: any infinity
  };
  const double inf = INFINITY;
  const Case cases[] = {
      // Row 1 is all zero: 0/0 there gives 0; row 0 then solves 2 x0 = 2.
      {"zero row", {2, 0, 0, 0}, {2, 0}, {1, 0}},
      // Zero pivot with a non-zero right-hand side: an infinity stays.
      {"infinite", {1, 0, 0, 0}, {1, 3}, {NAN, inf}},
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    const int N = int(k.b.size());
    const ssntool::NodalTables t = ssntool::prefactorise(k.Y, N, 0);
    SimpleLinearEquationSolver solver;
    solver.initialize(N, 0, N, t.L.data(), t.D.data(), t.U.data(), t.Amod.data(), t.bigY.data(), 1, t.rowZero.data(),
                      t.colZero.data());
    solver.Ab_init();
    for (int r = 0; r < N; ++r) *solver.getVector(r) = k.b[size_t(r)];
    solver.switchfactorize();
    solver.factorize_iterative_part();
    solver.findSolution();
    for (int r = 0; r < N; ++r) {
      const double x = *solver.getResult(r), e = k.expect[size_t(r)];
      EXPECT_FALSE(std::isnan(x)) << k.name << " row " << r;
      if (!std::isnan(e)) {
        EXPECT_EQ(x, e) << k.name << " row " << r;
      }
    }
  }
}

// The envelope sum of a row must not read scratch values that an earlier row left behind:
// with row 2's envelope starting after row 3's, row 3 holds a value in column 0 that row 2
// does not. A sum from rowZero[k] would read c(0) of row 1 there and give a wrong L(3, 2).
TEST(NodalSolver, NonMonotoneEnvelope) {
  const std::vector<double> Y = {4, 1, 0, 1,  //
                                 1, 5, 1, 0,  //
                                 0, 1, 6, 1,  //
                                 1, 0, 1, 7};
  const int rowZero[] = {0, 0, 1, 0}, colZero[] = {3, 3, 3, 3};
  const std::vector<double> zeros(16, 0.0);
  SimpleLinearEquationSolver solver;
  solver.initialize(4, 0, 4, zeros.data(), zeros.data(), zeros.data(), zeros.data(), Y.data(), 0, rowZero, colZero);
  solver.Ab_init();
  const double b[] = {1, -2, 3, 0.5};
  for (int r = 0; r < 4; ++r) *solver.getVector(r) = b[r];
  solver.switchfactorize();
  solver.findSolution();
  const std::vector<double> ref = ssntool::lapackSolveRows(Y, {1, -2, 3, 0.5}, 4);
  for (int r = 0; r < 4; ++r) EXPECT_NEAR(*solver.getResult(r), ref[size_t(r)], 1e-15) << r;
}

TEST(NodalSolver, EmptySystemDoesNothing) {
  SimpleLinearEquationSolver solver;
  solver.initialize(0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
  solver.Ab_init();
  solver.clear_b_only();
  solver.switchfactorize();
  solver.Ab_partialcopy(1);
  solver.Ab_partialcopy(0);
  solver.factorize_iterative_part();
  solver.findSolution();
  SimpleLinearEquationSolver ldlt;
  ldlt.initialize(0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  ldlt.switchfactorize();
  ldlt.findSolution();
  EXPECT_EQ(solver.getSize(), 0);
}

}  // namespace
