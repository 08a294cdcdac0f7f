#pragma once
// Where the threads of a process tree run: the CPUs a running model keeps for its real-time
// work, and moving every thread of a process elsewhere.
#include <sched.h>
#include <sys/types.h>

#include <functional>
#include <vector>

namespace Vexa {

// The CPUs of `set` in ascending order; without one, those the calling thread may run on.
std::vector<int> cpuList(const cpu_set_t& set);
std::vector<int> allowedCpuList();

// Calls fn with every thread id of process pid (0: this process); false when its threads
// cannot be read (the process ended).
bool forEachThreadOf(pid_t pid, const std::function<void(pid_t tid)>& fn);

// Adds to `cpus` the CPUs model process `model` keeps for its real-time work: the one CPU its
// main thread (the step thread) is pinned to, and the one CPU any process it started (an
// asynchronous peer, and what that started) is pinned to. Threads allowed several CPUs hold
// none.
void addRealTimeCpusOf(pid_t model, cpu_set_t& cpus);
// Adds the one CPU model process `model`'s main thread (its step thread) is pinned to, if it is.
void addStepCpuOf(pid_t model, cpu_set_t& cpus);

// The CPUs of `start` a process that runs beside models keeps to: those the models do not hold
// (`held`); where they hold all of them, all but their steps' (`steps`), where a thread only
// runs in the microseconds between two steps, and a frame it owes the model waits for them.
// Empty when every one of them is a step's.
cpu_set_t cpusBesideModels(const cpu_set_t& start, const cpu_set_t& held, const cpu_set_t& steps);

// Moves the threads of process pid (0: this process) that may run on a CPU of `avoid` onto `to`;
// the others (a thread pinned elsewhere) stay. False when one of them could not be moved.
// Threads started afterwards inherit the CPUs of the thread that starts them.
bool moveThreadsOff(pid_t pid, const cpu_set_t& avoid, const cpu_set_t& to);

}  // namespace Vexa
