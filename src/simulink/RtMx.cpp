#include "simulink/RtMx.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDoubleClass = 6;

// A stored dimension as the unsigned count it stands for; a stored value that is no count
// (negative, not finite, beyond 32 bits) is 0, so no conversion is undefined.
uint32_t dimension(double stored) {
  return stored >= 0.0 && stored < 4294967296.0 ? static_cast<uint32_t>(stored) : 0u;
}

void dimensionsOf(const void* block, uint32_t& m, uint32_t& n) {
  double header[2];
  std::memcpy(header, block, sizeof header);
  m = dimension(header[0]);
  n = dimension(header[1]);
}

// Header and room for count values, or null when the size does not fit.
double* allocate(std::size_t count, bool zeroed) {
  if (count > (SIZE_MAX / sizeof(double)) - 2) return nullptr;
  void* p = zeroed ? std::calloc(count + 2, sizeof(double)) : std::malloc((count + 2) * sizeof(double));
  return static_cast<double*>(p);
}

}  // namespace

extern "C" {

void* rt_mxCreateDoubleMatrix(int m, int n, int complexity) {
  if (complexity != 0 || m < 0 || n < 0) return nullptr;
  double* block = allocate(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), true);
  if (!block) return nullptr;
  block[0] = m;
  block[1] = n;
  return block;
}

void* rt_mxCreateNumericArray(int numberOfDimensions, const int* dimensions, int classId, int complexity) {
  if (numberOfDimensions != 2 || !dimensions || classId != kDoubleClass) return nullptr;
  return rt_mxCreateDoubleMatrix(dimensions[0], dimensions[1], complexity);
}

void* rt_mxCreateString(const char* text) {
  const std::size_t k = text ? std::strlen(text) : 0;
  double* block = allocate(k, false);
  if (!block) return nullptr;
  block[0] = 1;
  block[1] = static_cast<double>(k);
  for (std::size_t j = 0; j < k; ++j) block[2 + j] = static_cast<unsigned char>(text[j]);
  return block;
}

void* rt_mxCreateCharMatrixFromStrings(int m, const char** texts) {
  std::size_t n = 0;
  for (int i = 0; i < m; ++i) {
    const std::size_t length = texts && texts[i] ? std::strlen(texts[i]) : 0;
    if (length > n) n = length;
  }
  const std::size_t rows = m > 0 ? static_cast<std::size_t>(m) : 0;
  if (n != 0 && rows > SIZE_MAX / n) return nullptr;
  double* block = allocate(rows * n, false);
  if (!block) return nullptr;
  block[0] = static_cast<double>(rows);
  block[1] = static_cast<double>(n);
  for (std::size_t i = 0; i < rows; ++i) {
    const char* text = texts && texts[i] ? texts[i] : "";
    const std::size_t length = std::strlen(text);
    for (std::size_t j = 0; j < n; ++j)
      block[2 + i + j * rows] = j < length ? static_cast<double>(static_cast<signed char>(text[j])) : 0.0;
  }
  return block;
}

void* rt_mxDuplicateArray(const void* block) {
  if (!block) return nullptr;
  uint32_t m, n;
  dimensionsOf(block, m, n);
  const std::size_t count = static_cast<std::size_t>(m) * n;
  double* copy = allocate(count, false);
  if (!copy) return nullptr;
  std::memcpy(copy, block, (count + 2) * sizeof(double));
  return copy;
}

int* rt_mxGetDimensions(const void* block) {
  static int dimensions[2];
  uint32_t m = 0, n = 0;
  if (block) dimensionsOf(block, m, n);
  dimensions[0] = static_cast<int>(m);
  dimensions[1] = static_cast<int>(n);
  return dimensions;
}

double rt_mxGetEps(void) { return 2.220446049250313e-16; }

int rt_mxGetString(const void* block, char* buffer, int size) {
  if (!buffer || size < 1) return 1;
  buffer[0] = '\0';
  if (!block) return 1;
  uint32_t m, n;
  dimensionsOf(block, m, n);
  const uint64_t count = static_cast<uint64_t>(m) * n;
  const bool cut = count >= static_cast<uint64_t>(size);
  const int copied = cut ? size - 1 : static_cast<int>(count);
  const double* codes = static_cast<const double*>(block) + 2;
  for (int k = 0; k < copied; ++k) {
    double code;
    std::memcpy(&code, codes + k, sizeof code);
    const double rounded = code + 0.5;
    // Truncated toward zero, then narrowed; a value no int holds gives NUL, not undefined code.
    const int c = rounded > -2147483648.0 && rounded < 2147483648.0 ? static_cast<int>(rounded) : 0;
    buffer[k] = static_cast<char>(c);
  }
  buffer[copied] = '\0';
  return cut ? 1 : 0;
}

}  // extern "C"
