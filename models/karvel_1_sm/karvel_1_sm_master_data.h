#pragma once
// The model's static data areas: parameters, block outputs (signals), work memory,
// continuous states, periodic-state tables and zero-crossing memories.
#include <cstddef>

#include "karvel_1_sm/karvel_1_sm_master_layout.h"
#include "karvel_1_sm/karvel_1_sm_numeric.h"

// Parameters: a flat run of doubles; entry e starts at karvel::paramIndex(e).
struct P_karvel_1_sm_master_T {
  real_T values[karvel::kNumParamDoubles];
};

// Block outputs, in entry order: the double entries 0-576, the five boolean entries
// 577-581, then the double entries 582-603.
struct B_karvel_1_sm_master_T {
  real_T signals[karvel::kSignalLayout.doublesBeforeBooleans];
  boolean_T comparisons[karvel::kLastBooleanSignal - karvel::kFirstBooleanSignal + 1];
  real_T tailSignals[karvel::kSignalLayout.doublesAfterBooleans];
};

// Work memory of one discrete Fourier analyser (sine and cosine parts side by side).
struct DW_DiscreteFourier_karvel_1_sm_T {
  real_T integrator[2];    // trapezoidal integrator states
  real_T memory[2];        // integrator outputs of the previous step
  real_T delay[333][2];    // [0] oldest
  real_T older[2];         // the pair that left the delay line last
  real_T firstStep;        // non-zero until the first update
};

// Per tail-current subsystem: timers and latched currents of the six devices.
struct DW_TailStates_karvel_1_sm_T {
  real_T timer[6];
  real_T held[6];
};

// Transport delays of the continuous Fourier analysers: six delays of eight elements.
constexpr int kTDelayCount = 6;
constexpr int kTDelayWidth = 8;
constexpr int kTDelayBufferSize = 4096;

// The work memory, member by member: X(kind, type, name, dimensions). Kinds: Double,
// Reference, Int, Flag (one-byte flag), Int8 (one-byte integer state). The order follows the
// area's sections: doubles, references, integers, flags, then the two tail-current groups.
#define KARVEL_DW_MEMBERS(X)                                                                    \
  X(Double, real_T, TransportDelay_Buf, [kTDelayCount * kTDelayWidth][2 * kTDelayBufferSize])   \
  X(Double, DW_DiscreteFourier_karvel_1_sm_T, DiscreteFourier, [6])                             \
  X(Double, real_T, StopMemory, )                                                               \
  X(Double, real_T, HeldDeviceCurrents1, [6])                                                   \
  X(Double, real_T, HeldModulation1, [2])                                                       \
  X(Double, real_T, SourceAccumulator, )                                                        \
  X(Double, real_T, RotationAccumulator, )                                                      \
  X(Double, real_T, HeldLineVoltages1, [2])                                                     \
  X(Double, real_T, HeldLineVoltages2, [2])                                                     \
  X(Double, real_T, HeldPhaseCurrents2, [3])                                                    \
  X(Double, real_T, HeldPhaseCurrents1, [3])                                                    \
  X(Double, real_T, HeldDQ1, [4])                                                               \
  X(Double, real_T, Controller1_Integrator, [2])                                                \
  X(Double, real_T, Controller2_Integrator, [2])                                                \
  X(Double, real_T, AngleAccumulator, )                                                         \
  X(Double, real_T, SineSource, [3][2])                                                         \
  X(Double, real_T, HeldDeviceCurrents2, [6])                                                   \
  X(Double, real_T, HeldModulation2, [2])                                                       \
  X(Double, real_T, HeldDQ2, [4])                                                               \
  X(Double, real_T, NetworkSolver1_DState, [97])                                                \
  X(Double, real_T, NetworkSolver2_DState, [91])                                                \
  X(Double, real_T, QEVConversion1_RWork, [6])                                                  \
  X(Double, real_T, QEVConversion2_RWork, [6])                                                  \
  X(Reference, void*, SFunction_PWork, [7])                                                     \
  X(Reference, void*, TransportDelay_PWork, [kTDelayCount][16])                                 \
  X(Reference, void*, SFunction_PWork2, [2])                                                    \
  X(Int, int32_T, ResetIntegrator_FirstStep, [2])                                               \
  X(Int, int32_T, SineSource_FirstOutput, [3])                                                  \
  X(Int, int32_T, Send_IWork, [5])                                                              \
  X(Int, int32_T, PulseCounter, )                                                               \
  X(Int, int32_T, TransportDelay_IWork, [kTDelayCount][4][kTDelayWidth])                        \
  X(Flag, uint8_T, Tail_Enabled, [2])                                                           \
  X(Flag, uint8_T, AngleAccumulator_FirstStep, )                                                \
  X(Flag, uint8_T, Reserved, [4])                                                               \
  X(Double, DW_TailStates_karvel_1_sm_T, Tail_States2, )                                        \
  X(Int8, int8_T, Tail_Sign2, [6])                                                              \
  X(Double, DW_TailStates_karvel_1_sm_T, Tail_States1, )                                        \
  X(Int8, int8_T, Tail_Sign1, [6])

struct DW_karvel_1_sm_master_T {
#define KARVEL_DW_DECLARE(kind, type, name, dims) type name dims;
  KARVEL_DW_MEMBERS(KARVEL_DW_DECLARE)
#undef KARVEL_DW_DECLARE
};

// Indices into TransportDelay_IWork[delay][...][element].
enum { kTDelayTail = 0, kTDelayHead = 1, kTDelayLast = 2, kTDelaySize = 3 };

struct X_karvel_1_sm_master_T {
  real_T x[karvel::kNumContStates];
};

extern P_karvel_1_sm_master_T karvel_1_sm_master_P;
extern B_karvel_1_sm_master_T karvel_1_sm_master_B;
extern DW_karvel_1_sm_master_T karvel_1_sm_master_DW;
extern X_karvel_1_sm_master_T karvel_1_sm_master_X;
extern int_T karvel_1_sm_master_PeriodicIndX[karvel::kNumPeriodicStates];
extern real_T karvel_1_sm_master_PeriodicRngX[2 * karvel::kNumPeriodicStates];
extern ZCSigState karvel_1_sm_master_PrevZCX[karvel::kNumZeroCrossings];

namespace karvel {

// One member of the work memory as the layout table lists it.
enum class DwKind { Double, Reference, Int, Flag, Int8 };
struct DwMember {
  const char* name;
  DwKind kind;
  std::size_t offset;  // bytes from the start of the area
  std::size_t count;   // elements of the kind
};
extern const DwMember kDwMembers[];
extern const int kNumDwMembers;

// Element width of a kind on the 32-bit target, for the sizes the snapshot routines report.
constexpr std::size_t targetWidth(DwKind k) {
  return k == DwKind::Double ? 8 : (k == DwKind::Reference || k == DwKind::Int) ? 4 : 1;
}

// Address of element `element` of parameter or signal entry `entry`, or null when either
// number is out of range. The unlisted stretches of the parameter area are reachable by none.
real_T* paramAddress(P_karvel_1_sm_master_T& p, std::uint32_t entry, std::uint32_t element = 0);
void* signalAddress(B_karvel_1_sm_master_T& b, std::uint32_t entry, std::uint32_t element = 0);

// The constant table after parameter entry 444 (complex operator, quadrature matrix).
inline const real_T* constantTable(const P_karvel_1_sm_master_T& p) {
  return p.values + kParamLayout.constantTableOffset;
}

// Parameters back to the program image's contents (the infinities as 0).
void loadParamDefaults(P_karvel_1_sm_master_T& p);
// What the registration does to the areas: the eight infinities into the parameters, and
// block outputs, work memory, states, periodic tables and zero-crossing memories cleared.
void setNonFiniteParameters(P_karvel_1_sm_master_T& p);
void clearAreas();

// View of transport-delay history `element` of delay `delay` in the work memory.
TDelayHistory tdelayHistory(DW_karvel_1_sm_master_T& dw, int delay, int element);

}  // namespace karvel
