#include "karvel_1_sm/karvel_1_sm_numeric.h"

#include <cmath>

extern "C" {

real_T rt_TDelayInterpolate(real_T tMinusDelay, real_T tStart, const real_T* uBuf, int_T bufSz,
                            int_T* lastIdx, int_T oldestIdx, int_T newIdx, real_T initOutput,
                            boolean_T discrete, boolean_T minorStepAndTAtLastMajorOutput) {
  const real_T* tBuf = uBuf + bufSz;
  if (newIdx == 0 && oldestIdx == 0 && tMinusDelay > tStart) return initOutput;
  if (tMinusDelay <= tStart) return initOutput;

  int_T i1;
  int_T i2;
  if (tMinusDelay <= tBuf[oldestIdx]) {
    if (discrete) return uBuf[oldestIdx];
    i1 = oldestIdx;
    i2 = oldestIdx == bufSz - 1 ? 0 : oldestIdx + 1;
  } else {
    if (minorStepAndTAtLastMajorOutput) {
      // Act as if the newest sample were not yet stored.
      if (newIdx != 0) {
        if (*lastIdx == newIdx) (*lastIdx)--;
        newIdx--;
      } else {
        if (*lastIdx == newIdx) *lastIdx = bufSz - 1;
        newIdx = bufSz - 1;
      }
    }
    int_T i = *lastIdx;
    if (tBuf[i] < tMinusDelay) {
      while (i != newIdx) {
        i = i < bufSz - 1 ? i + 1 : 0;
        if (!(tBuf[i] < tMinusDelay)) break;
      }
    } else {
      // The oldest stamp lies below the look-up time (tested above), so the walk stops there
      // at the latest; the bound also ends it for a look-up time that compares with nothing.
      do {
        i = i > 0 ? i - 1 : bufSz - 1;
      } while (!(tBuf[i] < tMinusDelay) && i != oldestIdx);
      i = i < bufSz - 1 ? i + 1 : 0;
    }
    *lastIdx = i;

    if (discrete) {
      const real_T eps128 = 2.842170943040401e-14;
      const real_T tempEps = std::fmax(eps128, eps128 * std::fabs(tBuf[i])) / 2.0;
      if (tMinusDelay >= tBuf[i] - tempEps) return uBuf[i];
      return uBuf[i == 0 ? bufSz - 1 : i - 1];
    }
    i1 = i == 0 ? bufSz - 1 : i - 1;
    i2 = i;
  }

  const real_T t1 = tBuf[i1];
  const real_T t2 = tBuf[i2];
  if (t2 == t1) return tMinusDelay >= t2 ? uBuf[i2] : uBuf[i1];
  const real_T f1 = (t2 - tMinusDelay) / (t2 - t1);
  const real_T f2 = 1.0 - f1;
  return uBuf[i1] * f1 + uBuf[i2] * f2;
}

real_T rt_hypotd_snf(real_T u0, real_T u1) {
  const real_T a = std::fabs(u0);
  real_T b = std::fabs(u1);
  if (a < b) {
    const real_T r = a / b;
    return b * std::sqrt(r * r + 1.0);
  }
  if (a > b) {
    b /= a;
    return a * std::sqrt(b * b + 1.0);
  }
  if (rtIsNaN(b)) return b;
  return a * 1.4142135623730951;
}

real_T rt_atan2d_snf(real_T u0, real_T u1) {
  if (rtIsNaN(u0) || rtIsNaN(u1)) return rtNaN;
  if (rtIsInf(u0) && rtIsInf(u1)) {
    const real_T s0 = u0 > 0.0 ? 1.0 : -1.0;
    const real_T s1 = u1 > 0.0 ? 1.0 : -1.0;
    return std::atan2(s0, s1);
  }
  if (u1 == 0.0) {
    if (u0 > 0.0) return 1.5707963267948966;
    if (u0 < 0.0) return -1.5707963267948966;
    return 0.0;
  }
  return std::atan2(u0, u1);
}

void local_stateReduction(real_T* x, const int_T* indices, int_T count, const real_T* ranges) {
  for (int_T i = 0; i < count; ++i) {
    const int_T k = indices[i];
    const real_T lower = ranges[2 * i];
    const real_T span = ranges[2 * i + 1] - lower;
    const real_T d = x[k] - lower;
    const int32_T n = karvel::truncToInt32(std::floor(d / span));
    if (n != 0) x[k] = lower + d - n * span;
  }
}

int32_T div_s32(int32_T numerator, int32_T denominator) {
  if (denominator == 0) return numerator >= 0 ? INT32_MAX : INT32_MIN;
  const uint32_T absNum = numerator < 0 ? ~static_cast<uint32_T>(numerator) + 1u : static_cast<uint32_T>(numerator);
  const uint32_T absDen =
      denominator < 0 ? ~static_cast<uint32_T>(denominator) + 1u : static_cast<uint32_T>(denominator);
  const uint32_T q = absNum / absDen;
  // Two's-complement result without an overflow trap: INT_MIN / -1 stays INT_MIN.
  const uint32_T r = (numerator < 0) != (denominator < 0) ? ~q + 1u : q;
  return static_cast<int32_T>(r);
}

}  // extern "C"

namespace karvel {

void tdelayStart(const TDelayHistory& h, int32_T bufferSize, real_T value, real_T t) {
  *h.tail = 0;
  *h.head = 0;
  *h.last = 0;
  *h.size = bufferSize;
  h.buffer[0] = value;
  h.buffer[bufferSize] = t;
}

void tdelayWrite(const TDelayHistory& h, real_T value, real_T t) {
  const int32_T n = *h.size;
  *h.head = *h.head < n - 1 ? *h.head + 1 : 0;
  if (*h.head == *h.tail) *h.tail = *h.tail < n - 1 ? *h.tail + 1 : 0;
  h.buffer[n + *h.head] = t;
  h.buffer[*h.head] = value;
}

}  // namespace karvel
