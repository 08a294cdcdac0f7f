// Outputs of the first model: 43 stages in execution order. Stages of the discrete rate and
// the children run in major steps only; the continuous path runs at every evaluation, reading
// what the last major step left in the block outputs.
#include <cmath>

#include "karvel_1_sm/karvel_1_sm_Tail.h"
#include "karvel_1_sm/karvel_1_sm_blocks.h"
#include "karvel_1_sm/karvel_1_sm_record_view.h"
#include "karvel_1_sm/karvel_1_sm_signals.h"
#include "karvel_1_sm/karvel_1_sm_step.h"

namespace karvel {

namespace {

constexpr real_T kTwoPi = 6.283185307179586;
std::uint64_t evaluations[2];  // major, minor

P_karvel_1_sm_master_T& P() { return karvel_1_sm_master_P; }
DW_karvel_1_sm_master_T& DW() { return karvel_1_sm_master_DW; }
real_T* X() { return karvel_1_sm_master_X.x; }
// First element of parameter entry e; the model reads the current value at every evaluation.
real_T prm(int e) { return P().values[paramIndex(e)]; }
const real_T* prmv(int e) { return P().values + paramIndex(e); }

// Upper bound first, so a NaN passes through as the generated limiters let it.
inline real_T saturate(real_T u, real_T lower, real_T upper) {
  if (u > upper) return upper;
  if (u < lower) return lower;
  return u;
}

void runChild(int i) {
  SimStruct* S = rec::child(i);
  if (S && S->methods.mdlOutputs) S->methods.mdlOutputs(S, 0);
}

karvel_TailWork_T tailWork(DW_TailStates_karvel_1_sm_T& states, int8_T* sign, uint8_T* enabled) {
  return {states.timer, states.held, sign, enabled};
}

// Inverse Park transform (gains of -1 and offsets of 2 pi / 3 from entries first..first+6),
// then modulation, limits and duty (entries lim..lim+3) with the enable factor E.
void modulate(real_T th, const real_T mdq[2], int first, int lim, real_T E, real_T* m, real_T* scaled,
              real_T* limited, real_T* offset, real_T* dutyScalar, real_T* duty) {
  const real_T md = mdq[0], mq = mdq[1];
  m[0] = md * std::cos(th) + prm(first) * mq * std::sin(th);
  m[1] = md * std::cos(th - prm(first + 1)) + prm(first + 3) * mq * std::sin(th - prm(first + 2));
  m[2] = md * std::cos(th + prm(first + 4)) + prm(first + 6) * mq * std::sin(th + prm(first + 5));
  for (int k = 0; k < 3; ++k) {
    scaled[k] = m[k] * E;
    limited[k] = saturate(scaled[k], prm(lim + 1), prm(lim));
    offset[k] = limited[k] + prm(lim + 2);
    dutyScalar[k] = offset[k] / prm(lim + 3);
    duty[k] = dutyScalar[k];
  }
}

// Six gates reordered to (0, 3, 1, 4, 2, 5): each phase's gate next to its complement.
void reorderGates(const real_T* gates, real_T* out) {
  static constexpr int kOrder[6] = {0, 3, 1, 4, 2, 5};
  for (int k = 0; k < 6; ++k) out[k] = gates[kOrder[k]];
}

// 0.001 for a conducting device, -0.001 otherwise (entries nonZero and zero, six each).
void switchStatus(const real_T* held, int nonZero, int zero, real_T* status) {
  for (int k = 0; k < 6; ++k) status[k] = held[k] != 0.0 ? prmv(nonZero)[k] : prmv(zero)[k];
}

// Device currents: solver outputs 0-5 scaled, zero while the switch state is below the gate
// threshold, then limited (entries first: gain, threshold, upper, lower).
void deviceCurrents(const real_T* solverOut, const real_T* switchState, int first, real_T* scaled, real_T* gated,
                    real_T* limited) {
  for (int k = 0; k < 6; ++k) {
    scaled[k] = solverOut[k] * prm(first);
    gated[k] = switchState[k] >= prm(first + 1) ? scaled[k] : 0.0;
    limited[k] = saturate(gated[k], prm(first + 3), prm(first + 2));
  }
}

// Line-to-phase conversion (block D) with the factors of entries two, third, third, two, third;
// writes the ten intermediate scalars u1, u2, 2 u1, 2 u1 + u2, va, u2 - u1, vb, 2 u2 + u1,
// -(2 u2 + u1), vc.
void lineToPhaseSignals(const real_T held[2], int factors, real_T* s) {
  const real_T u1 = held[0], u2 = held[1];
  s[0] = u1;
  s[1] = u2;
  s[2] = prm(factors) * u1;
  s[3] = s[2] + u2;
  s[4] = s[3] * prm(factors + 2);
  s[5] = u2 - u1;
  s[6] = s[5] * prm(factors + 3);
  s[7] = prm(factors + 4) * u2 + u1;
  s[8] = -s[7];
  s[9] = s[8] * prm(factors + 5);
}

// Clarke transform of three phase voltages divided by the nominal voltage (entries c: 0.866,
// -0.866, 0.666 for beta; alpha: 0.666 at c + 2 with -0.5, -0.5 at c + 3, c + 4 and 0.666 at c + 5).
void pllInputs(real_T va, real_T vb, real_T vc, int c, real_T* scaled, real_T& alpha, real_T& beta) {
  const real_T nominal = prm(3);
  scaled[0] = va / nominal;
  scaled[1] = vb / nominal;
  scaled[2] = vc / nominal;
  alpha = prm(c + 2) * (scaled[0] + prm(c + 3) * scaled[1] + prm(c + 4) * scaled[2]);
  beta = prm(c + 5) * (prm(c) * scaled[1] + prm(c + 1) * scaled[2]);
}

// Phase-locked loop: error, integrator input and angular speed (centre and gain entries).
void pll(real_T th, real_T alpha, real_T beta, real_T integrator, int centre, int gain, real_T* cosTh,
         real_T* sinTh, real_T* error, real_T* gained, real_T* integ, real_T* speed) {
  *cosTh = std::cos(th);
  *sinTh = std::sin(th);
  *error = beta * *cosTh - alpha * *sinTh;
  *gained = prm(gain) * *error;
  *integ = integrator;
  *speed = prm(centre) + *gained + integrator;
}

// Sequence components and power (block I) with the factor group of the selector's branch.
void sequenceBlock(const Complex V[3], const Complex I[3], real_T selector, int factorBase, const real_T* op,
                   SequencePowerOut& out) {
  const int32_T s = truncToInt32(selector);
  const int branch = s == 1 ? 0 : s == 2 ? 1 : 2;
  sequencePower(V, I, selector, op, prmv(factorBase + 3 * branch), out);
}

DiscreteFourierParams dftParams(int k) {
  return {prm(8), prm(1), prm(188 + 6 * k), prm(193 + 6 * k)};
}

}  // namespace

std::uint64_t outputEvaluations(bool minor) { return evaluations[minor ? 1 : 0]; }

}  // namespace karvel

using namespace karvel;

extern "C" void karvel_1_sm_master_output(void) {
  const bool major = rec::simTimeStep() == MAJOR_TIME_STEP;
  auto& dw = DW();
  RTWSolverInfo* si = rec::solverInfo();
  ++evaluations[major ? 0 : 1];

  // 1. Timing: in a major step the stop time from the 64-bit tick, never from accumulation.
  if (major) {
    const real_T ticks = rec::tick0Low() + rec::tick0High() * 4294967296.0;
    rtsiSetSolverStopTime(si, (ticks + 1.0) * rec::stepSize0());
  } else {
    rec::time()[0] = rtsiGetT(si);
  }
  const real_T t = rec::time()[0];

  real_T E = 0.0, Pref = 0.0, Qref = 0.0;
  if (major) {
    // 2. Stop request: the loop holds 0.0.
    signal<sig::StopMemory, 1>()[0] = dw.StopMemory;
    signal<sig::StopSum, 1>()[0] = dw.StopMemory + prm(37);
    if (signal<sig::StopSum>()[0] != 0.0) rec::stopRequested() = 1;
    // 3. Asynchronous receive.
    signal<sig::AsyncRecvIn, 1>()[0] = prm(39);
    runChild(0);
    // 4. Circuit 1's held inputs.
    real_T* held = signal<sig::HeldDevice1, 6>();
    for (int k = 0; k < 6; ++k) held[k] = dw.HeldDeviceCurrents1[k];
    signal<sig::Carrier1, 1>()[0] = prm(5);
    signal<sig::HeldMod1, 2>()[0] = dw.HeldModulation1[0];
    signal<sig::HeldMod1>()[1] = dw.HeldModulation1[1];
  }

  // 5. First PLL angle, state 0, reset by the wrap.
  ResetIntegratorSignals a1{};
  const real_T th1 = resetIntegrator(major, X()[0], prm(70), prm(72), prm(71), karvel_1_sm_master_PrevZCX[0],
                                     dw.ResetIntegrator_FirstStep[0] != 0, a1,
                                     si->blockStateForSolverChangedAtMajorStep,
                                     si->contTimeOutputInconsistentWithStateAtMajorStep);
  flagSignal<sig::Pll1Crossed>() = a1.crossed;
  signal<sig::Pll1Shifted, 1>()[0] = a1.shifted;
  signal<sig::Pll1Angle, 1>()[0] = th1;

  // 7. Host receive; its values hold through the minor evaluations.
  if (major) runChild(1);
  const real_T* received = signal<sig::Received, 3>();
  E = received[0];
  Pref = received[1];
  Qref = received[2];

  // 6, 8. Inverse Park transform and modulation of circuit 1.
  modulate(th1, signal<sig::HeldMod1>(), 73, 84, E, signal<sig::InvPark1>(), signal<sig::Modulation1, 3>(),
           signal<sig::Limited1, 3>(), signal<sig::Offset1>(), signal<sig::DutyScalar1>(), signal<sig::Duty1, 3>());

  if (major) {
    // 9. Modulator and conversion; gates reordered.
    runChild(2);
    runChild(3);
    reorderGates(signal<sig::Gates1, 6>(), signal<sig::Reordered1, 6>());
    // 10. First tail-current subsystem.
    const karvel_TailWork_T w1 = tailWork(dw.Tail_States1, dw.Tail_Sign1, &dw.Tail_Enabled[0]);
    const real_T* unlisted = P().values + kParamLayout.unlistedAfter12Offset;
    karvel_1_sm__Tail(MAJOR_TIME_STEP, signal<sig::HeldDevice1>(), signal<sig::Reordered1>(), prm(118), unlisted[2],
                      unlisted[3], signal<sig::Tail1, 6>(), &w1, prmv(457));
    // 11. Sources of circuit 1.
    signal<sig::DcLink1, 1>()[0] = prm(2);
    ThreePhaseSourceOut src{};
    const real_T* values = signal<sig::AsyncRecvValues, 6>();
    threePhaseSource(values, prm(119), prm(120), prm(15), dw.SourceAccumulator, src);
    for (int k = 0; k < 6; ++k) {
      signal<sig::SourcePhasors, 6>()[k] = src.phasors[k];
      signal<sig::SourceQuadrature, 6>()[k] = src.voltages[k];
    }
    for (int k = 0; k < 3; ++k) {
      signal<sig::SourceAngles, 3>()[k] = values[3 + k] * prm(119);
      signal<sig::SourceVoltages, 3>()[k] = src.voltages[k];
    }
    // 12. Switch status.
    switchStatus(signal<sig::HeldDevice1>(), 121, 122, signal<sig::Status1, 6>());
    // 13. Network solver of circuit 1.
    runChild(4);
    // 14. Phasor measurement of solver outputs 14-16.
    const real_T* s1 = signal<sig::Solver1Out, 18>();
    real_T y[3];
    for (int k = 0; k < 3; ++k) {
      y[k] = s1[14 + k] * prm(127 + k);
      signalAt(sig::PmInput + k)[0] = y[k];
      signal<sig::PmVector, 3>()[k] = y[k];
    }
    PhasorMeasurementOut pm{};
    phasorMeasurement(y, prm(130), prm(16), prm(131), dw.RotationAccumulator, pm);
    for (int k = 0; k < 6; ++k) {
      signal<sig::PmProducts, 6>()[k] = pm.products[k];
      signal<sig::PmPhasors, 6>()[k] = pm.phasors[k];
      signal<sig::PmRotated, 6>()[k] = pm.rotated[k];
    }
    for (int k = 0; k < 3; ++k) {
      signal<sig::PmMagnitude, 3>()[k] = pm.magnitude[k];
      signal<sig::PmAngleRad, 3>()[k] = pm.angleRad[k];
      signal<sig::PmAngleDeg, 3>()[k] = pm.angleDeg[k];
    }
    // 15. Line-to-phase conversions, the second circuit's held phase currents, five zeros.
    lineToPhaseSignals(dw.HeldLineVoltages1, 133, signalAt(sig::LineToPhase1));
    lineToPhaseSignals(dw.HeldLineVoltages2, 141, signalAt(sig::LineToPhase2));
    for (int k = 0; k < 3; ++k) signal<sig::HeldPhaseI2, 3>()[k] = dw.HeldPhaseCurrents2[k];
    for (int k = 0; k < 5; ++k) signalAt(sig::Zeros + k)[0] = prm(147 + k);
    // 16. Send to the host.
    runChild(5);
    // 17. Device currents of circuit 1; solver outputs 8-10.
    deviceCurrents(s1, signal<sig::Solver1Switch, 6>(), 155, signal<sig::Device1Scaled, 6>(),
                   signal<sig::Device1Gated, 6>(), signal<sig::Device1, 6>());
    for (int k = 0; k < 3; ++k) signal<sig::Solver1Aux, 3>()[k] = s1[8 + k] * prm(159 + k);
    // 18. First current controller on the held values.
    CurrentControllerOut c1{};
    currentController(dw.HeldDQ1[0], dw.HeldDQ1[1], dw.HeldDQ1[2], dw.HeldDQ1[3], E, Pref, Qref,
                      dw.Controller1_Integrator, currentControllerParams(P(), 169), c1);
    signal<sig::Ctrl1V, 1>()[0] = E > prm(170) ? dw.HeldDQ1[0] : prm(3);
    signal<sig::Ctrl1IdRef, 1>()[0] = c1.idRef;
    signal<sig::Ctrl1IqRef, 1>()[0] = c1.iqRef;
    signal<sig::Ctrl1Error, 2>()[0] = c1.ed;
    signal<sig::Ctrl1Error>()[1] = c1.eq;
    signal<sig::Ctrl1Ud, 1>()[0] = c1.ud;
    signal<sig::Ctrl1Uq, 1>()[0] = c1.uq;
    signal<sig::Ctrl1IntIn, 2>()[0] = c1.integratorInput[0];
    signal<sig::Ctrl1IntIn>()[1] = c1.integratorInput[1];
    signal<sig::Ctrl1Mod, 2>()[0] = c1.md;
    signal<sig::Ctrl1Mod>()[1] = c1.mq;
  }

  // 19. Park transforms of circuit 1 with the first PLL angle.
  {
    const real_T v1[3] = {signal<sig::PhaseV1a, 1>()[0], signal<sig::PhaseV1b, 1>()[0], signal<sig::PhaseV1c, 1>()[0]};
    real_T* d = signal<sig::Park1Id, 1>();
    real_T* q = signal<sig::Park1Iq, 1>();
    real_T* vd = signal<sig::Park1Vd, 1>();
    real_T* vq = signal<sig::Park1Vq, 1>();
    park(dw.HeldPhaseCurrents1, th1, prm(174), prm(175), prm(178), prm(179), *d, *q);
    park(v1, th1, prm(180), prm(181), prm(184), prm(185), *vd, *vq);
    if (major) {
      signal<sig::HoldIdq1, 2>()[0] = *d;
      signal<sig::HoldIdq1>()[1] = *q;
      signal<sig::HoldVdq1, 2>()[0] = *vd;
      signal<sig::HoldVdq1>()[1] = *vq;
    }
  }

  if (major) {
    // 20. Discrete angle accumulator.
    AngleAccumulatorSignals g{};
    const real_T thd = angleAccumulator(dw.AngleAccumulator, prm(13), prm(14), dw.AngleAccumulator_FirstStep,
                                        signal<sig::AccReset, 1>()[0], g);
    flagSignal<sig::AccBelow>() = g.below;
    flagSignal<sig::AccAtOrAbove>() = g.atOrAbove;
    flagSignal<sig::AccOutside>() = g.outside;
    signal<sig::AccWrapped, 1>()[0] = g.wrapped;
    signal<sig::AccAngle, 1>()[0] = thd;
    // 21. Six discrete Fourier analysers: va, vb, vc, then the held ia, ib, ic.
    const real_T inputs[6] = {signal<sig::PhaseV1a>()[0], signal<sig::PhaseV1b>()[0], signal<sig::PhaseV1c>()[0],
                              dw.HeldPhaseCurrents1[0], dw.HeldPhaseCurrents1[1], dw.HeldPhaseCurrents1[2]};
    Complex phasor[6];
    for (int k = 0; k < 6; ++k) {
      DiscreteFourierOut o{};
      const DW_DiscreteFourier_karvel_1_sm_T& w = dw.DiscreteFourier[k];
      discreteFourier(inputs[k], thd, w, dftParams(k), o);
      real_T* out = signalAt(sig::Dft + k);
      out[0] = o.out[0];
      out[1] = o.out[1];
      phasor[k] = {o.out[0], o.out[1]};
      real_T* internals = signalAt(sig::DftInternals + sig::DftInternalsPerAnalyser * k);
      // Entries of two elements follow each other without a gap.
      const real_T* pairs[5] = {o.u, o.y, w.memory, w.older, w.delay[0]};
      for (int p = 0; p < 5; ++p) {
        internals[2 * p] = pairs[p][0];
        internals[2 * p + 1] = pairs[p][1];
      }
    }
    // 22. Sequence components and power of circuit 1.
    SequencePowerOut seq{};
    sequenceBlock(phasor, phasor + 3, prm(186), 19, constantTable(P()), seq);
    signal<sig::SeqV, 2>()[0] = seq.v.re;
    signal<sig::SeqV>()[1] = seq.v.im;
    signal<sig::SeqI, 2>()[0] = seq.i.re;
    signal<sig::SeqI>()[1] = seq.i.im;
    signal<sig::DftPQ, 2>()[0] = seq.p;
    signal<sig::DftPQ>()[1] = seq.q;
    // 23. Inputs of the first PLL; speed input of the accumulator.
    pllInputs(inputs[0], inputs[1], inputs[2], 224, signal<sig::Pll1Inputs, 3>(), signal<sig::Pll1Alpha, 1>()[0],
              signal<sig::Pll1Beta, 1>()[0]);
    signal<sig::AccSpeed, 1>()[0] = prm(8) * prm(11) * kTwoPi;
  }

  // 24. First PLL.
  pll(th1, signal<sig::Pll1Alpha>()[0], signal<sig::Pll1Beta>()[0], X()[1], 230, 231, signal<sig::Pll1Cos, 1>(),
      signal<sig::Pll1Sin, 1>(), signal<sig::Pll1Error, 1>(), signal<sig::Pll1Gain, 1>(),
      signal<sig::Pll1Integrator, 1>(), signal<sig::Pll1Speed, 1>());

  if (major) {
    // 25. Solver-1 values the update holds; received pairs; the second circuit's held inputs.
    const real_T* s1 = signal<sig::Solver1Out>();
    for (int k = 0; k < 3; ++k) signal<sig::Solver1PhaseI, 3>()[k] = s1[11 + k] * prm(233 + k);
    signal<sig::Solver1Line7, 1>()[0] = s1[7] * prm(236);
    signal<sig::Solver1Line6, 1>()[0] = s1[6] * prm(237);
    signal<sig::Solver1Out17, 1>()[0] = s1[17] * prm(238);
    const real_T* values = signal<sig::AsyncRecvValues>();
    for (int k = 0; k < 3; ++k) {
      signal<sig::ReceivedPairs, 6>()[2 * k] = values[k];
      signal<sig::ReceivedPairs>()[2 * k + 1] = values[3 + k];
    }
    for (int k = 0; k < 6; ++k) signal<sig::HeldDevice2, 6>()[k] = dw.HeldDeviceCurrents2[k];
    signal<sig::Carrier2, 1>()[0] = prm(5);
    signal<sig::HeldMod2, 2>()[0] = dw.HeldModulation2[0];
    signal<sig::HeldMod2>()[1] = dw.HeldModulation2[1];
  }

  // 26. Second PLL angle, state 2.
  ResetIntegratorSignals a2{};
  const real_T th2 = resetIntegrator(major, X()[2], prm(242), prm(244), prm(243), karvel_1_sm_master_PrevZCX[1],
                                     dw.ResetIntegrator_FirstStep[1] != 0, a2,
                                     si->blockStateForSolverChangedAtMajorStep,
                                     si->contTimeOutputInconsistentWithStateAtMajorStep);
  flagSignal<sig::Pll2Crossed>() = a2.crossed;
  signal<sig::Pll2Shifted, 1>()[0] = a2.shifted;
  signal<sig::Pll2Angle, 1>()[0] = th2;

  // 27. Inverse Park transform and modulation of the second circuit.
  modulate(th2, signal<sig::HeldMod2>(), 245, 252, E, signal<sig::InvPark2>(), signal<sig::Modulation2, 3>(),
           signal<sig::Limited2, 3>(), signal<sig::Offset2>(), signal<sig::DutyScalar2>(), signal<sig::Duty2, 3>());

  if (major) {
    // 28. Modulator and conversion of the second circuit.
    runChild(6);
    runChild(7);
    reorderGates(signal<sig::Gates2, 6>(), signal<sig::Reordered2, 6>());
    // 29. Second tail-current subsystem.
    const karvel_TailWork_T w2 = tailWork(dw.Tail_States2, dw.Tail_Sign2, &dw.Tail_Enabled[1]);
    const real_T* unlisted = P().values + kParamLayout.unlistedAfter12Offset;
    karvel_1_sm__Tail(MAJOR_TIME_STEP, signal<sig::HeldDevice2>(), signal<sig::Reordered2>(), prm(286), unlisted[0],
                      unlisted[1], signal<sig::Tail2, 6>(), &w2, prmv(445));
    // 30, 31. DC link and the three sine sources.
    signal<sig::DcLink2, 1>()[0] = prm(2);
    for (int k = 0; k < 3; ++k)
      signalAt(sig::Sine2 + k)[0] =
          recursiveSine(dw.SineSource[k], dw.SineSource_FirstOutput[k], rec::time()[1], prm(10), prmv(287 + 6 * k));
    // 32, 33. Switch status and the network solver of the second circuit.
    switchStatus(signal<sig::HeldDevice2>(), 305, 306, signal<sig::Status2, 6>());
    runChild(8);
    // 34. Device currents of the second circuit; solver outputs 8-10; held dq values.
    const real_T* s2 = signal<sig::Solver2Out, 15>();
    deviceCurrents(s2, signal<sig::Solver2Switch, 6>(), 311, signal<sig::Device2Scaled, 6>(),
                   signal<sig::Device2Gated, 6>(), signal<sig::Device2, 6>());
    for (int k = 0; k < 3; ++k) signalAt(sig::Solver2Aux + k)[0] = s2[8 + k] * prm(315 + k);
    signal<sig::HeldVdq2, 2>()[0] = dw.HeldDQ2[0];
    signal<sig::HeldVdq2>()[1] = dw.HeldDQ2[1];
    signal<sig::HeldIdq2, 2>()[0] = dw.HeldDQ2[2];
    signal<sig::HeldIdq2>()[1] = dw.HeldDQ2[3];
  }

  // 35. Continuous Fourier analysers of the second circuit: va, vb, vc, ia, ib, ic.
  const real_T x2[6] = {signal<sig::PhaseV2a, 1>()[0], signal<sig::PhaseV2b, 1>()[0], signal<sig::PhaseV2c, 1>()[0],
                        dw.HeldPhaseCurrents2[0], dw.HeldPhaseCurrents2[1], dw.HeldPhaseCurrents2[2]};
  {
    const real_T frequency = prm(9);
    Complex harm[4][6];
    for (int s = 0; s < 6; ++s) {
      const real_T* integral = X() + 3 + 8 * s;
      TDelayHistory h[kTDelayWidth];
      for (int e = 0; e < kTDelayWidth; ++e) h[e] = tdelayHistory(dw, s, e);
      real_T* coefficient = signalAt(sig::CfCoefficients + s);
      continuousFourier(integral, h, t, frequency, coefficient);
      real_T* integ = signalAt(sig::CfIntegrals + s);
      for (int e = 0; e < 8; ++e) integ[e] = integral[e];
      for (int n = 0; n < 4; ++n) harm[n][s] = {coefficient[n], coefficient[4 + n]};
    }
    for (int n = 0; n < 4; ++n) {
      SequencePowerOut seq{};
      sequenceBlock(harm[n], harm[n] + 3, prm(320), 28, constantTable(P()) + 16, seq);
      real_T* v = signalAt(sig::HarmV + n);
      real_T* i = signalAt(sig::HarmI + n);
      real_T* pq = signalAt(sig::HarmPQ + n);
      v[0] = seq.v.re;
      v[1] = seq.v.im;
      i[0] = seq.i.re;
      i[1] = seq.i.im;
      pq[0] = seq.p;
      pq[1] = seq.q;
    }
  }

  if (major) {
    // 36. Second current controller.
    CurrentControllerOut c2{};
    currentController(dw.HeldDQ2[0], dw.HeldDQ2[1], dw.HeldDQ2[2], dw.HeldDQ2[3], E, Pref, Qref,
                      dw.Controller2_Integrator, currentControllerParams(P(), 337), c2);
    signal<sig::Ctrl2V, 1>()[0] = E > prm(338) ? dw.HeldDQ2[0] : prm(3);
    signal<sig::Ctrl2IdRef, 1>()[0] = c2.idRef;
    signal<sig::Ctrl2IqRef, 1>()[0] = c2.iqRef;
    signal<sig::Ctrl2Ed, 1>()[0] = c2.ed;
    signal<sig::Ctrl2Eq, 1>()[0] = c2.eq;
    signal<sig::Ctrl2Ud, 1>()[0] = c2.ud;
    signal<sig::Ctrl2Uq, 1>()[0] = c2.uq;
    signal<sig::Ctrl2IntInD, 1>()[0] = c2.integratorInput[0];
    signal<sig::Ctrl2IntInQ, 1>()[0] = c2.integratorInput[1];
    signal<sig::Ctrl2Mod, 2>()[0] = c2.md;
    signal<sig::Ctrl2Mod>()[1] = c2.mq;
  }

  // 37. Park transforms of the second circuit with the second PLL angle.
  {
    real_T* d = signal<sig::Park2Id, 1>();
    real_T* q = signal<sig::Park2Iq, 1>();
    real_T* vd = signal<sig::Park2Vd, 1>();
    real_T* vq = signal<sig::Park2Vq, 1>();
    park(x2 + 3, th2, prm(342), prm(343), prm(346), prm(347), *d, *q);
    park(x2, th2, prm(348), prm(349), prm(352), prm(353), *vd, *vq);
    if (major) {
      signal<sig::HoldIdq2, 2>()[0] = *d;
      signal<sig::HoldIdq2>()[1] = *q;
      signal<sig::HoldVdq2, 2>()[0] = *vd;
      signal<sig::HoldVdq2>()[1] = *vq;
    }
  }

  // 38. Harmonic products: the derivatives of states 3 to 50.
  {
    const real_T* th = X() + 51;
    real_T* sn = signal<sig::HarmSin, 4>();
    real_T* cs = signal<sig::HarmCos, 4>();
    real_T* angles = signal<sig::HarmAngles, 4>();
    for (int n = 0; n < 4; ++n) {
      angles[n] = th[n];
      sn[n] = std::sin(th[n]);
      cs[n] = std::cos(th[n]);
    }
    for (int s = 0; s < 6; ++s) {
      real_T* products = signalAt(sig::CfProducts + s);
      for (int n = 0; n < 4; ++n) {
        products[n] = x2[s] * sn[n];
        products[4 + n] = x2[s] * cs[n];
      }
    }
  }

  if (major) {
    // 39. Harmonic speeds; inputs of the second PLL.
    const real_T* orders = prmv(12);
    for (int n = 0; n < 4; ++n) signal<sig::HarmSpeeds, 4>()[n] = orders[n] * kTwoPi * prm(9);
    pllInputs(x2[0], x2[1], x2[2], 357, signal<sig::Pll2Inputs, 3>(), signal<sig::Pll2Alpha, 1>()[0],
              signal<sig::Pll2Beta, 1>()[0]);
  }

  // 40. Second PLL.
  pll(th2, signal<sig::Pll2Alpha>()[0], signal<sig::Pll2Beta>()[0], X()[55], 364, 363, signal<sig::Pll2Cos, 1>(),
      signal<sig::Pll2Sin, 1>(), signal<sig::Pll2Error, 1>(), signal<sig::Pll2Gain, 1>(),
      signal<sig::Pll2Integrator, 1>(), signal<sig::Pll2Speed, 1>());

  if (major) {
    // 41. Solver-2 values the update holds.
    const real_T* s2 = signal<sig::Solver2Out>();
    for (int k = 0; k < 3; ++k) signal<sig::Solver2PhaseI, 3>()[k] = s2[11 + k] * prm(365 + k);
    signal<sig::Solver2Line6, 1>()[0] = s2[6] * prm(368);
    signal<sig::Solver2Line7, 1>()[0] = s2[7] * prm(369);
    signal<sig::Solver2Out14, 1>()[0] = s2[14] * prm(370);
    // 42. Pulse generator: the send trigger.
    signal<sig::SendTrigger, 1>()[0] = pulseGenerator(dw.PulseCounter, prm(371), prm(372), prm(373));
    // 43. Asynchronous send, then the process controller.
    runChild(9);
    runChild(10);
  }
}
