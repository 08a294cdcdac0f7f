#pragma once
// The test programs' guard against shared memories left behind. The runtime names its
// memories after the process that made them ("<prefix>_<model>_<pid>", node segments of
// tests "RODIZO_<test>_<pid>...", test rings "<pid in hex>-0000-4000-8000-..."), so such
// names of this program or of a process it started are this suite's (a started process's only
// while its pid was still that process's, and when made after it started: pids come again).
// When the program ends, any such name that was not there when it began fails the run and is
// removed.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vxtest {

// Every name under /dev/shm, and those that contain text (a ring's id names its segment and
// its events).
std::vector<std::string> shmNames();
std::vector<std::string> shmNamesContaining(const std::string& text);
// A process this program started (a model executable, a forked child): its memories count.
void noteProcess(pid_t pid);
// Names under /dev/shm that belong to `pid` by the suite's naming, made since this program
// started (an older one is another run's, left by a process whose pid came again).
std::vector<std::string> shmNamesOf(pid_t pid);
// Removes the shared memories whose names start with `prefix` (names not tied to a process,
// such as the adapter stand-in's segments); the names it removed.
std::vector<std::string> removeShmStartingWith(const std::string& prefix);
// A model load id of this program's own, new at each call: runs of other test programs (other
// checkouts among them) name their memories after theirs. The pid keeps programs apart, the
// count the runs within one (it wraps after 100, long after a run's memories are gone).
std::string ownLoadId();
// Removes a run's scratch folder. When the test failed, the end of each file in it (logs,
// consoles) is printed first, so that a failed run leaves its story in the test output
// rather than a folder behind.
void dropRunFolder(const std::string& dir);

}  // namespace vxtest
