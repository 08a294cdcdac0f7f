#pragma once
// Event signals of the real-time-event blocks: a value at the start of the step and the timed
// changes inside it (times in seconds from the step's start). A block that owns an event
// output allocates the records once and writes their addresses into the output's elements;
// readers take the address from each input element every step. Step-thread only.
#include "simulink/SimStruct.h"

extern "C" {

enum { QEV_KIND_STATE = 0, QEV_KIND_DOUBLE = 1 };

// Kind 0, "QEV": 8-bit states.
struct QEVSignal {
  uint16_t capacity;
  uint16_t count;
  double* times;
  int8_t* states;
  int8_t initialState;  // -1 while the SVPWM block is disabled
  uint32_t overflow;    // 0 while no event was lost this step
  uint8_t created;
};

// Kind 1, "QEV_Double": double values.
struct QEVSSignal {
  uint16_t capacity;
  uint16_t count;
  double* times;
  double* values;
  double initialValue;
  uint32_t overflow;  // bit 0: an event was lost this step
  uint8_t created;
};

// Templates: every field zero but the created flag. A null input element reads as these.
extern const QEVSignal QEV_Zero;
extern const QEVSSignal QEVS_Zero;

int vexa_internal_generate(void);
int vexa_internal_compile(void);
int ssRegisterVexaDataType(SimStruct* S, const char* name);
int ssRegisterVexaDataType2(SimStruct* S, const char* name);
int QEV_ssRegisterType(SimStruct* S, int kind);

// A new array of width record addresses (the caller owns the array; the records and their
// arrays live for the process), the addresses also written into the output's elements.
void** QEV_ssGetOutputPortSignal(SimStruct* S, int kind, int port, int capacity);
QEVSignal** ssGetOutputPortQEVSignal(SimStruct* S, int port, int capacity);
QEVSSignal** ssGetOutputPortQEVSSignal(SimStruct* S, int port, int capacity);

// The port's array of element addresses; each element holds a record address.
InputPtrsType QEV_ssGetInputPortSignalPtrs(SimStruct* S, int kind, int port);
InputPtrsType ssGetInputPortQEVSignalPtrs(SimStruct* S, int port);
InputPtrsType ssGetInputPortQEVSSignalPtrs(SimStruct* S, int port);
// A copy of that array (width entries); the caller frees it.
const void** QEV_ssGetInputPortSignalPtrs_realloc(SimStruct* S, int kind, int port);
const void** ssGetInputPortQEVSignalPtrs_realloc(SimStruct* S, int port);
const void** ssGetInputPortQEVSSignalPtrs_realloc(SimStruct* S, int port);

// Width cells, each holding the address of the kind's template; null on allocation failure.
void** ssInitalizeInputPortQEVSignal(SimStruct* S, int port);
void** ssInitalizeInputPortQEVSSignal(SimStruct* S, int port);
void QEV_FreeInputCells(void** cells);
// Frees the records of QEV_ssGetOutputPortSignal and the array, at the owner's terminate.
void QEV_FreeOutputSignals(void** signals, int kind, int width);

// The record address held in one event-port element (all 8 bytes hold it).
void* QEV_ElementRecord(const void* element);
void QEV_SetElementRecord(void* element, const void* record);

int QEV_ClearSignal(void* record, int kind, int unused, const void* initial);
int QEV_AddEvents(void* record, int kind, const double* time, const void* value);

void sortQEVEvents(void* const* cells, int n, int first, int* outSignal, int* outEvent, double* outTime,
                   int* cursors, int* outCount);
void sortQEVSEvents(void* const* cells, int n, int first, int* outSignal, int* outEvent, double* outTime,
                    int* cursors, int* outCount);

double calculateQEVTon(const QEVSignal* s, double T);
double calculateQEVToff(const QEVSignal* s, double T);
double QEV_CalculateMeanState(const void* record, int kind, double T);

}  // extern "C"
