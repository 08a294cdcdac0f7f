#include "ssn/NetworkPrecalc.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ssn/Discretisation.h"
#include "ssn/MatrixInversion.h"

namespace {
// Column-major dense matrix of the pre-computation.
struct Dense {
  int rows = 0, cols = 0;
  std::vector<double> v;
  Dense() = default;
  Dense(int r, int c) : rows(r), cols(c), v(size_t(r) * c, 0.0) {}
  Dense(int r, int c, const double* from) : Dense(r, c) {
    if (!v.empty()) std::memcpy(v.data(), from, v.size() * sizeof(double));
  }
  double& operator()(int r, int c) { return v[size_t(c) * rows + r]; }
  double operator()(int r, int c) const { return v[size_t(c) * rows + r]; }
  Dense block(int r0, int c0, int r, int c) const {
    Dense b(r, c);
    for (int j = 0; j < c; ++j)
      for (int i = 0; i < r; ++i) b(i, j) = (*this)(r0 + i, c0 + j);
    return b;
  }
  void place(int r0, int c0, const Dense& b) {
    for (int j = 0; j < b.cols; ++j)
      for (int i = 0; i < b.rows; ++i) (*this)(r0 + i, c0 + j) = b(i, j);
  }
  Dense negated() const {
    Dense r = *this;
    for (double& x : r.v) x = -x;
    return r;
  }
};

Dense operator*(const Dense& a, const Dense& b) {
  Dense c(a.rows, b.cols);
  ssnMatrixProduct(a.rows, a.cols, b.cols, a.v.data(), b.v.data(), c.v.data());
  return c;
}

Dense operator+(const Dense& a, const Dense& b) {
  Dense c(a.rows, a.cols);
  MatrixAdd(a.rows, a.cols, a.v.data(), b.v.data(), c.v.data());
  return c;
}

void store(double*** cells, int** rows, int** cols, int g, long k, const Dense& m) {
  // The checked file records exactly the derived shape; copy what it recorded.
  const size_t n = size_t(rows[g][k]) * size_t(cols[g][k]);
  if (n) std::memcpy(cells[g][k], m.v.data(), n * sizeof(double));
}
}  // namespace

int Zq_fts6snet(const SsnContext* ctx, LocalData* ld) {
  VEXAssnStruct& v = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  for (int g = 0; g < v.number_of_groups; ++g) {
    const int nsw = s.switchesMatSizeRow[g];
    std::vector<double> Rswitch(size_t(nsw), 0.0);
    if (long(s.switchesMatSizeRow[g]) * s.switchesMatSizeCol[g] != 0)
      std::memcpy(Rswitch.data(), v.switches[g] + size_t(3) * nsw, size_t(nsw) * sizeof(double));
    const int portCount = s.PortTypeMatSizeRow[g] * s.PortTypeMatSizeCol[g];
    std::vector<int> portType(v.PortType[g], v.PortType[g] + portCount);
    Zq_fts6perm(ctx, ld, g, Rswitch.data(), v.dims[g][5], int(v.dims[g][4]), portType.data(), v.Params.disc, 0);
  }
  return 0;
}

void Zq_fts6perm(const SsnContext*, LocalData* ld, int g, const double* Rswitch, double Ts, int nb,
                 const int* portType, int disc, int) {
  VEXAssnStruct& v = ld->SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  const int ns = s.AMatSizeRow[g], nin = s.BMatSizeCol[g], nout = s.CMatSizeRow[g];
  const int nsw = s.switchesMatSizeRow[g];
  const int portCount = s.PortTypeMatSizeRow[g] * s.PortTypeMatSizeCol[g];

  Dense IA(ns, 2 * ns);  // split complex identity: real plane, then a zero imaginary plane
  for (int i = 0; i < ns; ++i) IA(i, i) = 1.0;
  std::vector<double> conductance(static_cast<size_t>(nsw));
  for (int i = 0; i < nsw; ++i) conductance[i] = 1.0 / Rswitch[i];

  for (long k = 0; double(k) < std::pow(2.0, nsw); ++k) {
    Dense A(ns, ns, v.A[g]), B(ns, nin, v.B[g]), C(nout, ns, v.C[g]), D(nout, nin, v.D[g]);
    if (k >= 1) {
      for (int i = 0; i < nsw; ++i) {
        const bool closed = (k >> (nsw - 1 - i)) & 1;
        const double y = closed ? conductance[i] : 0.0;
        const double gain = 1.0 / (1.0 - D(i, i) * y);
        std::vector<double> d(static_cast<size_t>(nout)), c(static_cast<size_t>(ns)), e(static_cast<size_t>(nin)),
            b(static_cast<size_t>(ns));
        for (int r = 0; r < nout; ++r) d[r] = y * gain * D(r, i);
        d[i] = gain;
        for (int j = 0; j < ns; ++j) {
          c[j] = C(i, j);
          C(i, j) = 0.0;
        }
        for (int j = 0; j < nin; ++j) {
          e[j] = D(i, j);
          D(i, j) = 0.0;
        }
        for (int j = 0; j < ns; ++j)
          for (int r = 0; r < nout; ++r) C(r, j) += d[r] * c[j];
        for (int j = 0; j < nin; ++j)
          for (int r = 0; r < nout; ++r) D(r, j) += d[r] * e[j];
        for (int r = 0; r < ns; ++r) b[r] = y * B(r, i);
        for (int j = 0; j < ns; ++j)
          for (int r = 0; r < ns; ++r) A(r, j) += b[r] * C(i, j);
        for (int j = 0; j < nin; ++j)
          for (int r = 0; r < ns; ++r) B(r, j) += b[r] * D(i, j);
      }
    }

    Dense Ad(ns, ns), Bd1(ns, nin), Bd2(ns, nin), Cd(nout, ns), Dd(nout, nin);
    Zq_ftssDISCM(ld, g, A.v.data(), B.v.data(), C.v.data(), D.v.data(), IA.v.data(), Ts, disc, Ad.v.data(),
                 Bd1.v.data(), Bd2.v.data(), Cd.v.data(), Dd.v.data(), nb);
    store(v.Aperm, s.ApermMatSizeRow, s.ApermMatSizeCol, g, k, Ad);
    store(v.Bperm, s.BpermMatSizeRow, s.BpermMatSizeCol, g, k, Bd1);
    store(v.B2perm, s.B2permMatSizeRow, s.B2permMatSizeCol, g, k, Bd2);
    store(v.Cperm, s.CpermMatSizeRow, s.CpermMatSizeCol, g, k, Cd);
    store(v.Dperm, s.DpermMatSizeRow, s.DpermMatSizeCol, g, k, Dd);

    const int m = s.BpermMatSizeCol[g][k] - nb;
    const Dense Cinj0 = Cd.block(nout - nb, 0, nb, ns);
    const Dense Dinj0 = Dd.block(nout - nb, 0, nb, m);
    const Dense Z = Cinj0 * Bd2.block(0, s.B2permMatSizeCol[g][k] - nb, ns, nb) + Dd.block(nout - nb, nin - nb, nb, nb);

    int ac = 0;
    for (int j = 0; j < portCount; ++j) ac += portType[j] == 1;
    if (ac == portCount) {
      Dense Y = Z;
      MatriceMatLabInv(Y.v.data(), s.YpermMatSizeRow[g][k], v.zq_ssn_online_quad_precision_inversion);
      store(v.Yperm, s.YpermMatSizeRow, s.YpermMatSizeCol, g, k, Y);
      store(v.Cinj_perm, s.Cinj_permMatSizeRow, s.Cinj_permMatSizeCol, g, k, Y.negated() * Cinj0);
      store(v.Dinj_perm, s.Dinj_permMatSizeRow, s.Dinj_permMatSizeCol, g, k, Y.negated() * Dinj0);
    } else if (ac == 0) {
      store(v.Yperm, s.YpermMatSizeRow, s.YpermMatSizeCol, g, k, Z);
      store(v.Cinj_perm, s.Cinj_permMatSizeRow, s.Cinj_permMatSizeCol, g, k, Cinj0);
      store(v.Dinj_perm, s.Dinj_permMatSizeRow, s.Dinj_permMatSizeCol, g, k, Dinj0);
    } else {
      const int n2 = portCount - ac;
      const Dense Z12 = Z.block(0, ac, ac, n2), Z21 = Z.block(ac, 0, n2, ac), Z22 = Z.block(ac, ac, n2, n2);
      Dense W = Z.block(0, 0, ac, ac);
      MatriceMatLabInv(W.v.data(), ac, v.zq_ssn_online_quad_precision_inversion);
      const Dense minusW = W.negated();
      const Dense minusZ21W = Z21.negated() * W;
      Dense Y(portCount, portCount);
      Y.place(0, 0, W);
      Y.place(0, ac, minusW * Z12);
      Y.place(ac, 0, Z21 * W);
      Y.place(ac, ac, minusZ21W * Z12 + Z22);
      Dense T(portCount, portCount);
      T.place(0, 0, minusW);
      T.place(ac, 0, minusZ21W);
      for (int i = 0; i < n2; ++i) T(ac + i, ac + i) = 1.0;
      store(v.Yperm, s.YpermMatSizeRow, s.YpermMatSizeCol, g, k, Y);
      store(v.Cinj_perm, s.Cinj_permMatSizeRow, s.Cinj_permMatSizeCol, g, k, T * Cinj0);
      store(v.Dinj_perm, s.Dinj_permMatSizeRow, s.Dinj_permMatSizeCol, g, k, T * Dinj0);
      store(v.z_perm, s.z_permMatSizeRow, s.z_permMatSizeCol, g, k, minusW);
      store(v.x_perm, s.x_permMatSizeRow, s.x_permMatSizeCol, g, k, Z12);
    }
  }
}
