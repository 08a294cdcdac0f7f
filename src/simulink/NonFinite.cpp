#include "simulink/NonFinite.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
real_T fromBits(std::uint64_t bits) {
  real_T v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
real32_T fromBits32(std::uint32_t bits) {
  real32_T v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
}  // namespace

extern "C" {

real_T rtInf = fromBits(0x7FF0000000000000ULL);
real_T rtMinusInf = fromBits(0xFFF0000000000000ULL);
real_T rtNaN = fromBits(0x7FFFFFFFFFFFFFFFULL);
real32_T rtInfF = fromBits32(0x7F800000U);
real32_T rtMinusInfF = fromBits32(0xFF800000U);
real32_T rtNaNF = fromBits32(0x7FFFFFFFU);

void rt_InitInfAndNaN(size_t) {
  rtInf = rtGetInf();
  rtMinusInf = rtGetMinusInf();
  rtNaN = rtGetNaN();
  rtInfF = rtGetInfF();
  rtMinusInfF = rtGetMinusInfF();
  rtNaNF = rtGetNaNF();
}

real_T rtGetInf(void) { return fromBits(0x7FF0000000000000ULL); }
real_T rtGetMinusInf(void) { return fromBits(0xFFF0000000000000ULL); }
real_T rtGetNaN(void) { return fromBits(0x7FFFFFFFFFFFFFFFULL); }
real32_T rtGetInfF(void) { return fromBits32(0x7F800000U); }
real32_T rtGetMinusInfF(void) { return fromBits32(0xFF800000U); }
real32_T rtGetNaNF(void) { return fromBits32(0x7FFFFFFFU); }
boolean_T rtIsInf(real_T value) { return std::isinf(value) ? 1U : 0U; }
boolean_T rtIsInfF(real32_T value) { return std::isinf(value) ? 1U : 0U; }
boolean_T rtIsNaN(real_T value) { return std::isnan(value) ? 1U : 0U; }
boolean_T rtIsNaNF(real32_T value) { return std::isnan(value) ? 1U : 0U; }

}  // extern "C"
