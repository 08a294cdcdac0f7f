#include "rt/async_st_emit.h"

#include <cstdlib>
#include <cstring>

#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"

namespace {

// The address travels in the 8 bytes of the double, never as a converted number: a 64-bit
// address need not survive a conversion to double.
void publish(double* signal, VexaAsyncStRecord* record) { std::memcpy(signal, &record, sizeof record); }

VexaAsyncStRecord* received(const double* signal) {
  VexaAsyncStRecord* record = nullptr;
  if (signal) std::memcpy(&record, signal, sizeof record);
  return record;
}

static_assert(sizeof(double) == sizeof(VexaAsyncStRecord*), "the signal line holds one address");

void freeRecord(VexaAsyncStRecord* r) {
  std::free(r->bufferA);
  std::free(r->bufferB);
  std::free(r);
}

}  // namespace

extern "C" {

int VexaInit_async_st_emit(VexaLocalData_async_st_emit* d) {
  if (const char* v = std::getenv("ZQ_ASYNC_SUBSYS_TRIG_IRQ_DISABLE")) d->interruptOption = std::atoi(v);
  if (global_print_level <= VEXA_PRINT_DEBUG_INIT) {
    if (d->interruptOption == 1) VexaPrint("Zq Async SubSystem Communicator: will function with disbled interrupts\n");
    else VexaPrint("Zq Async SubSystem Communicator: will function with mutexes ans semaphores\n");
  }
  if (d->isReceiver) {
    Register_CB_Init(d, Vexa_CB_After_Init_async_st_rec, 49, 0.0);
    return 0;
  }
  auto* r = static_cast<VexaAsyncStRecord*>(std::calloc(1, sizeof(VexaAsyncStRecord)));
  int32_t total = 0;
  for (int i = 0; i < d->ports && d->widths; ++i) total += d->widths[i] > 0 ? d->widths[i] : 0;
  size_t doubles = total > 0 ? static_cast<size_t>(total) : 1;
  if (r) {
    r->bufferA = static_cast<double*>(std::calloc(doubles, sizeof(double)));
    r->bufferB = static_cast<double*>(std::calloc(doubles, sizeof(double)));
  }
  if (!r || !r->bufferA || !r->bufferB) {
    if (r) freeRecord(r);
    VEXA_ERROR("Zq Async SubSystem Communicator: Insufficient memory");
    d->error = 1;
    return -1;
  }
  r->totalWidth = total;
  r->widths = d->widths;
  r->firstIndex = r->secondIndex = -1;
  r->counter = 0;
  r->pairingState = ZQ_ASYNC_ST_EMITTER_READY;
  if (pthread_mutex_init(&r->lock, nullptr) != 0)
    VEXA_ERROR("Zq Async SubSystem Communicator: Could not initalise mutex-semaphore");
  d->record = r;
  if (d->outputSignal && d->outputSignal[0]) publish(d->outputSignal[0], r);
  Register_CB_Init(d, Vexa_CB_After_Init_async_st_emit, 50, 0.0);
  return 0;
}

void Vexa_CB_After_Init_async_st_rec(void* user) {
  auto* d = static_cast<VexaLocalData_async_st_emit*>(user);
  const double* in = d->inputSignal && d->inputSignal[0] ? d->inputSignal[0][0] : nullptr;
  d->record = received(in);
  if (d->record && d->record->pairingState == ZQ_ASYNC_ST_EMITTER_READY) {
    d->record->pairingState = ZQ_ASYNC_ST_RECEIVER_ATTACHED;
    return;
  }
  VEXA_ERROR("Zq Async SubSystem Communicator: no emitter icon detected");
  VexaSetErrorStatus(2, "S_FUNCTION_NAME");
}

void Vexa_CB_After_Init_async_st_emit(void* user) {
  auto* d = static_cast<VexaLocalData_async_st_emit*>(user);
  if (d->record && d->record->pairingState == ZQ_ASYNC_ST_RECEIVER_ATTACHED) return;
  VEXA_ERROR("Zq Async SubSystem Communicator: no receptor icon detected");
  VexaSetErrorStatus(2, "S_FUNCTION_NAME");
}

int VexaClose_async_st_emit(VexaLocalData_async_st_emit* d) {
  if (!d) return 0;
  VexaIoUnregister(d);
  std::free(d->widths);
  std::free(d->outputSignal);
  std::free(d->inputSignal);
  d->widths = nullptr;
  d->outputSignal = nullptr;
  d->inputSignal = nullptr;
  if (!d->isReceiver && d->record) {
    pthread_mutex_destroy(&d->record->lock);
    freeRecord(d->record);
  }
  d->record = nullptr;
  return 0;
}

}  // extern "C"
