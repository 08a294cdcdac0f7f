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

}  // namespace blocks
