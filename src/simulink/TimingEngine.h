#pragma once
/* Sample-time engine of fixed-step generated code: one integer base-step counter per engine,
   so hit times never drift from repeated additions. The last engine initialised is the
   process's current one (rt_SimGetNextSampleHit takes no argument). */
#include "simulink/RtwTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Validates the rates and allocates the engine record into *timingData. Null on success,
   else a static error text (nothing allocated). Every rate whose offset is 0 gets its hit
   flag set; *simTimeStep becomes MAJOR_TIME_STEP. Rules: numST >= 1; stepSize finite and > 0;
   period 0 (continuous) only for rate 0; other periods integer multiples of stepSize;
   0 <= offset < period, an integer number of steps; tStart finite. */
const char* rt_SimInitTimingEngine(int_T numST, real_T stepSize, real_T* sampleTimes, real_T* offsetTimes,
                                   int_T* sampleHits, int_T* sampleTimeTaskIDs, time_T tStart,
                                   SimTimeStep* simTimeStep, void** timingData);

/* tStart + (counter + 1) x stepSize of the current engine; +inf without one. */
time_T rt_SimGetNextSampleHit(void);

/* Counts one base step and sets the hit flag of every rate that is due at the new count
   (rate 0 always). Writes no element of t: the model's update advances time. Returns the next
   hit time. */
time_T rt_SimUpdateDiscreteTaskSampleHits(int_T numST, void* timingData, int_T* sampleHits, time_T* t);

/* Multitasking form, called by the base rate at the start of each base step: sets the hit
   flag of every rate due at this step (rate 0 always) and, when perTaskSampleHits is given,
   element i x numST + j to 1 where rates i and j both hit; then counts the step. Returns the
   end time of this step. Has its own step count, apart from the single-tasking update. */
time_T rt_SimUpdateDiscreteEvents(int_T numST, void* timingData, int_T* sampleHits, int_T* perTaskSampleHits);

/* Advances the time of one task by its period: t[tid] = tStart + offset + ticks x period. Only
   the task's own thread calls it for its id. */
void rt_SimUpdateDiscreteTaskTime(time_T* t, void* timingData, int_T tid);

/* Releases an engine record; the current engine is forgotten when it is this one. */
void rt_SimDestroyTimingEngine(void* timingData);

/* Base steps counted by an engine (0 for null). */
uint64_t rt_SimGetBaseStepCount(const void* timingData);

#ifdef __cplusplus
}
#endif
