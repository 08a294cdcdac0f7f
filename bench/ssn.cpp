// Network solver: the pre-computation's inversions next to LAPACK's (dgetrf + dgetri) and
// Eigen's inverse of the same matrix, the matrix kernels of one step of the first model's
// group (14 states, 16 inputs, 18 outputs, row-layout products over one switch
// combination), and, for scale, a dense LU solve of the same order by LAPACK.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <Eigen/Dense>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "ssn/Matrix.h"
#include "ssn/MatrixInversion.h"
#include "ssn/NetworkPrecalc.h"
#include "ssn/SSN.h"
#include "ssn_tool/GroupPrinter.h"
#include "ssn_tool/NodalPrecompute.h"
#include "PeerRatio.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dpbtrf_(const char* uplo, const int* n, const int* kd, double* ab, const int* ldab, int* info);
void dpbtrs_(const char* uplo, const int* n, const int* kd, const int* nrhs, const double* ab, const int* ldab, double* b,
             const int* ldb, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
}

namespace {
std::string modelDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/bench/")) + "/models/karvel_1_sm";
}

// The first model's block 1, loaded and pre-computed.
LocalData* loadFirstModel() {
  auto* l = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(modelDir().c_str()) != 0) std::abort();
  ssnSetPrintSink([](const char*, const char*, const char*) {});
  SsnContext ctx;
  ctx.path = "karvel_1_sm_master/powergui/EquivalentModel1/State-Space";
  if (Zq_LoadStructFromFile(&ctx, l) != 0 || chdir(cwd) != 0) std::abort();
  Zq_fts6snet(&ctx, l);
  return l;
}

// Loaded once for the benchmarks that read its per-combination arrays.
LocalData* firstModel() {
  static LocalData* ld = loadFirstModel();
  return ld;
}

std::vector<double> randomMatrix(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<double> a(size_t(n) * n);
  for (double& x : a) x = d(gen);
  for (int i = 0; i < n; ++i) a[size_t(i) * n + i] += n;
  return a;
}

void BM_Inverse(benchmark::State& state) {
  const int n = int(state.range(0)), quad = int(state.range(1));
  const std::vector<double> a = randomMatrix(n, 1);
  for (auto _ : state) {
    std::vector<double> x = a;
    MatriceMatLabInv(x.data(), n, quad);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_Inverse)->Args({14, 0})->Args({14, 1})->Args({28, 0})->Args({28, 1});

// The same inversion by LAPACK: LU factorisation, then the inverse from it.
void BM_LapackInverse(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<double> a = randomMatrix(n, 1);
  std::vector<int> ipiv(static_cast<size_t>(n));
  const int lwork = 64 * n;
  std::vector<double> work(static_cast<size_t>(lwork));
  int info = 0;
  for (auto _ : state) {
    std::vector<double> x = a;
    dgetrf_(&n, &n, x.data(), &n, ipiv.data(), &info);
    dgetri_(&n, x.data(), &n, ipiv.data(), work.data(), &lwork, &info);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_LapackInverse)->Arg(14)->Arg(28);

// And by Eigen (partial-pivoting LU inside inverse()), copied from and back to the same
// row-major storage.
void BM_EigenInverse(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<double> a = randomMatrix(n, 1);
  using M = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  M inverse(n, n);
  for (auto _ : state) {
    std::vector<double> x = a;
    Eigen::Map<M> m(x.data(), n, n);
    inverse = m.inverse();
    m = inverse;
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_EigenInverse)->Arg(14)->Arg(28);

void BM_PrecalcFirstModelGroup(benchmark::State& state) {
  LocalData* ld = firstModel();
  for (auto _ : state) Zq_fts6snet(nullptr, ld);  // 64 combinations, trapezoidal
}
BENCHMARK(BM_PrecalcFirstModelGroup)->Unit(benchmark::kMillisecond);

// Row-layout product y = M x over whole padded rows: what the group step is built from.
inline void product(const Matrix& M, const double* x, double* y) {
  for (int r = 0; r < M.x; ++r) {
    const double* row = M.m + r * M.pitch;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int c = 0; c < M.pitch; c += 4) {
      s0 += row[c] * x[c];
      s1 += row[c + 1] * x[c + 1];
      s2 += row[c + 2] * x[c + 2];
      s3 += row[c + 3] * x[c + 3];
    }
    y[r] += (s0 + s1) + (s2 + s3);
  }
}

// One step of the first model's group: x' = Ad x + Bd1 u + Bd2 u', y = Cd x' + Dd u'.
// state.range(0): 0 a steady combination, 1 a different combination every step.
void BM_GroupStep(benchmark::State& state) {
  LocalData* ld = firstModel();
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  const int ns = 14, nin = 16, nout = 18, combinations = 64;
  struct Permutation {
    Matrix A, B1, B2, C, D;
  };
  std::vector<Permutation> perms(combinations);
  for (int k = 0; k < combinations; ++k) {
    perms[k].A.set2(v.Aperm[0][k], ns, ns);
    perms[k].B1.set2(v.Bperm[0][k], ns, nin);
    perms[k].B2.set2(v.B2perm[0][k], ns, nin);
    perms[k].C.set2(v.Cperm[0][k], nout, ns);
    perms[k].D.set2(v.Dperm[0][k], nout, nin);
  }
  Matrix x, xn, u, un, y;
  x.set2(16);
  xn.set2(16);
  u.set2(16);
  un.set2(16);
  y.set2(20);
  for (int i = 0; i < nin; ++i) u.m[i] = un.m[i] = 0.01 * i;
  const bool cycle = state.range(0) != 0;
  int k = 0;
  for (auto _ : state) {
    const Permutation& p = perms[k];
    for (int i = 0; i < ns; ++i) xn.m[i] = 0;
    product(p.A, x.m, xn.m);
    product(p.B1, u.m, xn.m);
    product(p.B2, un.m, xn.m);
    for (int i = 0; i < nout; ++i) y.m[i] = 0;
    product(p.C, xn.m, y.m);
    product(p.D, un.m, y.m);
    std::swap(x.m, xn.m);
    if (cycle) k = (k + 37) % combinations;
    benchmark::DoNotOptimize(y.m);
  }
  std::swap(x.m, xn.m);
}
BENCHMARK(BM_GroupStep)->Arg(0)->Arg(1);

// The same order solved directly each step: LU factorisation and solve of a 14 x 14 system.
void BM_DenseLuStep(benchmark::State& state) {
  const int n = int(state.range(0)), one = 1;
  const std::vector<double> a = randomMatrix(n, 2);
  std::vector<double> lu(a.size()), b(static_cast<size_t>(n), 1.0);
  std::vector<int> ipiv(static_cast<size_t>(n));
  int info = 0;
  for (auto _ : state) {
    lu = a;
    dgetrf_(&n, &n, lu.data(), &n, ipiv.data(), &info);
    dgetrs_("N", &n, &one, lu.data(), &n, ipiv.data(), b.data(), &n, &info);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_DenseLuStep)->Arg(14);

// ---- Nodal system: per-step refactorisation of the run-time rows plus a solve, against
// direct solvers on the same final matrix. Arguments: N, fixed rows %, iterative rows %,
// mode (1 LU, 0 LDLt).
struct NodalCase {
  ssntool::RandomNodalSystem sys;
  std::vector<double> full;  // the final matrix, [r * N + c]
  std::vector<std::pair<int, double>> switching, iterative;  // stamps: flat index, value
  explicit NodalCase(const benchmark::State& state)
      : sys(ssntool::makeRandomNodalSystem(int(state.range(0)), int(state.range(0) * state.range(1) / 100),
                                           int(state.range(0) * state.range(2) / 100), int(state.range(3)), 11, false)),
        full(sys.full()) {
    for (size_t i = 0; i < full.size(); ++i) {
      if (sys.switching[i] != 0) switching.push_back({int(i), sys.switching[i]});
      if (sys.iterative[i] != 0) iterative.push_back({int(i), sys.iterative[i]});
    }
  }
};

void stamp(SimpleLinearEquationSolver& s, int N, const std::vector<std::pair<int, double>>& entries) {
  for (const auto& [i, v] : entries) *s.getMatrix(i / N, i % N) += v;
}

// One step as the solver object drives it, with one iteration pass.
void nodalStep(SimpleLinearEquationSolver& s, const NodalCase& c) {
  const int N = c.sys.N;
  s.Ab_init();
  s.clear_b_only();
  stamp(s, N, c.switching);
  for (int r = 0; r < N; ++r) *s.getVector(r) = c.sys.rhs[size_t(r)];
  s.switchfactorize();
  s.Ab_partialcopy(1);
  if (s.usesLU()) s.Ab_partialcopy(0);
  stamp(s, N, c.iterative);
  s.factorize_iterative_part();
  s.findSolution();
}

void lapackLuSolve(const NodalCase& c, std::vector<double>& a, std::vector<double>& b, std::vector<int>& ipiv) {
  const int n = c.sys.N, one = 1;
  int info = 0;
  a = c.full;  // symmetric: the row order is the column order
  b = c.sys.rhs;
  dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
  dgetrs_("N", &n, &one, a.data(), &n, ipiv.data(), b.data(), &n, &info);
}

void BM_Nodal(benchmark::State& state) {
  const NodalCase c(state);
  SimpleLinearEquationSolver solver;
  ssntool::loadNodalSystem(solver, c.sys);
  const auto t0 = std::chrono::steady_clock::now();
  int64_t steps = 0;
  for (auto _ : state) {
    nodalStep(solver, c);
    benchmark::DoNotOptimize(solver.getResult(0));
    ++steps;
  }
  const double nodal = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(steps);
  // The ratio to LAPACK's full LU of the same matrix, timed here so it prints beside.
  std::vector<double> a, b;
  std::vector<int> ipiv(size_t(c.sys.N));
  const int reps = std::max(3, int(2e7 / (double(c.sys.N) * c.sys.N * c.sys.N + 1)));
  const auto t1 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r) {
    lapackLuSolve(c, a, b, ipiv);
    benchmark::DoNotOptimize(b.data());
  }
  const double lapack = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count() / reps;
  state.counters["LapackLU_over_Nodal"] = lapack / nodal;
}

void BM_LapackLU(benchmark::State& state) {
  const NodalCase c(state);
  std::vector<double> a, b;
  std::vector<int> ipiv(size_t(c.sys.N));
  for (auto _ : state) {
    lapackLuSolve(c, a, b, ipiv);
    benchmark::DoNotOptimize(b.data());
  }
}

// Band Cholesky over the envelope's widest row.
void BM_LapackBanded(benchmark::State& state) {
  const NodalCase c(state);
  const int n = c.sys.N, one = 1;
  int kd = 0;
  for (int i = 0; i < n; ++i) kd = std::max(kd, i - c.sys.tables.rowZero[size_t(i)]);
  const int ldab = kd + 1;
  std::vector<double> band(size_t(ldab) * n), ab, b;
  for (int j = 0; j < n; ++j)  // upper storage: ab(kd + i - j, j) = A(i, j) for j - kd <= i <= j
    for (int i = std::max(0, j - kd); i <= j; ++i) band[size_t(j) * ldab + (kd + i - j)] = c.full[size_t(i) * n + j];
  int info = 0;
  for (auto _ : state) {
    ab = band;
    b = c.sys.rhs;
    dpbtrf_("U", &n, &kd, ab.data(), &ldab, &info);
    dpbtrs_("U", &n, &kd, &one, ab.data(), &ldab, b.data(), &n, &info);
    benchmark::DoNotOptimize(b.data());
  }
}

template <class Decomposition>
void BM_Eigen(benchmark::State& state) {
  const NodalCase c(state);
  const int n = c.sys.N;
  const Eigen::MatrixXd A = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      c.full.data(), n, n);
  const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(c.sys.rhs.data(), n);
  Decomposition d(n);
  Eigen::VectorXd x(n);
  for (auto _ : state) {
    d.compute(A);
    x = d.solve(b);
    benchmark::DoNotOptimize(x.data());
  }
}

void nodalArgs(benchmark::internal::Benchmark* b, bool bothModes) {
  for (int n : {10, 50, 100, 200, 400})
    for (auto [fixed, iter] : {std::pair{80, 10}, std::pair{50, 10}, std::pair{0, 0}})
      for (int mode : {1, 0}) {
        if (!bothModes && mode == 0) continue;
        b->Args({n, fixed, iter, mode});
      }
}
BENCHMARK(BM_Nodal)->Name("Nodal")->Apply([](benchmark::internal::Benchmark* b) { nodalArgs(b, true); });
BENCHMARK(BM_LapackLU)->Name("LapackLU")->Apply([](benchmark::internal::Benchmark* b) { nodalArgs(b, false); });
BENCHMARK(BM_LapackBanded)->Name("LapackBanded")->Apply([](benchmark::internal::Benchmark* b) { nodalArgs(b, false); });
BENCHMARK(BM_Eigen<Eigen::PartialPivLU<Eigen::MatrixXd>>)->Name("EigenLU")->Apply([](benchmark::internal::Benchmark* b) {
  nodalArgs(b, false);
});
BENCHMARK(BM_Eigen<Eigen::LDLT<Eigen::MatrixXd>>)->Name("EigenLDLT")->Apply([](benchmark::internal::Benchmark* b) {
  nodalArgs(b, false);
});

// ---- Switch components and one impulse check of the first model's group (14 states,
// 6 transistors with diodes, 64 combinations), built as the block builds it.
struct FirstModelSolver {
  // Its own copy: the groups take the per-combination arrays out of the loaded structure.
  LocalData* ld = loadFirstModel();
  std::unique_ptr<ssntool::PortStorage> ports;
  std::unique_ptr<SSN> ssn;
  FirstModelSolver() {
    ports = std::make_unique<ssntool::PortStorage>(*ld);
    ssn = std::make_unique<SSN>(ld, ports->ports);
    if (ssn->initialize() != 0) std::abort();
    for (double& g : ports->inputValues[1]) g = 1.0;
  }
};

FirstModelSolver& firstModelSolver() {
  static FirstModelSolver s;
  return s;
}

void BM_ComponentUpdate(benchmark::State& state) {
  Group& g = firstModelSolver().ssn->getGroup(0);
  int k = 0;
  for (auto _ : state) {
    // Alternate the switch quantities so the states change every step.
    for (int j = 0; j < 6; ++j) g.Yout.m[j] = ((k + j) & 1) ? 1.0 : -1.0;
    g.sw = 0;
    g.components.updateState();
    g.sw += 1;
    g.components.setOutput();
    benchmark::DoNotOptimize(g.sw);
    ++k;
  }
}
BENCHMARK(BM_ComponentUpdate)->Name("ComponentUpdate");

void BM_ImpulseCheck(benchmark::State& state) {
  Group& g = firstModelSolver().ssn->getGroup(0);
  const int quasiOff = int(state.range(0));
  g.DisableQuasImpulse = quasiOff;
  int k = 0;
  for (auto _ : state) {
    g.checkImpulseEvents(k, 1);
    benchmark::DoNotOptimize(g.switch_output.m);
    k = (k + 37) % 64;
  }
  g.DisableQuasImpulse = 0;
}
BENCHMARK(BM_ImpulseCheck)->Name("ImpulseCheck")->Arg(0)->Arg(1);
}  // namespace
VX_PEER("BM_Inverse/14/0", "BM_LapackInverse/14");
VX_PEER("BM_Inverse/14/0", "BM_EigenInverse/14");
VX_PEER("BM_Inverse/28/0", "BM_LapackInverse/28");
VX_PEER("BM_Inverse/28/0", "BM_EigenInverse/28");
