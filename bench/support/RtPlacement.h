#pragma once
// The real-time placement of a latency comparison: both sides on one CPU at SCHED_FIFO with
// memory locked where the machine allows it, else both at the normal policy, said once.
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vxbench {

// Whether this process may run SCHED_FIFO at `priority`, probed without keeping the policy.
// When refused, prints one warning ending with `consequence` (what then runs at which policy).
inline bool probeFifo(int priority, const char* consequence) {
  const int before = sched_getscheduler(0);
  sched_param old{};
  sched_getparam(0, &old);
  sched_param p{};
  p.sched_priority = priority;
  const bool ok = sched_setscheduler(0, SCHED_FIFO, &p) == 0;
  if (ok) sched_setscheduler(0, before, &old);
  else
    std::printf("\nWARNING: SCHED_FIFO %d is not allowed here (%s): %s\n", priority, std::strerror(errno),
                consequence);
  return ok;
}

// Puts the calling thread on `cpu`, at SCHED_FIFO `priority` with memory locked when
// `realTime`; restores its CPUs and policy on exit.
class Placement {
 public:
  Placement(int cpu, bool realTime, int priority) {
    sched_getaffinity(0, sizeof oldSet, &oldSet);
    policy = sched_getscheduler(0);
    sched_getparam(0, &param);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    if (realTime) {
      sched_param p{};
      p.sched_priority = priority;
      sched_setscheduler(0, SCHED_FIFO, &p);
      locked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
    }
  }
  ~Placement() {
    if (locked) munlockall();
    sched_setscheduler(0, policy, &param);
    sched_setaffinity(0, sizeof oldSet, &oldSet);
  }
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

 private:
  cpu_set_t oldSet;
  int policy = SCHED_OTHER;
  sched_param param{};
  bool locked = false;
};

}  // namespace vxbench
