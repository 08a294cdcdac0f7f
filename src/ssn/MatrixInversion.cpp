#include "ssn/MatrixInversion.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ssn/SsnServices.h"

namespace {
int quad_count = 0;

using Quad = __float128;

// Pivot magnitude: in quad precision the element is rounded to double first, so ties and
// order are decided on double magnitudes.
inline double magnitude(double v) { return std::fabs(v); }
inline Quad magnitude(Quad v) { return Quad(std::fabs(double(v))); }

template <class T>
void invert(double* A, int N) {
  const size_t n = size_t(N);
  std::vector<T> W(n * n), X(n * n, T(0));
  std::vector<int> ipiv(n), perm(n);
  for (size_t i = 0; i < n * n; ++i) W[i] = T(A[i]);
  auto w = [&](int r, int c) -> T& { return W[size_t(c) * n + size_t(r)]; };
  auto x = [&](int r, int c) -> T& { return X[size_t(c) * n + size_t(r)]; };
  for (int j = 0; j < N; ++j) ipiv[j] = j + 1;

  for (int j = 0; j < N - 1; ++j) {
    int r = j;
    T best = magnitude(w(j, j));
    for (int i = j + 1; i < N; ++i) {
      const T mag = magnitude(w(i, j));
      if (mag > best) {  // strict: ties keep the upper row, a NaN never wins
        best = mag;
        r = i;
      }
    }
    if (w(r, j) != T(0)) {
      if (r != j) {
        ipiv[j] = r + 1;
        for (int c = 0; c < N; ++c) std::swap(w(j, c), w(r, c));
      }
      for (int i = j + 1; i < N; ++i) w(i, j) /= w(j, j);
    }
    for (int c = j + 1; c < N; ++c) {
      if (w(j, c) != T(0)) {
        const T t = -w(j, c);
        for (int i = j + 1; i < N; ++i) w(i, c) += w(i, j) * t;
      }
    }
  }

  for (int k = 0; k < N; ++k) perm[k] = k + 1;
  for (int k = 0; k < N - 1; ++k)
    if (ipiv[k] > k + 1) std::swap(perm[ipiv[k] - 1], perm[k]);

  for (int k = 0; k < N; ++k) {
    const int c = perm[k] - 1;
    x(k, c) = T(1);
    for (int j = k; j < N; ++j)
      if (x(j, c) != T(0))
        for (int i = j + 1; i < N; ++i) x(i, c) -= x(j, c) * w(i, j);
  }
  for (int c = 0; c < N; ++c)
    for (int k = N - 1; k >= 0; --k)
      if (x(k, c) != T(0)) {
        x(k, c) = x(k, c) / w(k, k);
        for (int i = 0; i < k; ++i) x(i, c) -= x(k, c) * w(i, k);
      }
  for (size_t i = 0; i < n * n; ++i) A[i] = double(X[i]);
}

void countQuad() {
  if (++quad_count == 1) ssnPrintDebug("", SSN_SOURCE, "SSN: Quad precision used in matrix inversion\n");
}
}  // namespace

int ssnQuadInversionCount() { return quad_count; }

void MatriceMatLabInv(double* A, int N, int quad_flag) {
  if (N < 1) return;
  if (quad_flag == 1) {
    countQuad();
    invert<Quad>(A, N);
  } else {
    invert<double>(A, N);
  }
}

int MatrivInvComplex(double* A, int N, int quad_flag) {
  if (N < 1) return 0;
  const size_t n = size_t(N), n2 = 2 * n;
  const double* P = A;
  const double* Q = A + n * n;
  std::vector<double> G(n2 * n2);
  auto g = [&](size_t r, size_t c) -> double& { return G[c * n2 + r]; };
  for (size_t j = 0; j < n; ++j)
    for (size_t i = 0; i < n; ++i) {
      g(i, j) = P[j * n + i];
      g(i, n + j) = Q[j * n + i];
      g(n + i, j) = -Q[j * n + i];
      g(n + i, n + j) = P[j * n + i];
    }
  MatriceMatLabInv(G.data(), 2 * N, quad_flag);
  for (size_t j = 0; j < n; ++j)
    for (size_t i = 0; i < n; ++i) {
      A[j * n + i] = g(i, j);
      A[n * n + j * n + i] = g(i, n + j);
    }
  return 0;
}

void MatrixAdd(int M, int N, const double* A, const double* B, double* C) {
  for (long i = 0, e = long(M) * N; i < e; ++i) C[i] = A[i] + B[i];
}

void MatrixSub(int M, int N, const double* A, const double* B, double* C) {
  for (long i = 0, e = long(M) * N; i < e; ++i) C[i] = A[i] - B[i];
}

void MatrixMultScalaire(int M, int N, const double* A, double B, double* C) {
  for (long i = 0, e = long(M) * N; i < e; ++i) C[i] = B * A[i];
}

void MatriceMultComplex(int M, int N, const double* A, double Breel, double Bima, double* C) {
  const long e = long(M) * N;
  for (long i = 0; i < e; ++i) {
    const double a = A[i], b = A[e + i];
    C[i] = a * Breel - b * Bima;
    C[e + i] = a * Bima + b * Breel;
  }
}

void MatrixComplexeAdd(int M, int N, const double* A, const double* B, double* C) {
  for (long i = 0, e = 2L * M * N; i < e; ++i) C[i] = A[i] + B[i];
}

int MatrixMultMatriceComplexe(int, int M, int N, int K, const double* A, const double* B, double* C) {
  const long a = long(M) * K, b = long(K) * N, c = long(M) * N;
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < M; ++i) {
      double re = 0.0, im = 0.0;
      for (int k = 0; k < K; ++k) {
        const double ar = A[long(k) * M + i], ai = A[a + long(k) * M + i];
        const double br = B[long(j) * K + k], bi = B[b + long(j) * K + k];
        re += ar * br - ai * bi;
        im += ar * bi + ai * br;
      }
      C[long(j) * M + i] = re;
      C[c + long(j) * M + i] = im;
    }
  return 0;
}

void ssnMatrixProduct(int m, int k, int p, const double* A, const double* B, double* C) {
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int t = 0; t < k; ++t) s += A[long(t) * m + i] * B[long(j) * k + t];
      C[long(j) * m + i] = s;
    }
}

double* InitComplexeMatrix(double*, int nbLigne, int nbCol) {
  if (nbLigne <= 0 || nbCol <= 0) return nullptr;
  return static_cast<double*>(std::calloc(2 * size_t(nbLigne) * size_t(nbCol), sizeof(double)));
}
