#pragma once
// The second model's run-time record and its entry points. The executive knows the model only
// through this record: solver, timing and sizes, the data-area references and the child
// S-function table. The three groups the snapshots copy (ModelData, Sizes, Timing) are
// contiguous and keep their members in the generated order; on the 32-bit target they take
// 56, 84 and 124 bytes, here references are 8 bytes wide and the groups grow (Sizes stays 84).
#include "simulink/SimStruct.h"
#include "tolvane__1_sm/tolvane__1_sm_master_data.h"

extern "C" {

enum {
  TOLVANE_NUM_CHILDREN = 4,
  TOLVANE_NUM_ST = 1,
  // Room for the children's ports and parameters: the largest child of each kind (the
  // receive block: 3 outputs; the asynchronous send: 2 inputs; the send to host: 15 input
  // values; the controller: 27 parameters).
  TOLVANE_MAX_CHILD_INPUTS = 2,
  TOLVANE_MAX_CHILD_OUTPUTS = 3,
  TOLVANE_MAX_INPUT_WIDTH = 15,
  TOLVANE_MAX_DLG_PARAMS = 27
};

// Children in registration order.
enum {
  TOLVANE_CHILD_RECEIVE = 0,
  TOLVANE_CHILD_SEND_HOST = 1,
  TOLVANE_CHILD_SEND_ASYNC = 2,
  TOLVANE_CHILD_CONTROLLER = 3
};

// A child's private storage: its rate slots, port records with their dimensions and input
// element references, and its dialog-parameter references.
typedef struct {
  time_T sampleTime;
  time_T offsetTime;
  int_T taskMap;
  struct _ssPortInputs inputs[TOLVANE_MAX_CHILD_INPUTS];
  int_T inputDims[TOLVANE_MAX_CHILD_INPUTS];
  const real_T* inputRefs[TOLVANE_MAX_CHILD_INPUTS][TOLVANE_MAX_INPUT_WIDTH];
  struct _ssPortOutputs outputs[TOLVANE_MAX_CHILD_OUTPUTS];
  int_T outputDims[TOLVANE_MAX_CHILD_OUTPUTS];
  const mxArray* dlgParams[TOLVANE_MAX_DLG_PARAMS];
} tolvane_ChildStorage;

// Snapshot group: references into the model's areas (all absent but block outputs,
// parameters and work data), then three one-byte flags.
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
  void* dwork;
} tolvane_ModelData_T;

// Snapshot group: 21 four-byte values.
typedef struct {
  uint32_T checksums[4];
  uint32_T options;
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
} tolvane_Sizes_T;

// Snapshot group: step size, the rate's 64-bit step counter as low and high words, times,
// flags and the one-element rate tables.
typedef struct {
  time_T stepSize;
  uint32_T clockTick0;
  uint32_T clockTickH0;
  time_T stepSize0;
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
  time_T sampleTimesArray[TOLVANE_NUM_ST];
  time_T offsetTimesArray[TOLVANE_NUM_ST];
  int_T sampleTimeTaskIDsArray[TOLVANE_NUM_ST];
  int_T sampleHitArray[TOLVANE_NUM_ST];
  int_T perTaskSampleHitsArray[TOLVANE_NUM_ST * TOLVANE_NUM_ST];
  time_T tArray[TOLVANE_NUM_ST];
} tolvane_Timing_T;

typedef struct tag_RTM_tolvane__1_sm_master_T {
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
  time_T* taskTimePtrs[TOLVANE_NUM_ST];
  // children: records, the table in registration order, their shared-record links and storage
  SimStruct childSFunctions[TOLVANE_NUM_CHILDREN];
  SimStruct* childSFunctionPtrs[TOLVANE_NUM_CHILDREN];
  struct _ssBlkInfo2 blkInfo2[TOLVANE_NUM_CHILDREN];
  tolvane_ChildStorage childStorage[TOLVANE_NUM_CHILDREN];
  // the groups the snapshots copy
  tolvane_ModelData_T ModelData;
  tolvane_Sizes_T Sizes;
  tolvane_Timing_T Timing;
} RT_MODEL_tolvane__1_sm_master_T;

extern RT_MODEL_tolvane__1_sm_master_T tolvane__1_sm_master_M_;
extern RT_MODEL_tolvane__1_sm_master_T* const tolvane__1_sm_master_M;
extern rt_DataLoggingInfo tolvane__1_sm_master_loggingInfo;

// Registration: fills the record, clears block outputs and work data, registers the four
// children in order (never stopping at an error status) and returns the record. Called once.
SimStruct* tolvane__1_sm_master(void);

// The routines behind the entry points: start (stopping at the first child error), outputs
// and update of one step, and terminate (every child, and the matrices released).
void tolvane__1_sm_master_initialize(void);
void tolvane__1_sm_master_output(void);
void tolvane__1_sm_master_update(void);
void tolvane__1_sm_master_terminate(void);

// The continuous-state routine handed to the main loop: this model has no continuous state.
SimStruct* rt_UpdateContinuousStates_NCSTATE0(SimStruct* model);

}  // extern "C"
