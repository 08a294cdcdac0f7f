// Network solver: the pre-computation's inversions next to LAPACK's (dgetrf + dgetri) and
// Eigen's inverse of the same matrix, the matrix kernels of one step of the first model's
// group (14 states, 16 inputs, 18 outputs, row-layout products over one switch
// combination), and, for scale, a dense LU solve of the same order by LAPACK. Then whole
// solver steps: the first model's block (step-time percentiles), generated RLC ladders next
// to the same circuit as one dense nodal system refactorised every step by LAPACK and Eigen,
// the speed-up of swarms, and the cost of a swarm hand-off next to a bare cache-line
// ping-pong between two cores.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <Eigen/Dense>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Dense>

#include "ssn/Matrix.h"
#include "ssn/MatrixInversion.h"
#include "ssn/NetworkPrecalc.h"
#include "ssn/SSN.h"
#include "ssn_tool/GroupPrinter.h"
#include "ssn_tool/Netlist.h"
#include "ssn_tool/NodalPrecompute.h"
#include "PeerRatio.h"
#include "ssn_tool/StructurePrinter.h"
#include "ssn_tool/StructureWriter.h"
#include "system/threads/VexaTasks.h"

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
// A set-up that cannot go on ends the program, saying why.
[[noreturn]] void setUpFailed(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "bench_ssn: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

const std::string modelDir = std::string(VX_SOURCE_DIR) + "/models/karvel_1_sm";

// The first model's block 1, loaded and pre-computed.
LocalData* loadFirstModel() {
  auto* l = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) setUpFailed("cannot read the working folder");
  if (chdir(modelDir.c_str()) != 0) setUpFailed("cannot enter the first model's folder", modelDir);
  ssnSetPrintSink([](const char*, const char*, const char*) {});
  SsnContext ctx;
  ctx.path = "karvel_1_sm_master/powergui/EquivalentModel1/State-Space";
  if (Zq_LoadStructFromFile(&ctx, l) != 0) setUpFailed("the first model's structure file did not load", modelDir);
  if (chdir(cwd) != 0) setUpFailed("cannot return to the working folder", cwd);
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
    if (ssn->initialize() != 0) setUpFailed("the first model's solver did not initialise");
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

// ---- Whole solver steps.

// A solver built from a network description through the structure file, as a block would
// load it; the file is removed once loaded. Serial unless `parallel`: the comparisons with
// the dense solvers are of one thread's work.
struct BuiltSolver {
  LocalData* ld = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
  std::unique_ptr<ssntool::PortStorage> ports;
  std::unique_ptr<SSN> ssn;
  explicit BuiltSolver(ssntool::Network net, bool parallel = false) {
    std::string error;
    char name[] = "/tmp/vx_bench_ssn_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) setUpFailed("cannot make a structure file", name);
    close(fd);
    const std::string file = std::string(name) + ".ssn";
    ssnSetPrintSink([](const char*, const char*, const char*) {});
    const bool ok = ssntool::completeNodalTables(net, error) && ssntool::writeStructureFile(net, file) &&
                    ssntool::loadStructureFile(file, *ld) == 0;
    std::remove(file.c_str());
    std::remove(name);
    if (!ok || Zq_fts6snet(nullptr, ld) != 0) setUpFailed("network refused", error);
    ports = std::make_unique<ssntool::PortStorage>(*ld);
    ssn = std::make_unique<SSN>(ld, ports->ports);
    if (!parallel) setenv("SSN_NO_PARALLEL", "1", 1);
    const int initialised = ssn->initialize();
    if (!parallel) unsetenv("SSN_NO_PARALLEL");
    if (initialised != 0) setUpFailed("a built solver did not initialise");
  }
  ~BuiltSolver() {
    ssn.reset();
    Zq_FreeStruct(ld);
    std::free(ld);
  }
  double* inputs(int port) { return ports->inputValues[size_t(port)].data(); }
};

ssntool::DoubleTable tableOf(int rows, int cols, std::vector<double> values = {}) {
  if (values.empty()) values.assign(size_t(rows) * cols, 0.0);
  return ssntool::DoubleTable{rows, cols, std::move(values)};
}

// Step-time percentiles of one solver over `steps` steps; `drive(k)` sets the inputs.
template <class Drive>
void stepPercentiles(benchmark::State& state, SSN& ssn, int steps, Drive drive) {
  std::vector<float> t(static_cast<size_t>(steps));
  for (auto _ : state) {
    for (int k = 0; k < steps; ++k) {
      drive(k);
      const auto t0 = std::chrono::steady_clock::now();
      ssn.update();
      t[size_t(k)] = std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  double total = 0;
  for (float x : t) total += x;
  std::sort(t.begin(), t.end());
  state.counters["mean_us"] = total / steps;
  state.counters["p50_us"] = t[t.size() / 2];
  state.counters["p99.9_us"] = t[std::min(t.size() - 1, t.size() * 999 / 1000)];
  state.counters["max_us"] = t.back();
}

// The first model's block (1 group, 14 states, 6 switches, 64 combinations) over 10^6 steps.
// range(0): 0 steady gates; 1 the gates step through all 64 patterns; 2 steady gates with
// the impulse loop at 3 passes.
void BM_SsnStepFirstModel(benchmark::State& state) {
  FirstModelSolver s;
  const int mode = int(state.range(0));
  Group& g = s.ssn->getGroup(0);
  if (mode == 2) {
    g.processImpulses = 1;
    g.ImpulseLoop = 3;
  }
  double* gates = s.ports->inputValues[1].data();
  s.ports->inputValues[0][6] = 700.0;  // the DC-link source, so that gated switches conduct
  const int steady = 0b100101;
  uint64_t seen = 0;  // combinations the previous steps used
  stepPercentiles(state, *s.ssn, 1000000, [&](int k) {
    if (g.sw >= 1 && g.sw <= 64) seen |= uint64_t(1) << (g.sw - 1);
    const int pattern = mode == 1 ? (k * 37) % 64 : steady;
    for (int j = 0; j < 6; ++j) gates[j] = (pattern >> j) & 1;
  });
  state.counters["combinations"] = __builtin_popcountll(seen);
}
BENCHMARK(BM_SsnStepFirstModel)->Name("SsnStepFirstModel")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// An RLC ladder of N nodes: a source behind 1 ohm at node 1, series R-L between neighbours,
// C parallel to R at every node, and gated switches (on 0.05 ohm, 1 kohm across) at every
// fifth node of the last quarter. Each element is one group (the solver's finest cut).
struct Ladder {
  static constexpr double h = 5e-5, Rs = 1.0, R = 0.1, L = 1e-3, Rc = 100.0, C = 1e-5, Ron = 0.05, Rp = 1e3;
  int N;
  std::vector<int> switched;  // nodes, 1-based
  explicit Ladder(int n) : N(n) {
    for (int node = 3 * N / 4 + 1; node <= N; node += 5) switched.push_back(node);
  }
  static double source(int k) { return 100.0 * std::sin(2e-3 * k); }
  static bool gate(int k, int s) { return ((k + 13 * s) / 40) % 2 != 0; }

  ssntool::Network network() const {
    ssntool::Network net;
    net.numberOfNodalNodes = N;
    net.noSwitchNumberOfNodes = switched.empty() ? N : switched.front() - 1;
    net.useStandardLu = 1;
    auto group = [&](ssntool::DoubleTable A, ssntool::DoubleTable B, ssntool::DoubleTable Cm, ssntool::DoubleTable D,
                     std::vector<int> types, std::vector<int> nodes) {
      ssntool::Group g;
      g.A = std::move(A);
      g.B = std::move(B);
      g.C = std::move(Cm);
      g.D = std::move(D);
      g.portTypes = std::move(types);
      g.nodeIndex = std::move(nodes);
      g.Ts = h;
      net.groups.push_back(std::move(g));
    };
    group(tableOf(0, 0), tableOf(0, 2), tableOf(1, 0), tableOf(1, 2, {-1.0 / Rs, 1.0 / Rs}), {0}, {1});
    for (int a = 1; a < N; ++a)
      group(tableOf(1, 1, {-R / L}), tableOf(1, 2, {1.0 / L, -1.0 / L}), tableOf(2, 1, {1.0, -1.0}), tableOf(2, 2), {0, 0},
            {a, a + 1});
    for (int a = 1; a <= N; ++a)
      group(tableOf(1, 1, {-1.0 / (Rc * C)}), tableOf(1, 1, {1.0 / C}), tableOf(2, 1, {1.0, 1.0}), tableOf(2, 1), {1}, {a});
    net.numberOfNonSwitchingGroup = int(net.groups.size());
    for (int node : switched) {
      group(tableOf(0, 0), tableOf(0, 2), tableOf(2, 0), tableOf(2, 2, {0.0, 1.0, 1.0, 1.0 / Rp}), {0}, {node});
      ssntool::Group& g = net.groups.back();
      g.switches = tableOf(1, 4, {0, 0, 0, Ron});
      g.switchTypes = {1};
    }
    return net;
  }
};

// The same ladder as one dense nodal system with trapezoidal companions (column-major),
// assembled, factorised and solved every step.
struct DenseLadder {
  const Ladder& c;
  const int N;
  std::vector<double> G, b, v, iL, iC;
  explicit DenseLadder(const Ladder& ladder)
      : c(ladder), N(ladder.N), G(size_t(N) * N), b(size_t(N)), v(size_t(N)), iL(size_t(N)), iC(size_t(N)) {}
  double gL() const { return 0.5 / (c.L / c.h + 0.5 * c.R); }
  double kL() const { return (c.L / c.h - 0.5 * c.R) / (c.L / c.h + 0.5 * c.R); }
  double gC() const { return 2.0 * c.C / c.h; }
  void assemble(int k) {
    std::fill(G.begin(), G.end(), 0.0);
    std::fill(b.begin(), b.end(), 0.0);
    auto at = [&](int r, int col) -> double& { return G[size_t(col) * N + r]; };
    at(0, 0) += 1.0 / c.Rs;
    b[0] += Ladder::source(k) / c.Rs;
    const double g = gL(), kl = kL(), gc = gC();
    for (int a = 0; a + 1 < N; ++a) {
      const double hist = g * (v[size_t(a)] - v[size_t(a) + 1]) + kl * iL[size_t(a)];
      at(a, a) += g, at(a + 1, a + 1) += g, at(a, a + 1) -= g, at(a + 1, a) -= g;
      b[size_t(a)] -= hist, b[size_t(a) + 1] += hist;
    }
    for (int a = 0; a < N; ++a) {
      at(a, a) += gc + 1.0 / c.Rc;
      b[size_t(a)] += gc * v[size_t(a)] + iC[size_t(a)];
    }
    for (size_t s = 0; s < c.switched.size(); ++s) {
      const int a = c.switched[s] - 1;
      at(a, a) += 1.0 / c.Rp + (Ladder::gate(k, int(s)) ? 1.0 / c.Ron : 0.0);
    }
  }
  // Branch currents from the new node voltages x.
  void complete(const double* x) {
    const double g = gL(), kl = kL(), gc = gC();
    for (int a = 0; a + 1 < N; ++a)
      iL[size_t(a)] = g * (x[a] - x[a + 1]) + g * (v[size_t(a)] - v[size_t(a) + 1]) + kl * iL[size_t(a)];
    for (int a = 0; a < N; ++a) iC[size_t(a)] = gc * (x[a] - v[size_t(a)]) - iC[size_t(a)];
    std::copy(x, x + N, v.begin());
  }
};

void driveLadder(BuiltSolver& s, const Ladder& c, int k) {
  s.inputs(0)[0] = Ladder::source(k);
  if (!c.switched.empty())
    for (size_t j = 0; j < c.switched.size(); ++j) s.inputs(1)[j] = Ladder::gate(k, int(j)) ? 1.0 : 0.0;
}

// Largest node-voltage difference between the solver and the dense system over 400 steps,
// relative to the largest voltage: the two sides compute the same circuit.
double ladderAgreement(const Ladder& c) {
  BuiltSolver s(c.network());
  DenseLadder d(c);
  std::vector<int> ipiv(size_t(c.N));
  const int n = c.N, one = 1;
  int info = 0;
  double worst = 0, scale = 0;
  for (int k = 0; k < 400; ++k) {
    driveLadder(s, c, k);
    s.ssn->update();
    d.assemble(k);
    dgetrf_(&n, &n, d.G.data(), &n, ipiv.data(), &info);
    dgetrs_("N", &n, &one, d.G.data(), &n, ipiv.data(), d.b.data(), &n, &info);
    d.complete(d.b.data());
    for (int a = 0; a < n; ++a) {
      worst = std::max(worst, std::fabs(*s.ssn->getSolverResult(a) - d.v[size_t(a)]));
      scale = std::max(scale, std::fabs(d.v[size_t(a)]));
    }
  }
  return scale > 0 ? worst / scale : worst;
}

void BM_SsnStepLadder(benchmark::State& state) {
  const Ladder c(int(state.range(0)));
  BuiltSolver s(c.network());
  int k = 0;
  for (auto _ : state) {
    driveLadder(s, c, k++);
    s.ssn->update();
    benchmark::DoNotOptimize(s.ssn->getSolverResult(0));
  }
  state.counters["groups"] = s.ssn->getGroupCount();
  state.counters["dense_deviation"] = ladderAgreement(c);
}

void BM_DenseLapackLadder(benchmark::State& state) {
  const Ladder c(int(state.range(0)));
  DenseLadder d(c);
  std::vector<int> ipiv(size_t(c.N));
  const int n = c.N, one = 1;
  int info = 0, k = 0;
  for (auto _ : state) {
    d.assemble(k++);
    dgetrf_(&n, &n, d.G.data(), &n, ipiv.data(), &info);
    dgetrs_("N", &n, &one, d.G.data(), &n, ipiv.data(), d.b.data(), &n, &info);
    d.complete(d.b.data());
    benchmark::DoNotOptimize(d.v.data());
  }
}

void BM_DenseEigenLadder(benchmark::State& state) {
  const Ladder c(int(state.range(0)));
  DenseLadder d(c);
  const int n = c.N;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(n);
  Eigen::VectorXd x(n);
  int k = 0;
  for (auto _ : state) {
    d.assemble(k++);
    lu.compute(Eigen::Map<const Eigen::MatrixXd>(d.G.data(), n, n));
    x = lu.solve(Eigen::Map<const Eigen::VectorXd>(d.b.data(), n));
    d.complete(x.data());
    benchmark::DoNotOptimize(d.v.data());
  }
}

void ladderArgs(benchmark::internal::Benchmark* b) {
  for (int n : {5, 25, 50, 100, 200}) b->Arg(n);
}
BENCHMARK(BM_SsnStepLadder)->Name("SsnStepLadder")->Apply(ladderArgs);
BENCHMARK(BM_DenseLapackLadder)->Name("DenseLapackLadder")->Apply(ladderArgs);
BENCHMARK(BM_DenseEigenLadder)->Name("DenseEigenLadder")->Apply(ladderArgs);

// ---- The RLC ladder cut into five groups (tests/ssn/ngspice/rlc_groups.cir), read by the
// netlist tool, next to the same circuit as one dense modified nodal system: every node and
// the source's current as unknowns, trapezoidal companions, refactorised every step.
struct RlcCircuit {
  static constexpr double h = 5e-6;
  ssntool::Netlist netlist;
  ssntool::Network net;
  ssntool::NetlistPorts ports;
  RlcCircuit() {
    const std::string path = std::string(VX_SOURCE_DIR) + "/tests/ssn/ngspice/rlc_groups.cir";
    std::ifstream in(path);
    if (!in) setUpFailed("cannot read the netlist", path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (!ssntool::parseNetlist(text, netlist, error) || !ssntool::netlistNetwork(netlist, h, net, ports, error))
      setUpFailed("rlc_groups.cir", error);
  }
  void drive(BuiltSolver& s, int k) const {
    for (size_t i = 0; i < ports.inputs.size(); ++i)
      s.inputs(0)[i] = ports.inputs[i] ? ssntool::sourceValue(*ports.inputs[i], k * h) : 0.0;
  }
};

struct DenseRlc {
  const ssntool::Netlist& nl;
  int nodes, n;  // nodes without ground; unknowns (nodes, then one current per V source)
  std::vector<double> G, b, v, v0, current;  // current: each L's or C's last current
  std::vector<int> sourceRow;
  explicit DenseRlc(const ssntool::Netlist& netlist) : nl(netlist), nodes(int(netlist.nodes.size()) - 1), n(nodes) {
    for (const ssntool::NetElement& e : nl.elements) sourceRow.push_back(e.kind == 'V' ? n++ : -1);
    G.assign(size_t(n) * n, 0.0);
    b.assign(size_t(n), 0.0);
    v.assign(size_t(n), 0.0);
    v0.assign(size_t(nodes) + 1, 0.0);
    current.assign(nl.elements.size(), 0.0);
  }
  double& at(int r, int c) { return G[size_t(c) * n + r]; }
  // Conductance g from a to b (nodes, 0 ground) with a current j leaving a towards b.
  void branch(int a, int bn, double g, double j) {
    if (a) at(a - 1, a - 1) += g, b[size_t(a) - 1] -= j;
    if (bn) at(bn - 1, bn - 1) += g, b[size_t(bn) - 1] += j;
    if (a && bn) at(a - 1, bn - 1) -= g, at(bn - 1, a - 1) -= g;
  }
  double across(const ssntool::NetElement& e) const { return v0[size_t(e.a)] - v0[size_t(e.b)]; }
  void assemble(int k) {
    std::fill(G.begin(), G.end(), 0.0);
    std::fill(b.begin(), b.end(), 0.0);
    for (size_t i = 0; i < nl.elements.size(); ++i) {
      const ssntool::NetElement& e = nl.elements[i];
      switch (e.kind) {
        case 'R': branch(e.a, e.b, 1.0 / e.value, 0.0); break;
        case 'L': {  // i = g v + (g v0 + i0)
          const double g = RlcCircuit::h / (2.0 * e.value);
          branch(e.a, e.b, g, g * across(e) + current[i]);
          break;
        }
        case 'C': {  // i = g v - (g v0 + i0)
          const double g = 2.0 * e.value / RlcCircuit::h;
          branch(e.a, e.b, g, -(g * across(e) + current[i]));
          break;
        }
        case 'V': {
          const int r = sourceRow[i];
          if (e.a) at(e.a - 1, r) += 1.0, at(r, e.a - 1) += 1.0;
          if (e.b) at(e.b - 1, r) -= 1.0, at(r, e.b - 1) -= 1.0;
          b[size_t(r)] = ssntool::sourceValue(e, k * RlcCircuit::h);
          break;
        }
        default: break;
      }
    }
  }
  void complete(const double* x) {
    std::vector<double> v1(size_t(nodes) + 1, 0.0);
    for (int i = 0; i < nodes; ++i) v1[size_t(i) + 1] = x[i];
    for (size_t i = 0; i < nl.elements.size(); ++i) {
      const ssntool::NetElement& e = nl.elements[i];
      const double now = v1[size_t(e.a)] - v1[size_t(e.b)], before = across(e);
      if (e.kind == 'L') current[i] += RlcCircuit::h / (2.0 * e.value) * (now + before);
      if (e.kind == 'C') current[i] = 2.0 * e.value / RlcCircuit::h * (now - before) - current[i];
    }
    v0 = v1;
    std::copy(x, x + n, v.begin());
  }
};

// Largest difference of the cut nodes' voltages over 2000 steps, relative to the largest.
double rlcAgreement(const RlcCircuit& c) {
  BuiltSolver s(c.net);
  DenseRlc d(c.netlist);
  std::vector<int> ipiv(size_t(d.n));
  const int one = 1;
  int info = 0;
  double worst = 0, scale = 0;
  for (int k = 0; k < 2000; ++k) {
    c.drive(s, k);
    s.ssn->update();
    d.assemble(k);
    dgetrf_(&d.n, &d.n, d.G.data(), &d.n, ipiv.data(), &info);
    dgetrs_("N", &d.n, &one, d.G.data(), &d.n, ipiv.data(), d.b.data(), &d.n, &info);
    d.complete(d.b.data());
    for (size_t j = 0; j < c.netlist.cuts.size(); ++j) {
      const double dense = d.v0[size_t(c.netlist.cuts[j])];
      worst = std::max(worst, std::fabs(*s.ssn->getSolverResult(int(j)) - dense));
      scale = std::max(scale, std::fabs(dense));
    }
  }
  return scale > 0 ? worst / scale : worst;
}

void BM_SsnStepRlcGroups(benchmark::State& state) {
  const RlcCircuit c;
  BuiltSolver s(c.net);
  int k = 0;
  for (auto _ : state) {
    c.drive(s, k++ % 4000);
    s.ssn->update();
    benchmark::DoNotOptimize(s.ssn->getSolverResult(0));
  }
  state.counters["groups"] = s.ssn->getGroupCount();
  state.counters["dense_deviation"] = rlcAgreement(c);
}
BENCHMARK(BM_SsnStepRlcGroups)->Name("SsnStepRlcGroups");

void BM_DenseLapackRlcGroups(benchmark::State& state) {
  const RlcCircuit c;
  DenseRlc d(c.netlist);
  std::vector<int> ipiv(size_t(d.n));
  const int one = 1;
  int info = 0, k = 0;
  for (auto _ : state) {
    d.assemble(k++ % 4000);
    dgetrf_(&d.n, &d.n, d.G.data(), &d.n, ipiv.data(), &info);
    dgetrs_("N", &d.n, &one, d.G.data(), &d.n, ipiv.data(), d.b.data(), &d.n, &info);
    d.complete(d.b.data());
    benchmark::DoNotOptimize(d.v.data());
  }
  state.counters["unknowns"] = d.n;
}
BENCHMARK(BM_DenseLapackRlcGroups)->Name("DenseLapackRlcGroups");

void BM_DenseEigenRlcGroups(benchmark::State& state) {
  const RlcCircuit c;
  DenseRlc d(c.netlist);
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(d.n);
  Eigen::VectorXd x(d.n);
  int k = 0;
  for (auto _ : state) {
    d.assemble(k++ % 4000);
    lu.compute(Eigen::Map<const Eigen::MatrixXd>(d.G.data(), d.n, d.n));
    x = lu.solve(Eigen::Map<const Eigen::VectorXd>(d.b.data(), d.n));
    d.complete(x.data());
    benchmark::DoNotOptimize(d.v.data());
  }
}
BENCHMARK(BM_DenseEigenRlcGroups)->Name("DenseEigenRlcGroups");

// G groups of 40 states each on two nodal nodes, on 1, 2 or 4 swarms (as many as the machine
// gives); the speed-up is the one-swarm step time over this one, measured side by side.
ssntool::Network swarmNetwork(int groups) {
  ssntool::Network net;
  net.numberOfNodalNodes = 2;
  net.noSwitchNumberOfNodes = 2;
  net.numberOfNonSwitchingGroup = groups;
  net.useStandardLu = 1;
  const int ns = 40;
  for (int i = 0; i < groups; ++i) {
    ssntool::Group g;
    g.A = tableOf(ns, ns);
    for (int r = 0; r < ns; ++r) {
      g.A.at(r, r) = -100.0 - r;
      if (r + 1 < ns) g.A.at(r, r + 1) = 2.0;
    }
    g.B = tableOf(ns, 2);
    for (int r = 0; r < ns; ++r) g.B.at(r, 0) = 1.0, g.B.at(r, 1) = 0.5;
    g.C = tableOf(2, ns);
    for (int col = 0; col < ns; ++col) g.C.at(0, col) = 1.0;
    g.C.at(1, 0) = 1.0;
    g.D = tableOf(2, 2);
    g.D.at(1, 1) = 0.01;
    g.portTypes = {0};
    g.nodeIndex = {1 + i % 2};
    g.Ts = 5e-5;
    net.groups.push_back(std::move(g));
  }
  return net;
}

// Runs the calling thread on the CPU the workers keep clear of, as the executive pins its
// step thread, for the object's life.
struct OnStepCore {
  cpu_set_t saved;
  OnStepCore() {
    sched_getaffinity(0, sizeof saved, &saved);
    Vexa::VexaCreateInstance(Vexa::VEXA_TASKS_IDENTIFIER);
    Vexa::VexaTasksPinToStepCore();
  }
  ~OnStepCore() { sched_setaffinity(0, sizeof saved, &saved); }
};

double stepTime(BuiltSolver& s, int steps) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < steps; ++k) {
    s.inputs(0)[0] = std::sin(1e-3 * k);
    s.ssn->update();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / steps;
}

void BM_Swarms(benchmark::State& state) {
  const int groups = int(state.range(0)), swarms = int(state.range(1));
  const OnStepCore pinned;
  Vexa::VexaTasksSetReportedCores(1);
  BuiltSolver one(swarmNetwork(groups), true);
  Vexa::VexaTasksSetReportedCores(swarms);
  BuiltSolver many(swarmNetwork(groups), true);
  Vexa::VexaTasksSetReportedCores(-1);
  int k = 0;
  for (auto _ : state) {
    many.inputs(0)[0] = std::sin(1e-3 * k++);
    many.ssn->update();
  }
  const double serial = stepTime(one, 2000), parallel = stepTime(many, 2000);
  state.counters["swarms"] = many.ssn->getSwarmCount();
  state.counters["speedup"] = serial / parallel;
}
BENCHMARK(BM_Swarms)->Name("Swarms")->ArgsProduct({{8, 16, 32}, {1, 2, 4}})->UseRealTime();

// The per-step cost of running a swarm on a worker: one trivial group on each of two swarms,
// with tasks against inline. Per step that is one task start, two spin hand-offs and the
// task's wait and release.
void BM_SwarmsHandOff(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  ssntool::Network net = swarmNetwork(2);
  for (ssntool::Group& g : net.groups) {
    g.A = tableOf(0, 0);
    g.B = tableOf(0, 2);
    g.C = tableOf(1, 0);
    g.D = tableOf(1, 2, {0.0, 0.01});
  }
  const OnStepCore pinned;
  setenv("SSN_MINIMUM_THREADED_GROUP_COST", "0", 1);
  Vexa::VexaTasksSetReportedCores(2);
  BuiltSolver s(net, parallel);
  Vexa::VexaTasksSetReportedCores(-1);
  unsetenv("SSN_MINIMUM_THREADED_GROUP_COST");
  for (auto _ : state) s.ssn->update();
  state.counters["parallel"] = s.ssn->isParallel();
}
BENCHMARK(BM_SwarmsHandOff)->Name("SwarmsHandOff")->Arg(0)->Arg(1);

// Two threads on two cores bounce one cache line: the floor of any cross-core hand-off. One
// iteration is a round trip (two transfers).
void BM_CachelinePingPong(benchmark::State& state) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  sched_getaffinity(0, sizeof mask, &mask);
  int cpus[2] = {-1, -1};
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
    if (CPU_ISSET(c, &mask)) cpus[n++] = c;
  if (cpus[1] < 0) {
    state.SkipWithError("one core");
    return;
  }
  struct alignas(64) Line {
    std::atomic<int> value{0};
  };
  static Line line;
  line.value.store(0);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[1], &one);
    sched_setaffinity(0, sizeof one, &one);
    for (int expect = 1; !stop.load(std::memory_order_relaxed); ) {
      if (line.value.load(std::memory_order_acquire) == expect) {
        line.value.store(expect + 1, std::memory_order_release);
        expect += 2;
      }
    }
  });
  cpu_set_t own;
  CPU_ZERO(&own);
  CPU_SET(cpus[0], &own);
  sched_setaffinity(0, sizeof own, &own);
  int next = 1;
  for (auto _ : state) {
    line.value.store(next, std::memory_order_release);
    while (line.value.load(std::memory_order_acquire) != next + 1) Vexa::vexaCpuRelax();
    next += 2;
  }
  stop.store(true);
  partner.join();
  sched_setaffinity(0, sizeof mask, &mask);
}
BENCHMARK(BM_CachelinePingPong)->Name("CachelinePingPong");
}  // namespace
VX_PEER("BM_Inverse/14/0", "BM_LapackInverse/14");
VX_PEER("BM_Inverse/14/0", "BM_EigenInverse/14");
VX_PEER("BM_Inverse/28/0", "BM_LapackInverse/28");
VX_PEER("BM_Inverse/28/0", "BM_EigenInverse/28");
VX_PEER("SsnStepLadder", "DenseLapackLadder");
VX_PEER_TARGET("SsnStepLadder", "DenseEigenLadder", 2);
VX_FLOOR("SwarmsHandOff/1", "CachelinePingPong");
VX_PEER("SsnStepRlcGroups", "DenseLapackRlcGroups");
VX_PEER("SsnStepRlcGroups", "DenseEigenRlcGroups");
