#pragma once
// How the stand-in asynchronous process shares its CPU while the model runs: when it may take
// its model's real-time priority, and when the model's next post is due, so that it sleeps
// until shortly before then instead of polling the whole step.
#include <sched.h>

namespace asyncecho {

// Whether a process allowed on `own` may run at the policy of a step thread allowed on `step`:
// only a real-time step on CPUs the process cannot run on. At the step's priority on the
// step's own CPU, the process's polling would keep the step from running.
inline bool mayTakeStepPriority(const cpu_set_t& own, const cpu_set_t& step, int stepPolicy) {
  if (stepPolicy != SCHED_FIFO && stepPolicy != SCHED_RR) return false;
  if (CPU_COUNT(&own) == 0 || CPU_COUNT(&step) == 0) return false;
  cpu_set_t both;
  CPU_AND(&both, &own, &step);
  return CPU_COUNT(&both) == 0;
}

// The time the post after this one is due (monotonic ns; 0: unknown), from the one awaited
// (dueNs, 0: none), when this one was taken (cameNs), whether it was taken asleep (it came
// before the process woke for it), the model time between the two posts (periodNs, 0:
// unknown) and how long before a due post the process wakes (aheadNs).
// A post taken asleep came at a time unknown, earlier than the process woke: the next one is
// awaited earlier. One that came less than a period late (a late step, or the process woken
// late) moves the due time only a little, so that a late step does not make every later
// post come before the process wakes; any other sets it.
inline long long nextPostDue(long long dueNs, long long cameNs, bool asleep, long long periodNs, long long aheadNs) {
  if (periodNs <= 0) return 0;
  long long base = cameNs;
  if (dueNs > 0 && asleep) {
    if (dueNs - 2 * aheadNs < base) base = dueNs - 2 * aheadNs;
  } else if (dueNs > 0 && cameNs > dueNs && cameNs - dueNs < periodNs) {
    base = dueNs + (cameNs - dueNs) / 16;
  }
  return base + periodNs;
}

}  // namespace asyncecho
