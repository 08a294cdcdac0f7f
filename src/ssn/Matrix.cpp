#include "ssn/Matrix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ssn/SsnServices.h"

namespace {
constexpr uintptr_t kAlign = 128;

template <class T>
T* alignUp(void* raw) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(raw) + kAlign - 1) & ~(kAlign - 1));
}

int roundUp4(int v) { return (v + 3) & ~3; }
}  // namespace

Matrix::Matrix() {
  ssnSnapshotRegister(&count, sizeof count, "SSN");
  ssnSnapshotRegister(&pitch, sizeof pitch, "SSN");
  ssnSnapshotRegister(&bytes, sizeof bytes, "SSN");
  ssnSnapshotRegister(&x, sizeof x, "SSN");
  ssnSnapshotRegister(&y, sizeof y, "SSN");
}

Matrix::~Matrix() { clear(); }

bool Matrix::allocate(int lines, int pitch_) {
  clear();
  // Shapes come from a validated structure file; a product beyond int is still refused here.
  const int64_t n = int64_t(lines < 0 ? 0 : lines) * int64_t(pitch_ < 0 ? 0 : pitch_);
  const int64_t rawBytes = n * 8 + int64_t(kAlign);
  void* raw = rawBytes <= INT32_MAX ? std::calloc(size_t(rawBytes), 1) : nullptr;
  if (!raw) {
    ssnPrintDebug(SSN_PREFIX_ERROR, SSN_SOURCE, "SSN: Matrix allocation of %lld values failed\n",
                  static_cast<long long>(n));
    count = 0;
    bytes = 0;
    return false;
  }
  p = static_cast<double*>(raw);
  m = alignUp<double>(raw);
  pitch = pitch_;
  count = int32_t(n);
  bytes = int32_t(rawBytes);
  return true;
}

void Matrix::set(int x_, int y_) {
  x = x_;
  y = y_;
  if (allocate(y_, roundUp4(x_))) ssnSnapshotRegister(m, count * 8, "SSN");
}

void Matrix::set2(int x_, int y_) {
  x = x_;
  y = y_;
  allocate(x_, roundUp4(y_));
}

void Matrix::set2(const double* items, int x_, int y_) {
  set2(x_, y_);
  copy2(items);
}

void Matrix::copy(const double* items) {
  for (int c = 0; c < y; ++c)
    for (int r = 0; r < x; ++r) m[c * pitch + r] = items[c * x + r];
}

void Matrix::copy2(const double* items) {
  for (int r = 0; r < x; ++r)
    for (int c = 0; c < y; ++c) m[r * pitch + c] = items[c * x + r];
}

void Matrix::set(const Matrix& other) {
  if (count > 0) std::memcpy(m, other.m, size_t(count) * sizeof(double));
}

void Matrix::setZero() {
  if (count > 0) std::memset(m, 0, size_t(count) * sizeof(double));
}

void Matrix::copy2ReducedY(const Matrix& B2) {
  for (int r = 0; r < x; ++r)
    for (int c = 0; c < y; ++c) m[r * pitch + c] = B2.m[r * B2.pitch + c];
}

unsigned Matrix::getCacheLineCount() const { return (unsigned(count) * 8u + 63u) / 64u; }

void Matrix::clear() {
  if (p) {
    std::free(p);
    p = nullptr;
    m = nullptr;
  }
}

void createMatrix(Matrix* m, int x, int y) { m->set(x, y); }
void createMatrix2(Matrix* m, int x, int y) { m->set2(x, y); }
void createVector(Matrix* m, int x) { m->set(x); }
void createVector2(Matrix* m, int x) { m->set2(x); }
void deleteMatrix(Matrix* m) { m->clear(); }

SparseIndex::~SparseIndex() { std::free(p); }

SparseMatrix::~SparseMatrix() { std::free(p); }

void SparseMatrix::set(const Matrix& mat, const SparseIndex& indices) {
  index = &indices;
  std::free(p);
  p = static_cast<double*>(std::malloc(size_t(indices.count) * 8 + kAlign));
  sparseValues = p ? alignUp<double>(p) : nullptr;
  if (!p) return;
  ssnSnapshotRegister(sparseValues, indices.count * 8, "matrix_sparseset");
  int k = 0;
  for (int r = 0; r < mat.x; ++r)
    for (int t = indices.xIndices[r]; t < indices.xIndices[r + 1]; ++t)
      sparseValues[k++] = mat.m[r * mat.pitch + indices.yIndices[t]];
}

void getSparseIndices(Matrix* const* matrices, int count, double epsilon, double min_sparcity_trigger,
                      SparseIndex& result) {
  if (count <= 0) return;
  const int n = matrices[0]->x, k = matrices[0]->y, pitch = matrices[0]->pitch;
  auto used = [&](int r, int c) {
    for (int i = 0; i < count; ++i)
      if (std::fabs(matrices[i]->m[r * pitch + c]) > epsilon) return true;
    return false;
  };
  int u = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < k; ++c) u += used(r, c);
  const int t = n * k;
  if (t <= 10 || 1.0 - double(u) / double(t) < min_sparcity_trigger) return;

  std::free(result.p);
  result.count = u;
  result.p = static_cast<int32_t*>(std::malloc(size_t(n + u) * 4 + 132));
  if (!result.p) {
    result.count = 0;
    result.xIndices = result.yIndices = nullptr;
    return;
  }
  result.xIndices = alignUp<int32_t>(result.p);
  result.yIndices = result.xIndices + n + 1;
  ssnSnapshotRegister(result.xIndices, (n + u + 1) * 4, "SSN");
  result.xIndices[0] = 0;
  int stored = 0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < k; ++c)
      if (used(r, c)) result.yIndices[stored++] = c;
    result.xIndices[r + 1] = stored;
  }
}
