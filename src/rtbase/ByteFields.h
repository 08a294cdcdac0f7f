#pragma once
// Fields of the shared layouts, read and written at byte offsets (any alignment).
#include <cstddef>
#include <cstdint>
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
// The host services' frame fields.
inline void put16(unsigned char* p, uint16_t v) { put(p, 0, v); }
inline void put32(unsigned char* p, uint32_t v) { put(p, 0, v); }
inline uint16_t get16(const unsigned char* p) { return get<uint16_t>(p, 0); }
inline int32_t geti32(const unsigned char* p) { return get<int32_t>(p, 0); }
}  // namespace vexa_bytes
