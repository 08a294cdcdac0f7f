#include "ssn/Discretisation.h"

#include <complex>
#include <cstring>
#include <vector>

#include "ssn/MatrixInversion.h"

namespace {
using Real = std::vector<double>;

void multiply(int m, int k, int p, const double* A, const double* B, double* C) { ssnMatrixProduct(m, k, p, A, B, C); }

// Complex n x n matrices in split layout.
struct HoldFactors {
  int n;
  int quad;
  Real hA;  // real n x n

  Real factor(std::complex<double> s) const {
    Real f(2 * size_t(n) * n, 0.0);
    std::memcpy(f.data(), hA.data(), hA.size() * sizeof(double));
    for (int i = 0; i < n; ++i) {
      f[size_t(i) * n + i] += s.real();
      f[size_t(n) * n + size_t(i) * n + i] = s.imag();
    }
    return f;
  }
  Real inverse(std::complex<double> s) const {
    Real f = factor(s);
    MatrivInvComplex(f.data(), n, quad);
    return f;
  }
  Real scaled(const Real& a, double k) const {
    Real r(a.size());
    MatriceMultComplex(n, n, a.data(), k, 0.0, r.data());
    return r;
  }
  // Left-to-right product of complex factors; the real plane of the result.
  Real realOfProduct(std::initializer_list<const Real*> factors) const {
    auto it = factors.begin();
    Real acc = **it;
    Real next(acc.size());
    for (++it; it != factors.end(); ++it) {
      MatrixMultMatriceComplexe(n, n, n, n, acc.data(), (*it)->data(), next.data());
      acc.swap(next);
    }
    acc.resize(size_t(n) * n);
    return acc;
  }
};

const std::complex<double> c1(-2.6810828736277523, -3.0504301992474105);
const double c2 = -3.637834252744496;
const double im3 = 7.14142842854285;
const double im5 = 3.7416573867739413;
}  // namespace

void ssnDiscretise(const SsnDiscShape& sh, const double* A, const double* B, const double* C, const double* D,
                   const double* I, double h, int disc, double* Ad, double* Bd1, double* Bd2, double* Cd,
                   double* Dd, int nb) {
  const int n = sh.n, p = sh.p;
  const size_t nn = size_t(n) * n, np = size_t(n) * p;
  const size_t cCount = size_t(sh.cRows) * sh.cCols, dCount = size_t(sh.dRows) * sh.dCols;
  auto copyCD = [&] {
    if (cCount) std::memcpy(Cd, C, cCount * sizeof(double));
    if (dCount) std::memcpy(Dd, D, dCount * sizeof(double));
  };

  if (disc == 1 || disc == 2) {
    const double k = disc == 1 ? 0.5 * h : h;
    Real kA(nn), kB(np), lhs(nn);
    MatrixMultScalaire(n, n, A, k, kA.data());
    MatrixMultScalaire(n, p, B, k, kB.data());
    MatrixSub(n, n, I, kA.data(), lhs.data());
    MatriceMatLabInv(lhs.data(), n, sh.quad);
    if (disc == 1) {
      Real rhs(nn);
      MatrixAdd(n, n, I, kA.data(), rhs.data());
      multiply(n, n, n, lhs.data(), rhs.data(), Ad);
      multiply(n, n, p, lhs.data(), kB.data(), Bd1);
      if (np) std::memcpy(Bd2, Bd1, np * sizeof(double));
    } else {
      if (nn) std::memcpy(Ad, lhs.data(), nn * sizeof(double));
      multiply(n, n, p, lhs.data(), kB.data(), Bd2);
    }
    copyCD();
    return;
  }

  int holdType;
  switch (disc) {
    case 5: holdType = 1; break;
    case 3: holdType = 2; break;
    case 51: holdType = 3; break;
    case 6: holdType = 11; break;
    default: return;  // unknown method: every output stays zero
  }
  if (n < 1) {
    copyCD();
    return;
  }

  HoldFactors f{n, sh.quad, Real(nn)};
  MatrixMultScalaire(n, n, A, h, f.hA.data());
  Real hB(np), halfHB(np);
  MatrixMultScalaire(n, p, B, h, hB.data());
  MatrixMultScalaire(n, p, B, 0.5 * h, halfHB.data());

  const Real num1 = f.factor({4, 2}), num1t = f.factor({4, -2});
  const Real num3 = f.factor({-3, im3}), num4 = f.factor({-3, -im3});
  const Real num5 = f.factor({-4, -im5}), num6 = f.factor({-4, im5});
  const Real num7 = f.factor({15, 0});

  auto phi1 = [&] {
    const Real a = f.scaled(f.inverse(c1), -1.0), b = f.inverse(std::conj(c1)), c = f.inverse(c2);
    return f.realOfProduct({&a, &num4, &b, &num3, &c});
  };
  {
    const Real a = f.inverse(c2), b = f.inverse(std::conj(c1)), c = f.scaled(f.inverse(c1), -3.0);
    const Real R = f.realOfProduct({&a, &num1, &b, &num1t, &c});
    std::memcpy(Ad, R.data(), nn * sizeof(double));
  }

  Real Bd1duf(np, 0.0), Bd2duf(np, 0.0);
  if (holdType == 2) {
    const Real P1 = phi1();
    multiply(n, n, p, P1.data(), hB.data(), Bd2duf.data());
  } else if (holdType == 3) {
    const Real P1 = phi1();
    multiply(n, n, p, P1.data(), halfHB.data(), Bd1duf.data());
    Bd2duf = Bd1duf;
  }
  {
    const Real a = f.scaled(f.inverse(c2), -1.0), b = f.inverse(std::conj(c1)), c = f.inverse(c1);
    const Real P2 = f.realOfProduct({&a, &num5, &b, &num6, &c});
    multiply(n, n, p, P2.data(), hB.data(), Bd2);
  }
  {
    const Real a = f.scaled(f.inverse(c2), -2.0), b = f.inverse(std::conj(c1)), c = f.inverse(c1);
    const Real G = f.realOfProduct({&a, &num7, &b, &c});
    multiply(n, n, p, G.data(), hB.data(), Bd1);
  }

  const size_t sourceCount = size_t(n) * size_t(p - nb > 0 ? p - nb : 0);
  if (holdType == 11) {
    const Real P1 = phi1();
    Real tmpB3(np);
    multiply(n, n, p, P1.data(), hB.data(), tmpB3.data());
    std::memset(Bd1, 0, sourceCount * sizeof(double));
    std::memcpy(Bd2, tmpB3.data(), sourceCount * sizeof(double));
  } else if (holdType == 2 || holdType == 3) {
    std::memcpy(Bd1duf.data(), Bd1, sourceCount * sizeof(double));
    std::memcpy(Bd2duf.data(), Bd2, sourceCount * sizeof(double));
    std::memcpy(Bd1, Bd1duf.data(), np * sizeof(double));
    std::memcpy(Bd2, Bd2duf.data(), np * sizeof(double));
  }
  copyCD();
}

void Zq_ftssDISCM(const LocalData* ld, int g, const double* A, const double* B, const double* C, const double* D,
                  const double* I, double h, int disc, double* Ad, double* Bd1, double* Bd2, double* Cd,
                  double* Dd, int nb) {
  const VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  SsnDiscShape shape;
  shape.n = s.AMatSizeRow[g];
  shape.p = s.BMatSizeCol[g];
  shape.cRows = s.CMatSizeRow[g];
  shape.cCols = s.CMatSizeCol[g];
  shape.dRows = s.DMatSizeRow[g];
  shape.dCols = s.DMatSizeCol[g];
  shape.quad = ld->SPS.VEXAssn.zq_ssn_online_quad_precision_inversion;
  ssnDiscretise(shape, A, B, C, D, I, h, disc, Ad, Bd1, Bd2, Cd, Dd, nb);
}
