#pragma once
// The control and measurement blocks the model's outputs are assembled from, one function per
// kind. They work on the values and work variables the caller hands in; where a block keeps
// state across steps, its update is a separate function called from the model update.
#include "karvel_1_sm/karvel_1_sm_master_data.h"

namespace karvel {

struct Complex {
  real_T re;
  real_T im;
};

// A. Integrator state x with a reset by `wrap` on each upward crossing, and limits.
struct ResetIntegratorSignals {
  boolean_T crossed;  // x > wrap
  real_T shifted;     // x - wrap
};
// Returns the block output (the resulting x). Raises both flags whenever it changes x.
real_T resetIntegrator(bool majorStep, real_T& x, real_T wrap, real_T lower, real_T upper, ZCSigState& zcMemory,
                       bool firstStep, ResetIntegratorSignals& sig, boolean_T& blockStateChanged,
                       boolean_T& outputsInconsistent);

// Wraps a cycle position into (-1, 1): the integer part of a value at or beyond +-1 goes.
real_T wrapCycle(real_T s);

// B. Three-phase source from (amplitude a, b, c, angle a, b, c in degrees).
struct ThreePhaseSourceOut {
  real_T phasors[6];   // Re a, b, c, then Im a, b, c
  real_T voltages[6];  // v a, b, c, then the quadrature values a, b, c
};
void threePhaseSource(const real_T received[6], real_T radPerDeg, real_T phaseOffset, real_T frequency,
                      real_T& accumulator, ThreePhaseSourceOut& out);

// C. Phasor measurement of a three-phase set, rotated back by a downward cycle accumulator.
struct PhasorMeasurementOut {
  real_T products[6];  // the six non-zero products of the quadrature matrix
  real_T phasors[6];   // y0, y1, y2, then q0, q1, q2
  real_T rotated[6];   // Re 0..2, then Im 0..2
  real_T magnitude[3];
  real_T angleRad[3];
  real_T angleDeg[3];
};
void phasorMeasurement(const real_T y[3], real_T rotationOffset, real_T frequency, real_T degPerRad,
                       real_T& accumulator, PhasorMeasurementOut& out);

// D. Phase voltages from two line voltages.
void lineToPhase(real_T u1, real_T u2, real_T two, real_T third, real_T phase[3]);

// E. Current controller with decoupling and two forward-Euler integrators.
struct CurrentControllerParams {
  real_T ratedCurrent;    // references limited to +-1.2 times it
  real_T nominalVoltage;  // used while the enable factor is not above the threshold
  real_T dcLink;
  real_T reactance;       // omega L
  real_T kp;
  real_T ki;
  real_T two, threshold, three, minusTwo, three2;
};
struct CurrentControllerOut {
  real_T idRef, iqRef;
  real_T ed, eq;
  real_T ud, uq;
  real_T md, mq;
  real_T integratorInput[2];
};
CurrentControllerParams currentControllerParams(const P_karvel_1_sm_master_T& p, int firstFactorEntry);
void currentController(real_T Vd, real_T Vq, real_T Id, real_T Iq, real_T E, real_T Pref, real_T Qref,
                       const real_T integrator[2], const CurrentControllerParams& p, CurrentControllerOut& out);
void currentControllerUpdate(real_T integrator[2], const CurrentControllerOut& out, real_T gainStepD,
                             real_T gainStepQ);

// F. Park transform of (xa, xb, xc) with angle th.
void park(const real_T x[3], real_T th, real_T offsetMinus, real_T offsetPlus, real_T factorD, real_T factorQ,
          real_T& d, real_T& q);

// G. Discrete angle accumulator wrapped into [lo, hi).
struct AngleAccumulatorSignals {
  boolean_T below;    // K < lo
  boolean_T atOrAbove;  // K >= hi
  boolean_T outside;
  real_T wrapped;
};
real_T angleAccumulator(real_T& K, real_T lo, real_T hi, uint8_T& firstStep, real_T resetValue,
                        AngleAccumulatorSignals& sig);
void angleAccumulatorUpdate(real_T& K, real_T gainStep, real_T speed);

// H. Discrete Fourier analyser of the fundamental over a window of 1/(f Ts) samples.
struct DiscreteFourierParams {
  real_T frequency;
  real_T step;        // fixed step of the window
  real_T trapezoid;   // half the step
  real_T average;     // 0.5
};
struct DiscreteFourierOut {
  real_T u[2];  // x sin th, x cos th
  real_T y[2];  // integrator outputs
  real_T out[2];  // sine part (real), cosine part (imaginary)
};
void discreteFourier(real_T x, real_T th, const DW_DiscreteFourier_karvel_1_sm_T& w, const DiscreteFourierParams& p,
                     DiscreteFourierOut& out);
void discreteFourierUpdate(DW_DiscreteFourier_karvel_1_sm_T& w, const DiscreteFourierOut& out, real_T trapezoid);

// I. Sequence component (selector 1 positive, 2 negative, any other zero) and power.
// op: a^2 then a, as (re, im) pairs; factors: 1/3 for the voltages, 1/3 for the currents, 1.5.
struct SequencePowerOut {
  Complex v;
  Complex i;
  real_T p;
  real_T q;
};
void sequencePower(const Complex V[3], const Complex I[3], real_T selector, const real_T op[4],
                   const real_T factors[3], SequencePowerOut& out);

// J. Recursive sine-wave source. prm: amplitude, bias, HS, HC, PS, PC.
real_T recursiveSine(real_T sc[2], int32_T& firstOutput, real_T td, real_T frequency, const real_T prm[6]);
void recursiveSineUpdate(real_T sc[2], real_T C, real_T S);

// K. Continuous Fourier analyser. Integral derivatives for one signal (x sin th_0..3, then
// x cos th_0..3), and the coefficients from the integrals and their delayed values.
void fourierProducts(real_T x, const real_T th[4], real_T derivative[8]);
void continuousFourier(const real_T integral[8], const TDelayHistory history[8], real_T t, real_T frequency,
                       real_T coefficient[8]);

// L. Pulse generator; the counter saturates rather than overflow.
real_T pulseGenerator(int32_T& counter, real_T amplitude, real_T period, real_T width);

}  // namespace karvel
