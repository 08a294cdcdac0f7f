#pragma once
/* Records of generated code: solver information (rtsi), the S-function information shared by
   the children of a model, the child SimStruct with its S-function accessors, and the
   conventional rtm accessors over a model record. Usable from C and C++.

   Only member names and meanings are binding; the layouts are ours. Counts declared by an
   S-function (ports, sample times, DWork records, parameters) are checked against the room
   its host attached (the *Capacity members): a larger count sets the error status and fails. */
#include <stdarg.h>

#include "simulink/NonFinite.h"
#include "simulink/RtwTypes.h"
#include "simulink/TimingEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimStruct_tag SimStruct;
/* A parameter's run-time array: {rows, cols, values column by column}, all doubles. */
typedef struct mxArray_tag mxArray;

/* ---- solver information ---- */
typedef struct RTWSolverInfo_tag {
  void* rtModelPtr;
  SimTimeStep* simTimeStepPtr;
  void* solverData;
  const char_T* solverName;
  boolean_T isVariableStepSolver;
  int_T solverMode;
  time_T solverStopTime;
  time_T* stepSizePtr;
  time_T fixedStepSize;
  real_T** dXPtr;
  time_T** tPtr;
  int_T* numContStatesPtr;
  real_T** contStatesPtr;
  int_T* numPeriodicContStatesPtr;
  int_T** periodicContStateIndicesPtr;
  real_T** periodicContStateRangesPtr;
  const char_T** errorStatusPtr;
  boolean_T contTimeOutputInconsistentWithStateAtMajorStep;
  boolean_T blockStateForSolverChangedAtMajorStep;
} RTWSolverInfo;

#define rtsiSetRTModelPtr(si, m) ((si)->rtModelPtr = (void*)(m))
#define rtsiGetRTModelPtr(si) ((si)->rtModelPtr)
#define rtsiSetSimTimeStepPtr(si, p) ((si)->simTimeStepPtr = (p))
#define rtsiGetSimTimeStep(si) (*((si)->simTimeStepPtr))
#define rtsiSetSimTimeStep(si, v) (*((si)->simTimeStepPtr) = (v))
#define rtsiSetSolverData(si, d) ((si)->solverData = (void*)(d))
#define rtsiGetSolverData(si) ((si)->solverData)
#define rtsiSetSolverName(si, n) ((si)->solverName = (n))
#define rtsiGetSolverName(si) ((si)->solverName)
#define rtsiSetVariableStepSolver(si, b) ((si)->isVariableStepSolver = (b))
#define rtsiSetSolverMode(si, m) ((si)->solverMode = (m))
#define rtsiGetSolverMode(si) ((si)->solverMode)
#define rtsiSetSolverStopTime(si, t) ((si)->solverStopTime = (t))
#define rtsiGetSolverStopTime(si) ((si)->solverStopTime)
#define rtsiSetStepSizePtr(si, p) ((si)->stepSizePtr = (p))
#define rtsiGetStepSize(si) (*((si)->stepSizePtr))
#define rtsiSetFixedStepSize(si, h) ((si)->fixedStepSize = (h))
#define rtsiGetFixedStepSize(si) ((si)->fixedStepSize)
#define rtsiSetdXPtr(si, p) ((si)->dXPtr = (p))
#define rtsiGetdX(si) (*((si)->dXPtr))
#define rtsiSetTPtr(si, p) ((si)->tPtr = (p))
#define rtsiGetT(si) ((*((si)->tPtr))[0])
#define rtsiSetT(si, v) ((*((si)->tPtr))[0] = (v))
#define rtsiSetNumContStatesPtr(si, p) ((si)->numContStatesPtr = (p))
#define rtsiGetNumContStates(si) (*((si)->numContStatesPtr))
#define rtsiSetContStatesPtr(si, p) ((si)->contStatesPtr = (p))
#define rtsiGetContStates(si) (*((si)->contStatesPtr))
#define rtsiSetNumPeriodicContStatesPtr(si, p) ((si)->numPeriodicContStatesPtr = (p))
#define rtsiSetPeriodicContStateIndicesPtr(si, p) ((si)->periodicContStateIndicesPtr = (p))
#define rtsiSetPeriodicContStateRangesPtr(si, p) ((si)->periodicContStateRangesPtr = (p))
#define rtsiSetErrorStatusPtr(si, p) ((si)->errorStatusPtr = (p))
#define rtsiGetErrorStatus(si) (*((si)->errorStatusPtr))
#define rtsiSetErrorStatus(si, e) (*((si)->errorStatusPtr) = (e))
#define rtsiSetContTimeOutputInconsistentWithStateAtMajorStep(si, b) \
  ((si)->contTimeOutputInconsistentWithStateAtMajorStep = (b))
#define rtsiGetContTimeOutputInconsistentWithStateAtMajorStep(si) \
  ((si)->contTimeOutputInconsistentWithStateAtMajorStep)
#define rtsiSetBlockStateForSolverChangedAtMajorStep(si, b) ((si)->blockStateForSolverChangedAtMajorStep = (b))
#define rtsiGetBlockStateForSolverChangedAtMajorStep(si) ((si)->blockStateForSolverChangedAtMajorStep)

/* Integration hooks: defined by the model's generated code, never by this runtime. */
void rt_ODECreateIntegrationData(RTWSolverInfo* si);
void rt_ODEDestroyIntegrationData(RTWSolverInfo* si);
void rt_ODEUpdateContinuousStates(RTWSolverInfo* si);

/* ---- S-function information shared by all children of a model ---- */
typedef struct RTWSfcnInfo_tag {
  const char_T** errorStatusPtr;
  int_T* numSampleTimesPtr;
  time_T** taskTimePtrs; /* table of per-task time references; [0] is the model time */
  time_T* startTimePtr;
  time_T* finalTimePtr;
  time_T* timeOfLastOutputPtr;
  time_T* stepSizePtr;
  boolean_T* stopRequestedPtr;
  boolean_T* derivCacheNeedsResetPtr;
  boolean_T* zcCacheNeedsResetPtr;
  boolean_T* contTimeOutputInconsistentPtr;
  int_T** sampleHitPtr;
  int_T** perTaskSampleHitsPtr;
  int_T* simModePtr;
  RTWSolverInfo** solverInfoPtr;
} RTWSfcnInfo;

#define rtssSetErrorStatusPtr(i, p) ((i)->errorStatusPtr = (p))
#define rtssSetNumRootSampTimesPtr(i, p) ((i)->numSampleTimesPtr = (p))
#define rtssSetTPtrPtr(i, p) ((i)->taskTimePtrs = (p))
#define rtssSetTStartPtr(i, p) ((i)->startTimePtr = (p))
#define rtssSetTFinalPtr(i, p) ((i)->finalTimePtr = (p))
#define rtssSetTimeOfLastOutputPtr(i, p) ((i)->timeOfLastOutputPtr = (p))
#define rtssSetStepSizePtr(i, p) ((i)->stepSizePtr = (p))
#define rtssSetStopRequestedPtr(i, p) ((i)->stopRequestedPtr = (p))
#define rtssSetDerivCacheNeedsResetPtr(i, p) ((i)->derivCacheNeedsResetPtr = (p))
#define rtssSetZCCacheNeedsResetPtr(i, p) ((i)->zcCacheNeedsResetPtr = (p))
#define rtssSetContTimeOutputInconsistentWithStateAtMajorStepPtr(i, p) ((i)->contTimeOutputInconsistentPtr = (p))
#define rtssSetSampleHitsPtr(i, p) ((i)->sampleHitPtr = (p))
#define rtssSetPerTaskSampleHitsPtr(i, p) ((i)->perTaskSampleHitsPtr = (p))
#define rtssSetSimModePtr(i, p) ((i)->simModePtr = (p))
#define rtssSetSolverInfoPtr(i, p) ((i)->solverInfoPtr = (p))

/* ---- data logging record (no logging engine exists) ---- */
typedef struct rt_DataLoggingInfo_tag {
  int_T format;
  int_T maxRows;
  int_T decimation;
  const char_T* logVarNameModifier;
  const char_T* timeName;
  const char_T* stateName;
  const char_T* finalStateName;
  const char_T* outputName;
} rt_DataLoggingInfo;

/* Format 0, 1000 rows, decimation 1, prefix "rt_", empty names. */
void rt_InitDataLoggingInfo(rt_DataLoggingInfo* info);

/* ---- child SimStruct ---- */
struct _ssPortInputs {
  struct {
    const real_T* const* ptrs; /* one reference per element */
    const void* vect;          /* contiguous vector */
  } signal;
  int_T width;
  int_T numDims;
  int_T* dims;
  int_T dataTypeId;
  int_T complexSignal;
  int_T directFeedThrough;
  struct {
    int_T contiguity;
  } attributes;
  int_T connected;
  int_T bufferDstPort;
  int_T unit;
  int_T cosimAttribute;
};

struct _ssPortOutputs {
  void* signalVect;
  int_T width;
  int_T numDims;
  int_T* dims;
  int_T dataTypeId;
  int_T complexSignal;
  int_T connected;
  int_T merged;
  int_T unit;
  int_T cosimAttribute;
  int_T frameData;
};

struct _ssDWorkRecord {
  int_T width;
  int_T dataTypeId;
  int_T complexSignal;
  void* array;
  const char_T* name; /* pointer kept, not copied */
  int_T usedAs;       /* 1: discrete state */
};
#define SS_DWORK_USED_AS_DWORK 0
#define SS_DWORK_USED_AS_DSTATE 1

struct _ssBlkInfo2 {
  RTWSfcnInfo* rtwSfcnInfo;
  void* portBasedSampleTimeInfo;
};

typedef struct SfcnMethods_tag {
  void (*mdlInitializeSizes)(SimStruct* S);
  void (*mdlInitializeSampleTimes)(SimStruct* S);
  void (*mdlInitializeConditions)(SimStruct* S);
  void (*mdlStart)(SimStruct* S);
  void (*mdlOutputs)(SimStruct* S, int_T tid);
  void (*mdlUpdate)(SimStruct* S, int_T tid);
  void (*mdlDerivatives)(SimStruct* S);
  void (*mdlTerminate)(SimStruct* S);
} SfcnMethods;

struct SimStruct_tag {
  const char_T* modelName;
  const char_T* path;
  SimStruct* parent;
  SimStruct* root;
  int_T simStructVer;
  const char_T* localErrorStatus; /* used when no shared S-function record is attached */
  struct {
    int_T numContStates;
    int_T numDiscStates;
    struct {
      int_T numInputPorts;
    } in;
    struct {
      int_T numOutputPorts;
    } out;
    int_T numSampleTimes;
    int_T numSFcnParams; /* expected count */
    int_T numRWork;
    int_T numIWork;
    int_T numPWork;
    int_T numModes;
    int_T numNonsampledZCs;
    int_T numDWork;
    uint_T options;
    struct {
      int_T simStateCompliance;
    } flags;
    void* rtModel;
  } sizes;
  struct {
    int_T dlgNum; /* actual count */
    const mxArray** dlgParams;
  } sfcnParams;
  struct {
    struct _ssPortInputs* inputs;
    struct _ssPortOutputs* outputs;
    int_T inputCapacity;
    int_T outputCapacity;
  } portInfo;
  struct {
    int_T* iWork;
    real_T* rWork;
    void** pWork;
    int_T* modeVector;
    struct _ssDWorkRecord* dWork;
    int_T dWorkCapacity;
  } work;
  struct {
    time_T* sampleTimes;
    time_T* offsetTimes;
    int_T* sampleTimeTaskIDs;
    int_T capacity;
  } stInfo;
  struct {
    struct _ssBlkInfo2* blkInfo2;
  } blkInfo;
  SfcnMethods methods;
  void* userData;
};

/* ---- parameters ---- */
static inline const real_T* vxMxHeader(const mxArray* a) { return (const real_T*)(const void*)a; }
static inline size_t vxMxDim(real_T d) { return (d >= 1.0 && d < 4294967296.0) ? (size_t)d : 0; }
static inline real_T* mxGetPr(const mxArray* a) { return a ? (real_T*)(void*)a + 2 : (real_T*)0; }
static inline size_t mxGetM(const mxArray* a) { return a ? vxMxDim(vxMxHeader(a)[0]) : 0; }
static inline size_t mxGetN(const mxArray* a) { return a ? vxMxDim(vxMxHeader(a)[1]) : 0; }
static inline size_t mxGetNumberOfElements(const mxArray* a) { return mxGetM(a) * mxGetN(a); }

/* ---- error status and messages ---- */
static inline const char_T** vxSsErrorSlot(SimStruct* S) {
  struct _ssBlkInfo2* b = S->blkInfo.blkInfo2;
  if (b && b->rtwSfcnInfo && b->rtwSfcnInfo->errorStatusPtr) return b->rtwSfcnInfo->errorStatusPtr;
  return &S->localErrorStatus;
}
/* Stores the pointer, not a copy: messages must stay alive. */
static inline void ssSetErrorStatus(SimStruct* S, const char_T* msg) { *vxSsErrorSlot(S) = msg; }
static inline const char_T* ssGetErrorStatus(SimStruct* S) { return *vxSsErrorSlot(S); }

/* Console of the S-functions. The default writes to standard output; the executive installs
   its print path. The hook receives one formatted call at a time. */
typedef int (*ssPrintfHook_T)(const char_T* format, va_list args);
void ssSetPrintfHook(ssPrintfHook_T hook);
int ssPrintf(const char_T* format, ...) __attribute__((format(printf, 1, 2)));
void ssWarning(SimStruct* S, const char_T* msg);

/* ---- sizes ---- */
#define ssSetNumSFcnParams(S, n) ((S)->sizes.numSFcnParams = (n))
#define ssGetNumSFcnParams(S) ((S)->sizes.numSFcnParams)
#define ssGetSFcnParamsCount(S) ((S)->sfcnParams.dlgNum)
static inline const mxArray* ssGetSFcnParam(SimStruct* S, int_T i) {
  return (i >= 0 && i < S->sfcnParams.dlgNum && S->sfcnParams.dlgParams) ? S->sfcnParams.dlgParams[i]
                                                                         : (const mxArray*)0;
}
#define ssSetNumContStates(S, n) ((S)->sizes.numContStates = (n))
#define ssGetNumContStates(S) ((S)->sizes.numContStates)
#define ssSetNumDiscStates(S, n) ((S)->sizes.numDiscStates = (n))
#define ssGetNumDiscStates(S) ((S)->sizes.numDiscStates)
#define ssSetNumRWork(S, n) ((S)->sizes.numRWork = (n))
#define ssGetNumRWork(S) ((S)->sizes.numRWork)
#define ssSetNumIWork(S, n) ((S)->sizes.numIWork = (n))
#define ssGetNumIWork(S) ((S)->sizes.numIWork)
#define ssSetNumPWork(S, n) ((S)->sizes.numPWork = (n))
#define ssGetNumPWork(S) ((S)->sizes.numPWork)
#define ssSetNumModes(S, n) ((S)->sizes.numModes = (n))
#define ssGetNumModes(S) ((S)->sizes.numModes)
#define ssSetNumNonsampledZCs(S, n) ((S)->sizes.numNonsampledZCs = (n))
#define ssGetNumNonsampledZCs(S) ((S)->sizes.numNonsampledZCs)
#define ssSetOptions(S, o) ((S)->sizes.options = (uint_T)(o))
#define ssGetOptions(S) ((S)->sizes.options)
#define ssSetSimStateCompliance(S, c) ((S)->sizes.flags.simStateCompliance = (c))
#define ssGetRWork(S) ((S)->work.rWork)
#define ssGetIWork(S) ((S)->work.iWork)
#define ssGetPWork(S) ((S)->work.pWork)
#define ssGetModeVector(S) ((S)->work.modeVector)

/* ---- ports ---- */
static inline int_T ssSetNumInputPorts(SimStruct* S, int_T n) {
  if (n < 0 || n > S->portInfo.inputCapacity) {
    ssSetErrorStatus(S, "More input ports declared than the block has room for");
    return 0;
  }
  S->sizes.in.numInputPorts = n;
  return 1;
}
static inline int_T ssSetNumOutputPorts(SimStruct* S, int_T n) {
  if (n < 0 || n > S->portInfo.outputCapacity) {
    ssSetErrorStatus(S, "More output ports declared than the block has room for");
    return 0;
  }
  S->sizes.out.numOutputPorts = n;
  return 1;
}
#define ssGetNumInputPorts(S) ((S)->sizes.in.numInputPorts)
#define ssGetNumOutputPorts(S) ((S)->sizes.out.numOutputPorts)
#define ssSetInputPortWidth(S, p, w) ((S)->portInfo.inputs[(p)].width = (w))
#define ssGetInputPortWidth(S, p) ((S)->portInfo.inputs[(p)].width)
#define ssSetOutputPortWidth(S, p, w) ((S)->portInfo.outputs[(p)].width = (w))
#define ssGetOutputPortWidth(S, p) ((S)->portInfo.outputs[(p)].width)
#define ssSetInputPortDataType(S, p, t) ((S)->portInfo.inputs[(p)].dataTypeId = (t))
#define ssGetInputPortDataType(S, p) ((S)->portInfo.inputs[(p)].dataTypeId)
#define ssSetOutputPortDataType(S, p, t) ((S)->portInfo.outputs[(p)].dataTypeId = (t))
#define ssGetOutputPortDataType(S, p) ((S)->portInfo.outputs[(p)].dataTypeId)
#define ssSetInputPortComplexSignal(S, p, c) ((S)->portInfo.inputs[(p)].complexSignal = (c))
#define ssSetOutputPortComplexSignal(S, p, c) ((S)->portInfo.outputs[(p)].complexSignal = (c))
#define ssSetInputPortDirectFeedThrough(S, p, d) ((S)->portInfo.inputs[(p)].directFeedThrough = (d))
#define ssGetInputPortDirectFeedThrough(S, p) ((S)->portInfo.inputs[(p)].directFeedThrough)
#define ssSetInputPortRequiredContiguous(S, p, c) ((S)->portInfo.inputs[(p)].attributes.contiguity = (c))
#define ssGetInputPortRequiredContiguous(S, p) ((S)->portInfo.inputs[(p)].attributes.contiguity)
#define ssGetInputPortSignalPtrs(S, p) ((InputPtrsType)(S)->portInfo.inputs[(p)].signal.ptrs)
#define ssGetInputPortRealSignalPtrs(S, p) ((InputRealPtrsType)(S)->portInfo.inputs[(p)].signal.ptrs)
#define ssGetInputPortSignal(S, p) ((S)->portInfo.inputs[(p)].signal.vect)
#define ssGetInputPortRealSignal(S, p) ((const real_T*)(S)->portInfo.inputs[(p)].signal.vect)
#define ssGetOutputPortSignal(S, p) ((S)->portInfo.outputs[(p)].signalVect)
#define ssGetOutputPortRealSignal(S, p) ((real_T*)(S)->portInfo.outputs[(p)].signalVect)
typedef const real_T* const* InputRealPtrsType;
typedef const void* const* InputPtrsType;

/* ---- sample times ---- */
static inline int_T ssSetNumSampleTimes(SimStruct* S, int_T n) {
  if (n < 0 || n > S->stInfo.capacity) {
    ssSetErrorStatus(S, "More sample times declared than the block has room for");
    return 0;
  }
  S->sizes.numSampleTimes = n;
  return 1;
}
#define ssGetNumSampleTimes(S) ((S)->sizes.numSampleTimes)
#define ssSetSampleTime(S, i, T) ((S)->stInfo.sampleTimes[(i)] = (T))
#define ssGetSampleTime(S, i) ((S)->stInfo.sampleTimes[(i)])
#define ssSetOffsetTime(S, i, o) ((S)->stInfo.offsetTimes[(i)] = (o))
#define ssGetOffsetTime(S, i) ((S)->stInfo.offsetTimes[(i)])
#define ssSetSampleTimeTaskID(S, i, id) ((S)->stInfo.sampleTimeTaskIDs[(i)] = (id))

/* ---- DWork ---- */
static inline int_T ssSetNumDWork(SimStruct* S, int_T n) {
  if (n < 0 || n > S->work.dWorkCapacity) {
    ssSetErrorStatus(S, "More DWork records declared than the block has room for");
    return 0;
  }
  S->sizes.numDWork = n;
  return 1;
}
#define ssGetNumDWork(S) ((S)->sizes.numDWork)
#define ssSetDWorkWidth(S, i, w) ((S)->work.dWork[(i)].width = (w))
#define ssGetDWorkWidth(S, i) ((S)->work.dWork[(i)].width)
#define ssSetDWorkDataType(S, i, t) ((S)->work.dWork[(i)].dataTypeId = (t))
#define ssGetDWorkDataType(S, i) ((S)->work.dWork[(i)].dataTypeId)
#define ssSetDWorkComplexSignal(S, i, c) ((S)->work.dWork[(i)].complexSignal = (c))
#define ssSetDWorkName(S, i, n) ((S)->work.dWork[(i)].name = (n))
#define ssGetDWorkName(S, i) ((S)->work.dWork[(i)].name)
#define ssSetDWorkUsedAsDState(S, i, u) ((S)->work.dWork[(i)].usedAs = (u))
#define ssGetDWork(S, i) ((S)->work.dWork[(i)].array)

/* Bytes of one element of a data type id (0 for an unknown id). */
size_t ssGetDataTypeSize(int_T dataTypeId);

/* ---- time, names, model record ---- */
static inline RTWSfcnInfo* vxSsSfcnInfo(SimStruct* S) {
  return S->blkInfo.blkInfo2 ? S->blkInfo.blkInfo2->rtwSfcnInfo : (RTWSfcnInfo*)0;
}
static inline time_T ssGetT(SimStruct* S) {
  RTWSfcnInfo* i = vxSsSfcnInfo(S);
  return (i && i->taskTimePtrs && i->taskTimePtrs[0]) ? *i->taskTimePtrs[0] : 0.0;
}
static inline time_T ssGetStepSize(SimStruct* S) {
  RTWSfcnInfo* i = vxSsSfcnInfo(S);
  return (i && i->stepSizePtr) ? *i->stepSizePtr : 0.0;
}
static inline void ssSetStopRequested(SimStruct* S, boolean_T v) {
  RTWSfcnInfo* i = vxSsSfcnInfo(S);
  if (i && i->stopRequestedPtr) *i->stopRequestedPtr = v;
}
#define ssGetPath(S) ((S)->path)
#define ssGetModelName(S) ((S)->modelName)
#define ssGetRoot(S) ((S)->root)
#define ssGetParentSS(S) ((S)->parent)
#define ssSetUserData(S, d) ((S)->userData = (void*)(d))
#define ssGetUserData(S) ((S)->userData)

/* Method table, installed by an S-function's registration function. */
#define ssSetmdlInitializeSizes(S, f) ((S)->methods.mdlInitializeSizes = (f))
#define ssSetmdlInitializeSampleTimes(S, f) ((S)->methods.mdlInitializeSampleTimes = (f))
#define ssSetmdlInitializeConditions(S, f) ((S)->methods.mdlInitializeConditions = (f))
#define ssSetmdlStart(S, f) ((S)->methods.mdlStart = (f))
#define ssSetmdlOutputs(S, f) ((S)->methods.mdlOutputs = (f))
#define ssSetmdlUpdate(S, f) ((S)->methods.mdlUpdate = (f))
#define ssSetmdlDerivatives(S, f) ((S)->methods.mdlDerivatives = (f))
#define ssSetmdlTerminate(S, f) ((S)->methods.mdlTerminate = (f))

/* ---- rtm accessors over a model record ----
   A model record names its members errorStatus, solverInfo (RTWSolverInfo), solverInfoPtr,
   and the groups ModelData, Sizes and Timing with the members used below. */
#define rtmGetErrorStatus(rtm) ((rtm)->errorStatus)
#define rtmSetErrorStatus(rtm, v) ((rtm)->errorStatus = (v))
#define rtmGetRTWSolverInfo(rtm) ((rtm)->solverInfoPtr)
#define rtmGetT(rtm) ((rtm)->Timing.t[0])
#define rtmGetTPtr(rtm) ((rtm)->Timing.t)
#define rtmGetTStart(rtm) ((rtm)->Timing.tStart)
#define rtmSetTStart(rtm, v) ((rtm)->Timing.tStart = (v))
#define rtmGetTFinal(rtm) ((rtm)->Timing.tFinal)
#define rtmSetTFinal(rtm, v) ((rtm)->Timing.tFinal = (v))
#define rtmGetStepSize(rtm) ((rtm)->Timing.stepSize)
#define rtmGetStopRequested(rtm) ((rtm)->Timing.stopRequestedFlag)
#define rtmSetStopRequested(rtm, v) ((rtm)->Timing.stopRequestedFlag = (v))
#define rtmGetTimingData(rtm) ((rtm)->Timing.timingData)
#define rtmGetSampleHitPtr(rtm) ((rtm)->Timing.sampleHits)
#define rtmGetNumSampleTimes(rtm) ((rtm)->Sizes.numSampTimes)
#define rtmGetSimTimeStep(rtm) ((rtm)->Timing.simTimeStep)
#define rtmIsMajorTimeStep(rtm) ((rtm)->Timing.simTimeStep == MAJOR_TIME_STEP)

#ifdef __cplusplus
}
#endif
