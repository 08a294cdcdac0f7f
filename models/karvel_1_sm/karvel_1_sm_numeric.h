#pragma once
// The small numeric routines the generated model code relies on. Their edge results are part
// of the model's numeric result, so they are fixed bit for bit.
#include "karvel_1_sm/rtw_local.h"

extern "C" {

// Value of a transport-delay history at time tu. The history is 2 x bufSz doubles: the
// values, then their time stamps slot for slot; it is a ring from tailIdx (oldest) to headIdx
// (newest). *lastIdx remembers where the previous look-up ended and is kept in [0, bufSz).
real_T rt_TDelayInterpolate(real_T tMinusDelay, real_T tStart, const real_T* uBuf, int_T bufSz,
                            int_T* lastIdx, int_T oldestIdx, int_T newIdx, real_T initOutput,
                            boolean_T discrete, boolean_T minorStepAndTAtLastMajorOutput);

real_T rt_hypotd_snf(real_T u0, real_T u1);

// Angle of the point (x = u1, y = u0), in (-pi, pi], defined for every non-finite input.
real_T rt_atan2d_snf(real_T u0, real_T u1);

// Wraps x[indices[i]] into [ranges[2i], ranges[2i+1]) for each of the count periodic states.
void local_stateReduction(real_T* x, const int_T* indices, int_T count, const real_T* ranges);

int32_T div_s32(int32_T numerator, int32_T denominator);

}  // extern "C"

namespace karvel {

// Double to int32 as the 32-bit x86 target converts it (truncation; NaN and every value
// outside the int32 range give INT_MIN), without the undefined behaviour of a plain cast.
inline int32_T truncToInt32(real_T value) {
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_T>(value);
  return INT32_MIN;
}

// One transport-delay history: the 2 x size doubles and its four indices.
struct TDelayHistory {
  real_T* buffer;
  int32_T* tail;
  int32_T* head;
  int32_T* last;
  int32_T* size;
};

// Start state: one sample (value at time t) in slot 0, all indices 0.
void tdelayStart(const TDelayHistory& h, int32_T bufferSize, real_T value, real_T t);
// Stores the newest sample; when the ring is full the oldest sample is dropped.
void tdelayWrite(const TDelayHistory& h, real_T value, real_T t);

}  // namespace karvel
