#pragma once
// The nodal solver's LU elimination and substitution, written once for the general form (sizes
// read at run time) and for the fixed-size kernels of small systems (sizes as constants).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

// Rows s .. e - 1 of the LU elimination over lines of `pitch` values; with the pitch a
// constant of a fixed-size kernel the line loop unrolls. Each value is updated once per
// pivot, so every form gives the same values.
template <class Pitch>
void ssnEliminateRows(double* m, int s, int e, Pitch pitch) {
  for (int j = 0; j <= e - 2; ++j) {
    const double* pivotRow = m + size_t(j) * pitch;
    const double pivot = pivotRow[j];
    for (int k = std::max({j + 1, s, 1}); k <= e - 1; ++k) {
      double* row = m + size_t(k) * pitch;
      const double f = row[j] / pivot;
      row[j] = f;
      // The whole padded line: its padding is zero on both sides and stays zero.
      for (int q = j + 1; q < pitch; ++q) row[q] -= f * pivotRow[q];
    }
  }
}

// Forward and back substitution with the LU factors in a (lines of `pitch` values): c = L^-1 b,
// then x = U^-1 c, an undefined value stored as 0. Sums in increasing index order.
template <class Size>
void ssnSubstituteLU(const double* a, int pitch, const double* b, double* c, double* x, Size N) {
  for (int r = 0; r < N; ++r) {
    const double* row = a + size_t(r) * pitch;
    double v = b[r];
    for (int j = 0; j < r; ++j) v -= row[j] * c[j];
    c[r] = v;
  }
  for (int r = N - 1; r >= 0; --r) {
    const double* row = a + size_t(r) * pitch;
    double s = c[r];
    for (int j = r + 1; j < N; ++j) s -= row[j] * x[j];
    const double v = s / row[r];
    x[r] = std::isnan(v) ? 0.0 : v;
  }
}

template <int N>
using SsnFixed = std::integral_constant<int, N>;
