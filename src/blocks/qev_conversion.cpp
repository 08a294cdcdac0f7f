#include "blocks/qev_conversion.h"

#include <cmath>
#include <cstdlib>

#include "blocks/BlockParams.h"
#include "rtbase/Neighbours.h"

namespace {

constexpr int kParams = 5;

using blocks::intParam;
using blocks::param;

ConversionData* record(SimStruct* S) {
  return ssGetPWork(S) ? static_cast<ConversionData*>(ssGetPWork(S)[0]) : nullptr;
}

bool inputIsDoubles(int code) {
  return code == 1 || code == 2 || code == 9 || code == 12 || code == 17 || code == 18;
}

void mdlInitializeSizes(SimStruct* S) {
  ssSetNumSFcnParams(S, kParams);
  if (ssGetSFcnParamsCount(S) != kParams) return;
  const int in = intParam(S, 1);
  const int out = intParam(S, 2);
  const int code = GetType(in, out, intParam(S, 3));
  ssSetNumContStates(S, 0);
  ssSetNumDiscStates(S, 0);
  if (!ssSetNumInputPorts(S, 1)) return;
  ssSetInputPortWidth(S, 0, DYNAMICALLY_SIZED);
  ssSetInputPortDirectFeedThrough(S, 0, 1);
  ssSetInputPortDataType(S, 0, in == 1 ? SS_DOUBLE : QEV_ssRegisterType(S, in == 2 ? QEV_KIND_STATE : QEV_KIND_DOUBLE));
  ssSetInputPortRequiredContiguous(S, 0, inputIsDoubles(code) ? 1 : 0);
  if (!ssSetNumOutputPorts(S, 1)) return;
  ssSetOutputPortWidth(S, 0, DYNAMICALLY_SIZED);
  ssSetOutputPortDataType(S, 0,
                          (out == 1 || vexa_internal_generate())
                              ? SS_DOUBLE
                              : QEV_ssRegisterType(S, out == 2 ? QEV_KIND_STATE : QEV_KIND_DOUBLE));
  blocks::declareRecordWork(S, 2);
  ssSetNumRWork(S, DYNAMICALLY_SIZED);  // the last output of each element
}

void mdlInitializeSampleTimes(SimStruct* S) {
  ssSetSampleTime(S, 0, param(S, 4));
  ssSetOffsetTime(S, 0, 0.0);
}

void mdlStart(SimStruct*) {}

void mdlInitializeConditions(SimStruct* S) {
  if (ssGetT(S) != 0.0 || !ssGetPWork(S) || record(S)) return;
  auto* d = static_cast<ConversionData*>(std::calloc(1, sizeof(ConversionData)));
  if (!d) return;
  ssGetPWork(S)[0] = d;
  d->capacity = intParam(S, 0);
  const int in = intParam(S, 1);
  const int out = intParam(S, 2);
  const int comp = intParam(S, 3);
  d->code = GetType(in, out, comp);
  d->width = ssGetInputPortWidth(S, 0);
  d->s = {double(d->capacity), double(in), double(out), double(comp), double(d->code), double(d->width),
          ssGetSampleTime(S, 0)};
  d->emptyDouble = QEVS_Zero;
  d->emptyState = QEV_Zero;
  if (d->width < 1 || ssGetOutputPortWidth(S, 0) != d->width || ssGetNumRWork(S) < d->width) {
    // Elements past the shorter side would be read or written out of bounds.
    d->code = -1;
    ssSetErrorStatus(S, "qev_conversion: input, output and work widths differ");
    return;
  }
  if (in == 2) d->inState = ssInitalizeInputPortQEVSignal(S, 0);
  if (in == 3) d->inDouble = ssInitalizeInputPortQEVSSignal(S, 0);
  if (out == 2) d->outState = ssGetOutputPortQEVSignal(S, 0, d->capacity);
  if (out == 3) d->outDouble = ssGetOutputPortQEVSSignal(S, 0, d->capacity);
  if ((in == 2 && !d->inState) || (in == 3 && !d->inDouble) || (out == 2 && !d->outState) ||
      (out == 3 && !d->outDouble))
    d->code = -1;
  if (d->code == 16 || d->code == 17 || d->code == 18)
    ssPrintf("Warning: Invalid QEV data type conversion found on block '%s'. Compensation have no effect on this data "
             "type conversion.\n",
             ssGetPath(S));
  if (d->code == 12 || d->code == 13)
    ssPrintf("Warning: Invalid QEV data type conversion found on block '%s'. The input and output data types are the "
             "same. Remove this block to accelerate your simulation\n",
             ssGetPath(S));
  VexaSnapshotRegister(&d->s.capacity, 32, ssGetPath(S));
}

double b(double v) { return v >= 0.5 ? 1.0 : 0.0; }

double lastOf(const QEVSignal* r) { return r->count ? r->states[r->count - 1] : r->initialState; }
double lastOf(const QEVSSignal* r) { return r->count ? r->values[r->count - 1] : r->initialValue; }
double initialOf(const QEVSignal* r) { return r->initialState; }
double initialOf(const QEVSSignal* r) { return r->initialValue; }
double valueAt(const QEVSignal* r, int i) { return r->states[i]; }
double valueAt(const QEVSSignal* r, int i) { return r->values[i]; }

// Output element i: clear with p, append through one helper for both kinds.
struct Out {
  ConversionData* d;
  int i;
  bool state() const { return d->outState != nullptr; }
  void* rec() const { return state() ? static_cast<void*>(d->outState[i]) : static_cast<void*>(d->outDouble[i]); }
  void clear(double p) const {
    if (state()) {
      int8_t v = static_cast<int8_t>(p);
      QEV_ClearSignal(rec(), QEV_KIND_STATE, 0, &v);
    } else {
      QEV_ClearSignal(rec(), QEV_KIND_DOUBLE, 0, &p);
    }
  }
  void add(double time, double v) const {
    if (state()) {
      int8_t s = static_cast<int8_t>(v);
      QEV_AddEvents(rec(), QEV_KIND_STATE, &time, &s);
    } else {
      QEV_AddEvents(rec(), QEV_KIND_DOUBLE, &time, &v);
    }
  }
};

// The per-element last output: one byte for a "QEV" output, a double otherwise.
struct Prev {
  ConversionData* d;
  real_T* rwork;
  int i;
  double get() const {
    return d->outState ? static_cast<int8_t>(reinterpret_cast<const unsigned char*>(rwork)[i]) : rwork[i];
  }
  void set(double v) const {
    if (d->outState) reinterpret_cast<unsigned char*>(rwork)[i] = static_cast<unsigned char>(static_cast<int8_t>(v));
    else rwork[i] = v;
  }
};

template <class R>
void eventToEvent(const R* r, const Out& o, const Prev& p, bool atStart, bool compensated, bool toState,
                  double Ts) {
  if (!compensated) {
    // codes 4, 8, 14, 15: one change at most, at the step's end.
    if (atStart && o.d->code != 14 && o.d->code != 15) p.set(initialOf(r));
    const double v = toState && o.d->code == 15 ? b(lastOf(r)) : lastOf(r);
    o.clear(p.get());
    if (v != p.get()) {
      p.set(v);
      o.add(Ts, v);
    }
    return;
  }
  if (o.d->code == 7) {
    if (atStart) p.set(b(initialOf(r)));
    o.clear(p.get());
    const bool eventAtZero = r->count > 0 && r->times[0] == 0;
    if (b(initialOf(r)) != p.get() && !eventAtZero) {
      p.set(b(initialOf(r)));
      o.add(0, p.get());
    }
    for (int k = 0; k < r->count; ++k) {
      if (b(valueAt(r, k)) != p.get()) {
        p.set(b(valueAt(r, k)));
        o.add(r->times[k], p.get());
      }
    }
    return;
  }
  // codes 13, 16, 5
  if (atStart) p.set(initialOf(r));
  o.clear(p.get());
  const bool eventAtZero = r->count > 0 && r->times[0] == 0;
  if (p.get() != initialOf(r) && !eventAtZero) {
    p.set(initialOf(r));
    o.add(0, p.get());
  }
  for (int k = 0; k < r->count; ++k) {
    p.set(valueAt(r, k));
    o.add(r->times[k], p.get());
  }
}

void mdlOutputs(SimStruct* S, int_T) {
  ConversionData* d = record(S);
  if (!d || d->code < 0) return;
  const bool atStart = ssGetT(S) == 0.0;
  const int code = d->code;
  const int w = d->width;
  const bool eventInput = d->inState || d->inDouble;
  if (eventInput) {
    // Fetched when first needed, not only at time 0: a first call at another time reads too.
    if (!d->inPtrs) d->inPtrs = QEV_ssGetInputPortSignalPtrs(S, d->inState ? QEV_KIND_STATE : QEV_KIND_DOUBLE, 0);
    if (!d->inPtrs) return;
    for (int i = 0; i < w; ++i) {
      void* r = d->inPtrs[i] ? QEV_ElementRecord(d->inPtrs[i]) : nullptr;
      if (d->inState) d->inState[i] = r ? r : &d->emptyState;
      else d->inDouble[i] = r ? r : &d->emptyDouble;
    }
  }
  real_T* rwork = ssGetRWork(S);
  const real_T* u = inputIsDoubles(code) ? ssGetInputPortRealSignal(S, 0) : nullptr;
  real_T* y = ssGetOutputPortRealSignal(S, 0);
  for (int i = 0; i < w; ++i) {
    const Out o{d, i};
    const Prev p{d, rwork, i};
    switch (code) {
      case 12:
      case 18:
        y[i] = u[i];
        break;
      case 1: {
        if (atStart) p.set(b(u[i]));
        o.clear(p.get());
        if (b(u[i]) != p.get()) {
          p.set(b(u[i]));
          o.add(0, p.get());
        }
        break;
      }
      case 9: {
        if (atStart) p.set(b(u[i]));
        o.clear(p.get());
        double x = u[i];
        if (!(x <= 1)) x = 1;  // above 1 or not a number
        if (x < 0) x = 0;
        if (p.get() == 1 && x != 1) {
          o.add(x == 0 ? 0 : x * d->s.Ts, 0);
          p.set(0);
        } else if (p.get() == 0 && x != 0) {
          o.add(x == 1 ? 0 : (1 - x) * d->s.Ts, 1);
          p.set(1);
        }
        break;
      }
      case 2:
      case 17: {
        if (atStart) p.set(u[i]);
        o.clear(p.get());
        if (u[i] != p.get()) {
          p.set(u[i]);
          o.add(0, u[i]);
        }
        break;
      }
      case 3:
        y[i] = lastOf(static_cast<const QEVSignal*>(d->inState[i]));
        break;
      case 6:
        y[i] = lastOf(static_cast<const QEVSSignal*>(d->inDouble[i]));
        break;
      case 10: {
        const auto* r = static_cast<const QEVSignal*>(d->inState[i]);
        y[i] = r->count ? QEV_CalculateMeanState(r, QEV_KIND_STATE, d->s.Ts) : r->initialState;
        break;
      }
      case 11: {
        const auto* r = static_cast<const QEVSSignal*>(d->inDouble[i]);
        y[i] = r->count ? QEV_CalculateMeanState(r, QEV_KIND_DOUBLE, d->s.Ts) : r->initialValue;
        break;
      }
      case 4:
      case 14:
      case 13:
      case 5:
        eventToEvent(static_cast<const QEVSignal*>(d->inState[i]), o, p, atStart, code == 13 || code == 5, false,
                     d->s.Ts);
        break;
      case 8:
      case 15:
      case 16:
      case 7:
        eventToEvent(static_cast<const QEVSSignal*>(d->inDouble[i]), o, p, atStart, code == 16 || code == 7,
                     code == 15, d->s.Ts);
        break;
      default:
        return;
    }
  }
}

void mdlTerminate(SimStruct* S) {
  ConversionData* d = record(S);
  if (!d) return;
  QEV_FreeInputCells(d->inState);
  QEV_FreeInputCells(d->inDouble);
  QEV_FreeOutputSignals(reinterpret_cast<void**>(d->outState), QEV_KIND_STATE, d->width);
  QEV_FreeOutputSignals(reinterpret_cast<void**>(d->outDouble), QEV_KIND_DOUBLE, d->width);
  std::free(d);
  ssGetPWork(S)[0] = nullptr;
}

}  // namespace

extern "C" {

void qev_conversion(SimStruct* S) {
  ssSetmdlInitializeSizes(S, mdlInitializeSizes);
  ssSetmdlInitializeSampleTimes(S, mdlInitializeSampleTimes);
  ssSetmdlInitializeConditions(S, mdlInitializeConditions);
  ssSetmdlStart(S, mdlStart);
  ssSetmdlOutputs(S, mdlOutputs);
  ssSetmdlTerminate(S, mdlTerminate);
}

int GetType(int in, int out, int comp) {
  static const int codes[3][3][2] = {{{12, 18}, {1, 9}, {2, 17}}, {{3, 10}, {4, 13}, {14, 5}}, {{6, 11}, {15, 7}, {8, 16}}};
  if (in < 1 || in > 3 || out < 1 || out > 3 || comp < 1 || comp > 2) return -1;
  return codes[in - 1][out - 1][comp - 1];
}

}  // extern "C"
