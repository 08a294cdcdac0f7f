#include "rt/HostLinkStandIn.h"

#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "rtbase/Clock.h"
#include "rtbase/RunState.h"

extern "C" {



uint64_t VexaMeasureCpuSpeedHz(void) {
  // The counter against the monotonic clock over 20 ms: what the polling wait divides by.
  timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  uint64_t c0 = ClockCycles();
  timespec pause{0, 20000000};
  nanosleep(&pause, nullptr);
  clock_gettime(CLOCK_MONOTONIC, &b);
  uint64_t c1 = ClockCycles();
  long long ns = (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
  if (ns <= 0 || c1 <= c0) return 0;
  return static_cast<uint64_t>(static_cast<long double>(c1 - c0) * 1e9L / ns);
}

}  // extern "C"
