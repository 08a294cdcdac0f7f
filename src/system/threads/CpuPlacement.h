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

// Moves the threads of process pid (0: this process) that may run on a CPU of `avoid` onto `to`;
// the others (a thread pinned elsewhere) stay. False when one of them could not be moved.
// Threads started afterwards inherit the CPUs of the thread that starts them.
bool moveThreadsOff(pid_t pid, const cpu_set_t& avoid, const cpu_set_t& to);

}  // namespace Vexa
