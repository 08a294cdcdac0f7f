#pragma once
// Which signal entry each block output of the model's computation occupies, and typed access
// to an entry in the block-output area. The entry numbers are the external numbering (host,
// acquisition, address tables): entries the child blocks read or write are fixed by their
// port wiring; the others follow the execution order inside the element-count runs. Entries
// not named here hold no signal of this computation and stay 0.
#include "karvel_1_sm/karvel_1_sm_master_data.h"

namespace karvel::sig {

// Stop request, asynchronous receive (child 0) and circuit 1's held inputs.
constexpr int StopMemory = 78, StopSum = 79;
constexpr int AsyncRecvIn = 80, AsyncRecvOut0 = 81, AsyncRecvOut1 = 82, AsyncRecvValues = 83;
constexpr int HeldDevice1 = 84, Carrier1 = 85, HeldMod1 = 86;
// First reset integrator (block A) and inverse Park transform.
constexpr int Pll1Shifted = 87, Pll1Angle = 88;
constexpr int InvPark1 = 89;  // ma, mb, mc: 89, 90, 91
// Host receive (child 1), modulation and duties of circuit 1.
constexpr int Received = 111, Modulation1 = 112, Limited1 = 113;
constexpr int Offset1 = 114;  // m + 1 per phase: 114-116
constexpr int DutyScalar1 = 117;  // 117-119
constexpr int Duty1 = 120, Svpwm1Out = 121, Svpwm1OutComp = 122, Gates1 = 123, Reordered1 = 124;
// Sources, status, network solver of circuit 1.
constexpr int DcLink1 = 125, SourceAngles = 126, SourceVoltages = 127, SourcePositions = 128, Status1 = 129;
constexpr int Solver1Out = 130, Solver1Switch = 131;
// Phasor measurement (block C); three-phase source (block B).
constexpr int SourcePhasors = 0, SourceQuadrature = 1, PmProducts = 2, PmPhasors = 3, PmRotated = 4;
constexpr int PmInput = 132;  // three scalars 132-134
constexpr int PmVector = 135, PmMagnitude = 136, PmAngleRad = 137, PmAngleDeg = 138;
// Line-to-phase conversions (block D) and what the send block reads.
constexpr int LineToPhase1 = 139;  // u1, u2, 2 u1, 2 u1 + u2, va, u2 - u1, vb, 2 u2 + u1, -(..), vc
constexpr int PhaseV1a = 143, PhaseV1b = 145, PhaseV1c = 148;
constexpr int HeldPhaseI2 = 149;
constexpr int LineToPhase2 = 150;
constexpr int PhaseV2a = 154, PhaseV2b = 156, PhaseV2c = 159;
constexpr int Zeros = 160;  // 160-164
// Device currents of circuit 1 (stage 17) and solver outputs 8-10.
constexpr int Solver1Aux = 165, Device1Scaled = 167, Device1Gated = 168, Device1 = 169;
// First current controller (block E).
constexpr int Ctrl1V = 170, Ctrl1IdRef = 171, Ctrl1IqRef = 172, Ctrl1Error = 174, Ctrl1Ud = 175, Ctrl1Uq = 176,
              Ctrl1IntIn = 177, Ctrl1Mod = 203;
// Park transforms of circuit 1 (block F): every evaluation, and the copies the update holds.
constexpr int Park1Id = 204, Park1Iq = 205, Park1Vd = 206, Park1Vq = 207;
constexpr int HoldIdq1 = 224, HoldVdq1 = 245;
// Discrete angle accumulator (block G) and its reset value and speed input.
constexpr int AccWrapped = 246, AccAngle = 247, AccReset = 251, AccSpeed = 353;
// Discrete Fourier analysers (block H): outputs, and sixteen pairs of internals each.
constexpr int Dft = 5, DftPQ = 11, DftInternals = 255;
// Pairs within each group: inputs u, integrator outputs y, memories, older pair, oldest pair.
constexpr int DftInternalsPerAnalyser = 16;
// Sequence components (block I): discrete V and I, then per harmonic V, I and (P, Q).
constexpr int SeqV = 49, SeqI = 50, HarmV = 51, HarmI = 55, HarmPQ = 59;
// First PLL.
constexpr int Pll1Alpha = 351, Pll1Beta = 352, Pll1Inputs = 354;
constexpr int Pll1Cos = 355, Pll1Sin = 356, Pll1Integrator = 368, Pll1Error = 369, Pll1Gain = 370, Pll1Speed = 376;
// Stage 25: received pairs, solver-1 values held by the update.
constexpr int ReceivedPairs = 12, Solver1PhaseI = 380, Solver1Line7 = 381, Solver1Line6 = 382, Solver1Out17 = 383;
// Second circuit's held inputs, reset integrator, inverse Park, modulation, duties.
constexpr int HeldDevice2 = 384, Carrier2 = 385, HeldMod2 = 386;
constexpr int Pll2Shifted = 387, Pll2Angle = 388, InvPark2 = 389;
constexpr int Modulation2 = 411, Limited2 = 412, Offset2 = 413, DutyScalar2 = 416;
constexpr int Duty2 = 419, Svpwm2Out = 420, Svpwm2OutComp = 421, Gates2 = 422, Reordered2 = 423;
constexpr int DcLink2 = 424, Sine2 = 425, Status2 = 428, Solver2Out = 429, Solver2Switch = 430;
constexpr int Device2Scaled = 431, Device2Gated = 432, Device2 = 433, Solver2Aux = 434;
constexpr int HeldVdq2 = 437, HeldIdq2 = 438;
// Continuous Fourier analysers (block K): coefficients, integrals and the products that feed
// the integrators; harmonic angles, their sines and cosines and speeds.
constexpr int CfCoefficients = 13, CfIntegrals = 439, CfProducts = 538;
constexpr int HarmSin = 463, HarmCos = 464, HarmAngles = 535, HarmSpeeds = 536;
// Second current controller and Park transforms.
constexpr int Ctrl2V = 465, Ctrl2IdRef = 466, Ctrl2IqRef = 467, Ctrl2Ed = 468, Ctrl2Eq = 469, Ctrl2Ud = 470,
              Ctrl2Uq = 471, Ctrl2IntInD = 472, Ctrl2IntInQ = 473, Ctrl2Mod = 492;
constexpr int Park2Id = 493, Park2Iq = 494, Park2Vd = 495, Park2Vq = 496;
constexpr int HoldIdq2 = 513, HoldVdq2 = 534;
// Second PLL and the solver-2 values held by the update.
constexpr int Pll2Inputs = 546, Pll2Alpha = 547, Pll2Beta = 548, Pll2Cos = 549, Pll2Sin = 550, Pll2Error = 559,
              Pll2Gain = 560, Pll2Integrator = 561, Pll2Speed = 562;
constexpr int Solver2Line6 = 566, Solver2Line7 = 567, Solver2Out14 = 568, Solver2PhaseI = 571;
// Pulse generator and asynchronous send.
constexpr int SendTrigger = 575, AsyncSendOut = 576;
// Comparison outputs (one byte each).
constexpr int Pll1Crossed = 577, AccBelow = 578, AccAtOrAbove = 579, AccOutside = 580, Pll2Crossed = 581;
// Tail-current subsystems: eleven vectors each, the tail currents last.
constexpr int Tail2 = 582, Tail1 = 593, Tail2Current = 592, Tail1Current = 603;

}  // namespace karvel::sig

namespace karvel {

// Elements of double entry E, checked at compile time against the expected width N.
template <int E, int N = -1>
inline real_T* signal() {
  static_assert(kSignalLayout.rows[E].width == 8, "a double entry");
  static_assert(N < 0 || kSignalLayout.rows[E].count == std::uint32_t(N), "entry width differs");
  return reinterpret_cast<real_T*>(reinterpret_cast<unsigned char*>(&karvel_1_sm_master_B) +
                                   kSignalLayout.rows[E].offset);
}
template <int E>
inline boolean_T& flagSignal() {
  static_assert(kSignalLayout.rows[E].width == 1, "a boolean entry");
  return *(reinterpret_cast<unsigned char*>(&karvel_1_sm_master_B) + kSignalLayout.rows[E].offset);
}
// Runtime form for entries picked in a loop (each a double entry of width n).
inline real_T* signalAt(int e) {
  return reinterpret_cast<real_T*>(reinterpret_cast<unsigned char*>(&karvel_1_sm_master_B) +
                                   kSignalLayout.rows[e].offset);
}

}  // namespace karvel
