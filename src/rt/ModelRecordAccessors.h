// The model main template's accessors through which the runtime reads a generated model's
// record, and the snapshot copies of its timing and model data: the same for every model.
// A model's main file defines `using VxModelRecord = <its record type>;` and includes this
// once; it then adds its name and its work-memory copy, using rtm() and COPY_MEMBER.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "rt/ModelMain.h"

namespace {
VxModelRecord* rtm(SimStruct* m) { return reinterpret_cast<VxModelRecord*>(m); }

template <class T>
size_t copyAt(T& dst, const unsigned char* image, size_t offset) {
  std::memcpy(&dst, image + offset, sizeof(T));
  return sizeof(T);
}
// dst.member from the image's bytes at the member's offset in Type (dst and src in scope).
#define COPY_MEMBER(Type, member) copyAt(dst.member, src, offsetof(Type, member))
// The same for a member only some records have (a second rate, the integration work of a
// model with continuous states); 0 bytes where the record has none.
#define COPY_MEMBER_IF_ANY(member)                                                             \
  [&]<class G>(G& group) -> size_t {                                                           \
    if constexpr (requires { group.member; }) return copyAt(group.member, src, offsetof(G, member)); \
    else return 0;                                                                             \
  }(dst)
}  // namespace

extern "C" {

void rt_SubRate(void) {}

SimStruct** extractSimStructFromRTmodelpp(SimStruct** m) { return rtm(*m)->childSfunctions; }
SimStruct* extractSimStructFromRTmodelp(SimStruct* m) {
  return rtm(m)->childSfunctions ? rtm(m)->childSfunctions[0] : nullptr;
}
RTWSolverInfo* Vexa_rtmGetRTWSolverInfo(SimStruct* m) { return rtm(m)->solverInfoPtr; }
const char* Vexa_rtsiGetSolverName(RTWSolverInfo* si) { return rtsiGetSolverName(si); }
double Vexa_rtsiGetFixedStepSize(RTWSolverInfo* si) { return rtsiGetFixedStepSize(si); }
void Vexa_rtsiSetSolverStopTime(RTWSolverInfo* si, double t) { rtsiSetSolverStopTime(si, t); }
void Vexa_rtmSetT(void) {}
real_T* Vexa_rtmGetdX(SimStruct* m) { return rtm(m)->ModelData.derivs; }
time_T* Vexa_rtmGetTPtr(SimStruct* m) { return rtm(m)->Timing.t; }
// The base rate advances the time and the stop request while the communication thread reads
// them: atomic access to the record's own fields, whose layout the generated code fixes.
time_T Vexa_rtmGetT(SimStruct* m) { return std::atomic_ref<time_T>(rtm(m)->Timing.t[0]).load(std::memory_order_relaxed); }
void* Vexa_rtmGetTimingData(SimStruct* m) { return rtm(m)->Timing.timingData; }
int_T* Vexa_rtmGetPerTaskSampleHitsPtr(SimStruct* m) { return rtm(m)->Timing.perTaskSampleHits; }
int_T* Vexa_rtmGetSampleHitPtr(SimStruct* m) { return rtm(m)->Timing.sampleHits; }
int_T Vexa_rtmGetNumSampleTimes(SimStruct* m) { return rtm(m)->Sizes.numSampTimes; }
time_T Vexa_rtmGetSampleTime(SimStruct* m, int i) { return rtm(m)->Timing.sampleTimes[i]; }
int_T Vexa_rtmGetNumBlockParams(SimStruct* m) { return rtm(m)->Sizes.numBlockPrms; }
int_T Vexa_rtmGetNumBlockIO(SimStruct* m) { return rtm(m)->Sizes.numBlockIO; }
void* Vexa_rtmGetBlockIO(SimStruct* m) { return rtm(m)->ModelData.blockIO; }
real_T* Vexa_rtmGetContStates(SimStruct* m) { return rtm(m)->ModelData.contStates; }
int_T Vexa_rtmGetNumContStates(SimStruct* m) { return rtm(m)->Sizes.numContStates; }
int_T Vexa_rtmGetNumNonSampledZCs(SimStruct* m) { return rtm(m)->Sizes.numNonSampZCs; }
void* Vexa_rtmGetPrevZCSigState(SimStruct* m) { return rtm(m)->ModelData.prevZCSigState; }
boolean_T Vexa_rtmGetZCCacheNeedsReset(SimStruct* m) { return rtm(m)->ModelData.zCCacheNeedsReset; }
void Vexa_rtmSetZCCacheNeedsReset(SimStruct* m, boolean_T v) { rtm(m)->ModelData.zCCacheNeedsReset = v; }
boolean_T Vexa_rtmGetDerivCacheNeedsReset(SimStruct* m) { return rtm(m)->ModelData.derivCacheNeedsReset; }
void Vexa_rtmSetDerivCacheNeedsReset(SimStruct* m, boolean_T v) { rtm(m)->ModelData.derivCacheNeedsReset = v; }
size_t Vexa_rtmGetModelDataSize(void) { return sizeof(VxModelRecord::ModelData); }
size_t Vexa_GetModelDataSize(void) { return sizeof(VxModelRecord::ModelData); }
void* Vexa_GetModelDataPtr(SimStruct* m) { return &rtm(m)->ModelData; }
size_t Vexa_rtmGetTimingDataSize(void) { return sizeof(VxModelRecord::Timing); }
size_t Vexa_GetTimingSize(void) { return sizeof(VxModelRecord::Timing); }
void* Vexa_GetTimingPtr(SimStruct* m) { return &rtm(m)->Timing; }
size_t Vexa_GetSizesSize(void) { return sizeof(VxModelRecord::Sizes); }
void* Vexa_GetSizesPtr(SimStruct* m) { return &rtm(m)->Sizes; }
int Vexa_rtmCopyTimingData(SimStruct* m, void** out) {
  *out = std::malloc(Vexa_GetTimingSize());
  if (!*out) return -1;
  std::memcpy(*out, &rtm(m)->Timing, Vexa_GetTimingSize());
  return 1;
}
int_T Vexa_rtmGetNumU(SimStruct* m) { return rtm(m)->Sizes.numU; }
int_T Vexa_rtmGetNumY(SimStruct* m) { return rtm(m)->Sizes.numY; }
int_T Vexa_rtmGetNumSFcnParams(SimStruct* m) { return rtm(m)->Sizes.numSFcnPrms; }
boolean_T* Vexa_rtmGetContStateDisabled(SimStruct* m) { return rtm(m)->ModelData.contStateDisabled; }
real_T* Vexa_rtmGetZcSignalValues(SimStruct* m) { return rtm(m)->ModelData.zcSignalValues; }
void* Vexa_rtmGetDWork(SimStruct* m) { return rtm(m)->ModelData.dwork; }
// The text is published with the pointer: the communication thread prints what it points to.
const char* Vexa_rtmGetErrorStatus(SimStruct* m) {
  return std::atomic_ref<const char*>(rtm(m)->errorStatus).load(std::memory_order_acquire);
}
void Vexa_rtmSetErrorStatus(SimStruct* m, const char* text) {
  std::atomic_ref<const char*>(rtm(m)->errorStatus).store(text, std::memory_order_release);
}
void* Vexa_rtmGetDefaultParam(SimStruct* m) { return rtm(m)->ModelData.defaultParam; }
boolean_T Vexa_rtmGetStopRequested(SimStruct* m) {
  return std::atomic_ref<boolean_T>(rtm(m)->Timing.stopRequestedFlag).load(std::memory_order_relaxed);
}
void Vexa_rtmSetStopRequested(SimStruct* m, boolean_T v) {
  std::atomic_ref<boolean_T>(rtm(m)->Timing.stopRequestedFlag).store(v, std::memory_order_relaxed);
}
time_T Vexa_rtmGetTStart(SimStruct* m) { return rtm(m)->Timing.tStart; }
void Vexa_rtmSetTStart(SimStruct* m, time_T t) { rtm(m)->Timing.tStart = t; }
void Vexa_rtmSetTFinal(SimStruct* m, time_T t) { rtm(m)->Timing.tFinal = t; }
SimTimeStep* Vexa_rtmGetSimTimeStepPtr(SimStruct* m) { return &rtm(m)->Timing.simTimeStep; }
time_T Vexa_rtmGetStepSize(SimStruct* m) { return rtm(m)->Timing.stepSize; }
time_T* Vexa_rtmGetSampleTimePtr(SimStruct* m) { return rtm(m)->Timing.sampleTimes; }
time_T* Vexa_rtmGetOffsetTimePtr(SimStruct* m) { return rtm(m)->Timing.offsetTimes; }
int_T* Vexa_rtmGetSampleTimeTaskIDPtr(SimStruct* m) { return rtm(m)->Timing.sampleTimeTaskIDs; }
void** Vexa_rtmGetTimingDataPtr(SimStruct* m) { return &rtm(m)->Timing.timingData; }

// Value members only: the live block keeps its own pointers. An image has no alignment:
// each member is copied from its byte offset.
size_t VexaSnapshot_Copy_TimingData(const void* image, SimStruct* m) {
  using T = decltype(VxModelRecord::Timing);
  const auto* src = static_cast<const unsigned char*>(image);
  auto& dst = rtm(m)->Timing;
  size_t n = 0;
  n += COPY_MEMBER(T, stepSize);
  n += COPY_MEMBER(T, clockTick0);
  n += COPY_MEMBER(T, clockTickH0);
  n += COPY_MEMBER(T, stepSize0);
  n += COPY_MEMBER_IF_ANY(clockTick1);
  n += COPY_MEMBER_IF_ANY(clockTickH1);
  n += COPY_MEMBER_IF_ANY(stepSize1);
  n += COPY_MEMBER_IF_ANY(firstInitCondFlag);
  n += COPY_MEMBER(T, tStart);
  n += COPY_MEMBER(T, tFinal);
  n += COPY_MEMBER(T, timeOfLastOutput);
  n += COPY_MEMBER(T, simTimeStep);
  n += COPY_MEMBER(T, stopRequestedFlag);
  n += COPY_MEMBER(T, sampleTimesArray);
  n += COPY_MEMBER(T, offsetTimesArray);
  n += COPY_MEMBER(T, sampleTimeTaskIDsArray);
  n += COPY_MEMBER(T, sampleHitArray);
  n += COPY_MEMBER(T, perTaskSampleHitsArray);
  n += COPY_MEMBER(T, tArray);
  return n;
}

// The cache flags and, with continuous states, ode4's work arrays; the references stay the
// live ones.
size_t VexaSnapshot_Copy_ModelData(const void* image, SimStruct* m) {
  using T = decltype(VxModelRecord::ModelData);
  const auto* src = static_cast<const unsigned char*>(image);
  auto& dst = rtm(m)->ModelData;
  size_t n = 0;
  n += COPY_MEMBER(T, zCCacheNeedsReset);
  n += COPY_MEMBER(T, derivCacheNeedsReset);
  n += COPY_MEMBER(T, blkStateChange);
  n += COPY_MEMBER_IF_ANY(odeY);
  n += COPY_MEMBER_IF_ANY(odeF);
  return n;
}

}  // extern "C"
