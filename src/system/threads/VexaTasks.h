#pragma once
// The platform's service factory and the tasks service it hands out: short tasks run at once
// on another core while the caller spins for them, as the network solver's swarms need.
//
// Stand-in: the workers are started once, at the first request for the service, one per CPU
// of the process's affinity mask besides the requesting thread's, each pinned to its CPU and
// waiting on its own slot. While enabled a worker spins on its slot; it parks (futex wait)
// after VX_TASK_SPIN_US (default 1000 us) without work, and at once while paused.
// VX_TASK_CORES=n caps the cores used (the caller's included).
namespace Vexa {

// The pause of a busy-wait loop: lets the sibling hyper-thread run and eases the exit.
inline void vexaCpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class VexaInstance {
 public:
  virtual ~VexaInstance() = default;
};

// Opaque handle of one started task.
struct VexaTask;
using VexaTaskEntry = int (*)(void* argument);

class VexaTasks : public VexaInstance {
 public:
  // Cores available to the caller's tasks, the caller's own included: at least 1 and never
  // more than the process may run on.
  virtual int getCurrentCoreCount() = 0;
  // Posts entry(argument) to a free worker, not one on the caller's present CPU; it runs at
  // once. Null when no worker is free. The third argument is not used.
  virtual VexaTask* startTask(VexaTaskEntry entry, void* argument, int flags) = 0;
  // Spins until the task's entry returned (timeoutMs < 0: without limit); 0 then, with the
  // task's writes visible to the caller (acquire), or -1 at the time-out or for a null task.
  virtual int waitForTask(VexaTask* task, int timeoutMs) = 0;
  // Gives the handle back; waits for the entry first when it still runs.
  virtual void releaseTask(VexaTask* task) = 0;
};

inline constexpr const char* VEXA_TASKS_IDENTIFIER = "80A167DB-1D02-416D-B337-F7ABB9135BD1";

// The service with that identifier (one per process, never released), or null for any other.
VexaInstance* VexaCreateInstance(const char* identifier);

// Knobs of this stand-in for tests. Every k-th startTask from now on returns null (0: none).
void VexaTasksSetFailEvery(int k);
// Tasks posted to a worker since the process started.
long VexaTasksPosted();
// getCurrentCoreCount reports n (n < 0: the real count); never above the real count.
void VexaTasksSetReportedCores(int n);
// Pins the calling thread to the CPU the workers keep clear of (the one the service was first
// requested on), as the executive pins its step thread; false when that fails. Tests whose
// step thread would otherwise wander onto the one worker's CPU use it.
bool VexaTasksPinToStepCore();
// Worker control of the executive: 1 enable, 0 pause, -1 stop (the workers end; later
// startTask calls return null).
void VexaTasksControl(int command);

}  // namespace Vexa
