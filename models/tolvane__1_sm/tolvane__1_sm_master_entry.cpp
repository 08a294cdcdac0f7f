// The second model's routines: start (matrices from the column-ordered parameter entries,
// the children's initial conditions in order, stopping at the first error status), one step's
// outputs and update, terminate, and the entry points the main template calls.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rt/ModelMain.h"
#include "tolvane__1_sm/tolvane__1_sm_master.h"

extern "C" {
size_t vexaSizeDwork = 0;
size_t vexaSizeBlockIO = 0;
size_t vexaSizeRTP = 0;
}

namespace {

using namespace tolvane;

constexpr int kSines = 6;
constexpr int kNetworkOrder = 6;
constexpr int kNetworkInputs = 3;
constexpr real_T kTwoPi = 6.283185307179586;
// First entry of sines A to F and their frequency entries.
constexpr int kSineEntry[kSines] = {kSineA, kSineB, kSineC, kSineD, kSineE, kSineF};
constexpr int kSineFrequency[kSines] = {kFrequency1, kFrequency1, kFrequency1, kFrequency2, kFrequency2, kFrequency2};

const char* const kOutOfMemory = "tolvane__1_sm_master: out of memory for the network matrices";

RT_MODEL_tolvane__1_sm_master_T& model() { return tolvane__1_sm_master_M_; }
DW_tolvane__1_sm_master_T& dw() { return tolvane__1_sm_master_DW; }
const real_T* param(int entry) { return tolvane__1_sm_master_P.values + paramIndex(entry); }
real_T* signal(int s) { return tolvane__1_sm_master_B.values + signalIndex(s); }
SimStruct* child(int i) { return model().childSfunctions[i]; }
bool failed() { return model().errorStatus != nullptr; }

bool childInitialize(int i) {
  SimStruct* S = child(i);
  if (S->methods.mdlInitializeConditions) S->methods.mdlInitializeConditions(S);
  return !failed();
}
void childOutputs(int i) {
  SimStruct* S = child(i);
  if (S->methods.mdlOutputs) S->methods.mdlOutputs(S, 0);
}

real_T* matrix(void* slot) { return static_cast<real_T*>(slot); }
real_T* network1() { return matrix(dw().Network1_PWORK[TOLVANE_NETWORK1_MATRIX]); }
real_T* network2(int slot) { return matrix(dw().Network2_PWORK[slot]); }

// The model's matrices, each with its pointer-work slot and its shape.
struct MatrixSlot {
  void** slot;
  int rows;
  int cols;
  int entry;  // the column-ordered parameter entry it is copied from; -1: none
};
constexpr int kMatrices = 6;
MatrixSlot matrixSlot(int i) {
  DW_tolvane__1_sm_master_T& w = dw();
  switch (i) {
    case 0: return {&w.Network1_PWORK[TOLVANE_NETWORK1_MATRIX], kNetworkOrder, kNetworkOrder, kNetwork1Matrix};
    case 1: return {&w.Network2_PWORK[TOLVANE_NETWORK2_A], kNetworkOrder, kNetworkOrder, kNetwork2A};
    case 2: return {&w.Network2_PWORK[TOLVANE_NETWORK2_B], kNetworkOrder, kNetworkInputs, kNetwork2B};
    case 3: return {&w.Network2_PWORK[TOLVANE_NETWORK2_C], kNetworkOrder, kNetworkOrder, kNetwork2C};
    case 4: return {&w.Network2_PWORK[TOLVANE_NETWORK2_D], kNetworkOrder, kNetworkInputs, kNetwork2D};
    default: return {&w.Network2_PWORK[TOLVANE_NETWORK2_SCRATCH], kNetworkOrder, 1, -1};
  }
}

// y = M x (+ y when accumulating), M row by row with `cols` columns.
void multiply(const real_T* m, int rows, int cols, const real_T* x, real_T* y, bool accumulate) {
  for (int r = 0; r < rows; ++r) {
    real_T sum = accumulate ? y[r] : 0.0;
    for (int c = 0; c < cols; ++c) sum += m[r * cols + c] * x[c];
    y[r] = sum;
  }
}

// A sine source: its memory is taken from the model time at its first output after start and
// is only rotated from then on.
real_T sineOutput(int i, time_T t) {
  DW_tolvane__1_sm_master_T& w = dw();
  real_T* memory = w.SineMemory[i];
  if (w.SineFirstStep[i] != 0) {
    const real_T angle = kTwoPi * *param(kSineFrequency[i]) * t;
    memory[0] = std::sin(angle);
    memory[1] = std::cos(angle);
    w.SineFirstStep[i] = 0;
  }
  const real_T* p = param(kSineEntry[i]);
  const real_T s = memory[0], c = memory[1];
  return ((s * p[kPhaseCos] + c * p[kPhaseSin]) * p[kStepCos] + (c * p[kPhaseCos] - s * p[kPhaseSin]) * p[kStepSin]) *
             p[kAmplitude] +
         p[kBias];
}

void sineUpdate(int i) {
  real_T* memory = dw().SineMemory[i];
  const real_T* p = param(kSineEntry[i]);
  const real_T s = memory[0], c = memory[1];
  memory[0] = s * p[kStepCos] + c * p[kStepSin];
  memory[1] = c * p[kStepCos] - s * p[kStepSin];
}

// Three gains into three signals, then one gain over the three into a three-value signal.
void gains(const real_T* source, int firstGain, int firstScaled, int group, int groupGain) {
  for (int k = 0; k < 3; ++k) *signal(firstScaled + k) = *param(firstGain + k) * source[k];
  for (int k = 0; k < 3; ++k) signal(group)[k] = *param(groupGain) * *signal(firstScaled + k);
}

bool allocateMatrices() {
  for (int i = 0; i < kMatrices; ++i) {
    const MatrixSlot m = matrixSlot(i);
    *m.slot = std::calloc(static_cast<size_t>(m.rows * m.cols), sizeof(real_T));
    if (!*m.slot) return false;
  }
  return true;
}

void copyMatrices() {
  for (int i = 0; i < kMatrices; ++i) {
    const MatrixSlot m = matrixSlot(i);
    if (m.entry < 0) continue;
    const real_T* columns = param(m.entry);
    real_T* rows = matrix(*m.slot);
    for (int r = 0; r < m.rows; ++r)
      for (int c = 0; c < m.cols; ++c) rows[r * m.cols + c] = columns[c * m.rows + r];
  }
  std::memcpy(dw().Network2_DSTATE, param(kNetwork2Initial), sizeof dw().Network2_DSTATE);
}

}  // namespace

extern "C" {

void tolvane__1_sm_master_initialize(void) {
  *signal(kReceiveIn) = *param(kReceiveInput);
  if (!allocateMatrices()) {
    // Reported as a block initialisation error: the loop does not run, terminate frees.
    Vexa_rtmSetErrorStatus(reinterpret_cast<SimStruct*>(&model()), kOutOfMemory);
    return;
  }
  SimStruct* rtm = reinterpret_cast<SimStruct*>(&model());
  vexaSizeDwork = sizeof(DW_tolvane__1_sm_master_T);
  vexaSizeBlockIO = Vexa_rtmGetNumBlockIO(rtm) ? sizeof(B_tolvane__1_sm_master_T) : 0;
  vexaSizeRTP = Vexa_rtmGetNumBlockParams(rtm) ? sizeof(P_tolvane__1_sm_master_T) : 0;
  dw().Delay_DSTATE = *param(kDelayInitial);
  if (!childInitialize(TOLVANE_CHILD_RECEIVE)) return;
  copyMatrices();
  if (!childInitialize(TOLVANE_CHILD_SEND_HOST)) return;
  dw().PulseCounter = 0;
  if (!childInitialize(TOLVANE_CHILD_SEND_ASYNC)) return;
  if (!childInitialize(TOLVANE_CHILD_CONTROLLER)) return;
  for (int32_T& first : dw().SineFirstStep) first = 1;
}

void tolvane__1_sm_master_output(void) {
  RT_MODEL_tolvane__1_sm_master_T& m = model();
  DW_tolvane__1_sm_master_T& w = dw();
  const time_T t = m.Timing.t[0];

  *signal(kDelayOut) = w.Delay_DSTATE;
  *signal(kAccumulator) = *param(kAccumulatorIncrement) + *signal(kDelayOut);
  // A NaN is not 0 either: it stops the model too.
  if (*signal(kAccumulator) != 0.0)
    std::atomic_ref<boolean_T>(m.Timing.stopRequestedFlag).store(1, std::memory_order_relaxed);
  *signal(kReceiveIn) = *param(kReceiveInput);
  childOutputs(TOLVANE_CHILD_RECEIVE);

  for (int i = 0; i < 3; ++i) *signal(kSineAOut + i) = sineOutput(i, t);
  const real_T* received = signal(kReceived);
  const real_T in1[kNetworkOrder] = {received[0],         received[1],         received[2],
                                     *signal(kSineAOut), *signal(kSineAOut + 1), *signal(kSineAOut + 2)};
  multiply(network1(), kNetworkOrder, kNetworkOrder, in1, signal(kNetwork1), false);
  gains(signal(kNetwork1), kGain10, kScaled10, kToProcess, kGain13);

  for (int i = 0; i < 3; ++i) *signal(kSineDOut + i) = sineOutput(3 + i, t);
  const real_T in2[kNetworkInputs] = {*signal(kSineDOut), *signal(kSineDOut + 1), *signal(kSineDOut + 2)};
  multiply(network2(TOLVANE_NETWORK2_C), kNetworkOrder, kNetworkOrder, w.Network2_DSTATE, signal(kNetwork2), false);
  multiply(network2(TOLVANE_NETWORK2_D), kNetworkOrder, kNetworkInputs, in2, signal(kNetwork2), true);
  gains(signal(kNetwork2), kGain18, kScaled18, kGroup21, kGain21);
  gains(signal(kNetwork2) + 3, kGain22, kScaled22, kGroup25, kGain25);
  childOutputs(TOLVANE_CHILD_SEND_HOST);
  gains(signal(kNetwork1) + 3, kGain26, kScaled26, kGroup29, kGain29);

  // The counter is compared with the double entries, so a NaN period or width gives a pulse
  // of 0 or a counter held at 0. A period beyond the counter's range restarts it at its top
  // instead of overflowing it.
  const real_T n = w.PulseCounter;
  *signal(kPulse) = (n >= 0.0 && n < *param(kPulseWidth)) ? *param(kPulseAmplitude) : 0.0;
  w.PulseCounter = (n < *param(kPulsePeriod) - 1.0 && w.PulseCounter < INT32_MAX) ? w.PulseCounter + 1 : 0;
  childOutputs(TOLVANE_CHILD_SEND_ASYNC);
  childOutputs(TOLVANE_CHILD_CONTROLLER);
}

void tolvane__1_sm_master_update(void) {
  RT_MODEL_tolvane__1_sm_master_T& m = model();
  DW_tolvane__1_sm_master_T& w = dw();
  w.Delay_DSTATE = *signal(kAccumulator);
  for (int i = 0; i < kSines; ++i) sineUpdate(i);
  const real_T in2[kNetworkInputs] = {*signal(kSineDOut), *signal(kSineDOut + 1), *signal(kSineDOut + 2)};
  real_T* scratch = network2(TOLVANE_NETWORK2_SCRATCH);
  multiply(network2(TOLVANE_NETWORK2_A), kNetworkOrder, kNetworkOrder, w.Network2_DSTATE, scratch, false);
  multiply(network2(TOLVANE_NETWORK2_B), kNetworkOrder, kNetworkInputs, in2, scratch, true);
  std::memcpy(w.Network2_DSTATE, scratch, sizeof w.Network2_DSTATE);

  tolvane_Timing_T& tm = m.Timing;
  if (++tm.clockTick0 == 0) ++tm.clockTickH0;
  const time_T t = (tm.clockTick0 + tm.clockTickH0 * 4294967296.0) * tm.stepSize0;
  std::atomic_ref<time_T>(tm.t[0]).store(t, std::memory_order_relaxed);
}

void tolvane__1_sm_master_terminate(void) {
  SimStruct* receive = child(TOLVANE_CHILD_RECEIVE);
  if (receive->methods.mdlTerminate) receive->methods.mdlTerminate(receive);
  for (int i = 0; i < kMatrices; ++i) {
    const MatrixSlot m = matrixSlot(i);
    std::free(*m.slot);
    *m.slot = nullptr;
  }
  for (int i : {TOLVANE_CHILD_SEND_HOST, TOLVANE_CHILD_SEND_ASYNC, TOLVANE_CHILD_CONTROLLER}) {
    SimStruct* S = child(i);
    if (S->methods.mdlTerminate) S->methods.mdlTerminate(S);
  }
}

void MdlInitializeSizes(void) {}
void MdlInitializeSampleTimes(void) {}
void MdlInitialize(void) {}
void MdlStart(void) { tolvane__1_sm_master_initialize(); }
// The template passes the task id (0); the model has one task and ignores it.
void MdlOutputs(int_T) { tolvane__1_sm_master_output(); }
void MdlUpdate(int_T) { tolvane__1_sm_master_update(); }
void MdlTerminate(void) { tolvane__1_sm_master_terminate(); }

SimStruct* rt_UpdateContinuousStates_NCSTATE0(SimStruct* model) { return model; }

}  // extern "C"
