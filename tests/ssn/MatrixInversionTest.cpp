#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "SsnTestSupport.h"
#include "ssn/MatrixInversion.h"

using namespace ssntest;

namespace {
Mat randomWellConditioned(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Mat a(size_t(n) * n);
  for (double& x : a) x = d(gen);
  for (int i = 0; i < n; ++i) a[size_t(i) * n + i] += n;  // diagonally heavy
  return a;
}

long long binomial(int n, int k) {
  long long r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// Integer-scaled Hilbert matrix L/(i+j-1), L = lcm(1..2n-1): every entry is an exact integer.
struct ScaledHilbert {
  int n;
  long long L = 1;
  Mat h;
  explicit ScaledHilbert(int n_) : n(n_) {
    for (long long k = 2; k <= 2 * n - 1; ++k) L = std::lcm(L, k);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) h.push_back(double(L / (i + j - 1)));
  }
  // Exact inverse = integer Hilbert inverse / L, correctly rounded to double.
  double exactInverse(int i, int j) const {  // 1-based
    const long long v = ((i + j) % 2 ? -1 : 1) * (i + j - 1) * binomial(n + i - 1, n - j) * binomial(n + j - 1, n - i) *
                        binomial(i + j - 2, i - 1) * binomial(i + j - 2, i - 1);
    return double(__float128(v) / __float128(L));
  }
};
}  // namespace

TEST(MatrixInversion, MatchesLapackInBothPrecisions) {
  for (int n : {1, 2, 5, 14, 28}) {
    const Mat a = randomWellConditioned(n, unsigned(n));
    const Mat ref = lapackInverse(a, n);
    for (int quad : {0, 1}) {
      Mat x = a;
      MatriceMatLabInv(x.data(), n, quad);
      EXPECT_LT(relativeError(x.data(), ref), 1e-13) << "n=" << n << " quad=" << quad;
    }
  }
}

TEST(MatrixInversion, QuadPrecisionInvertsScaledHilbertExactly) {
  for (int n : {8, 10}) {
    const ScaledHilbert H(n);
    Mat quad = H.h, dbl = H.h;
    MatriceMatLabInv(quad.data(), n, 1);
    MatriceMatLabInv(dbl.data(), n, 0);
    double quadUlps = 0.0, dblRelative = 0.0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        const double exact = H.exactInverse(i, j);
        const size_t at = size_t(j - 1) * n + (i - 1);
        const double ulp = std::nextafter(std::fabs(exact), INFINITY) - std::fabs(exact);
        quadUlps = std::max(quadUlps, std::fabs(quad[at] - exact) / ulp);
        dblRelative = std::max(dblRelative, std::fabs(dbl[at] - exact) / std::fabs(exact));
      }
    EXPECT_LE(quadUlps, 1.0) << "n=" << n;
    // Double precision loses about cond * eps (cond(H10) ~ 1.6e13): far from exact, but an inverse.
    EXPECT_GT(dblRelative, 1e-9) << "n=" << n;
    EXPECT_LT(dblRelative, 1e-1) << "n=" << n;
  }
}

TEST(MatrixInversion, PivotingSingularityAndEmpty) {
  Mat swap = {0, 1, 1, 0};
  MatriceMatLabInv(swap.data(), 2, 0);
  EXPECT_EQ(swap, (Mat{0, 1, 1, 0}));

  Mat tie = {2, -2, 1, 3};  // |2| = |-2|: the upper row is the pivot; the result is still exact
  MatriceMatLabInv(tie.data(), 2, 0);
  EXPECT_LT(relativeError(tie.data(), Mat{0.375, 0.25, -0.125, 0.25}), 1e-15);

  // Column 0 ties between rows 0 and 1 (-8 and 8). On the upper row every step is exact and
  // so is the inverse; the lower row would leave rounding errors in every element.
  Mat tie3 = {-8, 8, -7, -6, 8, 3, 1, 0, 6};
  MatriceMatLabInv(tie3.data(), 3, 0);
  EXPECT_EQ(tie3, (Mat{-3, 3, -5, -2.4375, 2.5625, -4.125, 0.5, -0.5, 1}));

  Mat singular = {1, 2, 2, 4};
  MatriceMatLabInv(singular.data(), 2, 0);
  EXPECT_TRUE(std::any_of(singular.begin(), singular.end(), [](double v) { return !std::isfinite(v); }));

  Mat untouched = {7};
  MatriceMatLabInv(untouched.data(), 0, 0);
  EXPECT_EQ(untouched[0], 7);
  Mat withNaN = {NAN, 1, 1, 1};
  MatriceMatLabInv(withNaN.data(), 2, 0);  // propagates, no hang, no crash
  EXPECT_TRUE(std::isnan(withNaN[0]));
}

TEST(MatrixInversion, ComplexInverse) {
  Mat twoI = {0, 2};  // [2i]
  EXPECT_EQ(MatrivInvComplex(twoI.data(), 1, 0), 0);
  EXPECT_DOUBLE_EQ(twoI[0], 0.0);
  EXPECT_DOUBLE_EQ(twoI[1], -0.5);

  // A = P + iQ against (P + Q P^-1 Q)^-1 - i P^-1 Q (P + Q P^-1 Q)^-1, all by LAPACK.
  const int n = 4;
  const Mat P = randomWellConditioned(n, 7), Q = randomWellConditioned(n, 8);
  Mat a(P);
  a.insert(a.end(), Q.begin(), Q.end());
  MatrivInvComplex(a.data(), n, 0);
  const Mat PinvQ = lapackSolve(P, Q, n, n);
  Mat S = multiply(Q, PinvQ, n, n, n);
  for (size_t i = 0; i < S.size(); ++i) S[i] += P[i];
  const Mat re = lapackInverse(S, n);
  Mat im = multiply(PinvQ, re, n, n, n);
  for (double& v : im) v = -v;
  EXPECT_LT(relativeError(a.data(), re), 1e-13);
  EXPECT_LT(relativeError(a.data() + n * n, im), 1e-13);

  Mat realOnly(P);
  realOnly.resize(2 * P.size(), 0.0);
  MatrivInvComplex(realOnly.data(), n, 0);
  EXPECT_LT(relativeError(realOnly.data(), lapackInverse(P, n)), 1e-13);
  for (int i = 0; i < n * n; ++i) EXPECT_EQ(realOnly[n * n + i], 0.0);
}

TEST(MatrixInversion, QuadNoticePrintedOnce) {
  Capture capture;
  const int before = ssnQuadInversionCount();
  Mat a = {4};
  MatriceMatLabInv(a.data(), 1, 0);
  MatriceMatLabInv(a.data(), 1, 2);  // only 1 selects quadruple precision
  EXPECT_EQ(ssnQuadInversionCount(), before);
  for (int i = 0; i < 3; ++i) MatriceMatLabInv(a.data(), 1, 1);
  Mat c = {1, 1};
  MatrivInvComplex(c.data(), 1, 1);
  EXPECT_EQ(ssnQuadInversionCount(), before + 4);
  const long notices = std::count(Capture::lines().begin(), Capture::lines().end(),
                                  std::string("|ssn_sfun_v1|SSN: Quad precision used in matrix inversion\n"));
  EXPECT_EQ(notices, before == 0 ? 1 : 0);
}

TEST(ComplexArithmetic, SmallRoutines) {
  const Mat A = {1, 2, 3, 4}, B = {10, 20, 30, 40};
  Mat C(4);
  MatrixAdd(2, 2, A.data(), B.data(), C.data());
  EXPECT_EQ(C, (Mat{11, 22, 33, 44}));
  MatrixSub(2, 2, B.data(), A.data(), C.data());
  EXPECT_EQ(C, (Mat{9, 18, 27, 36}));
  MatrixMultScalaire(2, 2, A.data(), -2, C.data());
  EXPECT_EQ(C, (Mat{-2, -4, -6, -8}));
  Mat inPlace = A;
  MatrixAdd(2, 2, inPlace.data(), B.data(), inPlace.data());
  EXPECT_EQ(inPlace, (Mat{11, 22, 33, 44}));

  const Mat z = {1, 2, 3, 4};  // 1 x 2 complex: (1+3i), (2+4i)
  Mat scaled(4);
  MatriceMultComplex(1, 2, z.data(), 0, 1, scaled.data());  // times i
  EXPECT_EQ(scaled, (Mat{-3, -4, 1, 2}));
  Mat sum(4);
  MatrixComplexeAdd(1, 2, z.data(), z.data(), sum.data());
  EXPECT_EQ(sum, (Mat{2, 4, 6, 8}));
  const Mat col = {5, 6, 7, 8};  // 2 x 1 complex: (5+7i), (6+8i)
  Mat product(2);
  MatrixMultMatriceComplexe(0, 1, 1, 2, z.data(), col.data(), product.data());
  // (1+3i)(5+7i) + (2+4i)(6+8i) = (-16+22i) + (-20+40i)
  EXPECT_EQ(product, (Mat{-36, 62}));

  double* m = InitComplexeMatrix(nullptr, 2, 3);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m[i], 0.0);
  std::free(m);
  EXPECT_EQ(InitComplexeMatrix(nullptr, 0, 3), nullptr);
}
