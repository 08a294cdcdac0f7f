// The first model's entry points for the main template: start (the model's own blocks and the
// children, stopping at the first error status), one step's outputs and update, terminate.
#include <cstring>

#include "karvel_1_sm/karvel_1_sm_Tail.h"
#include "karvel_1_sm/karvel_1_sm_master.h"
#include "rt/ModelMain.h"

extern "C" {
size_t vexaSizeDwork = 0;
size_t vexaSizeBlockIO = 0;
size_t vexaSizeRTP = 0;
}

namespace {

RT_MODEL_karvel_1_sm_master_T& model() { return karvel_1_sm_master_M_; }
DW_karvel_1_sm_master_T& dw() { return karvel_1_sm_master_DW; }
real_T& state(int i) { return karvel_1_sm_master_X.x[i]; }
real_T param(int entry) { return *karvel::paramAddress(karvel_1_sm_master_P, std::uint32_t(entry)); }
real_T* signal(int entry) {
  return static_cast<real_T*>(karvel::signalAddress(karvel_1_sm_master_B, std::uint32_t(entry)));
}
bool failed() { return model().errorStatus != nullptr; }
SimStruct* child(int i) { return model().childSfunctions[i]; }

// A child's callback, then the error test the start routine makes after each one.
bool childStart(int i) {
  SimStruct* S = child(i);
  if (S->methods.mdlStart) S->methods.mdlStart(S);
  return !failed();
}
bool childInitialize(int i) {
  SimStruct* S = child(i);
  if (S->methods.mdlInitializeConditions) S->methods.mdlInitializeConditions(S);
  return !failed();
}

template <class T, std::size_t N>
void zero(T (&a)[N]) {
  std::memset(a, 0, sizeof a);
}

// Signal entries the start writes.
constexpr int kAsyncRecvInput = 80;
constexpr int kCarrier1 = 85;
constexpr int kAngleResetValue = 251;
constexpr int kCarrier2 = 385;
// Parameter entries: the asynchronous receive's input, the carrier, the controllers'
// integrator initial values, the first discrete analyser's initial values (six entries per
// analyser), the tail-current records of the second circuit and of circuit 1.
constexpr int kAsyncRecvInputParam = 39;
constexpr int kCarrierParam = 5;
constexpr int kController1Init[2] = {165, 167};
constexpr int kController2Init[2] = {334, 336};
constexpr int kDiscreteFourierInit = 189;
constexpr int kTailParams[2] = {445, 457};
constexpr int kTailOutputs[2] = {582, 593};

constexpr int kFirstHarmonicState = 3;
constexpr int kLastHarmonicState = 50;
constexpr int kPeriodicStates[karvel::kNumPeriodicStates] = {51, 52, 53, 54};
constexpr real_T kTwoPi = 6.283185307179586;
// A zero-crossing memory whose previous sign is not yet known.
constexpr ZCSigState kZcUninitialized = 3;

// Instance 0 is the second circuit's (its records come first), 1 circuit 1's; the enabled
// flags are kept the other way round.
karvel_TailWork_T tailWork(int instance) {
  DW_karvel_1_sm_master_T& w = dw();
  DW_TailStates_karvel_1_sm_T& s = instance == 0 ? w.Tail_States2 : w.Tail_States1;
  return {s.timer, s.held, instance == 0 ? w.Tail_Sign2 : w.Tail_Sign1, &w.Tail_Enabled[1 - instance]};
}

// Step 1: the blocks' start, the transport-delay histories and the sizes the snapshots use.
bool startBlocks() {
  *signal(kAsyncRecvInput) = param(kAsyncRecvInputParam);
  *signal(kCarrier1) = param(kCarrierParam);
  for (int i : {KARVEL_CHILD_SVPWM1, KARVEL_CHILD_CONVERSION1, KARVEL_CHILD_NETWORK1})
    if (!childStart(i)) return false;
  *signal(kAngleResetValue) = 0.0;
  dw().AngleAccumulator_FirstStep = 1;
  *signal(kCarrier2) = param(kCarrierParam);
  for (int i : {KARVEL_CHILD_SVPWM2, KARVEL_CHILD_CONVERSION2, KARVEL_CHILD_NETWORK2})
    if (!childStart(i)) return false;
  const real_T t = rtmGetT(&model());
  for (int d = 0; d < kTDelayCount; ++d)
    for (int e = 0; e < kTDelayWidth; ++e) {
      dw().TransportDelay_PWork[d][e] = dw().TransportDelay_Buf[d * kTDelayWidth + e];
      karvel::tdelayStart(karvel::tdelayHistory(dw(), d, e), kTDelayBufferSize, 0.0, t);
    }
  for (ZCSigState& zc : karvel_1_sm_master_PrevZCX) zc = kZcUninitialized;
  vexaSizeDwork = sizeof(DW_karvel_1_sm_master_T);
  vexaSizeBlockIO = Vexa_rtmGetNumBlockIO(reinterpret_cast<SimStruct*>(&model())) ? sizeof(B_karvel_1_sm_master_T) : 0;
  vexaSizeRTP = Vexa_rtmGetNumBlockParams(reinterpret_cast<SimStruct*>(&model())) ? sizeof(P_karvel_1_sm_master_T) : 0;
  return true;
}

// Step 2: initial conditions block by block, the children's at their places.
bool initialConditions() {
  RT_MODEL_karvel_1_sm_master_T& m = model();
  DW_karvel_1_sm_master_T& w = dw();
  w.StopMemory = 0.0;
  if (!childInitialize(KARVEL_CHILD_ASYNC_RECV)) return false;

  zero(w.HeldDeviceCurrents1);
  zero(w.HeldModulation1);
  if (m.Timing.firstInitCondFlag) state(0) = 0.0;
  w.ResetIntegrator_FirstStep[0] = 1;
  for (int i : {KARVEL_CHILD_RECV_PARAM, KARVEL_CHILD_SVPWM1, KARVEL_CHILD_CONVERSION1})
    if (!childInitialize(i)) return false;
  w.SourceAccumulator = 0.0;
  if (!childInitialize(KARVEL_CHILD_NETWORK1)) return false;

  w.RotationAccumulator = 0.0;
  zero(w.HeldLineVoltages1);
  zero(w.HeldLineVoltages2);
  zero(w.HeldPhaseCurrents1);
  zero(w.HeldPhaseCurrents2);
  if (!childInitialize(KARVEL_CHILD_SEND)) return false;

  zero(w.HeldDQ1);
  for (int k = 0; k < 2; ++k) w.Controller1_Integrator[k] = param(kController1Init[k]);
  w.AngleAccumulator = *signal(kAngleResetValue);
  for (int a = 0; a < 6; ++a) {
    DW_DiscreteFourier_karvel_1_sm_T& f = w.DiscreteFourier[a];
    const int first = kDiscreteFourierInit + 6 * a;
    for (int k = 0; k < 2; ++k) {
      f.integrator[k] = param(first + k);
      f.memory[k] = param(first + 2 + k);
      f.older[k] = 0.0;
    }
    std::memset(f.delay, 0, sizeof f.delay);
  }
  state(1) = 0.0;

  zero(w.HeldDeviceCurrents2);
  zero(w.HeldModulation2);
  if (m.Timing.firstInitCondFlag) state(2) = 0.0;
  w.ResetIntegrator_FirstStep[1] = 1;
  for (int i : {KARVEL_CHILD_SVPWM2, KARVEL_CHILD_CONVERSION2, KARVEL_CHILD_NETWORK2})
    if (!childInitialize(i)) return false;
  zero(w.HeldDQ2);

  for (int i = kFirstHarmonicState; i <= kLastHarmonicState; ++i) state(i) = 0.0;
  for (int k = 0; k < 2; ++k) w.Controller2_Integrator[k] = param(kController2Init[k]);
  for (int i : kPeriodicStates) state(i) = 0.0;
  state(55) = 0.0;
  w.PulseCounter = 0;
  for (int i : {KARVEL_CHILD_ASYNC_SEND, KARVEL_CHILD_ASYNC_CTRL})
    if (!childInitialize(i)) return false;

  for (int instance = 0; instance < 2; ++instance) {
    const karvel_TailWork_T tail = tailWork(instance);
    karvel__Tail_Init(signal(kTailOutputs[instance]), &tail,
                      karvel::paramAddress(karvel_1_sm_master_P, std::uint32_t(kTailParams[instance])));
  }

  for (int k = 0; k < karvel::kNumPeriodicStates; ++k) {
    karvel_1_sm_master_PeriodicIndX[k] = kPeriodicStates[k];
    karvel_1_sm_master_PeriodicRngX[2 * k] = 0.0;
    karvel_1_sm_master_PeriodicRngX[2 * k + 1] = kTwoPi;
  }
  m.Timing.firstInitCondFlag = 0;
  for (DW_DiscreteFourier_karvel_1_sm_T& f : w.DiscreteFourier) f.firstStep = 1.0;
  for (int32_T& first : w.SineSource_FirstOutput) first = 1;
  return true;
}

}  // namespace

extern "C" {

void karvel_1_sm_master_initialize(void) {
  if (startBlocks()) initialConditions();
}

void karvel_1_sm_master_terminate(void) {
  for (int i = 0; i < KARVEL_NUM_CHILDREN; ++i) {
    SimStruct* S = child(i);
    if (S->methods.mdlTerminate) S->methods.mdlTerminate(S);
  }
}

void MdlInitializeSizes(void) {}
void MdlInitializeSampleTimes(void) {}
void MdlInitialize(void) {}
void MdlStart(void) { karvel_1_sm_master_initialize(); }
// The template passes the task id (0); the model has one task and ignores it.
void MdlOutputs(int_T) { karvel_1_sm_master_output(); }
void MdlUpdate(int_T) { karvel_1_sm_master_update(); }
void MdlTerminate(void) { karvel_1_sm_master_terminate(); }

// The continuous states are integrated inside the update.
void rt_ODECreateIntegrationData(RTWSolverInfo*) {}
void rt_ODEDestroyIntegrationData(RTWSolverInfo*) {}
void rt_ODEUpdateContinuousStates(RTWSolverInfo*) {}

}  // extern "C"
