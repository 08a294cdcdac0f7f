#include <gtest/gtest.h>

#include <complex>
#include <random>

#include "SsnTestSupport.h"
#include "ssn/Discretisation.h"

using namespace ssntest;

namespace {
struct Result {
  Mat Ad, Bd1, Bd2, Cd, Dd;
};

// Discretises (A, B, C = I, D = 0) with n states and p inputs.
Result discretise(const Mat& A, const Mat& B, int n, int p, double h, int disc, int nb, int quad = 0) {
  SsnDiscShape shape;
  shape.n = n;
  shape.p = p;
  shape.cRows = shape.cCols = n;
  shape.dRows = n;
  shape.dCols = p;
  shape.quad = quad;
  Mat I(2 * size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i) I[size_t(i) * n + i] = 1.0;
  const Mat C = identity(n), D(size_t(n) * p, 0.5);
  Result r{Mat(size_t(n) * n), Mat(size_t(n) * p), Mat(size_t(n) * p), Mat(size_t(n) * n), Mat(size_t(n) * p)};
  ssnDiscretise(shape, A.data(), B.data(), C.data(), D.data(), I.data(), h, disc, r.Ad.data(), r.Bd1.data(),
                r.Bd2.data(), r.Cd.data(), r.Dd.data(), nb);
  return r;
}

Mat randomMatrix(int rows, int cols, unsigned seed, double scale) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-scale, scale);
  Mat m(size_t(rows) * cols);
  for (double& x : m) x = d(gen);
  return m;
}

// Polynomial of the matrix z with coefficients from the highest power down (Horner).
Mat poly(const Mat& z, int n, std::initializer_list<double> coefficients) {
  Mat acc(size_t(n) * n, 0.0);
  for (double c : coefficients) {
    acc = multiply(acc, z, n, n, n);
    for (int i = 0; i < n; ++i) acc[size_t(i) * n + i] += c;
  }
  return acc;
}

// 2 x 2 matrix of the complex number a + ib: [[a, b], [-b, a]] (column-major).
Mat ofComplex(std::complex<double> c) { return {c.real(), -c.imag(), c.imag(), c.real()}; }
}  // namespace

TEST(Discretisation, ScalarClosedForms) {
  const double a = -3.0, h = 0.01;
  const Result trap = discretise({a}, {1}, 1, 1, h, 1, 0);
  EXPECT_NEAR(trap.Ad[0], (1 + h * a / 2) / (1 - h * a / 2), 1e-15);
  EXPECT_NEAR(trap.Bd1[0], (h / 2) / (1 - h * a / 2), 1e-17);
  EXPECT_EQ(trap.Bd2[0], trap.Bd1[0]);
  EXPECT_EQ(trap.Dd[0], 0.5);

  const Result be = discretise({a}, {1}, 1, 1, h, 2, 0);
  EXPECT_NEAR(be.Ad[0], 1 / (1 - h * a), 1e-15);
  EXPECT_EQ(be.Bd1[0], 0.0);
  EXPECT_NEAR(be.Bd2[0], h / (1 - h * a), 1e-17);
}

TEST(Discretisation, HoldTypesOnAZeroMatrix) {
  // z = 0: R = I, Phi1 = I, Phi2 = G = I/2. Input 0 is a source column, input 1 a nodal one.
  const double h = 2e-3;
  struct Case {
    int disc;
    double bd1Source, bd2Source, bd1Nodal, bd2Nodal;  // multiples of h * B
  };
  const Case cases[] = {{5, 0.5, 0.5, 0.5, 0.5}, {3, 0.5, 0.5, 0.0, 1.0}, {51, 0.5, 0.5, 0.5, 0.5},
                        {6, 0.0, 1.0, 0.5, 0.5}};
  for (const Case& c : cases) {
    const Result r = discretise({0, 0, 0, 0}, {1, 0, 0, 1}, 2, 2, h, c.disc, 1);
    EXPECT_NEAR(r.Ad[0], 1, 1e-15) << c.disc;
    EXPECT_NEAR(r.Ad[1], 0, 1e-15) << c.disc;
    EXPECT_NEAR(r.Bd1[0], c.bd1Source * h, 1e-17) << c.disc;
    EXPECT_NEAR(r.Bd2[0], c.bd2Source * h, 1e-17) << c.disc;
    EXPECT_NEAR(r.Bd1[3], c.bd1Nodal * h, 1e-17) << c.disc;
    EXPECT_NEAR(r.Bd2[3], c.bd2Nodal * h, 1e-17) << c.disc;
    EXPECT_EQ(r.Cd, identity(2)) << c.disc;
  }
}

TEST(Discretisation, UnknownMethodLeavesEverythingZero) {
  for (int disc : {0, 4, 7, 50}) {
    const Result r = discretise({-1, 0, 0, -2}, {1, 1, 1, 1}, 2, 2, 1e-3, disc, 0);
    for (const Mat* m : {&r.Ad, &r.Bd1, &r.Bd2, &r.Cd, &r.Dd})
      for (double v : *m) EXPECT_EQ(v, 0.0) << disc;
  }
}

TEST(Discretisation, TrapezoidalAndBackwardEulerMatchDirectSolves) {
  const int n = 6, p = 3;
  const double h = 5e-5;
  const Mat A = randomMatrix(n, n, 1, 2e4), B = randomMatrix(n, p, 2, 10);
  Mat lhs = identity(n), rhs = identity(n), hB = B, halfB = B;
  for (size_t i = 0; i < A.size(); ++i) {
    lhs[i] -= 0.5 * h * A[i];
    rhs[i] += 0.5 * h * A[i];
  }
  for (double& v : halfB) v *= 0.5 * h;
  for (int quad : {0, 1}) {
    const Result trap = discretise(A, B, n, p, h, 1, 0, quad);
    EXPECT_LT(relativeError(trap.Ad.data(), lapackSolve(lhs, rhs, n, n)), 1e-13);
    EXPECT_LT(relativeError(trap.Bd1.data(), lapackSolve(lhs, halfB, n, p)), 1e-13);
  }
  Mat beLhs = identity(n);
  for (size_t i = 0; i < A.size(); ++i) beLhs[i] -= h * A[i];
  for (double& v : hB) v *= h;
  const Result be = discretise(A, B, n, p, h, 2, 0);
  EXPECT_LT(relativeError(be.Ad.data(), lapackInverse(beLhs, n)), 1e-13);
  EXPECT_LT(relativeError(be.Bd2.data(), lapackSolve(beLhs, hB, n, p)), 1e-13);
}

TEST(Discretisation, HoldTypesEqualTheirRationalFunctions) {
  // R, Phi1, Phi2 and G as numerator times the inverse of the cubic, evaluated in real
  // arithmetic with LAPACK: the complex factor products must give the same matrices.
  const int n = 5, p = 2;
  const double h = 1e-3;
  const Mat A = randomMatrix(n, n, 3, 1e3), B = identity(n);
  Mat z = A;
  for (double& v : z) v *= h;
  const Mat den = poly(z, n, {1, -9, 36, -60});
  auto rational = [&](std::initializer_list<double> num, double k) {
    Mat r = lapackSolve(den, poly(z, n, num), n, n);  // polynomials of z commute
    for (double& v : r) v *= k;
    return r;
  };
  const Mat R = rational({1, 8, 20}, -3), P1 = rational({1, -6, 60}, -1), P2 = rational({1, -8, 30}, -1),
            G = rational({1, 15}, -2);
  auto scaled = [&](const Mat& m, double k) {
    Mat r = m;
    for (double& v : r) v *= k;
    return r;
  };
  const Result r1 = discretise(A, B, n, n, h, 5, 0);
  EXPECT_LT(relativeError(r1.Ad.data(), R), 1e-13);
  EXPECT_LT(relativeError(r1.Bd1.data(), scaled(G, h)), 1e-13);
  EXPECT_LT(relativeError(r1.Bd2.data(), scaled(P2, h)), 1e-13);
  // Hold type 2 with 2 nodal columns: nodal Bd1 zero, nodal Bd2 = Phi1 hB.
  const Result r2 = discretise(A, B, n, n, h, 3, p);
  const size_t src = size_t(n) * (n - p);
  const Mat P1h = scaled(P1, h), Gh = scaled(G, h), P2h = scaled(P2, h);
  for (size_t i = 0; i < src; ++i) {
    EXPECT_NEAR(r2.Bd1[i], Gh[i], 1e-13 * h);
    EXPECT_NEAR(r2.Bd2[i], P2h[i], 1e-13 * h);
  }
  for (size_t i = src; i < size_t(n) * n; ++i) {
    EXPECT_EQ(r2.Bd1[i], 0.0);
    EXPECT_NEAR(r2.Bd2[i], P1h[i], 1e-13 * h);
  }
  // Hold type 11: source Bd1 zero and Bd2 = Phi1 hB; nodal as hold type 1.
  const Result r11 = discretise(A, B, n, n, h, 6, p);
  for (size_t i = 0; i < src; ++i) {
    EXPECT_EQ(r11.Bd1[i], 0.0);
    EXPECT_NEAR(r11.Bd2[i], P1h[i], 1e-13 * h);
  }
  for (size_t i = src; i < size_t(n) * n; ++i) {
    EXPECT_NEAR(r11.Bd1[i], Gh[i], 1e-13 * h);
    EXPECT_NEAR(r11.Bd2[i], P2h[i], 1e-13 * h);
  }
  // Hold type 3: nodal columns are Phi1 (h/2) B in both.
  const Result r3 = discretise(A, B, n, n, h, 51, p);
  for (size_t i = src; i < size_t(n) * n; ++i) {
    EXPECT_NEAR(r3.Bd1[i], P1h[i] / 2, 1e-13 * h);
    EXPECT_NEAR(r3.Bd2[i], P1h[i] / 2, 1e-13 * h);
  }
}

TEST(Discretisation, HoldTypeOneApproachesTheExactSolution) {
  // A damped rotation is the complex number lambda: e^{hA}, (e^z - 1)/z and (e^z - 1 - z)/z^2
  // are known exactly; the (2,3) approximant errs by O(|z|^6).
  const std::complex<double> lambda(-300.0, 2000.0);
  const Mat A = ofComplex(lambda), B = identity(2);
  for (double h : {2e-5, 5e-5}) {
    const std::complex<double> z = h * lambda;
    const std::complex<double> ez = std::exp(z), phi1 = (ez - 1.0) / z, phi2 = (ez - 1.0 - z) / (z * z);
    const Result r = discretise(A, B, 2, 2, h, 5, 0);
    const double tolerance = 1e-3 * std::pow(std::abs(z), 6) + 1e-15;
    EXPECT_LT(relativeError(r.Ad.data(), ofComplex(ez)), tolerance) << h;
    Mat hPhi2 = ofComplex(h * phi2), hG = ofComplex(h * (phi1 - phi2));
    EXPECT_LT(relativeError(r.Bd2.data(), hPhi2), tolerance) << h;
    EXPECT_LT(relativeError(r.Bd1.data(), hG), tolerance) << h;
  }
}
