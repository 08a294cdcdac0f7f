#include "blocks/qev_svpwm.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "blocks/BlockParams.h"
#include "rtbase/Neighbours.h"
#include "rtbase/VexaPrint.h"

namespace {

// More carrier periods in one step than any event signal of this block could describe.
constexpr double kMaxCarrierPeriodsPerStep = 1024;

constexpr int kParams = 10;

using blocks::intParam;
using blocks::param;

SvpwmData* record(SimStruct* S) { return ssGetPWork(S) ? static_cast<SvpwmData*>(ssGetPWork(S)[0]) : nullptr; }

void mdlInitializeSizes(SimStruct* S) {
  ssSetNumSFcnParams(S, kParams);
  if (ssGetSFcnParamsCount(S) != kParams) return;
  const int enables = intParam(S, 4);
  const int n = intParam(S, 5);
  const int comp = intParam(S, 6) == 1 ? 1 : 0;
  ssSetNumContStates(S, 0);
  ssSetNumDiscStates(S, 0);
  if (!ssSetNumInputPorts(S, 2 + (enables > 0 ? enables : 0))) return;
  ssSetInputPortWidth(S, 0, 1);
  ssSetInputPortWidth(S, 1, n);
  for (int p = 0; p < ssGetNumInputPorts(S); ++p) {
    if (p >= 2) ssSetInputPortWidth(S, p, 1);
    ssSetInputPortDirectFeedThrough(S, p, 1);
    ssSetInputPortDataType(S, p, SS_DOUBLE);
    ssSetInputPortRequiredContiguous(S, p, 1);
  }
  if (!ssSetNumOutputPorts(S, 1 + comp)) return;
  const int type = QEV_ssRegisterType(S, QEV_KIND_STATE);
  for (int p = 0; p < 1 + comp; ++p) {
    ssSetOutputPortWidth(S, p, n);
    ssSetOutputPortDataType(S, p, type);
  }
  blocks::declareRecordWork(S, 2);
}

void mdlInitializeSampleTimes(SimStruct* S) {
  ssSetSampleTime(S, 0, param(S, 1));
  ssSetOffsetTime(S, 0, 0.0);
}

void freeRecord(SimStruct* S, SvpwmData* d) {
  if (!d) return;
  std::free(d->phaseStorage);
  std::free(d->injectionDuties);
  QEV_FreeOutputSignals(reinterpret_cast<void**>(d->mainSignals), QEV_KIND_STATE, d->n);
  QEV_FreeOutputSignals(reinterpret_cast<void**>(d->compSignals), QEV_KIND_STATE, d->n);
  std::free(d);
  if (ssGetPWork(S)) ssGetPWork(S)[0] = nullptr;
}

void mdlInitializeConditions(SimStruct* S) {
  if (ssGetT(S) != 0.0 || !ssGetPWork(S) || record(S)) return;
  auto* d = static_cast<SvpwmData*>(std::calloc(1, sizeof(SvpwmData)));
  if (!d) return;
  ssGetPWork(S)[0] = d;
  SvpwmScalars& s = d->s;
  s.capacity = intParam(S, 0);
  s.Ts = param(S, 1);
  s.maxFrequency = param(S, 2);
  s.minFrequency = param(S, 3);
  s.enable = intParam(S, 4) == 1 ? 1 : 0;
  s.phases = intParam(S, 5);
  s.complementary = intParam(S, 6) == 1 ? 1 : 0;
  s.deadTime = s.complementary == 1 ? param(S, 7) : 0.0;
  s.centreAligned = intParam(S, 8) == 1 ? 1 : 0;
  s.injection = (intParam(S, 9) == 1 && s.phases == 3) ? 1 : 0;
  s.angleStep = 360.0 * s.Ts;
  d->n = static_cast<int>(s.phases);
  d->capacity = static_cast<int>(s.capacity);
  d->complementary = s.complementary == 1;
  d->centre = s.centreAligned == 1;
  d->injection = s.injection == 1;
  d->enableUsed = s.enable == 1;
  const int n = d->n;
  if (n < 1 || n != ssGetInputPortWidth(S, 1)) {
    ssSetErrorStatus(S, "qev_svpwm: the duty input's width differs from the number of phases");
    return;
  }
  d->phaseStorage = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(n), 46));
  if (!d->phaseStorage) return;
  auto* doubles = reinterpret_cast<double*>(d->phaseStorage);
  d->mainFirst = doubles;
  d->mainSecond = doubles + n;
  d->compFirst = doubles + 2 * n;
  d->compSecond = doubles + 3 * n;
  d->lastDuty = doubles + 4 * n;
  auto* bytes = reinterpret_cast<int8_t*>(d->phaseStorage + 40 * n);
  d->mainFirstTarget = bytes;
  d->mainSecondTarget = bytes + n;
  d->compFirstTarget = bytes + 2 * n;
  d->compSecondTarget = bytes + 3 * n;
  d->mainState = bytes + 4 * n;
  d->compState = bytes + 5 * n;
  if (d->injection) {
    d->injectionDuties = static_cast<double*>(std::calloc(3, sizeof(double)));
    if (!d->injectionDuties) return;
    d->duties = d->injectionDuties;
  } else {
    d->duties = ssGetInputPortRealSignal(S, 1);
  }
  d->mainSignals = ssGetOutputPortQEVSignal(S, 0, d->capacity);
  if (d->complementary) d->compSignals = ssGetOutputPortQEVSignal(S, 1, d->capacity);
  if (!d->mainSignals || (d->complementary && !d->compSignals)) {
    ssSetErrorStatus(S, "qev_svpwm: the output signals could not be created");
    return;
  }
  VexaSnapshotRegister(&d->s, sizeof d->s, ssGetPath(S));
  VexaSnapshotRegister(d->phaseStorage, 46 * n, ssGetPath(S));
  if (d->injectionDuties) VexaSnapshotRegister(d->injectionDuties, 3 * sizeof(double), ssGetPath(S));
}

bool ready(const SvpwmData* d) { return d && d->phaseStorage && d->duties && d->mainSignals && (!d->complementary || d->compSignals); }

void clearAll(SvpwmData* d, int8_t initial) {
  for (int i = 0; i < d->n; ++i) {
    QEV_ClearSignal(d->mainSignals[i], QEV_KIND_STATE, 0, &initial);
    if (d->complementary) QEV_ClearSignal(d->compSignals[i], QEV_KIND_STATE, 0, &initial);
  }
}

// Fires the edge (angle, target) of one output when the carrier passed it in pass k.
void fire(QEVSignal* signal, int8_t& state, double edgeAngle, int8_t target, int8_t otherTarget, double oldAngle,
          double newAngle, int k, double secondsPerDegree) {
  if (state != otherTarget || !(newAngle > edgeAngle) || !(k > 0 || edgeAngle >= oldAngle)) return;
  const double time = (edgeAngle + 360.0 * k - oldAngle) * secondsPerDegree;
  if (QEV_AddEvents(signal, QEV_KIND_STATE, &time, &target) == 0) state = target;
}

void mdlOutputs(SimStruct* S, int_T) {
  SvpwmData* d = record(S);
  if (!ready(d)) return;
  const double fIn = ssGetInputPortRealSignal(S, 0)[0];
  const double* dutyIn = ssGetInputPortRealSignal(S, 1);
  const int n = d->n;
  clearAll(d, -1);
  if (d->injection) {
    double mn = 2.0, mx = -1.0;
    for (int i = 0; i < 3; ++i) {
      if (dutyIn[i] < mn) mn = dutyIn[i];
      if (dutyIn[i] > mx) mx = dutyIn[i];
    }
    for (int i = 0; i < 3; ++i) d->injectionDuties[i] = dutyIn[i] + 0.5 - (mn + mx) / 2.0;
  }
  if (ssGetT(S) == 0.0) {
    CalculateNewFrequencyParameters(d, fIn);
    for (int i = 0; i < n; ++i) {
      CalculateNewDutyParameters(d, d->duties[i], i, &d->mainState[i], &d->compState[i]);
      d->mainSignals[i]->initialState = d->mainState[i];
      if (d->complementary) d->compSignals[i]->initialState = d->compState[i];
    }
    d->s.angle = 0.0;
    return;
  }
  if (d->enableUsed && ssGetInputPortRealSignal(S, 2)[0] == 0.0) return;
  const double oldAngle = d->s.angle;
  double newAngle = oldAngle + d->s.frequency * d->s.angleStep;
  // A non-finite carrier would never leave the loop below, and a huge finite one (where
  // subtracting 360 no longer changes the angle, or millions of periods) would keep it for
  // ever or for seconds on the real-time thread: no events this step, state kept.
  if (!(newAngle < 360.0 * kMaxCarrierPeriodsPerStep)) {
    if (!d->nonFiniteReported) {
      d->nonFiniteReported = true;
      VEXA_ERROR("qev_svpwm '%s': the carrier frequency is not finite or above %g periods a step; no switching "
                 "until it is",
                 ssGetPath(S), kMaxCarrierPeriodsPerStep);
    }
    if (fIn != d->s.lastFrequencyInput) CalculateNewFrequencyParameters(d, fIn);
    return;
  }
  for (int i = 0; i < n; ++i) {
    d->mainSignals[i]->initialState = d->mainState[i];
    if (d->complementary) d->compSignals[i]->initialState = d->compState[i];
  }
  const double spd = d->s.secondsPerDegree;
  for (int k = 0;; ++k) {
    for (int i = 0; i < n; ++i) {
      fire(d->mainSignals[i], d->mainState[i], d->mainFirst[i], d->mainFirstTarget[i], d->mainSecondTarget[i], oldAngle,
           newAngle, k, spd);
      fire(d->mainSignals[i], d->mainState[i], d->mainSecond[i], d->mainSecondTarget[i], d->mainFirstTarget[i],
           oldAngle, newAngle, k, spd);
      if (!d->complementary) continue;
      fire(d->compSignals[i], d->compState[i], d->compFirst[i], d->compFirstTarget[i], d->compSecondTarget[i], oldAngle,
           newAngle, k, spd);
      fire(d->compSignals[i], d->compState[i], d->compSecond[i], d->compSecondTarget[i], d->compFirstTarget[i],
           oldAngle, newAngle, k, spd);
    }
    if (newAngle < 360.0) break;
    if (k == 0) {
      int8_t ignoredMain, ignoredComp;
      for (int i = 0; i < n; ++i) CalculateNewDutyParameters(d, d->duties[i], i, &ignoredMain, &ignoredComp);
    }
    newAngle -= 360.0;
  }
  if (fIn != d->s.lastFrequencyInput) CalculateNewFrequencyParameters(d, fIn);
  d->s.angle = newAngle;
}

void mdlTerminate(SimStruct* S) { freeRecord(S, record(S)); }

void mdlStart(SimStruct*) {}

void setEdges(double* first, int8_t* firstTarget, double* second, int8_t* secondTarget, int i, double a, int8_t ta,
              double b, int8_t tb) {
  first[i] = a;
  firstTarget[i] = ta;
  second[i] = b;
  secondTarget[i] = tb;
}

}  // namespace

extern "C" {

void qev_svpwm(SimStruct* S) {
  ssSetmdlInitializeSizes(S, mdlInitializeSizes);
  ssSetmdlInitializeSampleTimes(S, mdlInitializeSampleTimes);
  ssSetmdlInitializeConditions(S, mdlInitializeConditions);
  ssSetmdlStart(S, mdlStart);
  ssSetmdlOutputs(S, mdlOutputs);
  ssSetmdlTerminate(S, mdlTerminate);
}

void CalculateNewFrequencyParameters(SvpwmData* d, double f) {
  d->s.lastFrequencyInput = f;
  d->s.frequency = f > d->s.maxFrequency ? d->s.maxFrequency : (f < d->s.minFrequency ? d->s.minFrequency : f);
  d->s.secondsPerDegree = 1.0 / (d->s.frequency * 360.0);
}

void CalculateNewDutyParameters(SvpwmData* d, double x, int i, int8_t* mainState, int8_t* compState) {
  d->lastDuty[i] = x;
  const double D = 360.0 * d->s.frequency * d->s.deadTime;
  const double r = D + 1e-9;
  auto main = [&](double a, int8_t ta, double b, int8_t tb, int8_t state) {
    setEdges(d->mainFirst, d->mainFirstTarget, d->mainSecond, d->mainSecondTarget, i, a, ta, b, tb);
    *mainState = state;
  };
  auto comp = [&](double a, int8_t ta, double b, int8_t tb, int8_t state) {
    setEdges(d->compFirst, d->compFirstTarget, d->compSecond, d->compSecondTarget, i, a, ta, b, tb);
    *compState = state;
  };
  if (x >= 1) {
    main(D, 1, kSvpwmNever, 0, 1);
    comp(0, 0, kSvpwmNever, 1, 0);
    return;
  }
  if (x <= 0) {
    main(0, 0, kSvpwmNever, 1, 0);
    comp(D, 1, kSvpwmNever, 0, 1);
    return;
  }
  if (!d->centre) {
    const double L = 360.0 * x;
    if (r >= L) {
      main(0, 0, kSvpwmNever, 1, 0);
    } else {
      const double t = std::fmod(L, 360.0);
      if (t >= 0) main(D, 1, t, 0, 0);
      else main(t, 0, D, 1, 1);
    }
    if (!d->complementary) return;
    if (r + L >= 360.0) {
      comp(0, 0, kSvpwmNever, 1, 0);
    } else {
      const double c = std::fmod(D + L, 360.0);
      if (c >= 0) comp(0, 0, c, 1, 1);
      else comp(c, 1, 0, 0, 0);
    }
    return;
  }
  const double u = 180.0 * (1 - x);
  const double v = 180.0 * (1 + x);
  if (u + r >= v) {
    main(0, 0, kSvpwmNever, 1, 0);
  } else {
    const double a = std::fmod(D + u, 360.0);
    const double b = std::fmod(v, 360.0);
    if (a > b) main(b, 0, a, 1, 1);
    else main(a, 1, b, 0, 0);
  }
  if (!d->complementary) return;
  if (r >= 360.0 * (1 - x)) {
    comp(0, 0, kSvpwmNever, 1, 0);
  } else {
    const double c = std::fmod(u, 360.0);
    const double e = std::fmod(D + v, 360.0);
    if (c > e) comp(e, 1, c, 0, 0);
    else comp(c, 0, e, 1, 1);
  }
}

}  // extern "C"
