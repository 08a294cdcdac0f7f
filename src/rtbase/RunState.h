#pragma once
// Process-wide state of the executive: the run configuration (command line and environment),
// what the start-up sets, the execution states and status words, and the step loop's
// variables. Written on the main thread during start-up; afterwards by the step thread, the
// host-request handlers it dispatches, and the timer's signal handler where noted.
#include <pthread.h>
#include <semaphore.h>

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
// Participants of the two-phase services, held by their receive records (parameters,
// blobs) until those services exist.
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

// Rate-thread argument record, one per task thread (the calling thread's own in
// single-thread mode, where only the model and its continuous update are set).
typedef SimStruct* (*VexaContinuousUpdateFn)(SimStruct*);
typedef void (*VexaDiscreteTimeUpdateFn)(time_T* t, void* timingData, int_T tid);
typedef time_T (*VexaNextSampleHitFn)(int_T numST, void* timingData, int_T* sampleHits, int_T* perTaskHits);
// Local Vyn mode replaces a semaphore by a pair of counts: posting raises the first, a wait
// spins until the first differs from the second, then raises the second.
struct VexaFlagPair {
  int32_t posted;
  int32_t consumed;
};
struct TaskArgList {
  int32_t taskId;
  pthread_t* threadHandles;  // one per task, 0 for the tasks of the starting thread
  sem_t* replySems;          // a task posts its own after each of its steps
  sem_t* unblockSems;        // posted to release a task for one step
  VexaFlagPair* replyFlags;
  VexaFlagPair* unblockFlags;
  SimStruct* model;
  int_T* sampleHits;
  VexaContinuousUpdateFn continuousUpdate;
  VexaDiscreteTimeUpdateFn discreteTimeUpdate;
  VexaNextSampleHitFn nextSampleHit;
};

// ---- multitasking rate threads ----
extern int32_t FWtid;        // task of the communication thread, -1 when the base rate communicates
extern int32_t BaseRatetid;
extern pthread_t baseRatePid;   // thread that advances the step counter and steps the base rate
extern pthread_t fireWirePid;   // thread that exchanges status and runs the services
extern std::atomic<int32_t> ExecutionMainLoopFinished;
void VexaMultiTasking(SimStruct* model, VexaContinuousUpdateFn continuousUpdate, VexaDiscreteTimeUpdateFn discreteTimeUpdate,
                      VexaNextSampleHitFn nextSampleHit);
// Threads that meet at the CPU barrier when the step CPU is shielded in multi-thread mode.
int VexaRateBarrierParticipants(void);
// Semaphore or flag-pair operations on task `task` of a list (VexaLocalVynMode picks which).
void VexaTaskPost(sem_t* sems, VexaFlagPair* flags, int task);
int VexaTaskTryWait(sem_t* sems, VexaFlagPair* flags, int task);  // 1 taken, 0 not
void VexaTaskWait(sem_t* sems, VexaFlagPair* flags, int task);    // returns early once the loop ends
void VexaWaitLoopThreadStart(void);                                // semWaitThread

// ---- status word fields ----
inline uint32_t statusCode(const Union_Status& s) { return s.w[0] & 7u; }
inline void setStatusCode(Union_Status& s, uint32_t c) { s.w[0] = (s.w[0] & ~7u) | (c & 7u); }

// ---- units of the executive ----
int _parse_args(int argc, char** argv, int* simulationMode);
void _set_simulation_mode(int mode);
void _set_debug_flag(void);
void _set_monitoring_mode(void);
void VexaSetMessagePrecisionFactor(void);
void _check_disk_space(void);
void VexaReadRunSwitches(void);  // steps 37-38 of VexaInit: times, snapshot, overruns, ...
void VexaReadFileDescMax(void);

void UpdateStatusGlobal(Union_Status* status, const unsigned* list);
void VexaExecutionMainLoop(TaskArgList* args);
void VexaApplyCalculationStep(void);
int VexaGetCalculationStep_us(void);
double VexaGetCalculationStep(void);
void _notify_for_disconnection(void);
// The stop message by role: single subsystem, slave or master.
void VexaPrintStopByRole(void);

// Overruns.
extern int32_t VexaNbOverrun;
extern double VexaLastOverrunStep;
extern double OSLastPause;
extern int32_t VexaNbOverrunWaitingForClock;
extern uint8_t bVexaAskResetOverruns;
void VexaCountOverrun(double step, int graceApplies);
void VexaApplyOverrunPolicy(void);
void VexaPrintOverrunTotal(void);
void PrintOverrunMsg(void);
void onOverrunDetected(void);
void VexaPrintPerformanceMetrics(void);
void VexaResetPerformanceMetrics(void);
int VexaAllocOverrunTable(void);
double VexaOverrunTableStep(int i);

// Topology.
int _set_target_topology(int highestCpu);
void _disable_interrupts(void);
void _enable_interrupts(void);
extern int32_t _assignedCpuMap[65];
extern int32_t _indexAssignedToPhysNode;

// Stop test for the barrier waits (loop-end flag).
int TestStop(void);

}  // extern "C"

// Puts every variable above back to its value before start-up. A model executable starts
// once per process; tests that run several start-ups in one process call this in between.
void VexaResetExecutiveState();
// The control socket kept by the start-up for the node handshake (-1 when none).
int VexaControlSocket();
