#pragma once
// Reading the dialog parameters of a block: the first real value of a parameter, its
// truncation to an integer, and a text parameter into a fixed buffer.
#include <cmath>

#include "simulink/SimStruct.h"

namespace blocks {

// First value of parameter i; 0 for a missing or empty parameter.
inline double param(SimStruct* S, int i) {
  const mxArray* p = ssGetSFcnParam(S, i);
  return (p && mxGetNumberOfElements(p) > 0) ? mxGetPr(p)[0] : 0.0;
}

// Truncated to an integer; values outside the int range (and NaN) count as 0, where a plain
// conversion would be undefined.
inline int intParam(SimStruct* S, int i) {
  const double v = param(S, i);
  return (std::isfinite(v) && v > -2147483648.0 && v < 2147483648.0) ? static_cast<int>(v) : 0;
}

// The 8-bit id fields: the integer's low byte, as a cast to 8 bits gives it.
inline unsigned char idParam(SimStruct* S, int i) { return static_cast<unsigned char>(intParam(S, i) & 0xFF); }

// Converted to an unsigned 32-bit integer: negative values wrap as a cast of the integer does;
// values outside both ranges count as 0.
inline unsigned u32Param(SimStruct* S, int i) {
  const double v = param(S, i);
  if (std::isfinite(v) && v >= 0 && v < 4294967296.0) return static_cast<unsigned>(v);
  return static_cast<unsigned>(intParam(S, i));
}

// The declarations the blocks share: one sample time, one pointer-work slot for the block's
// record, no real or integer work, no modes, no non-sampled zero crossings.
inline void declareRecordWork(SimStruct* S, unsigned options) {
  ssSetNumSampleTimes(S, 1);
  ssSetNumRWork(S, 0);
  ssSetNumIWork(S, 0);
  ssSetNumPWork(S, 1);
  ssSetNumModes(S, 0);
  ssSetNumNonsampledZCs(S, 0);
  ssSetOptions(S, options);
}

// The send and receive-parameter blocks: the continuous rate, fixed in minor steps, which the
// model registration replaces by its own rate.
inline void continuousFixedInMinorSteps(SimStruct* S) {
  ssSetSampleTime(S, 0, 0.0);
  ssSetOffsetTime(S, 0, 1.0);
}

// What the send and receive-parameter blocks declare alike: no real or pointer work, options
// word 2, no modes, no non-sampled zero crossings.
inline void declareNoRealOrPointerWork(SimStruct* S) {
  ssSetNumRWork(S, 0);
  ssSetNumPWork(S, 0);
  ssSetOptions(S, 2);
  ssSetNumModes(S, 0);
  ssSetNumNonsampledZCs(S, 0);
}

}  // namespace blocks
