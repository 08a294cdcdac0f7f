#pragma once
/* Process-wide non-finite constants and their tests. The model main template sets the
   doubles before registration; registration sets all six again with the same bits. */
#include "simulink/RtwTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

extern real_T rtInf;
extern real_T rtMinusInf;
extern real_T rtNaN;
extern real32_T rtInfF;
extern real32_T rtMinusInfF;
extern real32_T rtNaNF;

/* +inf 0x7FF0000000000000, -inf 0xFFF0000000000000, NaN 0x7FFFFFFFFFFFFFFF (float 0x7FFFFFFF).
   The argument (size of a real) is not used. */
void rt_InitInfAndNaN(size_t realSize);

real_T rtGetInf(void);
real_T rtGetMinusInf(void);
real_T rtGetNaN(void);
real32_T rtGetInfF(void);
real32_T rtGetMinusInfF(void);
real32_T rtGetNaNF(void);
boolean_T rtIsInf(real_T value);
boolean_T rtIsInfF(real32_T value);
boolean_T rtIsNaN(real_T value);
boolean_T rtIsNaNF(real32_T value);

#ifdef __cplusplus
}
#endif
