#pragma once
// Fields of the shared layouts, read and written at byte offsets (any alignment).
#include <cstring>

namespace vexa_bytes {
template <class T>
T get(const unsigned char* p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
template <class T>
void put(unsigned char* p, size_t at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}
}  // namespace vexa_bytes
