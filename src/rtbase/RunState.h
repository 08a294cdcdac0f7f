#pragma once
// Process-wide run state that the executive and the host link both read: the run
// configuration (command line and environment), what the start-up sets, the execution states
// and status words, the step loop's variables and the RT memory's fields. Written on the main
// thread during start-up; afterwards by the step thread, the host-request handlers it
// dispatches, and the timer's signal handler where noted.
#include <atomic>
#include <cstdint>

#include "simulink/SimStruct.h"

extern "C" {

// ---- command line ----
extern double calcStep;         // seconds; changed by the host's step command
extern double initialCalcStep;  // as given on the command line
extern uint16_t VexaLogicalNode;
extern uint32_t VexaFullModelId;
extern uint32_t VexaLoadId;
extern int32_t VexaMaster;

// ---- simulation mode ----
extern int32_t VexaSimulationMode;      // 0 real time, 1 simulation
extern int32_t VexaSyncOS;              // 1: paced by the software timer
extern int32_t VexaSimulationHighPrio;
extern int32_t VexaNoDataLoss;          // never set: mode 3 runs as simulation

// ---- environment (read once by VexaInit) ----
extern uint8_t forceLabviewPanelsUpdate;
extern int32_t VexaTimeoutExt;
extern uint8_t G_MONITORING_ON;
extern uint16_t VexaCommRtType;  // real-time link type: 5, 7, 8 or 10
extern double modelStopTime;     // seconds, 0 = none
extern double modelPauseTime;
extern int32_t snapshotEnabled;
extern int32_t VexaStopOnOverrun;  // -1 detection off, 0 count only, N act after N
extern int32_t VexaDelayStopPauseOnOverrun;
extern int8_t VexaOnOverrunAction;  // 2 pause and reset, 0 none, other abort
extern int32_t gNbStepWithoutOverruns;
extern int32_t timing_outp;
extern int32_t gPauseSleepMs;
extern int32_t VexaMessagePrecisionFactor;
extern int32_t VexaHostRecvInThread, VexaHostSendInThread, VexaFileSendInThread;

// ---- set by VexaInit ----
extern SimStruct* pRtModel;
extern std::atomic<int32_t> tembrastruct;
extern char MODEL_NAME[4096];
extern char originalModelName[4096];
extern char originalModelPath[4096];
extern uint64_t cpuSpeedHz;  // kept in 64 bits: CPUs above 4.29 GHz must not wrap
extern uint32_t cpuSpeedMhz;
extern int32_t NUMST, FIRST_TID;
extern int32_t VexaNumCpus;
extern double subSysSampleTime;
extern std::atomic<double> VexaCalculationStep;
extern std::atomic<int32_t> VexaCalculationStep_us;
extern int32_t nbSubSys, logNodeMax;
extern int16_t VexaMultiTaskingMode, VexaMultiThreadMode;
extern int32_t sendStateFirst;
extern int32_t simIcon;
extern double* sampleTimeInterval;
extern int32_t initProc;

// ---- execution states (status merge) ----
struct Union_Status {
  uint32_t w[6];
};
static_assert(sizeof(Union_Status) == 24, "exchanged between subsystems as six words");

enum VexaState : int32_t {
  VEXA_STATE_STOP = 0,
  VEXA_STATE_PAUSE = 1,
  VEXA_STATE_RUN = 3,
  VEXA_STATE_SINGLE_STEP = 4,
  VEXA_STATE_RESET = 5,
  VEXA_STATE_MODEL_STOP = 6,
};
// State codes of word 0 bits 0-2 (and of ButtonCommand).
enum VexaStateCode : uint32_t {
  CODE_NONE = 0, CODE_EXECUTE = 1, CODE_PAUSE = 2, CODE_SINGLE_STEP = 3,
  CODE_STOP_ERROR = 4, CODE_RESET = 5, CODE_MODEL_STOP = 6,
};

// The state, the loop-end flag and the step figures are shared by the base-rate, rate and
// communication threads (and set from signal handlers): atomic, with the layout of int32_t.
extern std::atomic<int32_t> VexaExecState;
extern std::atomic<int32_t> VexaSwitchState;
extern int32_t lastVexaExecState;
extern Union_Status StatusLocal, StatusRequest, StatusAcqSync;
extern uint32_t statusAcq[6];
extern uint32_t ACTIVE_ACQGR_MASK[6];
extern volatile int32_t ButtonCommand;
extern int32_t parameterCommand, blobsCommand, snapshotCommand, probeCommand;
extern int32_t statusParam, statusBlobs, statusSnapshot, statusProbe;
extern int32_t probeNbSubsysToWait;
extern int32_t previousState[65];
extern int32_t speedFactor, FWrate;
extern int32_t probeStatusUpdated;
extern int32_t gSysFeedbackSent;
// Participants of the blob service's two-phase change, set from its receive record.
extern int32_t blobNbSubsysToWait;
extern int32_t blobTakesNoPart;

// ---- step loop ----
extern std::atomic<int32_t> GBLbuf[4];  // element 0: the loop-end flag
extern int32_t VexaStatusDecimation, VexaUpdateSkipCount;
extern int32_t desiredPrio, desiredAlgo;
extern int32_t fireWireIsBaseRate;
extern int32_t VexaDisableInt, VexaVynMode, VexaLocalVynMode, VynInitDone, VexaVynState;
extern int32_t VexaCommrtPollingMode;
extern int32_t nbSampleTime;
extern double BaseSampleTime;
extern int32_t typeOfClock;  // clock type of this subsystem's plan: 1 data, 2/4 clocked, 3 master
extern int32_t NeedSendStatus;
extern int32_t VexaParameterPages, VexaParameterLastPage;  // parameter pages for the host

// ---- status word fields ----
inline uint32_t statusCode(const Union_Status& s) { return s.w[0] & 7u; }
inline void setStatusCode(Union_Status& s, uint32_t c) { s.w[0] = (s.w[0] & ~7u) | (c & 7u); }

// The step as applied by the executive (seconds; microseconds).
int VexaGetCalculationStep_us(void);
double VexaGetCalculationStep(void);

// ---- RT memory ----
// Shared with the watchdog and the other subsystems; created by the executive's start-up
// (RT_Init). Null before it exists and after it is gone.
constexpr int kRtMemBytes = 36012;
extern unsigned char* memRT;
extern char memRT_name[4096];
double* VexaRtMemStepCounter(void);
double* VexaRtMemAppliedStep(void);
void VexaRtMemSetHeartbeat(void);
void VexaRtMemSetStepStarted(void);
void VexaRtMemSetLoopEnded(void);
void VexaRtMemSetHostState(int state);
int32_t* VexaRtMemI32(int offset);
int VexaRtMemLinkCount(void);  // declared send plus receive links

}  // extern "C"

// Calls of the per-step services, for tests.
struct ExecutiveStepCounts {
  long updateSR, acqData, acqDataPaused, steps;
};
ExecutiveStepCounts& VexaExecutiveStepCounts();
