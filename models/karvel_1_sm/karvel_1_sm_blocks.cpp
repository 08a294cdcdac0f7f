#include "karvel_1_sm/karvel_1_sm_blocks.h"

#include <cmath>

namespace karvel {

namespace {
constexpr real_T kTwoPi = 6.283185307179586;
constexpr real_T kCycleStep = 1.6666666666666667e-05;
// Upper bound first, so a NaN passes through as the generated limiters let it.
inline real_T limit(real_T u, real_T lower, real_T upper) {
  if (u > upper) return upper;
  if (u < lower) return lower;
  return u;
}
}  // namespace

real_T resetIntegrator(bool majorStep, real_T& x, real_T wrap, real_T lower, real_T upper, ZCSigState& zcMemory,
                       bool firstStep, ResetIntegratorSignals& sig, boolean_T& blockStateChanged,
                       boolean_T& outputsInconsistent) {
  sig.crossed = x > wrap;
  sig.shifted = x - wrap;
  if (majorStep) {
    const bool event = sig.crossed && zcMemory != 1;
    zcMemory = sig.crossed;
    if (event || firstStep) {
      x = sig.shifted;
      blockStateChanged = 1;
      outputsInconsistent = 1;
    }
  }
  if (x >= upper) {
    if (x != upper) {
      x = upper;
      blockStateChanged = 1;
      outputsInconsistent = 1;
    }
  } else if (x <= lower) {
    if (x != lower) {
      x = lower;
      blockStateChanged = 1;
      outputsInconsistent = 1;
    }
  }
  return x;
}

real_T wrapCycle(real_T s) {
  if (s >= 1.0 || s <= -1.0) return s - std::trunc(s);
  return s;
}

void threePhaseSource(const real_T received[6], real_T radPerDeg, real_T phaseOffset, real_T frequency,
                      real_T& accumulator, ThreePhaseSourceOut& out) {
  const real_T d = frequency * kCycleStep;
  real_T s[3];
  s[0] = wrapCycle(accumulator);
  s[1] = wrapCycle(s[0] + d);
  s[2] = wrapCycle(s[1] + d);
  accumulator = s[2] + d;
  for (int k = 0; k < 3; ++k) {
    const real_T delta = received[3 + k] * radPerDeg;
    const real_T re = received[k] * std::cos(delta);
    const real_T im = received[k] * std::sin(delta);
    out.phasors[k] = re;
    out.phasors[3 + k] = im;
    const real_T phi = phaseOffset + kTwoPi * s[k];
    const real_T c = std::cos(phi);
    const real_T sn = std::sin(phi);
    out.voltages[k] = re * c - im * sn;
    out.voltages[3 + k] = re * sn + im * c;
  }
}

void phasorMeasurement(const real_T y[3], real_T rotationOffset, real_T frequency, real_T degPerRad,
                       real_T& accumulator, PhasorMeasurementOut& out) {
  const real_T c = kInvSqrt3;
  out.products[0] = c * y[1];
  out.products[1] = -c * y[2];
  out.products[2] = c * y[2];
  out.products[3] = -c * y[0];
  out.products[4] = c * y[0];
  out.products[5] = -c * y[1];
  for (int k = 0; k < 3; ++k) {
    out.phasors[k] = y[k];
    out.phasors[3 + k] = out.products[2 * k] + out.products[2 * k + 1];
  }
  const real_T d = frequency * kCycleStep;
  real_T r[3];
  r[0] = wrapCycle(accumulator);
  r[1] = wrapCycle(r[0] - d);
  r[2] = wrapCycle(r[1] - d);
  accumulator = r[2] - d;
  for (int k = 0; k < 3; ++k) {
    const real_T phi = rotationOffset + kTwoPi * r[k];
    const real_T cs = std::cos(phi);
    const real_T sn = std::sin(phi);
    const real_T yk = out.phasors[k];
    const real_T qk = out.phasors[3 + k];
    const real_T re = yk * cs - qk * sn;
    const real_T im = yk * sn + qk * cs;
    out.rotated[k] = re;
    out.rotated[3 + k] = im;
    out.magnitude[k] = rt_hypotd_snf(re, im);
    out.angleRad[k] = rt_atan2d_snf(im, re);
    out.angleDeg[k] = out.angleRad[k] * degPerRad;
  }
}

void lineToPhase(real_T u1, real_T u2, real_T two, real_T third, real_T phase[3]) {
  phase[0] = (two * u1 + u2) * third;
  phase[1] = (u2 - u1) * third;
  phase[2] = -(two * u2 + u1) * third;
}

CurrentControllerParams currentControllerParams(const P_karvel_1_sm_master_T& p, int firstFactorEntry) {
  auto at = [&](int e) { return p.values[paramIndex(e)]; };
  return {at(0), at(3), at(2), at(4), at(7), at(6), at(firstFactorEntry), at(firstFactorEntry + 1),
          at(firstFactorEntry + 2), at(firstFactorEntry + 3), at(firstFactorEntry + 4)};
}

void currentController(real_T Vd, real_T Vq, real_T Id, real_T Iq, real_T E, real_T Pref, real_T Qref,
                       const real_T integrator[2], const CurrentControllerParams& p, CurrentControllerOut& out) {
  const real_T V = E > p.threshold ? Vd : p.nominalVoltage;
  const real_T maxCurrent = 1.2 * p.ratedCurrent;
  out.idRef = limit(p.two * Pref / (p.three * V), -maxCurrent, maxCurrent);
  out.iqRef = limit(p.minusTwo * Qref / (p.three2 * V), -maxCurrent, maxCurrent);
  out.ed = (out.idRef - Id) * E;
  out.eq = (out.iqRef - Iq) * E;
  out.ud = Vd + (integrator[0] + p.kp * out.ed) - p.reactance * Iq;
  out.uq = Vq + p.reactance * Id + (integrator[1] + p.kp * out.eq);
  out.md = out.ud / (0.5 * p.dcLink);
  out.mq = out.uq / (0.5 * p.dcLink);
  out.integratorInput[0] = p.ki * out.ed;
  out.integratorInput[1] = p.ki * out.eq;
}

void currentControllerUpdate(real_T integrator[2], const CurrentControllerOut& out, real_T gainStepD,
                             real_T gainStepQ) {
  integrator[0] += gainStepD * out.integratorInput[0];
  integrator[1] += gainStepQ * out.integratorInput[1];
}

void park(const real_T x[3], real_T th, real_T offsetMinus, real_T offsetPlus, real_T factorD, real_T factorQ,
          real_T& d, real_T& q) {
  const real_T thb = th - offsetMinus;
  const real_T thc = th + offsetPlus;
  d = factorD * (x[0] * std::cos(th) + x[1] * std::cos(thb) + x[2] * std::cos(thc));
  q = factorQ * (x[0] * std::sin(th) + x[1] * std::sin(thb) + x[2] * std::sin(thc));
}

real_T angleAccumulator(real_T& K, real_T lo, real_T hi, uint8_T& firstStep, real_T resetValue,
                        AngleAccumulatorSignals& sig) {
  sig.below = K < lo;
  sig.atOrAbove = K >= hi;
  sig.outside = sig.below || sig.atOrAbove;
  const real_T span = hi - lo;
  sig.wrapped = K - span * std::floor((K - lo) / span);
  if (firstStep) {
    sig.wrapped = resetValue;
    firstStep = 0;
  }
  if (sig.outside) K = sig.wrapped;
  return K;
}

void angleAccumulatorUpdate(real_T& K, real_T gainStep, real_T speed) { K += gainStep * speed; }

void discreteFourier(real_T x, real_T th, const DW_DiscreteFourier_karvel_1_sm_T& w, const DiscreteFourierParams& p,
                     DiscreteFourierOut& out) {
  out.u[0] = x * std::sin(th);
  out.u[1] = x * std::cos(th);
  // The window N is fractional: it is rebuilt from an interpolation at each end. Kept in
  // double, so any frequency the host writes gives a value, never an undefined conversion.
  const real_T N = 1.0 / (p.frequency * p.step);
  real_T Nc = std::round(N);
  if (Nc < N) Nc += 1.0;
  const real_T frac = N + 1.0 - Nc;
  const real_T g = Nc - N;
  for (int k = 0; k < 2; ++k) {
    out.y[k] = w.firstStep != 0.0 ? w.integrator[k] : w.integrator[k] + p.trapezoid * out.u[k];
    const real_T O = w.older[k];
    const real_T A = w.memory[k] + (out.y[k] - w.memory[k]) * frac - O;
    const real_T B = out.y[k] - (O + (w.delay[0][k] - O) * g);
    out.out[k] = p.average * (A + B) * (p.frequency + p.frequency);
  }
}

void discreteFourierUpdate(DW_DiscreteFourier_karvel_1_sm_T& w, const DiscreteFourierOut& out, real_T trapezoid) {
  w.firstStep = 0.0;
  for (int k = 0; k < 2; ++k) {
    w.integrator[k] = out.y[k] + trapezoid * out.u[k];
    w.memory[k] = out.y[k];
    w.older[k] = w.delay[0][k];
  }
  for (int i = 0; i < 332; ++i) {
    w.delay[i][0] = w.delay[i + 1][0];
    w.delay[i][1] = w.delay[i + 1][1];
  }
  w.delay[332][0] = out.y[0];
  w.delay[332][1] = out.y[1];
}

namespace {
inline Complex mul(real_T re, real_T im, const Complex& x) { return {re * x.re - im * x.im, re * x.im + im * x.re}; }
inline Complex sequence(const Complex X[3], int32_T selector, const real_T op[4], real_T third) {
  Complex b = X[1];
  Complex c = X[2];
  if (selector == 1) {
    b = mul(op[2], op[3], X[1]);
    c = mul(op[0], op[1], X[2]);
  } else if (selector == 2) {
    b = mul(op[0], op[1], X[1]);
    c = mul(op[2], op[3], X[2]);
  }
  return {(X[0].re + b.re + c.re) * third, (X[0].im + b.im + c.im) * third};
}
}  // namespace

void sequencePower(const Complex V[3], const Complex I[3], real_T selector, const real_T op[4],
                   const real_T factors[3], SequencePowerOut& out) {
  const int32_T sel = truncToInt32(selector);
  out.v = sequence(V, sel, op, factors[0]);
  out.i = sequence(I, sel, op, factors[1]);
  // V times the conjugate of I.
  out.p = factors[2] * (out.v.re * out.i.re + out.v.im * out.i.im);
  out.q = factors[2] * (out.v.im * out.i.re - out.v.re * out.i.im);
}

real_T recursiveSine(real_T sc[2], int32_T& firstOutput, real_T td, real_T frequency, const real_T prm[6]) {
  if (firstOutput) {
    sc[0] = std::sin(kTwoPi * frequency * td);
    sc[1] = std::cos(kTwoPi * frequency * td);
    firstOutput = 0;
  }
  const real_T amplitude = prm[0], bias = prm[1], HS = prm[2], HC = prm[3], PS = prm[4], PC = prm[5];
  const real_T s = sc[0];
  const real_T c = sc[1];
  return amplitude * ((s * PC + c * PS) * HC + (c * PC - s * PS) * HS) + bias;
}

void recursiveSineUpdate(real_T sc[2], real_T C, real_T S) {
  const real_T s = sc[0];
  const real_T c = sc[1];
  sc[0] = s * C + c * S;
  sc[1] = c * C - s * S;
}

void fourierProducts(real_T x, const real_T th[4], real_T derivative[8]) {
  for (int n = 0; n < 4; ++n) {
    derivative[n] = x * std::sin(th[n]);
    derivative[4 + n] = x * std::cos(th[n]);
  }
}

void continuousFourier(const real_T integral[8], const TDelayHistory history[8], real_T t, real_T frequency,
                       real_T coefficient[8]) {
  real_T delay = 1.0 / frequency;
  if (!(delay > 0.0)) delay = 0.0;
  for (int k = 0; k < 8; ++k) {
    const TDelayHistory& h = history[k];
    const real_T delayed = rt_TDelayInterpolate(t - delay, 0.0, h.buffer, *h.size, h.last, *h.tail, *h.head, 0.0,
                                                false, false);
    coefficient[k] = (integral[k] - delayed) * (frequency + frequency);
  }
}

real_T pulseGenerator(int32_T& counter, real_T amplitude, real_T period, real_T width) {
  const real_T out = counter >= 0 && counter < width ? amplitude : 0.0;
  if (counter >= period - 1.0) counter = 0;
  else if (counter < INT32_MAX) ++counter;
  return out;
}

}  // namespace karvel
