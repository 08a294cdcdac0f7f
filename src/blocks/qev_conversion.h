#pragma once
// Converts a vector of signals between sampled doubles (type 1), "QEV" event signals (type 2)
// and "QEV_Double" event signals (type 3), with or without compensation of the timing inside
// the step.
#include "blocks/QEV_Signal.h"

extern "C" {

struct ConversionScalars {
  double capacity;
  double inputType;
  double outputType;
  double compensation;
  double code;
  double width;
  double Ts;
};

struct ConversionData {
  QEVSSignal** outDouble;  // output records, kind 1
  QEVSignal** outState;    // output records, kind 0
  void** inDouble;         // input cells, kind 1
  void** inState;          // input cells, kind 0
  InputPtrsType inPtrs;    // input element pointers (either kind)
  QEVSSignal emptyDouble;
  QEVSignal emptyState;
  ConversionScalars s;
  int code;
  int width;
  int capacity;
};

void qev_conversion(SimStruct* S);
int GetType(int inputType, int outputType, int compensation);

}  // extern "C"
