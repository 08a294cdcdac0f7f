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

extern "C" {

int rt_mxGetString(const void* parameter, char* buffer, int size) {
  if (!buffer || size < 1) return 1;
  buffer[0] = '\0';
  if (!parameter) return 1;
  double dims[2];
  std::memcpy(dims, parameter, sizeof dims);
  auto dim = [](double d) -> long { return (d >= 1.0 && d < 2147483648.0) ? static_cast<long>(d) : 0; };
  const long n = dim(dims[0]) * dim(dims[1]);
  const double* codes = static_cast<const double*>(parameter) + 2;
  const long copied = n < size - 1 ? n : size - 1;
  for (long i = 0; i < copied; ++i) {
    const double c = codes[i] + 0.5;
    buffer[i] = static_cast<char>(c >= 0 && c < 256 ? static_cast<int>(c) : 0);
  }
  buffer[copied] = '\0';
  return n > copied ? 1 : 0;
}

}  // extern "C"
