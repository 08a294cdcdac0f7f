#pragma once
// The first model's run-time record and its entry points. The executive knows the model only
// through this record: solver, timing and sizes, the data-area references and the child
// S-function table. The three groups the snapshots copy as raw blocks (ModelData, Sizes,
// Timing) are contiguous and keep their members in the generated order; on the 32-bit target
// they take 2316, 84 and 188 bytes, here they grow with 8-byte references (Sizes stays 84).
#include "karvel_1_sm/karvel_1_sm_master_data.h"
#include "simulink/SimStruct.h"

extern "C" {

enum {
  KARVEL_NUM_CHILDREN = 11,
  KARVEL_NUM_ST = 2,
  // Room for the children's declared ports, parameters and work records: the largest child
  // of each kind (the network solvers: 2 inputs, 10 discrete-state vectors; the asynchronous
  // receive: 3 outputs; the controller: 27 parameters; the send block: 26 input elements).
  KARVEL_MAX_CHILD_INPUTS = 2,
  KARVEL_MAX_CHILD_OUTPUTS = 3,
  KARVEL_MAX_INPUT_WIDTH = 26,
  KARVEL_MAX_DLG_PARAMS = 27,
  KARVEL_MAX_CHILD_DWORK = 10
};

// Children in registration order.
enum {
  KARVEL_CHILD_ASYNC_RECV = 0,
  KARVEL_CHILD_RECV_PARAM = 1,
  KARVEL_CHILD_SVPWM1 = 2,
  KARVEL_CHILD_CONVERSION1 = 3,
  KARVEL_CHILD_NETWORK1 = 4,
  KARVEL_CHILD_SEND = 5,
  KARVEL_CHILD_SVPWM2 = 6,
  KARVEL_CHILD_CONVERSION2 = 7,
  KARVEL_CHILD_NETWORK2 = 8,
  KARVEL_CHILD_ASYNC_SEND = 9,
  KARVEL_CHILD_ASYNC_CTRL = 10
};

// ode4's integration data: the state copy and the four stage derivative vectors.
typedef struct {
  real_T* y;
  real_T* f[4];
} ODE4_IntgData;

// A child's private storage: its rate slots, port records with their dimensions and input
// element references, its dialog-parameter references and its DWork records.
typedef struct {
  time_T sampleTime;
  time_T offsetTime;
  int_T taskMap;
  struct _ssPortInputs inputs[KARVEL_MAX_CHILD_INPUTS];
  int_T inputDims[KARVEL_MAX_CHILD_INPUTS];
  const real_T* inputRefs[KARVEL_MAX_CHILD_INPUTS][KARVEL_MAX_INPUT_WIDTH];
  struct _ssPortOutputs outputs[KARVEL_MAX_CHILD_OUTPUTS];
  int_T outputDims[KARVEL_MAX_CHILD_OUTPUTS];
  const mxArray* dlgParams[KARVEL_MAX_DLG_PARAMS];
  struct _ssDWorkRecord dWork[KARVEL_MAX_CHILD_DWORK];
} karvel_ChildStorage;

// Snapshot group: references into the model's areas, flags and the solver's work arrays.
typedef struct {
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
  real_T odeY[karvel::kNumContStates];
  real_T odeF[4][karvel::kNumContStates];
  ODE4_IntgData intgData;
  void* dwork;
} karvel_ModelData_T;

// Snapshot group: 21 four-byte values.
typedef struct {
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
} karvel_Sizes_T;

// Snapshot group: step sizes, the 64-bit step counters as low and high words, times, flags
// and the rate arrays.
typedef struct {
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
  time_T sampleTimesArray[KARVEL_NUM_ST];
  time_T offsetTimesArray[KARVEL_NUM_ST];
  int_T sampleTimeTaskIDsArray[KARVEL_NUM_ST];
  int_T sampleHitArray[KARVEL_NUM_ST];
  int_T perTaskSampleHitsArray[KARVEL_NUM_ST * KARVEL_NUM_ST];
  time_T tArray[KARVEL_NUM_ST];
} karvel_Timing_T;

typedef struct tag_RTM_karvel_1_sm_master_T {
  // links
  const char_T* path;
  const char_T* modelName;
  SimStruct** childSfunctions;
  const char_T* errorStatus;  // empty: no error
  int_T simMode;
  rt_DataLoggingInfo* loggingInfo;
  void* extModeInfo;
  // solver, and the S-function information every child shares
  RTWSolverInfo solverInfo;
  RTWSolverInfo* solverInfoPtr;
  RTWSfcnInfo* sfcnInfoPtr;
  RTWSfcnInfo sfcnInfo;
  time_T* taskTimePtrs[KARVEL_NUM_ST];
  // children: records, the table in registration order, their shared-record links and storage
  SimStruct childSFunctions[KARVEL_NUM_CHILDREN];
  SimStruct* childSFunctionPtrs[KARVEL_NUM_CHILDREN];
  struct _ssBlkInfo2 blkInfo2[KARVEL_NUM_CHILDREN];
  karvel_ChildStorage childStorage[KARVEL_NUM_CHILDREN];
  // the groups the snapshots copy
  karvel_ModelData_T ModelData;
  karvel_Sizes_T Sizes;
  karvel_Timing_T Timing;
} RT_MODEL_karvel_1_sm_master_T;

extern RT_MODEL_karvel_1_sm_master_T karvel_1_sm_master_M_;
extern RT_MODEL_karvel_1_sm_master_T* const karvel_1_sm_master_M;
extern rt_DataLoggingInfo karvel_1_sm_master_loggingInfo;

// Registration: fills the record, clears the areas, registers the eleven children in order
// (never stopping at an error status) and returns the record. Called once.
SimStruct* karvel_1_sm_master(void);

// The routines behind the entry points: start (the model's blocks and the children, stopping
// at the first error status), outputs and update of one step, and terminate (every child).
void karvel_1_sm_master_initialize(void);
void karvel_1_sm_master_output(void);
void karvel_1_sm_master_update(void);
void karvel_1_sm_master_terminate(void);

}  // extern "C"
