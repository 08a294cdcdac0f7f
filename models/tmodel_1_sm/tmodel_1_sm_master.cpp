// The test model's "generated" code: registration, outputs, update, start, terminate, the
// Euler integration of its continuous state, and its parameter and signal address tables.
#include "tmodel_1_sm_master.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "comm/ControlSocket.h"
#include "comm/TargetComm.h"
#include "rtbase/RunState.h"
#include "rt/Executive.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rtbase/VexaPrint.h"

namespace {
RT_MODEL_tmodel_T model;
rt_DataLoggingInfo loggingInfo;
real_T derivatives[TMODEL_NUM_X];
boolean_T contStateDisabled[TMODEL_NUM_X];

enum class Inject { None, Registration, Start, Run };
Inject inject = Inject::None;
long errorStep = 10;
long stopStep = 0;
long delayUs = 0;
long printStep = 0, printCount = 0;
long slowDelayUs = 0;
long workElements = 64;
unsigned char scratchBuffer[16];
int slowRates = 0;
real_T slowPeriods[2];

// Steps of the slower rates; written by their threads, read after the run.
tmodel_TaskRun taskRuns[TMODEL_MAX_TASK_RUNS];
std::atomic<int> taskRunCount{0};
std::atomic<uint32_t> baseSteps{0};
std::atomic<int> baseThread{0};

long envLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtol(v, nullptr, 10) : fallback;
}

void readSwitches() {
  const char* e = std::getenv("VX_TMODEL_ERROR");
  inject = Inject::None;
  if (e && std::strcmp(e, "registration") == 0) inject = Inject::Registration;
  if (e && std::strcmp(e, "start") == 0) inject = Inject::Start;
  if (e && std::strcmp(e, "run") == 0) inject = Inject::Run;
  errorStep = envLong("VX_TMODEL_ERROR_STEP", 10);
  stopStep = envLong("VX_TMODEL_STOP_STEP", 0);
  delayUs = envLong("VX_TMODEL_DELAY_US", 0);
  // A burst of prints in one step: "STEP COUNT".
  printStep = printCount = 0;
  if (const char* p = std::getenv("VX_TMODEL_PRINTS")) {
    char* end = nullptr;
    printStep = std::strtol(p, &end, 10);
    printCount = std::strtol(end, nullptr, 10);
  }
  // A shorter host silence limit, so that tests see a silent host dropped in a second.
  if (const long silenceMs = envLong("VX_TMODEL_SILENCE_MS", 0); silenceMs > 0) {
    const VexaHostLinkLimits limits{static_cast<int32_t>(silenceMs), 0, 0};
    VexaHostLink_SetLimits(&limits);
  }
  // A shorter shutdown drain, so that a model whose host went away while it still had data to
  // send ends within a test's guard.
  if (const long drainMs = envLong("VX_TMODEL_DRAIN_MS", 0); drainMs > 0) {
    const VexaHostLinkLimits limits{0, 0, static_cast<int32_t>(drainMs)};
    VexaHostLink_SetLimits(&limits);
  }
  // A shorter wait for the declaration of the exchangers, so that tests see it give up in
  // seconds; unset, the executive's own limit.
  VexaMainLoop_SetConnectionsWaitLimit(envLong("VX_TMODEL_CONNECTIONS_WAIT_MS", 0));
  // Fewer seconds of attempts to reach the host at start-up, so that a model whose host is gone
  // gives up within a test's time; unset, the start-up's own 15 s.
  VexaControlSocket_SetAttemptLimit(static_cast<int>(envLong("VX_TMODEL_CONNECT_ATTEMPTS_S", 0)));
  // A shorter wait in all for peers that do not answer while the connection files load.
  VexaSyncExchangerManager_SetPeerWaitLimit(envLong("VX_TMODEL_PEER_WAIT_MS", 0));
  slowDelayUs = envLong("VX_TMODEL_SLOW_DELAY_US", 0);
  workElements = envLong("VX_TMODEL_WORK", 64);
  if (workElements < 1 || workElements > TMODEL_MAX_WORK) workElements = 64;
  slowRates = 0;
  if (const char* r = std::getenv("VX_TMODEL_RATES")) {
    char* end = nullptr;
    for (const char* p = r; slowRates < 2 && *p; p = end + (*end == ',' ? 1 : 0)) {
      real_T v = std::strtod(p, &end);
      if (end == p) break;
      slowPeriods[slowRates++] = v;
    }
  }
}

// Busy wait: a compute delay must keep the CPU as a heavy model would.
void spinMicroseconds(long us) {
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000 < us);
}

// Address tables, in the form the adapter's look-ups read: a count and, per row, the
// address, the element width and the element count.
constexpr unsigned kParameterRows = 5;
constexpr unsigned kSignalRows = 3;
void* parameterAddresses[kParameterRows];
int32_t parameterSizes[kParameterRows];
int32_t parameterCounts[kParameterRows];
void* signalAddresses[kSignalRows];
int32_t signalSizes[kSignalRows];
int32_t signalCounts[kSignalRows];
uint32_t parameterCount = 0;
uint32_t signalCount = 0;
void** parameterAddressTable = parameterAddresses;
int32_t* parameterSizeTable = parameterSizes;
int32_t* parameterCountTable = parameterCounts;
void** signalAddressTable = signalAddresses;
int32_t* signalSizeTable = signalSizes;
int32_t* signalCountTable = signalCounts;
const VexaAddressTableRefs tableRefs{&parameterCount, &parameterAddressTable, &parameterSizeTable,
                                     &parameterCountTable, &signalCount, &signalAddressTable,
                                     &signalSizeTable, &signalCountTable};
// Padding parameter behind the model's own: VX_TMODEL_PARAMS=T makes T elements in all, so
// that the host's paging meets one page, a full last page and a short one. Element e holds
// 1000 + e.
constexpr unsigned kBulkCapacity = 16384;
real_T bulkParameter[kBulkCapacity];

void setRow(void** addresses, int32_t* sizes, int32_t* counts, unsigned row, void* address, int32_t size,
            int32_t count) {
  addresses[row] = address;
  sizes[row] = size;
  counts[row] = count;
}

// A slower rate's step: count, and note when and where it ran.
void slowOutputs(int tid) {
  tmodel_DW.SlowCounter[tid - 2] += 1.0;
  int i = taskRunCount.fetch_add(1, std::memory_order_relaxed);
  if (i < TMODEL_MAX_TASK_RUNS)
    taskRuns[i] = {tid, baseSteps.load(std::memory_order_acquire), model.Timing.t[tid], sched_getcpu(),
                   static_cast<int32_T>(syscall(SYS_gettid))};
  if (slowDelayUs > 0) spinMicroseconds(slowDelayUs);
}

// An output that follows the tunable Table[0]. Its changes are printed with the step that
// first computed them, so that a change applied across subsystems is seen where it lands.
real_T tableOutput = 0;
bool tableOutputSeen = false;

void tableOutputStep() {
  const real_T v = tmodel_P.Table[0];
  if (tableOutputSeen && v != tableOutput)
    VexaPrint("tmodel: table output %g from step %.0f\n", v, VexaActualStep ? *VexaActualStep : 0.0);
  tableOutput = v;
  tableOutputSeen = true;
}

void baseOutputs() {
  ++tmodel_DW.OutputCalls;
  tmodel_B.Integrator = tmodel_X.Integrator_CSTATE;
  tmodel_B.Counter = tmodel_DW.CounterState;
  tmodel_B.Sum = tmodel_B.Integrator + tmodel_B.Counter;
  tableOutputStep();
  if (delayUs > 0) spinMicroseconds(delayUs);
  SimStruct* self = reinterpret_cast<SimStruct*>(&model);
  if (inject == Inject::Run && tmodel_DW.OutputCalls == errorStep)
    Vexa_rtmSetErrorStatus(self, "tmodel: error injected while running");
  if (stopStep > 0 && tmodel_DW.OutputCalls == stopStep) Vexa_rtmSetStopRequested(self, 1);
  if (printStep > 0 && tmodel_DW.OutputCalls == printStep)
    for (long i = 0; i < printCount; ++i) VexaPrint("tmodel print %ld of %ld\n", i + 1, printCount);
  // One work element a step, from the state: a restored model repeats the same values.
  const long w = tmodel_DW.OutputCalls % workElements;
  tmodel_DW.Work[w] = tmodel_DW.Work[w] * 0.5 + tmodel_B.Sum;
  tmodel_Region[0] = tmodel_DW.OutputCalls;
  tmodel_Region[1] += tmodel_B.Counter;
  tmodel_PeripheryStep(tmodel_DW.OutputCalls);
  tmodel_LinksStep();
  tmodel_ExchangeStep();
  tmodel_AcqStep(model.Timing.t[0] + model.Timing.stepSize0);
  baseThread.store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_relaxed);
  baseSteps.fetch_add(1, std::memory_order_release);
}

}  // namespace

extern "C" {

int tmodel_1_sm_master_NumTasks(void) {
  readSwitches();
  return 2 + slowRates;
}
int tmodel_TaskRunCount(void) {
  int n = taskRunCount.load(std::memory_order_acquire);
  return n < TMODEL_MAX_TASK_RUNS ? n : TMODEL_MAX_TASK_RUNS;
}
const tmodel_TaskRun* tmodel_TaskRuns(void) { return taskRuns; }
int tmodel_BaseThread(void) { return baseThread.load(std::memory_order_relaxed); }
int tmodel_WorkElements(void) { return static_cast<int>(workElements); }
real_T tmodel_Region[4];

const char* tmodel_Name = "tmodel_1_sm_master";
RT_MODEL_tmodel_T* const tmodel_M = &model;
P_tmodel_T tmodel_P = {1.0, 1.0, 7, {1.0, 2.0, 3.0}};
B_tmodel_T tmodel_B;
DW_tmodel_T tmodel_DW;
X_tmodel_T tmodel_X;
size_t vexaSizeDwork = 0;
size_t vexaSizeBlockIO = 0;
size_t vexaSizeRTP = 0;

SimStruct* tmodel_1_sm_master(void) {
  readSwitches();
  // A second registration in one process (tests) starts from a clean record.
  rt_SimDestroyTimingEngine(model.Timing.timingData);
  std::memset(static_cast<void*>(&model), 0, sizeof model);
  std::memset(&tmodel_B, 0, sizeof tmodel_B);
  std::memset(&tmodel_DW, 0, sizeof tmodel_DW);
  std::memset(&tmodel_X, 0, sizeof tmodel_X);
  tableOutputSeen = false;
  rt_InitInfAndNaN(sizeof(real_T));
  RT_MODEL_tmodel_T* m = &model;
  m->modelName = tmodel_Name;
  m->path = tmodel_Name;
  rt_InitDataLoggingInfo(&loggingInfo);
  m->loggingInfo = &loggingInfo;

  m->Timing.sampleTimes = m->Timing.sampleTimesArray;
  m->Timing.offsetTimes = m->Timing.offsetTimesArray;
  m->Timing.sampleTimeTaskIDs = m->Timing.sampleTimeTaskIDsArray;
  m->Timing.sampleHits = m->Timing.sampleHitArray;
  m->Timing.perTaskSampleHits = m->Timing.perTaskSampleHitsArray;
  m->Timing.t = m->Timing.tArray;
  // The model's own fixed step (a subsystem slower than the model's base step).
  real_T fixedStep = 1e-3;
  if (const char* f = std::getenv("VX_TMODEL_FIXED_STEP"); f && std::atof(f) > 0) fixedStep = std::atof(f);
  m->Timing.stepSize = fixedStep;
  m->Timing.stepSize0 = fixedStep;
  m->Timing.stepSize1 = fixedStep;
  m->Timing.sampleTimesArray[0] = 0.0;  // continuous
  m->Timing.sampleTimesArray[1] = fixedStep;
  if (const char* p = std::getenv("VX_TMODEL_COUNTER_PERIOD")) m->Timing.sampleTimesArray[1] = std::atof(p);
  m->Timing.sampleTimeTaskIDsArray[1] = 1;
  m->Timing.tStart = 0.0;
  if (const char* s = std::getenv("VX_TMODEL_START_TIME")) m->Timing.tStart = std::atof(s);
  for (int i = 0; i < slowRates; ++i) {
    m->Timing.sampleTimesArray[2 + i] = slowPeriods[i];
    m->Timing.sampleTimeTaskIDsArray[2 + i] = 2 + i;
  }
  taskRunCount.store(0, std::memory_order_relaxed);
  baseSteps.store(0, std::memory_order_relaxed);
  m->Timing.tFinal = -1;
  m->Timing.firstInitCondFlag = 1;
  m->Timing.simTimeStep = MAJOR_TIME_STEP;

  m->solverInfoPtr = &m->solverInfo;
  RTWSolverInfo* si = &m->solverInfo;
  rtsiSetRTModelPtr(si, m);
  rtsiSetSimTimeStepPtr(si, &m->Timing.simTimeStep);
  rtsiSetStepSizePtr(si, &m->Timing.stepSize);
  rtsiSetFixedStepSize(si, fixedStep);
  rtsiSetSolverName(si, "ode1");
  rtsiSetVariableStepSolver(si, 0);
  rtsiSetSolverMode(si, SOLVER_MODE_SINGLETASKING);
  rtsiSetTPtr(si, &m->Timing.t);
  rtsiSetdXPtr(si, &m->ModelData.derivs);
  rtsiSetContStatesPtr(si, &m->ModelData.contStates);
  rtsiSetErrorStatusPtr(si, &m->errorStatus);
  m->Sizes.numContStates = TMODEL_NUM_X;
  rtsiSetNumContStatesPtr(si, &m->Sizes.numContStates);

  m->ModelData.blockIO = &tmodel_B;
  m->ModelData.defaultParam = &tmodel_P;
  m->ModelData.contStates = &tmodel_X.Integrator_CSTATE;
  m->ModelData.derivs = derivatives;
  m->ModelData.contStateDisabled = contStateDisabled;
  m->ModelData.dwork = &tmodel_DW;

  m->Sizes.numSampTimes = TMODEL_NUM_ST + slowRates;
  m->Sizes.numBlocks = 4;
  m->Sizes.numBlockIO = 3;
  m->Sizes.numBlockPrms = 6;
  m->Sizes.numDwork = 3;

  if (inject == Inject::Registration) m->errorStatus = "tmodel: error injected at registration";
  return reinterpret_cast<SimStruct*>(m);
}

void MdlInitializeSizes(void) {}
void MdlInitializeSampleTimes(void) {}

void MdlStart(void) {
  vexaSizeDwork = offsetof(DW_tmodel_T, Work) + sizeof(real_T) * static_cast<size_t>(workElements);
  vexaSizeBlockIO = sizeof tmodel_B;
  vexaSizeRTP = sizeof tmodel_P;
  tmodel_X.Integrator_CSTATE = 0.0;
  tmodel_DW.CounterState = 0.0;
  tmodel_DW.Scratch = scratchBuffer;
  for (long i = 0; i < workElements; ++i) tmodel_DW.Work[i] = 1000.0 + static_cast<real_T>(i);
  tmodel_Region[0] = tmodel_Region[1] = 0.0;
  tmodel_Region[2] = 42.0;
  tmodel_Region[3] = -1.0;
  // Regions live as long as the process: registered once even when a test starts it again.
  static bool regionRegistered = false;
  if (!regionRegistered) regionRegistered = VexaSnapshotRegister(tmodel_Region, sizeof tmodel_Region, "tmodel") == 1;
  if (inject == Inject::Start) model.errorStatus = "tmodel: error injected at start";
  // A slow start (ms), cut short by a stop request.
  for (long ms = envLong("VX_TMODEL_START_DELAY_MS", 0); ms > 0 && GBLbuf[0] == 0; ms -= 10) usleep(10000);
  tmodel_PeripheryStart();
  tmodel_LinksStart(model.Timing.stepSize0);
  tmodel_SignalsStart();
  tmodel_AcqStart(model.Timing.stepSize0);
  tmodel_ExchangeStart();
}

// Task 0 is the whole model (single-tasking: the slower rates run at their hits), task 1 the
// continuous and base rates, tasks 2 and 3 the slower rates.
void MdlOutputs(int_T tid) {
  if (tid >= 2) {
    if (tid < TMODEL_NUM_ST + slowRates) slowOutputs(tid);
    return;
  }
  baseOutputs();
  if (tid == 0)
    for (int i = 2; i < TMODEL_NUM_ST + slowRates; ++i)
      if (model.Timing.sampleHitArray[i]) slowOutputs(i);
}

void MdlUpdate(int_T tid) {
  if (tid >= 2) return;
  ++tmodel_DW.UpdateCalls;
  if (model.Timing.sampleHitArray[1]) tmodel_DW.CounterState += tmodel_P.CounterIncrement;
  // Time advances from the tick count, never by adding steps.
  if (!++model.Timing.clockTick0) ++model.Timing.clockTickH0;
  // Read by the communication thread while the base rate steps.
  std::atomic_ref<time_T>(model.Timing.t[0])
      .store((model.Timing.clockTick0 + model.Timing.clockTickH0 * 4294967296.0) * model.Timing.stepSize0,
             std::memory_order_relaxed);
  if (model.Timing.sampleHitArray[1]) {
    if (!++model.Timing.clockTick1) ++model.Timing.clockTickH1;
    model.Timing.t[1] = (model.Timing.clockTick1 + model.Timing.clockTickH1 * 4294967296.0) * model.Timing.sampleTimesArray[1];
  }
}

void MdlTerminate(void) {
  tmodel_LinksClose();
  tmodel_PeripheryTerminate();
  tmodel_SignalsTerminate();
  tmodel_AcqTerminate();
  tmodel_ExchangeTerminate();
}

// Euler over the step just taken: the derivative of a gain on a constant 1.
void rt_ODECreateIntegrationData(RTWSolverInfo* si) { rtsiSetSolverData(si, model.ModelData.odeY); }
void rt_ODEDestroyIntegrationData(RTWSolverInfo*) {}
void rt_ODEUpdateContinuousStates(RTWSolverInfo* si) {
  real_T h = rtsiGetStepSize(si);
  derivatives[0] = tmodel_P.IntegratorGain;
  tmodel_X.Integrator_CSTATE += h * derivatives[0];
}

void VexaInitAdress(void) {
  setRow(parameterAddresses, parameterSizes, parameterCounts, 0, &tmodel_P.IntegratorGain, 8, 1);
  setRow(parameterAddresses, parameterSizes, parameterCounts, 1, &tmodel_P.CounterIncrement, 8, 1);
  setRow(parameterAddresses, parameterSizes, parameterCounts, 2, &tmodel_P.Small, 4, 1);
  setRow(parameterAddresses, parameterSizes, parameterCounts, 3, tmodel_P.Table, 8, 3);
  parameterCount = 4;
  const long total = envLong("VX_TMODEL_PARAMS", 0);
  if (total > 6 && total - 6 <= static_cast<long>(kBulkCapacity)) {
    const unsigned bulk = static_cast<unsigned>(total - 6);
    for (unsigned e = 0; e < bulk; ++e) bulkParameter[e] = 1000.0 + e;
    setRow(parameterAddresses, parameterSizes, parameterCounts, 4, bulkParameter, 8, static_cast<int32_t>(bulk));
    parameterCount = 5;
  }
  setRow(signalAddresses, signalSizes, signalCounts, 0, &tmodel_B.Integrator, 8, 1);
  setRow(signalAddresses, signalSizes, signalCounts, 1, &tmodel_B.Counter, 8, 1);
  setRow(signalAddresses, signalSizes, signalCounts, 2, &tmodel_B.Sum, 8, 1);
  signalCount = kSignalRows;
  VexaAdapter_SetAddressTables(&tableRefs);
}

void VexaUnInitAdress(void) {
  parameterCount = 0;
  signalCount = 0;
}

}  // extern "C"
