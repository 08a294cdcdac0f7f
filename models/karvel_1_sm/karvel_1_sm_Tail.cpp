#include "karvel_1_sm/karvel_1_sm_Tail.h"

namespace {
// Upper bound first: a NaN passes through.
inline real_T limit(real_T u, real_T lower, real_T upper) {
  if (u > upper) return upper;
  if (u < lower) return lower;
  return u;
}
inline real_T* vec(real_T* out, int v) { return out + v * kTailDevices; }
}  // namespace

extern "C" {

void karvel__Tail_Init(real_T* out, const karvel_TailWork_T* work, const real_T* prm) {
  karvel_Tail_Reset(work, prm);
  for (int i = 0; i < kTailDevices; ++i) vec(out, kTailOutCurrent)[i] = prm[kTailOutputInit];
}

void karvel_Tail_Reset(const karvel_TailWork_T* work, const real_T* prm) {
  for (int i = 0; i < kTailDevices; ++i) {
    work->timer[i] = prm[kTailTimerInit];
    work->sign[i] = 2;
    work->held[i] = prm[kTailHeldInit];
  }
}

void karvel_Tail_Disable(const karvel_TailWork_T* work) { *work->enabled = 0; }

void karvel_1_sm__Tail(int_T simTimeStep, const real_T* current, const real_T* gate, real_T enable, real_T Tf,
                       real_T Tt, real_T* out, const karvel_TailWork_T* work, const real_T* prm) {
  if (simTimeStep == MAJOR_TIME_STEP) {
    if (enable > 0.0) {
      if (!*work->enabled) {
        karvel_Tail_Reset(work, prm);
        *work->enabled = 1;
      }
    } else if (*work->enabled) {
      karvel_Tail_Disable(work);
    }
  }
  if (!*work->enabled) return;

  const real_T fallScale = -0.9 / (Tf + 2.220446049250313e-16);
  const real_T tailScale = 0.1 / (Tt + 2.220446049250313e-16);
  for (int i = 0; i < kTailDevices; ++i) {
    if (gate[i] <= 0.0 && work->sign[i] == 1) work->timer[i] = prm[kTailTimerInit];
    const real_T timer = work->timer[i];
    vec(out, kTailOutTimer)[i] = timer;
    vec(out, kTailOutTimerScaled)[i] = timer * fallScale;
    vec(out, kTailOutSegment1Raw)[i] = vec(out, kTailOutTimerScaled)[i] + prm[kTailBias];
    vec(out, kTailOutSegment1)[i] = limit(vec(out, kTailOutSegment1Raw)[i], prm[kTailLower1], prm[kTailUpper1]);
    vec(out, kTailOutRemaining)[i] = Tf + Tt - timer;
    vec(out, kTailOutRemainingScaled)[i] = vec(out, kTailOutRemaining)[i] * tailScale;
    vec(out, kTailOutSegment2)[i] =
        limit(vec(out, kTailOutRemainingScaled)[i], prm[kTailLower2], prm[kTailUpper2]);
    vec(out, kTailOutSum)[i] = vec(out, kTailOutSegment1)[i] + vec(out, kTailOutSegment2)[i];
    vec(out, kTailOutHeld)[i] = work->held[i];
    vec(out, kTailOutSelected)[i] = gate[i] >= prm[kTailThreshold] ? current[i] : work->held[i];
    vec(out, kTailOutCurrent)[i] = prm[kTailGain] * vec(out, kTailOutSum)[i] * vec(out, kTailOutSelected)[i];
  }
}

void karvel__Tail_Update(const real_T* gate, const real_T* out, const karvel_TailWork_T* work, const real_T* prm) {
  if (!*work->enabled) return;
  const real_T* selected = out + kTailOutSelected * kTailDevices;
  for (int i = 0; i < kTailDevices; ++i) {
    work->timer[i] += prm[kTailTimerStep] * prm[kTailTimerGain];
    const real_T g = gate[i];
    work->sign[i] = g > 0.0 ? 1 : g < 0.0 ? -1 : g == 0.0 ? 0 : 2;
    work->held[i] = selected[i];
  }
}

}  // extern "C"
