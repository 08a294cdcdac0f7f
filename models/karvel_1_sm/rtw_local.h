#pragma once
// Types and non-finite values the generated code of this model is written against.
// Kept local so the model builds on its own; once the generated-code runtime is in place,
// this header includes that runtime's headers instead and its definitions go.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

typedef double real_T;
typedef double time_T;
typedef int int_T;
typedef std::int32_t int32_T;
typedef std::uint32_t uint32_T;
typedef std::int8_t int8_T;
typedef std::uint8_t uint8_T;
typedef unsigned char boolean_T;
typedef std::uint8_t ZCSigState;

typedef enum { MINOR_TIME_STEP = 0, MAJOR_TIME_STEP = 1 } SimTimeStep;

// Variables, not constants: the registration writes them before anything else runs.
inline real_T rtInf = std::numeric_limits<double>::infinity();
inline real_T rtMinusInf = -std::numeric_limits<double>::infinity();
inline real_T rtNaN = std::bit_cast<double>(std::uint64_t{0x7FFFFFFFFFFFFFFFull});

inline bool rtIsNaN(real_T value) { return std::isnan(value); }
inline bool rtIsInf(real_T value) { return std::isinf(value); }
