#pragma once
// The processor's time-stamp counter, which times steps, overruns and print stamps.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
inline std::uint64_t ClockCycles() { return __rdtsc(); }
#else
#include <time.h>
inline std::uint64_t ClockCycles() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}
#endif

// Counter value at process start and CPU frequency in MHz, as the system-control memory
// holds them; print stamps are (counter - start) / MHz microseconds. 0 MHz: no stamp.
extern "C" {
extern std::uint64_t VexaPrintStartCycles;
extern std::uint32_t VexaPrintCpuMHz;
}
