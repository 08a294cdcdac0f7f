#include "ssn_tool/NodalPrecompute.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "ssn/NetworkPrecalc.h"
#include "ssn/SimpleLinearEquationSolver.h"
#include "ssn_tool/StructurePrinter.h"
#include "ssn_tool/StructureWriter.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
                       int* info);

namespace ssntool {

void envelopeTables(const std::vector<bool>& pattern, int N, std::vector<int>& rowZero, std::vector<int>& colZero) {
  rowZero.assign(size_t(N), 0);
  colZero.assign(size_t(N), 0);
  for (int i = 0; i < N; ++i) {
    int first = i;
    for (int j = 0; j < i; ++j)
      if (pattern[size_t(i) * N + j] || pattern[size_t(j) * N + i]) {
        first = j;
        break;
      }
    rowZero[size_t(i)] = first;
  }
  for (int i = 0; i < N; ++i) {
    int last = i;
    for (int k = i + 1; k < N; ++k)
      if (rowZero[size_t(k)] <= i) last = k;
    colZero[size_t(i)] = last;
  }
}

void doolittleRows(std::vector<double>& Y, int N, int rows) {
  for (int j = 0; j <= rows - 2; ++j) {
    const double* pivotRow = &Y[size_t(j) * N];
    for (int k = j + 1; k < rows; ++k) {
      double* row = &Y[size_t(k) * N];
      const double f = row[j] / pivotRow[j];
      row[j] = f;
      for (int q = j + 1; q < N; ++q) row[q] -= f * pivotRow[q];
    }
  }
}

void ldltRows(const std::vector<double>& Y, int N, int rows, std::vector<double>& L, std::vector<double>& D) {
  L.assign(size_t(N) * N, 0.0);
  D.assign(size_t(N), 0.0);
  std::vector<double> c(size_t(N), 0.0);
  auto l = [&](int r, int k) -> double& { return L[size_t(r) * N + k]; };
  for (int i = 0; i < rows; ++i) {
    for (int t = 0; t < i; ++t) c[size_t(t)] = l(t, i) * D[size_t(t)];
    double h = Y[size_t(i) * N + i];
    for (int t = 0; t < i; ++t) h -= l(t, i) * c[size_t(t)];
    c[size_t(i)] = D[size_t(i)] = h;
    for (int k = i + 1; k < N; ++k) {
      double v = Y[size_t(i) * N + k];
      for (int t = 0; t < i; ++t) v -= l(t, k) * c[size_t(t)];
      l(i, k) = v / h;
    }
  }
}

NodalTables prefactorise(const std::vector<double>& Y, int N, int fixedRows, const std::vector<bool>& pattern) {
  NodalTables t;
  t.N = N;
  std::vector<bool> used = pattern;
  if (used.empty()) {
    used.assign(size_t(N) * N, false);
    for (size_t i = 0; i < used.size(); ++i) used[i] = Y[i] != 0.0;
  }
  envelopeTables(used, N, t.rowZero, t.colZero);
  t.bigY = Y;
  t.Amod = Y;
  doolittleRows(t.Amod, N, fixedRows);
  ldltRows(Y, N, fixedRows, t.L, t.D);
  t.U.assign(size_t(N) * N, 0.0);
  return t;
}

std::vector<double> RandomNodalSystem::full() const {
  std::vector<double> y = tables.bigY;
  for (size_t i = 0; i < y.size(); ++i) y[i] += switching[i] + iterative[i];
  return y;
}

RandomNodalSystem makeRandomNodalSystem(int N, int fixedRows, int iterativeRows, int mode, unsigned seed,
                                        bool nonMonotone) {
  RandomNodalSystem s;
  s.N = N;
  s.er = std::clamp(fixedRows, 0, N);
  s.es = std::clamp(N - iterativeRows, s.er, N);
  s.mode = mode;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  const int band = std::max(2, N / 6);
  std::vector<int> first(size_t(N), 0);
  for (int i = 0; i < N; ++i) {
    std::uniform_int_distribution<int> width(0, std::min(i, band));
    const int f = i - width(gen);
    first[size_t(i)] = nonMonotone || i == 0 ? f : std::max(f, first[size_t(i) - 1]);
  }
  std::vector<bool> pattern(size_t(N) * N, false);
  for (int i = 0; i < N; ++i)
    for (int j = first[size_t(i)]; j <= i; ++j) pattern[size_t(i) * N + j] = pattern[size_t(j) * N + i] = true;

  // Diagonally dominant symmetric parts, each positive definite, within the pattern.
  auto part = [&](int from) {
    std::vector<double> m(size_t(N) * N, 0.0);
    for (int i = from; i < N; ++i)
      for (int j = std::max(first[size_t(i)], from); j < i; ++j) m[size_t(i) * N + j] = m[size_t(j) * N + i] = value(gen);
    for (int i = from; i < N; ++i) {
      double sum = 0.5 + std::fabs(value(gen));
      for (int j = 0; j < N; ++j) sum += std::fabs(m[size_t(i) * N + j]);
      m[size_t(i) * N + i] = sum;
    }
    return m;
  };
  const std::vector<double> y0 = part(0);
  s.switching = part(s.er);
  s.iterative = part(s.es);
  s.tables = prefactorise(y0, N, s.er, pattern);
  s.rhs.resize(size_t(N));
  for (double& b : s.rhs) b = value(gen);
  return s;
}

void loadNodalSystem(SimpleLinearEquationSolver& solver, const RandomNodalSystem& sys) {
  const NodalTables& t = sys.tables;
  solver.initialize(sys.N, sys.er, sys.es, t.L.data(), t.D.data(), t.U.data(), t.Amod.data(), t.bigY.data(), sys.mode,
                    t.rowZero.data(), t.colZero.data());
}

void runNodalStep(SimpleLinearEquationSolver& solver, const RandomNodalSystem& sys, int passes) {
  const int N = sys.N;
  auto add = [&](const std::vector<double>& m) {
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c)
        if (m[size_t(r) * N + c] != 0.0) *solver.getMatrix(r, c) += m[size_t(r) * N + c];
  };
  solver.Ab_init();
  solver.clear_b_only();
  add(sys.switching);
  for (int r = 0; r < N; ++r) *solver.getVector(r) += sys.rhs[size_t(r)];
  solver.switchfactorize();
  solver.Ab_partialcopy(1);
  for (int p = 0; p < passes; ++p) {
    // LU restores the saved iterative rows and takes the stamps again; LDLt keeps them.
    if (solver.usesLU()) solver.Ab_partialcopy(0);
    if (solver.usesLU() || p == 0) add(sys.iterative);
    solver.factorize_iterative_part();
    solver.findSolution();
  }
}

std::vector<double> lapackSolveRows(const std::vector<double>& Y, const std::vector<double>& b, int N) {
  // Column-major copy for LAPACK.
  std::vector<double> a(size_t(N) * N);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) a[size_t(c) * N + r] = Y[size_t(r) * N + c];
  std::vector<double> x = b;
  std::vector<int> ipiv(size_t(std::max(N, 1)));
  int info = 0, one = 1;
  if (N > 0) dgesv_(&N, &one, a.data(), &N, ipiv.data(), x.data(), &N, &info);
  return x;
}

NodalCheck checkNodalSolution(const RandomNodalSystem& sys, const double* x) {
  const int N = sys.N;
  const std::vector<double> y = sys.full();
  NodalCheck check;
  double bmax = 0, rmax = 0;
  for (int r = 0; r < N; ++r) {
    double v = -sys.rhs[size_t(r)];
    for (int c = 0; c < N; ++c) v += y[size_t(r) * N + c] * x[c];
    rmax = std::max(rmax, std::fabs(v));
    bmax = std::max(bmax, std::fabs(sys.rhs[size_t(r)]));
  }
  check.residual = bmax > 0 ? rmax / bmax : rmax;
  const std::vector<double> ref = lapackSolveRows(y, sys.rhs, N);
  double dmax = 0, xmax = 0;
  for (int r = 0; r < N; ++r) {
    dmax = std::max(dmax, std::fabs(x[r] - ref[size_t(r)]));
    xmax = std::max(xmax, std::fabs(ref[size_t(r)]));
  }
  check.lapackDeviation = xmax > 0 ? dmax / xmax : dmax;
  // A NaN anywhere must not read as agreement.
  if (std::isnan(rmax)) check.residual = INFINITY;
  if (std::isnan(dmax)) check.lapackDeviation = INFINITY;
  return check;
}

}  // namespace ssntool

namespace ssntool {

bool completeNodalTables(Network& net, std::string& error) {
  const int N = net.numberOfNodalNodes;
  if (N <= 0 || !net.preRT_bigY.empty()) return true;
  // Load the network with neutral nodal arrays to get its pre-computed port matrices.
  Network probe = net;
  const std::vector<double> zeros(size_t(N) * N, 0.0);
  probe.preRT_L = probe.preRT_U = probe.preRT_Amod = probe.preRT_bigY = zeros;
  probe.preRT_D.assign(size_t(N), 0.0);
  probe.rowZero.assign(size_t(N), 0);
  probe.colZero.assign(size_t(N), N - 1);
  char dir[] = "/tmp/ssn_tool_XXXXXX";
  if (!mkdtemp(dir)) {
    error = "cannot make a scratch folder";
    return false;
  }
  const std::string file = std::string(dir) + "/probe.ssn";
  LocalData* ld = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
  // The probe's load is not news; its refusal is reported below as the network's.
  const SsnPrintSink previous = ssnGetPrintSink();
  ssnSetPrintSink([](const char*, const char*, const char*) {});
  const bool loaded = ld && writeStructureFile(probe, file) && loadStructureFile(file, *ld) == 0;
  ssnSetPrintSink(previous);
  std::remove(file.c_str());
  rmdir(dir);
  if (!loaded) {
    if (ld) {
      Zq_FreeStruct(ld);
      std::free(ld);
    }
    error = "the network does not load as a structure file";
    return false;
  }
  Zq_fts6snet(nullptr, ld);
  const VEXAssnStruct& v = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  const int n = v.number_of_groups;
  std::vector<double> Y(size_t(N) * N, 0.0);
  std::vector<bool> pattern(size_t(N) * N, false);
  for (int g = 0; g < n; ++g) {
    const int nb = s.NodeIndexMatSizeRow[g] * s.NodeIndexMatSizeCol[g];
    const int* NI = v.NodeIndex[g];
    for (int r = 0; r < nb; ++r)
      for (int c = 0; c < nb; ++c) pattern[size_t(NI[r] - 1) * N + (NI[c] - 1)] = true;
    const bool iterative = g >= n - v.NumberOfIterativeGroup - v.NumberOfIterativeSwitchGroup;
    const int kind = v.PortType_num[g][0];
    if (iterative || kind == 2 || kind == 3 || int(v.dims[g][3]) != 0 || nb == 0) continue;
    const double* y = v.Yperm[g][0];
    for (int r = 0; r < nb; ++r)
      for (int c = 0; c < nb; ++c) Y[size_t(NI[c] - 1) * N + (NI[r] - 1)] += y[size_t(c) * nb + r];
  }
  Zq_FreeStruct(ld);
  std::free(ld);
  const NodalTables t = prefactorise(Y, N, net.noSwitchNumberOfNodes, pattern);
  net.preRT_L = t.L;
  net.preRT_U = t.U;
  net.preRT_Amod = t.Amod;
  net.preRT_D = t.D;
  net.preRT_bigY = t.bigY;
  net.rowZero = t.rowZero;
  net.colZero = t.colZero;
  return true;
}

}  // namespace ssntool
