#pragma once
// Test model, written as the generated code of a model would be: its run-time record in the
// groups the runtime expects, parameters, block outputs and work, and the registration.
//
// Switches (environment, read at registration; knobs of this test model only):
//   VX_TMODEL_ERROR=registration|start|run  block error at that moment
//   VX_TMODEL_ERROR_STEP=n                  step of the running error (default 10)
//   VX_TMODEL_STOP_STEP=n                   the model asks to stop after step n
//   VX_TMODEL_DELAY_US=n                    each step's outputs take n microseconds
//   VX_TMODEL_START_TIME=t                  start time written by the registration
//   VX_TMODEL_COUNTER_PERIOD=T              period of the counter's rate (default 1e-3)
//   VX_TMODEL_RATES=T1[,T2]                 one or two slower rates, each with a counter; the
//                                           model is then multitasking (base task 1)
//   VX_TMODEL_SLOW_DELAY_US=n               each step of the slower rates takes n microseconds
//   VX_TMODEL_ASYNC_PAIR, VX_TMODEL_DATALOG  the periphery blocks (tmodel_periphery.cpp)
//   VX_TMODEL_FIXED_STEP=T                  the model's own fixed step (default 1e-3)
//   VX_TMODEL_LINKS=1, VX_TMODEL_LINK_PERIOD=T, VX_TMODEL_IO=1  the communication blocks and a
//                                           synchronised-I/O callback (tmodel_links.cpp)
//   VX_TMODEL_SIGNALS=n                     control values and a send block (tmodel_signals.cpp)
//   VX_TMODEL_SEND=K, VX_TMODEL_TRIGGER=T,L,O, VX_TMODEL_WRITEFILE=NAME  acquisition blocks:
//                                           K ramp signals in group 0 with a trigger, a
//                                           write-to-file group 25 (tmodel_acq.cpp)
//   VX_TMODEL_WORK=n                        elements of the work area's Work array (default
//                                           64, at most TMODEL_MAX_WORK); each step changes one of them

#include <stdint.h>

#include "simulink/SimStruct.h"

extern "C" {

typedef struct {
  real_T IntegratorGain;   // derivative of the integrator
  real_T CounterIncrement; // added at each counter hit
  int32_T Small;           // a 4-byte element
  real_T Table[3];
} P_tmodel_T;

typedef struct {
  real_T Integrator;
  real_T Counter;
  real_T Sum;
} B_tmodel_T;

// Work-area elements at most (3.2 MB); VX_TMODEL_WORK chooses how many are the model's.
enum { TMODEL_MAX_WORK = 409600 };

typedef struct {
  real_T CounterState;
  int32_T OutputCalls;
  int32_T UpdateCalls;
  real_T SlowCounter[2];  // one per slower rate
  void* Scratch;          // a reference member: a buffer address of this run, never restored
  real_T Work[TMODEL_MAX_WORK];  // known content: element i starts at 1000 + i
} DW_tmodel_T;

typedef struct {
  real_T Integrator_CSTATE;
} X_tmodel_T;

// Sample times: continuous, the 1 ms base rate, and up to two slower rates.
enum { TMODEL_NUM_ST = 2, TMODEL_MAX_ST = 4, TMODEL_NUM_X = 1 };

typedef struct tag_RTM_tmodel_T {
  // links
  const char_T* path;
  const char_T* modelName;
  SimStruct** childSfunctions;
  const char_T* errorStatus;
  int_T simMode;
  rt_DataLoggingInfo* loggingInfo;
  void* extModeInfo;
  // solver
  RTWSolverInfo solverInfo;
  RTWSolverInfo* solverInfoPtr;
  // model data (snapshot group)
  struct {
    void* blockIO;
    const void* constBlockIO;
    void* defaultParam;
    ZCSigState* prevZCSigState;
    real_T* contStates;
    int_T* periodicContStateIndices;
    real_T* periodicContStateRanges;
    real_T* derivs;
    real_T* zcSignalValues;
    void* inputs;
    void* outputs;
    boolean_T* contStateDisabled;
    boolean_T zCCacheNeedsReset;
    boolean_T derivCacheNeedsReset;
    boolean_T blkStateChange;
    real_T odeY[TMODEL_NUM_X];
    real_T odeF[1][TMODEL_NUM_X];
    void* dwork;
  } ModelData;
  // sizes (snapshot group)
  struct {
    int32_T checksums[4];
    int32_T options;
    int32_T numContStates;
    int32_T numPeriodicContStates;
    int32_T numU;
    int32_T numY;
    int32_T numSampTimes;
    int32_T numBlocks;
    int32_T numBlockIO;
    int32_T numBlockPrms;
    int32_T numDwork;
    int32_T numSFcnPrms;
    int32_T numSFcns;
    int32_T numIports;
    int32_T numOports;
    int32_T numNonSampZCs;
    int32_T sysDirFeedThru;
    int32_T rtwGenSfcn;
  } Sizes;
  // timing (snapshot group)
  struct {
    time_T stepSize;
    uint32_T clockTick0;
    uint32_T clockTickH0;
    time_T stepSize0;
    uint32_T clockTick1;
    uint32_T clockTickH1;
    time_T stepSize1;
    boolean_T firstInitCondFlag;
    time_T tStart;
    time_T tFinal;
    time_T timeOfLastOutput;
    void* timingData;
    real_T* varNextHitTimesList;
    SimTimeStep simTimeStep;
    boolean_T stopRequestedFlag;
    time_T* sampleTimes;
    time_T* offsetTimes;
    int_T* sampleTimeTaskIDs;
    int_T* sampleHits;
    int_T* perTaskSampleHits;
    time_T* t;
    time_T sampleTimesArray[TMODEL_MAX_ST];
    time_T offsetTimesArray[TMODEL_MAX_ST];
    int_T sampleTimeTaskIDsArray[TMODEL_MAX_ST];
    int_T sampleHitArray[TMODEL_MAX_ST];
    int_T perTaskSampleHitsArray[TMODEL_MAX_ST * TMODEL_MAX_ST];
    time_T tArray[TMODEL_MAX_ST];
  } Timing;
} RT_MODEL_tmodel_T;

extern RT_MODEL_tmodel_T* const tmodel_M;
extern P_tmodel_T tmodel_P;
extern B_tmodel_T tmodel_B;
extern DW_tmodel_T tmodel_DW;
extern X_tmodel_T tmodel_X;

// Registration: fills the record and returns it as the model's SimStruct pointer.
SimStruct* tmodel_1_sm_master(void);

// Number of tasks the template passes to the start-up: 2, or 2 + the slower rates.
int tmodel_1_sm_master_NumTasks(void);

// Every step of a slower rate, in order of its start: the task, the base-rate steps whose
// outputs had run by then, the task's time, the CPU and the kernel thread it ran on.
typedef struct {
  int32_T task;
  uint32_t baseSteps;
  time_T t;
  int32_T cpu;
  int32_T thread;
} tmodel_TaskRun;
enum { TMODEL_MAX_TASK_RUNS = 4096 };
int tmodel_TaskRunCount(void);
const tmodel_TaskRun* tmodel_TaskRuns(void);
// Kernel thread of the last base-rate step.
int tmodel_BaseThread(void);

// The periphery blocks (emitter and receiver, data log; tmodel_periphery.cpp): set up at
// start, stepped with the base rate's outputs, closed at termination.
void tmodel_PeripheryStart(void);
void tmodel_PeripheryStep(int step);
void tmodel_PeripheryTerminate(void);

// Elements of the work area in use (VX_TMODEL_WORK) and the snapshot region the model
// registers at start ("tmodel", four values the steps change).
int tmodel_WorkElements(void);
extern real_T tmodel_Region[4];

// The model's name: the executable's (the slave build sets its own before start).
extern const char* tmodel_Name;

// The communication blocks (tmodel_links.cpp, VX_TMODEL_LINKS=1).
void tmodel_LinksStart(double step);
void tmodel_LinksStep(void);
void tmodel_LinksClose(void);

// The signal blocks (tmodel_signals.cpp, VX_TMODEL_SIGNALS=n).
void tmodel_SignalsStart(void);
void tmodel_SignalsTerminate(void);

// The acquisition blocks (tmodel_acq.cpp): registered at start, their inputs set from the
// time at the end of each base step.
void tmodel_AcqStart(double step);
void tmodel_AcqStep(double stepEnd);
void tmodel_AcqTerminate(void);
// VX_TMODEL_EXCHANGE (tmodel_exchange.cpp).
void tmodel_ExchangeStart(void);
void tmodel_ExchangeStep(void);
void tmodel_ExchangeTerminate(void);

}  // extern "C"
