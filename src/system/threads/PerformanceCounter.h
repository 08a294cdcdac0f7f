#pragma once
// Time stamps for measurements and time-outs. One cycle is one nanosecond of CLOCK_MONOTONIC,
// so conversions are exact.
#include "system/core/Types.h"

class PerformanceCounter {
 public:
  // Idempotent; nothing to calibrate with a nanosecond clock.
  static void initialize() {}
  static U64 getCurrent();
  static U64 getDelta(U64 from, U64 to) { return to - from; }
  static U64 getNanosecondsFromCycles(U64 cycles) { return cycles; }
  static U64 getCyclesFromNanoseconds(U64 ns) { return ns; }
  static U64 getMicrosecondsFromCycles(U64 cycles) { return cycles / 1000; }
  static double getMicrosecondsF64FromCycles(U64 cycles) { return double(cycles) / 1000.0; }
};

// An interval between two counter readings.
class Timer {
 public:
  void start() { startCycles = PerformanceCounter::getCurrent(); }
  void stop() { stopCycles = PerformanceCounter::getCurrent(); }
  // Stop minus start, in counter cycles.
  U64 getCycles() const { return stopCycles - startCycles; }

  U64 startCycles = 0;
  U64 stopCycles = 0;
};
