#pragma once
// The CPUs a benchmark's threads ran on, so that each side of a comparison can be shown to
// have had the same ones: a set of CPUs noted by the threads themselves, the CPUs a process's
// threads may run on (read from /proc), and CPU lists written as "0,2-5".
#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Loopback.h"

namespace vxbench {

// "0,2-5" for the CPUs of a 64-bit mask.
inline std::string cpuList(uint64_t mask) {
  std::string text;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (!(mask >> cpu & 1)) continue;
    int last = cpu;
    while (last + 1 < 64 && (mask >> (last + 1) & 1)) ++last;
    if (!text.empty()) text += ',';
    text += std::to_string(cpu);
    if (last > cpu) text += '-' + std::to_string(last);
    cpu = last;
  }
  return text.empty() ? "?" : text;
}

// CPUs seen by the threads that call note(); any thread may call it, often.
class CpusSeen {
 public:
  void note() {
    int cpu = sched_getcpu();
    if (cpu >= 0 && cpu < 64) mask.fetch_or(uint64_t(1) << cpu, std::memory_order_relaxed);
  }
  void clear() { mask.store(0, std::memory_order_relaxed); }
  std::string text() const { return cpuList(mask.load(std::memory_order_relaxed)); }

 private:
  std::atomic<uint64_t> mask{0};
};

// The CPUs this process may run on, as a mask (the first 64).
inline uint64_t allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  uint64_t mask = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < 64; ++cpu)
      if (CPU_ISSET(cpu, &set)) mask |= uint64_t(1) << cpu;
  return mask;
}

// Gives the calling process (a child before exec) the CPUs of `mask`.
inline void setProcessCpus(uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu)
    if (mask >> cpu & 1) CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// The CPUs each thread of a process and of its children may run on, grouped:
// "0-7 x5, 0 x1" (five threads on 0-7, one pinned to CPU 0).
inline std::string processCpus(pid_t pid) {
  std::map<std::string, int> threads;
  std::vector<pid_t> pending{pid};
  while (!pending.empty()) {
    pid_t p = pending.back();
    pending.pop_back();
    const std::string base = "/proc/" + std::to_string(p) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (!dir) continue;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream status(base + "/" + e->d_name + "/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind("Cpus_allowed_list:", 0) == 0) {
          std::istringstream words(line.substr(18));
          std::string list;
          words >> list;
          ++threads[list];
        }
      std::ifstream children(base + "/" + e->d_name + "/children");
      pid_t child;
      while (children >> child) pending.push_back(child);
    }
    ::closedir(dir);
  }
  std::string text;
  for (const auto& [list, count] : threads) {
    if (!text.empty()) text += ", ";
    text += list + " x" + std::to_string(count);
  }
  return text.empty() ? "?" : text;
}

}  // namespace vxbench
