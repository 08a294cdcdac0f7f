// Update of the first model: the discrete states take what this step's outputs computed, the
// transport-delay histories store their newest sample, the continuous states advance by one
// fourth-order Runge-Kutta step, and time follows the 64-bit clock ticks.
#include <cstring>

#include "karvel_1_sm/karvel_1_sm_Tail.h"
#include "karvel_1_sm/karvel_1_sm_blocks.h"
#include "karvel_1_sm/karvel_1_sm_record_view.h"
#include "karvel_1_sm/karvel_1_sm_signals.h"
#include "karvel_1_sm/karvel_1_sm_step.h"

namespace karvel {

namespace {

real_T prm(int e) { return karvel_1_sm_master_P.values[paramIndex(e)]; }
const real_T* prmv(int e) { return karvel_1_sm_master_P.values + paramIndex(e); }

void copy(real_T* to, const real_T* from, int n) {
  for (int k = 0; k < n; ++k) to[k] = from[k];
}

// Points the solver's derivative reference at the vector the next evaluation fills.
void setDerivatives(RTWSolverInfo* si, real_T* f) { *si->dXPtr = f; }

// A 32-bit tick with a 32-bit count of its wraps.
void advanceTick(uint32_T& low, uint32_T& high) {
  if (++low == 0) ++high;
}

// Derivative of a limited integrator: the input unless the state sits at a limit and the input
// pushes it further out. A NaN state compares with neither limit and takes the input.
real_T limitedDerivative(real_T x, real_T u, real_T lower, real_T upper) {
  const bool atLower = x <= lower;
  const bool atUpper = x >= upper;
  if ((!atLower && !atUpper) || (atLower && u > 0.0) || (atUpper && u < 0.0)) return u;
  return 0.0;
}

void discreteUpdates() {
  auto& dw = karvel_1_sm_master_DW;
  // 2.1 - 2.2: stop memory; circuit 1's held device currents and modulation indices.
  dw.StopMemory = signal<sig::StopSum>()[0];
  copy(dw.HeldDeviceCurrents1, signal<sig::Device1>(), 6);
  copy(dw.HeldModulation1, signal<sig::Ctrl1Mod>(), 2);
  // 2.3: first tail-current subsystem.
  const karvel_TailWork_T w1{dw.Tail_States1.timer, dw.Tail_States1.held, dw.Tail_Sign1, &dw.Tail_Enabled[0]};
  karvel__Tail_Update(signal<sig::Reordered1>(), signal<sig::Tail1>(), &w1, prmv(457));
  // 2.4: held line voltages (u1 from output 7, u2 from output 6), phase currents, dq values.
  dw.HeldLineVoltages1[0] = signal<sig::Solver1Line7>()[0];
  dw.HeldLineVoltages1[1] = signal<sig::Solver1Line6>()[0];
  dw.HeldLineVoltages2[0] = signal<sig::Solver2Line7>()[0];
  dw.HeldLineVoltages2[1] = signal<sig::Solver2Line6>()[0];
  copy(dw.HeldPhaseCurrents2, signal<sig::Solver2PhaseI>(), 3);
  copy(dw.HeldPhaseCurrents1, signal<sig::Solver1PhaseI>(), 3);
  copy(dw.HeldDQ1, signal<sig::HoldVdq1>(), 2);
  copy(dw.HeldDQ1 + 2, signal<sig::HoldIdq1>(), 2);
  // 2.5: first current controller's integrators, forward Euler.
  dw.Controller1_Integrator[0] += prm(164) * signal<sig::Ctrl1IntIn>()[0];
  dw.Controller1_Integrator[1] += prm(166) * signal<sig::Ctrl1IntIn>()[1];
  // 2.6: discrete angle accumulator.
  angleAccumulatorUpdate(dw.AngleAccumulator, prm(187), signal<sig::AccSpeed>()[0]);
  // 2.7: discrete Fourier analysers, from the inputs and integrator outputs the outputs stored.
  for (int k = 0; k < 6; ++k) {
    const real_T* internals = signalAt(sig::DftInternals + sig::DftInternalsPerAnalyser * k);
    DiscreteFourierOut o{};
    copy(o.u, internals, 2);
    copy(o.y, internals + 2, 2);
    discreteFourierUpdate(dw.DiscreteFourier[k], o, prm(188 + 6 * k));
  }
  // 2.8: the second circuit's held device currents and modulation indices.
  copy(dw.HeldDeviceCurrents2, signal<sig::Device2>(), 6);
  copy(dw.HeldModulation2, signal<sig::Ctrl2Mod>(), 2);
}

void secondCircuitUpdates() {
  auto& dw = karvel_1_sm_master_DW;
  const karvel_TailWork_T w2{dw.Tail_States2.timer, dw.Tail_States2.held, dw.Tail_Sign2, &dw.Tail_Enabled[1]};
  karvel__Tail_Update(signal<sig::Reordered2>(), signal<sig::Tail2>(), &w2, prmv(445));
  for (int k = 0; k < 3; ++k) recursiveSineUpdate(dw.SineSource[k], prm(290 + 6 * k), prm(289 + 6 * k));
  copy(dw.HeldDQ2, signal<sig::HoldVdq2>(), 2);
  copy(dw.HeldDQ2 + 2, signal<sig::HoldIdq2>(), 2);
}

void writeHistories(real_T t) {
  auto& dw = karvel_1_sm_master_DW;
  const real_T* x = karvel_1_sm_master_X.x;
  for (int d = 0; d < kTDelayCount; ++d)
    for (int e = 0; e < kTDelayWidth; ++e) tdelayWrite(tdelayHistory(dw, d, e), x[3 + kTDelayWidth * d + e], t);
}

}  // namespace

}  // namespace karvel

using namespace karvel;

extern "C" void karvel_1_sm_master_derivatives(void) {
  RTWSolverInfo* si = rec::solverInfo();
  real_T* dx = rtsiGetdX(si);
  const real_T* x = karvel_1_sm_master_X.x;
  dx[0] = limitedDerivative(x[0], signal<sig::Pll1Speed>()[0], prm(72), prm(71));
  dx[1] = signal<sig::Pll1Gain>()[0];
  dx[2] = limitedDerivative(x[2], signal<sig::Pll2Speed>()[0], prm(244), prm(243));
  for (int s = 0; s < 6; ++s) copy(dx + 3 + 8 * s, signalAt(sig::CfProducts + s), 8);
  copy(dx + 51, signal<sig::HarmSpeeds>(), 4);
  dx[55] = signal<sig::Pll2Gain>()[0];
}

extern "C" void rt_ertODEUpdateContinuousStates(RTWSolverInfo* si) {
  const time_T t = rtsiGetT(si);
  const time_T t1 = rtsiGetSolverStopTime(si);
  const time_T h = rtsiGetStepSize(si);
  real_T* x = rtsiGetContStates(si);
  const int n = rtsiGetNumContStates(si);
  real_T* y = rec::odeY();
  real_T* f0 = rec::odeF(0);
  real_T* f1 = rec::odeF(1);
  real_T* f2 = rec::odeF(2);
  real_T* f3 = rec::odeF(3);

  rtsiSetSimTimeStep(si, MINOR_TIME_STEP);
  std::memcpy(y, x, sizeof(real_T) * n);
  setDerivatives(si, f0);
  karvel_1_sm_master_derivatives();

  for (int i = 0; i < n; ++i) x[i] = y[i] + (h / 2) * f0[i];
  rtsiSetT(si, t + h / 2);
  setDerivatives(si, f1);
  karvel_1_sm_master_output();
  karvel_1_sm_master_derivatives();

  for (int i = 0; i < n; ++i) x[i] = y[i] + (h / 2) * f1[i];
  setDerivatives(si, f2);
  karvel_1_sm_master_output();
  karvel_1_sm_master_derivatives();

  for (int i = 0; i < n; ++i) x[i] = y[i] + h * f2[i];
  rtsiSetT(si, t1);
  setDerivatives(si, f3);
  karvel_1_sm_master_output();
  karvel_1_sm_master_derivatives();

  for (int i = 0; i < n; ++i) x[i] = y[i] + (h / 6) * ((f1[i] + f2[i]) * 2 + (f0[i] + f3[i]));
  // Periodic states wrap once, after the combination.
  local_stateReduction(x, *si->periodicContStateIndicesPtr, *si->numPeriodicContStatesPtr,
                       *si->periodicContStateRangesPtr);
  rtsiSetSimTimeStep(si, MAJOR_TIME_STEP);
}

extern "C" void karvel_1_sm_master_update(void) {
  auto& dw = karvel_1_sm_master_DW;
  RTWSolverInfo* si = rec::solverInfo();
  const real_T t = rec::time()[0];

  dw.ResetIntegrator_FirstStep[0] = 0;
  discreteUpdates();
  dw.ResetIntegrator_FirstStep[1] = 0;
  secondCircuitUpdates();
  writeHistories(t);
  dw.Controller2_Integrator[0] += prm(333) * signal<sig::Ctrl2IntInD>()[0];
  dw.Controller2_Integrator[1] += prm(335) * signal<sig::Ctrl2IntInQ>()[0];

  // A reset integrator jumped: the first derivative evaluation must see outputs consistent
  // with the new state.
  if (rtsiGetContTimeOutputInconsistentWithStateAtMajorStep(si)) {
    rtsiSetSimTimeStep(si, MINOR_TIME_STEP);
    rtsiSetContTimeOutputInconsistentWithStateAtMajorStep(si, 0);
    karvel_1_sm_master_output();
    rtsiSetSimTimeStep(si, MAJOR_TIME_STEP);
  }
  rt_ertODEUpdateContinuousStates(si);

  advanceTick(rec::tick0Low(), rec::tick0High());
  rec::time()[0] = rtsiGetSolverStopTime(si);
  advanceTick(rec::tick1Low(), rec::tick1High());
  rec::time()[1] = (rec::tick1Low() + rec::tick1High() * 4294967296.0) * rec::stepSize1();
}
