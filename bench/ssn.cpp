// Network solver: the pre-computation's inversions next to LAPACK's (dgetrf + dgetri) and
// Eigen's inverse of the same matrix, the matrix kernels of one step of the first model's
// group (14 states, 16 inputs, 18 outputs, row-layout products over one switch
// combination), and, for scale, a dense LU solve of the same order by LAPACK.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <Eigen/Dense>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ssn/Matrix.h"
#include "ssn/MatrixInversion.h"
#include "ssn/NetworkPrecalc.h"
#include "PeerRatio.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
}

namespace {
std::string modelDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/bench/")) + "/models/karvel_1_sm";
}

// The first model's block 1, loaded and pre-computed once.
LocalData* firstModel() {
  static LocalData* ld = [] {
    auto* l = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(modelDir().c_str()) != 0) std::abort();
    ssnSetPrintSink([](const char*, const char*, const char*) {});
    SsnContext ctx;
    ctx.path = "karvel_1_sm_master/powergui/EquivalentModel1/State-Space";
    if (Zq_LoadStructFromFile(&ctx, l) != 0 || chdir(cwd) != 0) std::abort();
    Zq_fts6snet(&ctx, l);
    return l;
  }();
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
}  // namespace
VX_PEER("BM_Inverse/14/0", "BM_LapackInverse/14");
VX_PEER("BM_Inverse/14/0", "BM_EigenInverse/14");
VX_PEER("BM_Inverse/28/0", "BM_LapackInverse/28");
VX_PEER("BM_Inverse/28/0", "BM_EigenInverse/28");
