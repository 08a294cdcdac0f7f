#pragma once
// The executive: the entry points the model main template calls (the start-up, the main loop
// and the close, the per-step services of the one-step function), its rate threads, states,
// overruns and topology. The run state it shares with the host link is rtbase/RunState.h.
#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <cstdint>

#include "comm/VexaAcq.h"
#include "comm/VexaMonitoring.h"
#include "comm/VexaParameter.h"
#include "rtbase/RunState.h"
#include "simulink/SimStruct.h"

// The model's command line (program path and seven fields) as the start-up reads it.
struct VexaCommandLine {
  double step = 0;
  uint16_t node = 0;
  uint32_t instanceId = 0, loadId = 0;
  int32_t master = 0;
  int simulationMode = 0;
};
// Checks the command line as the start-up does: 0 and `line` filled when it is accepted, -1 for a
// wrong number of entries, else the number of the first wrong field; `message` gets the error.
int VexaCheckCommandLine(int argc, char** argv, VexaCommandLine* line, char* message, size_t size);

extern "C" {

int VexaInit(int argc, char** argv, SimStruct** model, int numberOfTasks, int firstTaskId, char releaseBuild,
             int unused);
void VexaMainLoop(SimStruct** model, SimStruct* (*continuousUpdate)(SimStruct*), int unused, void* unused2);
int VexaClose(SimStruct** model);
int VexaCloseAfterInitError(SimStruct** model);
// How long the main loop waits for a tool to declare the exchangers initialised before it
// gives up with error status 33: 1800 s (twice that with VEXA_DEBUG=ON). Tests shorten it;
// zero or negative brings back the default.
void VexaMainLoop_SetConnectionsWaitLimit(long ms);
void VexaSysLogDump(void);

// Per-step services of the one-step function.
int VexaUpdateSR(SimStruct* model);
// The host link's: VexaAcq_Data, VexaAcq_UpdateAcquisition (comm/VexaAcq.h),
// VexaParameters_Update (comm/VexaParameter.h).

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
// One step of the single-thread loop in the run state, as the loop times it (its step-time
// record around it), without the wait for the clock nor the host and target requests: the
// executable's own step, for a benchmark of it.
void VexaRunStep(SimStruct* model);
// Whether the step at model time t falls in the pause window of a pause time: the k steps
// before it (1 for a single subsystem, 2 otherwise).
int VexaPauseDue(double t, double pauseTime, double step, double k);
void VexaApplyCalculationStep(void);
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
// Before the step thread pins itself: everything else of the process (threads started later,
// processes it spawns, threads already running) goes to the CPUs no step or rate thread uses.
void VexaPlaceHousekeeping(void);
void _disable_interrupts(void);
void _enable_interrupts(void);
extern int32_t _assignedCpuMap[65];
extern int32_t _indexAssignedToPhysNode;

// Stop test for the barrier waits (loop-end flag).
int TestStop(void);

}  // extern "C"

// Puts the run state and the executive's variables back to their values before start-up. A model executable starts
// once per process; tests that run several start-ups in one process call this in between.
void VexaResetExecutiveState();
// The control socket kept by the start-up for the node handshake (-1 when none).
int VexaControlSocket();
