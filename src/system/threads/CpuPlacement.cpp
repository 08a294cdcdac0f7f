#include "system/threads/CpuPlacement.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Vexa {
namespace {

std::string procFolderOf(pid_t pid) { return pid > 0 ? "/proc/" + std::to_string(pid) : std::string("/proc/self"); }

// The parent of process pid, or -1 once it ended. The command name in the stat line may hold
// spaces and parentheses: the fields follow its last ')'.
pid_t parentProcessOf(pid_t pid) {
  std::FILE* f = std::fopen((procFolderOf(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  int parent = -1;
  if (!close || std::sscanf(close + 1, " %*c %d", &parent) != 1) return -1;
  return parent;
}

struct ProcessEntry {
  pid_t pid, parent;
};

std::vector<ProcessEntry> allProcesses() {
  std::vector<ProcessEntry> all;
  DIR* proc = opendir("/proc");
  if (!proc) return all;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid > 0 && *end == '\0') all.push_back({static_cast<pid_t>(pid), parentProcessOf(static_cast<pid_t>(pid))});
  }
  closedir(proc);
  return all;
}

// The one CPU thread tid may run on, or -1 when it has several (or ended).
int onlyCpuOf(pid_t tid) {
  cpu_set_t mask;
  if (sched_getaffinity(tid, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) != 1) return -1;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mask)) return c;
  return -1;
}

}  // namespace

std::vector<int> cpuList(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

std::vector<int> allowedCpuList() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return cpuList(set);
}

bool forEachThreadOf(pid_t pid, const std::function<void(pid_t tid)>& fn) {
  DIR* tasks = opendir((procFolderOf(pid) + "/task").c_str());
  if (!tasks) return false;
  while (dirent* e = readdir(tasks)) {
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid > 0) fn(static_cast<pid_t>(tid));
  }
  closedir(tasks);
  return true;
}

void addRealTimeCpusOf(pid_t model, cpu_set_t& cpus) {
  auto add = [&cpus](pid_t tid) {
    const int c = onlyCpuOf(tid);
    if (c >= 0) CPU_SET(c, &cpus);
  };
  // Its own threads under a real-time policy include helpers the model placed itself (host-link
  // threads on its housekeeping CPUs): only the main thread is sure to be the step's.
  add(model);
  // Its descendants, by their parents: a process the model started and one that started.
  std::vector<pid_t> tree{model};
  const std::vector<ProcessEntry> all = allProcesses();
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const ProcessEntry& p : all)
      if (p.parent == tree[i] && p.pid != tree[i]) {
        tree.push_back(p.pid);
        forEachThreadOf(p.pid, add);
      }
}

void addStepCpuOf(pid_t model, cpu_set_t& cpus) {
  const int c = onlyCpuOf(model);
  if (c >= 0) CPU_SET(c, &cpus);
}

cpu_set_t cpusBesideModels(const cpu_set_t& start, const cpu_set_t& held, const cpu_set_t& steps) {
  auto without = [&start](const cpu_set_t& avoid) {
    cpu_set_t left;
    CPU_ZERO(&left);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &start) && !CPU_ISSET(c, &avoid)) CPU_SET(c, &left);
    return left;
  };
  const cpu_set_t free = without(held);
  return CPU_COUNT(&free) > 0 ? free : without(steps);
}

bool moveThreadsOff(pid_t pid, const cpu_set_t& avoid, const cpu_set_t& to) {
  bool all = true;
  const bool listed = forEachThreadOf(pid, [&](pid_t tid) {
    cpu_set_t mask, shared;
    if (sched_getaffinity(tid, sizeof mask, &mask) != 0) return;  // it ended
    CPU_AND(&shared, &mask, &avoid);
    if (CPU_COUNT(&shared) > 0 && sched_setaffinity(tid, sizeof to, &to) != 0) all = false;
  });
  return listed && all;
}

}  // namespace Vexa
