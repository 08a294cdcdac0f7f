// Least behaviour of the model registration, address tables and parameters, with the call
// record. The model-side adapter replaces every function of this file; the exchanger manager's
// calls are in rt/NeighbourStandIns.cpp.
#include <atomic>
#include <cstring>

#include "rtbase/Neighbours.h"
#include "system/threads/Atomic.h"

namespace {
NeighbourCallLog callLog{};
int parameterServiceToken;
int parameterCallbackToken;
VexaMetricPrintFn metricPrint = nullptr;

// The rate threads note their calls side by side: each takes a slot of its own.
void note(NeighbourCall c) {
  std::atomic_ref<int> count(callLog.orderCount);
  int slot = count.load(std::memory_order_relaxed);
  while (slot < NeighbourCallLog::kOrderCapacity &&
         !count.compare_exchange_weak(slot, slot + 1, std::memory_order_relaxed)) {
  }
  if (slot < NeighbourCallLog::kOrderCapacity) callLog.order[slot] = c;
  relaxedIncrement(callLog.counts[static_cast<int>(c)]);
}
}  // namespace

void VexaNeighbourNote(NeighbourCall c) { note(c); }

namespace {
// Start-up calls that tests count but whose place in the order they do not check.
void countOnly(NeighbourCall c) { relaxedIncrement(callLog.counts[static_cast<int>(c)]); }
}  // namespace

NeighbourCallLog& VexaNeighbourCallLog() { return callLog; }
void VexaNeighbourCallLogReset() { callLog = NeighbourCallLog{}; }
void VexaNeighbourCallNote(NeighbourCall call) { note(call); }

extern "C" {

// No creator data file is read: the calls are recorded and succeed.
int RodiZoModel_InitializeAcquisitionSources(void* blockOutputs) {
  countOnly(NeighbourCall::InitializeAcquisitionSources);
  callLog.acquisitionSourcesArea = blockOutputs;
  return 0;
}
int RodiZoModel_InitializeParameters(void* parameters) {
  countOnly(NeighbourCall::InitializeParameters);
  callLog.parametersArea = parameters;
  return 0;
}
int RodiZoModel_InitializeAssociatedParameters(void* base) {
  countOnly(NeighbourCall::InitializeAssociatedParameters);
  callLog.associatedParametersBase = base;
  callLog.associatedParametersBytes = ~0u;
  return 0;
}
int RodiZoModel_InitializeAssociatedParametersInVector(void* base, unsigned bytes) {
  countOnly(NeighbourCall::InitializeAssociatedParameters);
  callLog.associatedParametersBase = base;
  callLog.associatedParametersBytes = bytes;
  return 0;
}

void VexaPerformanceMetrics_Reset(void) {}
void VexaPerformanceMetrics_SetPrintCallback(VexaMetricPrintFn fn) { metricPrint = fn; }
void VexaPerformanceMetrics_Print(int) {}

void* getParameterService(void) {
  note(NeighbourCall::GetParameterService);
  return &parameterServiceToken;
}
void* getParameterUpdateCallback(void) {
  note(NeighbourCall::GetParameterUpdateCallback);
  return &parameterCallbackToken;
}
void setRTParametersUpdateCallback(void (*)(const char*, double)) {}
int updateRealTimeParameters(void*, uint64_t*) {
  note(NeighbourCall::UpdateRealTimeParameters);
  return 0;
}
void updateNRTParameters(unsigned, const unsigned*, const unsigned*, uint64_t) {}

}  // extern "C"
