#pragma once
// The shared-memory side of the object-server runs: the shared-memory client tool as a
// process of a test, and what /dev/shm and a process's mappings show of the rings.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgressWait.h"
#include "ShmGuard.h"
#include "ToolProcess.h"

namespace e2e {

inline std::set<std::string> shmListing() {
  const std::vector<std::string> names = vxtest::shmNames();
  return std::set<std::string>(names.begin(), names.end());
}

// The ring id in a /dev/shm name: the segment "<id>" or an event "sem.<id>__avail" or
// "sem.<id>__ready"; empty for other names.
inline std::string ringIdOf(std::string name) {
  if (name.rfind("sem.", 0) == 0) name.erase(0, 4);
  const size_t cut = name.find("__");
  if (cut != std::string::npos) name.resize(cut);
  if (name.size() != 36) return "";
  for (size_t i = 0; i < name.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return "";
  }
  return name;
}

// The names of the /dev/shm objects a process has mapped (unlinked or not), each once.
inline std::set<std::string> shmMappedBy(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find("/dev/shm/");
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + 9);
    const size_t blank = name.find(' ');
    if (blank != std::string::npos) name.resize(blank);
    names.insert(name);
  }
  return names;
}

// The ring ids of the /dev/shm objects a process has mapped (unlinked or not).
inline std::set<std::string> ringsMappedBy(pid_t pid) {
  std::set<std::string> ids;
  for (const std::string& name : shmMappedBy(pid)) {
    const std::string id = ringIdOf(name);
    if (!id.empty()) ids.insert(id);
  }
  return ids;
}

// The ring segments a process has mapped, by their ids: the events ("sem." names) left out.
inline std::set<std::string> segmentsMappedBy(pid_t pid) {
  std::set<std::string> ids;
  for (const std::string& name : shmMappedBy(pid))
    if (name.rfind("sem.", 0) != 0 && !ringIdOf(name).empty()) ids.insert(ringIdOf(name));
  return ids;
}

// Compares the /dev/shm listing of a run's start with its end: an entry that was not there
// before and belongs to a ring the run's processes used (noted through `note`) fails the
// test and is removed. Names of rings other test programs make meanwhile are not ours.
class ShmLeftovers {
 public:
  // How long the creator of a ring may take to remove its names once both ends have them.
  static constexpr int kUnlinkMs = 20000;

  ShmLeftovers() : before_(shmListing()) {}
  ~ShmLeftovers() { check(); }

  void note(const std::set<std::string>& ids) { ids_.insert(ids.begin(), ids.end()); }
  void note(const std::string& id) { ids_.insert(id); }
  void notePid(pid_t pid) { note(ringsMappedBy(pid)); }
  const std::set<std::string>& ids() const { return ids_; }

  // Waits (bounded) until no new name of the noted rings is left; what is left fails.
  void check() {
    std::vector<std::string> left;
    pollUntil(kUnlinkMs, [&] {
      left = ours();
      return left.empty();
    });
    for (const std::string& name : left) {
      ADD_FAILURE() << "left behind: /dev/shm/" << name;
      if (name.rfind("sem.", 0) == 0)
        sem_unlink(("/" + name.substr(4)).c_str());
      else
        shm_unlink(("/" + name).c_str());
    }
  }

 private:
  std::vector<std::string> ours() const {
    std::vector<std::string> found;
    for (const std::string& name : shmListing())
      if (!before_.count(name) && ids_.count(ringIdOf(name))) found.push_back(name);
    return found;
  }

  std::set<std::string> before_;
  std::set<std::string> ids_;
};

// vx_shmclient against the object server at a port, running beside the test.
class ShmClientRun : public ToolProcess {
 public:
  ShmClientRun(int port, const std::string& args, const std::vector<std::string>& env = {"VX_PUBLIC_IPS=127.0.0.1"})
      : ToolProcess("vx_shmclient", "--port " + std::to_string(port) + " " + args, env) {}

  // The replies of its last "replies R" line; 0 before the first.
  long replies() const {
    std::istringstream lines(out());
    long r = 0;
    for (std::string line; std::getline(lines, line);) std::sscanf(line.c_str(), "replies %ld", &r);
    return r;
  }

  // Waits for its end for as long as replies keep coming: thousands of calls, each handed
  // between threads of two processes, may take minutes on a loaded machine. Fails after
  // stillMs without a new reply; finish(0) then gives the exit status.
  ::testing::AssertionResult endsWhileReplying(int stillMs) {
    return waitWhileAdvancing<long>([&](int ms) { return endsWithin(ms); }, [&] { return replies(); }, stillMs,
                                    "end of vx_shmclient (progress: replies)");
  }

  // Waits for `line` for as long as replies keep coming (a thread's first synchronous reply
  // comes behind its queued asynchronous ones); fails after stillMs without a new reply.
  ::testing::AssertionResult showsWhileReplying(const std::string& line, int stillMs) {
    return waitWhileAdvancing<long>([&](int ms) { return waitForLine(line, ms); }, [&] { return replies(); }, stillMs,
                                    "\"" + line + "\" of vx_shmclient (progress: replies)",
                                    [&] { return ended() ? std::string("vx_shmclient ended") : std::string(); });
  }

  // The counts of its "ok A failed F" line; false before it printed one.
  bool totals(long& ok, long& failed) const {
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);)
      if (std::sscanf(line.c_str(), "ok %ld failed %ld", &ok, &failed) == 2) return true;
    return false;
  }
};

}  // namespace e2e
