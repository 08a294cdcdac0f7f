// The fixed-size kernels of small groups and small nodal systems. They are compiled without
// the vectorisers (see CMakeLists.txt): they store values one by one and read them back
// straight away, and paired 16-byte reads of such values wait until the stores reach the
// cache. The same operations, unpaired, give the same values.
#include <cstring>

#include "ssn/Group.h"
#include "ssn/LuKernels.h"
#include "ssn/SimpleLinearEquationSolver.h"
#include "ssn/SsnServices.h"

namespace {
// A padded line of four values held in registers, as four named values (an array indexed at
// run time would live in memory): a value just computed goes straight into the next product.
struct Quad {
  double a, b, c, d;
};

inline Quad load4(const double* p) { return Quad{p[0], p[1], p[2], p[3]}; }
inline void store4(double* p, const Quad& q) { p[0] = q.a, p[1] = q.b, p[2] = q.c, p[3] = q.d; }

// rowTimes of a line of four values: the same products in the same two lanes and order.
inline double dot4(const double* r, const Quad& q) {
  double s0 = 0, s1 = 0;
  s0 += r[0] * q.a;
  s1 += r[1] * q.b;
  s0 += r[2] * q.c;
  s1 += r[3] * q.d;
  return s0 + s1;
}

// Row i of the packed lines at `at` of a combination's block (-1: no lines, the product is 0).
inline double rowDot(const double* base, int32_t at, int i, const Quad& q) {
  return at >= 0 ? dot4(base + at + 4 * i, q) : 0.0;
}

// rowTimesN of at most four values: the sum over c < n of r[c] * q[c], in increasing c.
inline double dotN(const double* r, const Quad& q, int n) {
  double s = 0;
  if (n > 0) s += r[0] * q.a;
  if (n > 1) s += r[1] * q.b;
  if (n > 2) s += r[2] * q.c;
  if (n > 3) s += r[3] * q.d;
  return s;
}

inline double lane(const Quad& q, int j) { return j == 0 ? q.a : j == 1 ? q.b : j == 2 ? q.c : q.d; }

// [w(0 .. nii - 1); q(0 .. n - 1); zeros]: the inputs of the step just completed.
inline Quad portInputs(const Quad& w, const Quad& q, int nii, int n) {
  const auto at = [&](int k, double wk) { return k < nii ? wk : k < nii + n ? lane(q, k - nii) : 0.0; };
  return Quad{at(0, w.a), at(1, w.b), at(2, w.c), at(3, w.d)};
}

// A line of four values or an empty one.
bool smallLines(const Matrix& m) { return m.pitch == 0 || m.pitch == 4; }
}  // namespace

bool Group::fitsFixedKernels() const {
  if (isExternal || isISW || isMOV || (PortType != 0 && PortType != 1) || sps.permCount == 0) return false;
  if (sps.CSparseIndices.count != 0 || sps.DSparseIndices.count != 0) return false;
  const int nii = nb_input_internal, nn = nb_nodal_nodes;
  if (ysize < 1 || ysize > 4 || nii < 0 || nii + ysize > 4 || nn < 0 || nn > 4 || uin.getCount() > 4) return false;
  // The vectors the kernels read as whole lines of four values (or never read, when empty).
  const auto line = [](const Matrix& v) { return v.count == 4; };
  const auto lineOrEmpty = [](const Matrix& v) { return v.count == 0 || v.count == 4; };
  if (!line(dworkData) || !line(dworkData1) || !line(x_tmp) || !line(x_iter) || !line(I_hist) || !line(V_Yindex) ||
      !lineOrEmpty(UIn_group_ordered) || dworkDataSize > 4)
    return false;
  // The kernels write every value of these vectors and take the rest of their lines as zeros.
  if (V_Yindex.x != ysize || dworkData1.x != nii + ysize || UIn_group_ordered.x != uin.getCount() || nn > ysize ||
      (nb_state != 0 && x_tmp.x != nb_state))
    return false;
  // A matrix of four-value lines multiplies a vector that has them.
  const auto reads = [](const Matrix& m, const Matrix& v) { return m.pitch == 0 || v.count == 4; };
  for (int k = 0; k < sps.permCount; ++k) {
    const Permutation& p = sps.perms[k];
    for (const Matrix* m : {&p.Aperm, &p.Bperm, &p.B2perm, &p.B2perm_reduce_y, &p.Cperm, &p.Dperm, &p.Yperm,
                            &p.Cinj_perm, &p.Dinj_perm_reduce_y})
      if (!smallLines(*m)) return false;
    if (p.B2perm_reduce_y.x > 4 || p.Dinj_perm_reduce_y.x > 4 || p.B2perm.x > 4 || p.Yperm.x > 4) return false;
    if (p.B2perm.y < nn || p.B2perm.y < nii || p.Yperm.y > ysize) return false;
    if (nb_state != 0 && p.B2perm_reduce_y.x != nb_state) return false;
    // The rows the products read exist (the packed lines hold only those).
    const int rows = p.B2perm_reduce_y.x, injections = p.Dinj_perm_reduce_y.x, outputs = p.Dperm.x - nn;
    const auto has = [](const Matrix& m, int n) { return m.pitch == 0 || m.x >= n; };
    if (nb_state != 0 && (!has(p.Aperm, rows) || !has(p.Bperm, rows) || !has(p.Cinj_perm, injections) ||
                          !has(p.Cperm, outputs)))
      return false;
    if (!reads(p.B2perm_reduce_y, UIn_group_ordered) || !reads(p.Dinj_perm_reduce_y, UIn_group_ordered)) return false;
    // Every combination has the first one's shapes (the packed lines share one layout).
    const Permutation& q = sps.perms[0];
    const Matrix* mine[] = {&p.Aperm, &p.Bperm,     &p.B2perm,    &p.B2perm_reduce_y, &p.Cperm,
                            &p.Dperm, &p.Yperm,     &p.Cinj_perm, &p.Dinj_perm_reduce_y};
    const Matrix* first[] = {&q.Aperm, &q.Bperm,     &q.B2perm,    &q.B2perm_reduce_y, &q.Cperm,
                             &q.Dperm, &q.Yperm,     &q.Cinj_perm, &q.Dinj_perm_reduce_y};
    for (int j = 0; j < 9; ++j)
      if (mine[j]->x != first[j]->x || mine[j]->y != first[j]->y || mine[j]->pitch != first[j]->pitch) return false;
  }
  return true;
}

void Group::packFixedKernels() {
  FixedLines& f = fixedLines;
  const Permutation& p0 = sps.perms[0];
  int32_t used = 0;
  const auto place = [&](const Matrix& m) {
    if (m.pitch == 0 || m.x == 0) return int32_t(-1);
    const int32_t at = used;
    used += m.x * 4;
    return at;
  };
  f.A = place(p0.Aperm), f.B = place(p0.Bperm), f.B2r = place(p0.B2perm_reduce_y), f.Cinj = place(p0.Cinj_perm);
  f.Dinjr = place(p0.Dinj_perm_reduce_y), f.C = place(p0.Cperm), f.D = place(p0.Dperm), f.Y = place(p0.Yperm);
  f.B2 = place(p0.B2perm);
  f.stride = used;
  f.rows = p0.B2perm_reduce_y.x, f.injectionRows = p0.Dinj_perm_reduce_y.x, f.b2Rows = p0.B2perm.x;
  f.b2Cols = p0.B2perm.y, f.yRows = p0.Yperm.x, f.yCols = p0.Yperm.y, f.outputRows = p0.Dperm.x - nb_nodal_nodes;
  fixedData.assign(size_t(used) * sps.permCount, 0.0);
  f.inputs = uin.getCount(), f.N = ysize, f.nii = nb_input_internal, f.nn = nb_nodal_nodes, f.ns = nb_state;
  f.stateWidth = dworkDataSize, f.permCount = sps.permCount;
  f.plain = components.components.isEmpty() && !processImpulses;
  f.voltagePorts = PortType == 0;
  f.hasInputs = UIn_group_ordered.count != 0;
  f.data = fixedData.data(), f.outputs = yi.get();
  for (int k = 0; k < f.inputs; ++k) f.in[k] = uin[k];
  for (int k = 0; k < ysize; ++k) f.nodes[k] = vi[k], f.rhs[k] = bi[k];
  f.outputCount = yi.getCount();
  f.addsMatrix = !NonSwitchingGroup;
  f.w = UIn_group_ordered.m, f.x = dworkData.m, f.u = dworkData1.m, f.xt = x_tmp.m, f.xi = x_iter.m, f.ih = I_hist.m;
  f.v = V_Yindex.m, f.y = Yout.m;
  for (int k = 0; k < sps.permCount; ++k) {
    const Permutation& p = sps.perms[k];
    double* base = fixedData.data() + size_t(k) * used;
    const auto copy = [&](const Matrix& m, int32_t at) {
      if (at >= 0) std::memcpy(base + at, m.m, size_t(m.x) * 4 * sizeof(double));
    };
    copy(p.Aperm, f.A), copy(p.Bperm, f.B), copy(p.B2perm_reduce_y, f.B2r), copy(p.Cinj_perm, f.Cinj);
    copy(p.Dinj_perm_reduce_y, f.Dinjr), copy(p.Cperm, f.C), copy(p.Dperm, f.D), copy(p.Yperm, f.Y);
    copy(p.B2perm, f.B2);
  }
}

void Group::refreshFixedKernels() {
  // Only a group that took the kernels at set-up: its block keeps its size while the restored
  // sizes hold, so nothing is allocated here.
  if (!fixedKernels) return;
  fixedKernels = fitsFixedKernels();
  if (fixedKernels) packFixedKernels();
}

// preprocess and postprocess of a small group: readSignal, update, correct, setSwitchOutput
// and compute; getNodalSolution, the voltage or current state solution and computeOutputs;
// the same operations on the same values, with the vectors of the step in registers.
void Group::preprocessFixed() {
  const ProbeScope timed(probes[0]);
  const FixedLines& f = fixedLines;
  double* w = f.w;
  const int inputs = f.inputs;
  // Past a vector's own values its line holds zeros (the padding stays zero), so the kernels
  // build those lanes as zeros instead of reading the line back.
  const auto in = [&](int k) { return k < inputs ? (w[k] = *f.in[k]) : 0.0; };
  Quad W{in(0), in(1), in(2), in(3)};
  double* x = f.x;
  if (f.plain) {
    // No component and no impulse check: the combination is the first, and correct() only
    // takes the state over as the impulse loop's start.
    sw = 1;
    const int n = f.stateWidth;
    for (int r = 0; r < 4; ++r)
      if (r < n) f.xi[r] = x[r];
  } else {
    update();
    correct();
    setSwitchOutput();
    // Components may write their correction elements of w.
    if (f.hasInputs) W = load4(w);
  }
  if (sw < 1 || sw > f.permCount) return;
  const double* base = f.data + size_t(sw - 1) * f.stride;
  if (f.ns == 0) {
    store4(x, Quad{});
    for (int i = 0; i < f.injectionRows; ++i) f.ih[i] = rowDot(base, f.Dinjr, i, W);
    return;
  }
  const Quad U = load4(f.u), X = load4(x);
  const int rows = f.rows;
  const auto predict = [&](int i) {
    if (i >= rows) return 0.0;
    double t = rowDot(base, f.B2r, i, W);
    t += rowDot(base, f.B, i, U);
    t += rowDot(base, f.A, i, X);
    return t;
  };
  const Quad T{predict(0), predict(1), predict(2), predict(3)};
  store4(f.xt, T);
  for (int i = 0; i < f.injectionRows; ++i) {
    double t = rowDot(base, f.Dinjr, i, W);
    t += rowDot(base, f.Cinj, i, T);
    f.ih[i] = t;
  }
  store4(x, T);
}

void Group::postprocessFixed() {
  const ProbeScope timed(probes[1]);
  const FixedLines& f = fixedLines;
  const int N = f.N, nii = f.nii, nn = f.nn;
  const auto nodal = [&](int k) { return k < N ? (f.v[k] = *f.nodes[k]) : 0.0; };
  const Quad V{nodal(0), nodal(1), nodal(2), nodal(3)};
  if (sw < 1 || sw > f.permCount) return;
  const double* base = f.data + size_t(sw - 1) * f.stride;
  const int ns = f.ns, cB2 = f.b2Cols;
  const Quad W = f.hasInputs ? load4(f.w) : Quad{};
  Quad X = load4(f.x);
  // x(i) += the sum over c < n of B2(i, first + c) q(c), for the rows of B2.
  const auto complete = [&](const Quad& q, int first, int n) {
    const double* B2 = base + f.B2;
    const auto row = [&](int i, double xi) { return i < f.b2Rows ? xi + dotN(B2 + 4 * i + first, q, n) : xi; };
    X = Quad{row(0, X.a), row(1, X.b), row(2, X.c), row(3, X.d)};
  };
  Quad ports = V;
  if (f.voltagePorts) {
    if (ns != 0) complete(V, cB2 - nn, nn);
  } else {
    const double* Y = base + f.Y;
    const Quad I = load4(f.ih);
    const auto current = [&](int i, double ii) { return i < f.yRows ? (f.ih[i] = ii + dotN(Y + 4 * i, V, f.yCols)) : ii; };
    ports = Quad{current(0, I.a), current(1, I.b), current(2, I.c), current(3, I.d)};
    if (ns != 0) complete(ports, nii, cB2 - nii);
  }
  const Quad U = portInputs(W, ports, nii, N);
  store4(f.u, U);
  if (ns != 0) store4(f.x, X);
  for (int i = 0; i < f.outputRows; ++i)
    f.y[i] = ns != 0 ? rowDot(base, f.C, i, X) + rowDot(base, f.D, i, U) : rowDot(base, f.D, i, U);
  if (enableFixZeroCrossing) components.fixZeroCrossing();
}

// fillNodal of a small group without switches: only the injection.
void Group::fillNodalFixed() {
  const FixedLines& f = fixedLines;
  for (int r = 0; r < 4; ++r)
    if (r < f.N) *f.rhs[r] -= f.ih[r];
}

void Group::fillOutputFixed() {
  const FixedLines& f = fixedLines;
  for (int i = 0; i < f.outputCount; ++i) *f.outputs[i] = f.y[i];
}

void SimpleLinearEquationSolver::eliminateFixed(int s, int e) {
  if (a.pitch == 4) ssnEliminateRows(a.m, s, e, SsnFixed<4>());
  else if (a.pitch == 8) ssnEliminateRows(a.m, s, e, SsnFixed<8>());
  else ssnEliminateRows(a.m, s, e, a.pitch);
}

void SimpleLinearEquationSolver::substituteFixed() {
  const double* A = a.m;
  const double* B = b.m;
  double *C = c.m, *X = x.m;
  switch (last_row) {
    case 1: return ssnSubstituteLU(A, 4, B, C, X, SsnFixed<1>());
    case 2: return ssnSubstituteLU(A, 4, B, C, X, SsnFixed<2>());
    case 3: return ssnSubstituteLU(A, 4, B, C, X, SsnFixed<3>());
    case 4: return ssnSubstituteLU(A, 4, B, C, X, SsnFixed<4>());
    case 5: return ssnSubstituteLU(A, 8, B, C, X, SsnFixed<5>());
    case 6: return ssnSubstituteLU(A, 8, B, C, X, SsnFixed<6>());
    case 7: return ssnSubstituteLU(A, 8, B, C, X, SsnFixed<7>());
    case 8: return ssnSubstituteLU(A, 8, B, C, X, SsnFixed<8>());
    default: return ssnSubstituteLU(A, a.pitch, B, C, X, last_row);
  }
}
