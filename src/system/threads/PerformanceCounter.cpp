#include "system/threads/PerformanceCounter.h"

#include <ctime>

U64 PerformanceCounter::getCurrent() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return U64(t.tv_sec) * 1000000000ULL + U64(t.tv_nsec);
}
