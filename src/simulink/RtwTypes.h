#pragma once
/* Scalar types and constants of the generated-code runtime. Usable from C and C++. */
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

typedef double real_T;
typedef float real32_T;
typedef double real64_T;
typedef double time_T;
typedef int int_T;
typedef unsigned int uint_T;
typedef int32_t int32_T;
typedef uint32_t uint32_T;
typedef int16_t int16_T;
typedef uint16_t uint16_T;
typedef int8_t int8_T;
typedef uint8_t uint8_T;
typedef uint8_t boolean_T;
typedef uint8_t ZCSigState;
typedef char char_T;
typedef unsigned char uchar_T;
typedef char_T byte_T;

/* Kind of the current time step; only major steps exist in fixed-step code. */
typedef int SimTimeStep;
#define MINOR_TIME_STEP 0
#define MAJOR_TIME_STEP 1

/* Data type ids of ports and work records. 10 and 11 are the models' int32 and pointer work. */
#define SS_DOUBLE 0
#define SS_SINGLE 1
#define SS_INT8 2
#define SS_UINT8 3
#define SS_INT16 4
#define SS_UINT16 5
#define SS_INT32 6
#define SS_UINT32 7
#define SS_BOOLEAN 8
#define SS_INT32_WORK 10
#define SS_POINTER_WORK 11

#define DYNAMICALLY_SIZED (-1)
#define CONTINUOUS_SAMPLE_TIME (0.0)
#define INHERITED_SAMPLE_TIME (-1.0)
#define FIXED_IN_MINOR_STEP_OFFSET (1.0)

/* Written into every child record; checked by nothing here, read by blocks that care. */
#define SIMSTRUCT_VERSION_LEVEL2 5120229
#define SOLVER_MODE_SINGLETASKING 1
#define SS_SIMMODE_NORMAL 0

#ifndef TRUE
#define TRUE (1U)
#endif
#ifndef FALSE
#define FALSE (0U)
#endif
