#include "blocks/QEV_Signal.h"

#include <cstdlib>
#include <cstring>

namespace {

int8_t*& valuesOf(QEVSignal* r) { return r->states; }
double*& valuesOf(QEVSSignal* r) { return r->values; }

void freeRecord(QEVSignal* r) {
  std::free(r->times);
  std::free(r->states);
  std::free(r);
}
void freeRecord(QEVSSignal* r) {
  std::free(r->times);
  std::free(r->values);
  std::free(r);
}

template <class Record, class Value>
Record** newOutputSignals(SimStruct* S, int port, int capacity, const Record& zero) {
  if (port < 0 || port >= ssGetNumOutputPorts(S)) return nullptr;
  const int width = ssGetOutputPortWidth(S, port);
  if (width < 1 || capacity < 0 || capacity > 0xFFFF) return nullptr;
  auto** array = static_cast<Record**>(std::calloc(static_cast<size_t>(width), sizeof(Record*)));
  if (!array) return nullptr;
  auto* elements = static_cast<double*>(ssGetOutputPortSignal(S, port));
  const size_t room = static_cast<size_t>(capacity ? capacity : 1);
  for (int k = 0; k < width; ++k) {
    auto* r = static_cast<Record*>(std::malloc(sizeof(Record)));
    auto* times = static_cast<double*>(std::calloc(room, sizeof(double)));
    auto* values = static_cast<Value*>(std::calloc(room, sizeof(Value)));
    if (!r || !times || !values) {
      std::free(r);
      std::free(times);
      std::free(values);
      for (int j = 0; j < k; ++j) freeRecord(array[j]);
      std::free(array);
      return nullptr;
    }
    *r = zero;
    r->times = times;
    valuesOf(r) = values;
    r->capacity = static_cast<uint16_t>(capacity);
    r->count = 0;
    r->created = 1;
    array[k] = r;
    if (elements) QEV_SetElementRecord(&elements[k], r);
  }
  return array;
}

void** newInputCells(SimStruct* S, int port, const void* zero) {
  if (port < 0 || port >= ssGetNumInputPorts(S)) return nullptr;
  const int width = ssGetInputPortWidth(S, port);
  if (width < 1) return nullptr;
  auto** cells = static_cast<void**>(std::calloc(static_cast<size_t>(width), sizeof(void*)));
  if (!cells) return nullptr;
  for (int k = 0; k < width; ++k) cells[k] = const_cast<void*>(zero);
  return cells;
}

const void** copyInputPtrs(SimStruct* S, int port) {
  if (port < 0 || port >= ssGetNumInputPorts(S)) return nullptr;
  const int width = ssGetInputPortWidth(S, port);
  InputPtrsType ptrs = ssGetInputPortSignalPtrs(S, port);
  if (width < 1 || !ptrs) return nullptr;
  auto** copy = static_cast<const void**>(std::calloc(static_cast<size_t>(width), sizeof(void*)));
  if (!copy) return nullptr;
  for (int k = 0; k < width; ++k) copy[k] = ptrs[k];
  return copy;
}

template <class Record, class Value>
int addEvent(Record* r, double time, Value v) {
  if (r->count < r->capacity) {
    r->times[r->count] = time;
    valuesOf(r)[r->count] = v;
    ++r->count;
    return 0;
  }
  return 1;
}

template <class Record>
void sortEvents(void* const* cells, int n, int first, int* outSignal, int* outEvent, double* outTime, int* cursors,
                int* outCount) {
  for (int j = 0; j < n; ++j) cursors[j] = 0;
  *outCount = 0;
  for (;;) {
    double best = 1e13;
    int bestJ = -1;
    for (int j = 0; j < n; ++j) {
      const auto* s = static_cast<const Record*>(cells[first + j]);
      if (s && cursors[j] < s->count && s->times[cursors[j]] < best) {
        best = s->times[cursors[j]];
        bestJ = j;
      }
    }
    if (bestJ < 0) return;
    outSignal[*outCount] = first + bestJ;
    outEvent[*outCount] = cursors[bestJ];
    outTime[*outCount] = best;
    ++cursors[bestJ];
    ++*outCount;
  }
}

double meanState(double initial, int count, const double* times, auto valueAt, double T) {
  if (count == 0 || T == 0) return initial;
  double f = T * initial;
  double previous = initial;
  for (int i = 0; i < count; ++i) {
    const double v = valueAt(i);
    f += (T - times[i]) * (v - previous);
    previous = v;
  }
  return f / T;
}

}  // namespace

extern "C" {

const QEVSignal QEV_Zero = {0, 0, nullptr, nullptr, 0, 0, 1};
const QEVSSignal QEVS_Zero = {0, 0, nullptr, nullptr, 0.0, 0, 1};

int vexa_internal_generate(void) { return 0; }
int vexa_internal_compile(void) { return 0; }
int ssRegisterVexaDataType(SimStruct*, const char*) { return 0; }
int ssRegisterVexaDataType2(SimStruct*, const char*) { return 0; }

int QEV_ssRegisterType(SimStruct* S, int kind) {
  if (vexa_internal_generate()) return 0;
  return kind == QEV_KIND_STATE ? ssRegisterVexaDataType(S, "QEV") : ssRegisterVexaDataType2(S, "QEV_Double");
}

void* QEV_ElementRecord(const void* element) {
  void* record;
  std::memcpy(&record, element, sizeof record);
  return record;
}

void QEV_SetElementRecord(void* element, const void* record) {
  static_assert(sizeof(void*) == sizeof(double), "an event-port element is one 8-byte slot");
  std::memcpy(element, &record, sizeof record);
}

QEVSignal** ssGetOutputPortQEVSignal(SimStruct* S, int port, int capacity) {
  return newOutputSignals<QEVSignal, int8_t>(S, port, capacity, QEV_Zero);
}
QEVSSignal** ssGetOutputPortQEVSSignal(SimStruct* S, int port, int capacity) {
  return newOutputSignals<QEVSSignal, double>(S, port, capacity, QEVS_Zero);
}
void** QEV_ssGetOutputPortSignal(SimStruct* S, int kind, int port, int capacity) {
  return kind == QEV_KIND_STATE ? reinterpret_cast<void**>(ssGetOutputPortQEVSignal(S, port, capacity))
                                : reinterpret_cast<void**>(ssGetOutputPortQEVSSignal(S, port, capacity));
}

void QEV_FreeOutputSignals(void** signals, int kind, int width) {
  if (!signals) return;
  for (int k = 0; k < width; ++k) {
    if (!signals[k]) continue;
    if (kind == QEV_KIND_STATE) freeRecord(static_cast<QEVSignal*>(signals[k]));
    else freeRecord(static_cast<QEVSSignal*>(signals[k]));
  }
  std::free(signals);
}

InputPtrsType QEV_ssGetInputPortSignalPtrs(SimStruct* S, int, int port) { return ssGetInputPortSignalPtrs(S, port); }
InputPtrsType ssGetInputPortQEVSignalPtrs(SimStruct* S, int port) { return ssGetInputPortSignalPtrs(S, port); }
InputPtrsType ssGetInputPortQEVSSignalPtrs(SimStruct* S, int port) { return ssGetInputPortSignalPtrs(S, port); }
const void** QEV_ssGetInputPortSignalPtrs_realloc(SimStruct* S, int, int port) { return copyInputPtrs(S, port); }
const void** ssGetInputPortQEVSignalPtrs_realloc(SimStruct* S, int port) { return copyInputPtrs(S, port); }
const void** ssGetInputPortQEVSSignalPtrs_realloc(SimStruct* S, int port) { return copyInputPtrs(S, port); }

void** ssInitalizeInputPortQEVSignal(SimStruct* S, int port) { return newInputCells(S, port, &QEV_Zero); }
void** ssInitalizeInputPortQEVSSignal(SimStruct* S, int port) { return newInputCells(S, port, &QEVS_Zero); }
void QEV_FreeInputCells(void** cells) { std::free(cells); }

int QEV_ClearSignal(void* record, int kind, int, const void* initial) {
  if (kind == QEV_KIND_STATE) {
    auto* r = static_cast<QEVSignal*>(record);
    std::memcpy(&r->initialState, initial, 1);
    r->count = 0;
    r->overflow = 0;
    return 0;
  }
  if (kind == QEV_KIND_DOUBLE) {
    auto* r = static_cast<QEVSSignal*>(record);
    std::memcpy(&r->initialValue, initial, sizeof(double));
    r->count = 0;
    r->overflow = 0;
    return 0;
  }
  return 1;
}

int QEV_AddEvents(void* record, int kind, const double* time, const void* value) {
  if (kind == QEV_KIND_STATE) {
    auto* r = static_cast<QEVSignal*>(record);
    int8_t state;
    std::memcpy(&state, value, 1);
    if (addEvent(r, *time, state) == 0) return 0;
    r->overflow = ((r->overflow & ~3u) != 0 || state == 0) ? 1u : 2u;
    return 1;
  }
  if (kind == QEV_KIND_DOUBLE) {
    auto* r = static_cast<QEVSSignal*>(record);
    double v;
    std::memcpy(&v, value, sizeof v);
    if (addEvent(r, *time, v) == 0) return 0;
    r->overflow |= 1u;
    return 1;
  }
  return 1;
}

void sortQEVEvents(void* const* cells, int n, int first, int* outSignal, int* outEvent, double* outTime, int* cursors,
                   int* outCount) {
  sortEvents<QEVSignal>(cells, n, first, outSignal, outEvent, outTime, cursors, outCount);
}
void sortQEVSEvents(void* const* cells, int n, int first, int* outSignal, int* outEvent, double* outTime, int* cursors,
                    int* outCount) {
  sortEvents<QEVSSignal>(cells, n, first, outSignal, outEvent, outTime, cursors, outCount);
}

double calculateQEVTon(const QEVSignal* s, double T) {
  double on = s->initialState == 1 ? T : 0.0;
  for (int i = 0; i < s->count; ++i) on += (s->states[i] == 1 ? 1.0 : -1.0) * (T - s->times[i]);
  return on;
}

double calculateQEVToff(const QEVSignal* s, double T) { return T - calculateQEVTon(s, T); }

double QEV_CalculateMeanState(const void* record, int kind, double T) {
  if (kind == QEV_KIND_STATE) {
    const auto* r = static_cast<const QEVSignal*>(record);
    return meanState(r->initialState, r->count, r->times, [r](int i) { return double(r->states[i]); }, T);
  }
  if (kind == QEV_KIND_DOUBLE) {
    const auto* r = static_cast<const QEVSSignal*>(record);
    return meanState(r->initialValue, r->count, r->times, [r](int i) { return r->values[i]; }, T);
  }
  return 0.0;
}

}  // extern "C"
