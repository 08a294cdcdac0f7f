#pragma once
// Runtime support of the asynchronous single-task emitter and receiver blocks: the emitter
// owns an exchange record and publishes its address on the signal line to its receiver;
// after initialisation each side checks that it found the other.
#include <pthread.h>

#include <cstdint>

extern "C" {

enum { ZQ_ASYNC_ST_EMITTER_READY = 1313, ZQ_ASYNC_ST_RECEIVER_ATTACHED = 1212 };

// The record shared by one emitter and its receiver; allocated and freed by the emitter.
typedef struct {
  double* bufferA;  // total width doubles each
  double* bufferB;
  int32_t firstIndex;
  int32_t secondIndex;
  int32_t counter;
  int32_t pairingState;  // 1313 emitter ready, 1212 a receiver attached
  int32_t totalWidth;
  int32_t* widths;  // the emitter's width array
  pthread_mutex_t lock;
} VexaAsyncStRecord;

// One per block instance, owned by the block. The arrays are the block's (malloc'ed) and are
// freed by VexaClose_async_st_emit.
typedef struct {
  uint8_t error;
  // Emitter: outputSignal[0] is the double that carries the record's address (all 8 bytes).
  double** outputSignal;
  // Receiver: *inputSignal[0][0] is the emitter's double, read through the port's pointers.
  double*** inputSignal;
  int32_t* widths;
  int32_t interruptOption;  // ZQ_ASYNC_SUBSYS_TRIG_IRQ_DISABLE
  int32_t ports;
  uint8_t isReceiver;
  VexaAsyncStRecord* record;
} VexaLocalData_async_st_emit;

int VexaInit_async_st_emit(VexaLocalData_async_st_emit* data);
void Vexa_CB_After_Init_async_st_rec(void* data);
void Vexa_CB_After_Init_async_st_emit(void* data);
int VexaClose_async_st_emit(VexaLocalData_async_st_emit* data);

}  // extern "C"
