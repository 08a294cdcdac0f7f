#include "ssn/SimpleLinearEquationSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ssn/LuKernels.h"

void SimpleLinearEquationSolver::initialize(int size, int er, int es, const double* Lpart, const double* Dpart,
                                            const double*, const double* Amod, const double* bigY, int useLUFlag,
                                            const int* row_zero, const int* col_zero) {
  for (Matrix* m : {&a, &a_internal, &a_preRT, &l, &u, &l_part, &u_part, &amod, &bigy}) createMatrix2(m, size, size);
  for (Matrix* m : {&b, &b_internal, &b_preRT, &d, &x, &c, &d_part}) createVector2(m, size);
  const bool lu = useLUFlag == 1;
  const double* source = lu ? Amod : bigY;
  for (int r = 0; r < size && source; ++r)
    for (int col = 0; col < size; ++col) a.at2(r, col) = a_preRT.at2(r, col) = source[size_t(r) * size + col];
  if (!lu) {
    for (int r = 0; r < size && Lpart; ++r)
      for (int col = 0; col < size; ++col) l.at2(r, col) = Lpart[size_t(r) * size + col];
    for (int r = 0; r < size && Dpart; ++r) d.m[r] = Dpart[r];
  }
  start_row = end_row = NoSwitch_number_of_nodes = er;
  MOV_first_node = es;
  last_row = size;
  use_lu_factorization = useLUFlag;
  rowZero = row_zero;
  colZero = col_zero;
  fixedKernels = lu && size >= 1 && size <= kFixedKernelNodes;
}

void SimpleLinearEquationSolver::copyRows(Matrix& to, const Matrix& from, int first) {
  if (first >= last_row) return;
  const size_t offset = size_t(first) * a.pitch;
  std::memcpy(to.m + offset, from.m + offset, size_t(last_row - first) * a.pitch * sizeof(double));
}

void SimpleLinearEquationSolver::Ab_init() { copyRows(a, a_preRT, NoSwitch_number_of_nodes); }

void SimpleLinearEquationSolver::clear_b_only() { b.setZero(); }

void SimpleLinearEquationSolver::switchfactorize() { factorizeRows(NoSwitch_number_of_nodes, MOV_first_node); }

void SimpleLinearEquationSolver::factorize_iterative_part() { factorizeRows(MOV_first_node, last_row); }

void SimpleLinearEquationSolver::Ab_partialcopy(int dir) {
  if (dir) copyRows(l, a, MOV_first_node);
  else copyRows(a, l, MOV_first_node);
}

void SimpleLinearEquationSolver::clear() {
  for (Matrix* m : {&a, &a_internal, &b, &b_internal, &x}) m->setZero();
}

void SimpleLinearEquationSolver::factorizeRows(int s, int e) {
  if (usesLU()) factorizeRowsLU(s, e);
  else factorizeRowsLDLt(s, e);
}

void SimpleLinearEquationSolver::factorizeRowsLU(int s, int e) {
  if (e < 2) return;
  if (fixedKernels) return eliminateFixed(s, e);
  ssnEliminateRows(a.m, s, e, a.pitch);
}

void SimpleLinearEquationSolver::factorizeRowsLDLt(int s, int e) {
  const int N = last_row, lp = l.pitch;
  for (int i = s; i < e; ++i) {
    if (i == 0) {
      c.m[0] = d.m[0] = a.at2(0, 0);
      for (int k = 1; k <= colZero[0]; ++k) l.m[k] = a.at2(0, k) / c.m[0];
      continue;
    }
    const int g = rowZero[i];
    for (int t = g; t < i; ++t) c.m[t] = l.m[size_t(t) * lp + i] * d.m[t];
    double h = a.at2(i, i);
    for (int t = g; t < i; ++t) h -= l.m[size_t(t) * lp + i] * c.m[t];
    c.m[i] = d.m[i] = h;
    if (i >= N - 1) continue;
    double* li = l.m + size_t(i) * lp;
    for (int k = i + 1; k <= colZero[i]; ++k) {
      double v = a.at2(i, k);
      // L(i, t) is 0 below row i's envelope, so the sum starts where both envelopes hold
      // values: for t below rowZero[i], c(t) belongs to an earlier row and must not be read.
      for (int t = std::max(rowZero[k], g); t < i; ++t) v -= l.m[size_t(t) * lp + k] * c.m[t];
      li[k] = v / c.m[i];
    }
  }
}

void SimpleLinearEquationSolver::findSolution() {
  const int N = last_row;
  double* cv = c.m;
  double* xv = x.m;
  const double* bv = b.m;
  if (usesLU()) {
    // Every value of c is written before it is read; the general form clears it first.
    if (fixedKernels) return substituteFixed();
    std::fill(cv, cv + N, 0.0);
    ssnSubstituteLU(a.m, a.pitch, bv, cv, xv, N);
    return;
  }
  if (N == 0) return;
  const int lp = l.pitch;
  cv[0] = bv[0];
  for (int j = 1; j < N; ++j) {
    double v = bv[j];
    for (int k = rowZero[j]; k < j; ++k) v -= l.m[size_t(k) * lp + j] * cv[k];
    cv[j] = v;
  }
  for (int k = 0; k < N; ++k) cv[k] /= d.m[k];
  xv[N - 1] = cv[N - 1];
  for (int i = N - 2; i >= 0; --i) {
    const double* li = l.m + size_t(i) * lp;
    double v = cv[i];
    for (int q = i + 1; q <= colZero[i]; ++q) v -= li[q] * xv[q];
    xv[i] = v;
  }
}
