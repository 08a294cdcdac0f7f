#pragma once
// Tail-current subsystem: after a device's gate falls, its current decays from the value
// latched at turn-off to 0.1 of it over the fall time, then to 0 over the tail time.
#include "karvel_1_sm/rtw_local.h"

// The twelve parameters of one instance, in this order (indices into its parameter record).
enum {
  kTailOutputInit = 0,   // initial value of the six tail currents
  kTailTimerGain,        // timer gain
  kTailGain,             // output gain K
  kTailTimerStep,        // timer step (the sample time)
  kTailTimerInit,        // timer initial and restart value
  kTailBias,             // first-segment bias
  kTailUpper1,           // first-segment limits
  kTailLower1,
  kTailUpper2,           // second-segment limits
  kTailLower2,
  kTailHeldInit,         // initial value of the held currents
  kTailThreshold,        // gate threshold
  kTailParamCount
};

constexpr int kTailDevices = 6;
constexpr int kTailVectors = 11;

// Output vectors, six values each, in the order they follow each other in the outputs record.
enum {
  kTailOutTimer = 0,
  kTailOutTimerScaled,
  kTailOutSegment1Raw,
  kTailOutSegment1,
  kTailOutRemaining,
  kTailOutRemainingScaled,
  kTailOutSegment2,
  kTailOutSum,
  kTailOutHeld,
  kTailOutSelected,
  kTailOutCurrent,
};

// The work of one instance: timers and held currents, sign memories (1, -1, 0, or 2 for
// not-a-number / not yet known) and the enabled flag.
struct karvel_TailWork_T {
  real_T* timer;   // [6]
  real_T* held;    // [6]
  int8_T* sign;    // [6]
  uint8_T* enabled;
};

extern "C" {

// out: the eleven output vectors (66 doubles); prm: the twelve parameters.
void karvel__Tail_Init(real_T* out, const karvel_TailWork_T* work, const real_T* prm);
void karvel_Tail_Reset(const karvel_TailWork_T* work, const real_T* prm);
void karvel_Tail_Disable(const karvel_TailWork_T* work);
void karvel_1_sm__Tail(int_T simTimeStep, const real_T* current, const real_T* gate, real_T enable, real_T Tf,
                       real_T Tt, real_T* out, const karvel_TailWork_T* work, const real_T* prm);
void karvel__Tail_Update(const real_T* gate, const real_T* out, const karvel_TailWork_T* work, const real_T* prm);

}  // extern "C"
