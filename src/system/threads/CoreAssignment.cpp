#include "system/threads/CoreAssignment.h"

#include "system/threads/VexaTasks.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace {
VexaWorkerCalls workerCalls{};
// The positions of a machine's subsystems in the assigned-CPU map.
constexpr int kMapPositions = 64;

// The process's CPUs in ascending order (CPU 0 alone when they cannot be read); returns the count.
int allowedCpus(int* out, int max) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE && n < max; ++c)
      if (CPU_ISSET(c, &set)) out[n++] = c;
  if (n == 0) out[n++] = 0;
  return n;
}

// Reads a comma list of non-negative numbers into out (at most max); returns the count.
int readList(const char* text, int* out, int max) {
  int n = 0;
  while (text && *text && n < max) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text) break;
    if (v >= 0 && v < 1024) out[n++] = static_cast<int>(v);
    text = *end == ',' ? end + 1 : end;
    if (*end != ',') break;
  }
  return n;
}
}  // namespace

VexaWorkerCalls& VexaWorkerCallCounts() { return workerCalls; }

extern "C" {

int VexaAssignCores(int) {
  const char* f = std::getenv("VX_ASSIGN_FAIL");
  return f && std::strcmp(f, "1") == 0 ? -1 : 0;
}

int VexaGetLocalNodeCount(void) {
  const char* v = std::getenv("VX_LOCAL_NODE_COUNT");
  long n = v ? std::strtol(v, nullptr, 10) : 1;
  return n >= 1 && n <= 64 ? static_cast<int>(n) : 1;
}

void VexaSetAssignedCores(int* map, void* vynMask, int maskBytes) {
  int cpus[CPU_SETSIZE];
  const int cpuCount = allowedCpus(cpus, CPU_SETSIZE);
  int given[64];
  int n = readList(std::getenv("VX_CPU_MAP"), given, 64);
  // Every position gets one of the process's CPUs, not only the first local-node-count ones: a
  // subsystem placed beyond the count known here would find 0 in the map and be pinned to CPU 0,
  // which need not be one of its CPUs (and is then shared with whatever runs there).
  if (map)
    for (int p = 0; p < kMapPositions; ++p) map[p] = p < n ? given[p] : cpus[(p + 1) % cpuCount];
  if (vynMask && maskBytes > 0) {
    auto* bytes = static_cast<unsigned char*>(vynMask);
    std::memset(bytes, 0, static_cast<size_t>(maskBytes));
    int vyn[64];
    int m = readList(std::getenv("VX_VYN_CPUS"), vyn, 64);
    for (int i = 0; i < m; ++i)
      if (vyn[i] / 8 < maskBytes) bytes[vyn[i] / 8] |= static_cast<unsigned char>(1u << (vyn[i] % 8));
  }
}

bool VexaIsHighPerformanceModeEnabled(void) {
  const char* v = std::getenv("VX_HIGH_PERFORMANCE");
  return v && std::strcmp(v, "1") == 0;
}

void VexaEnableWorkers(void) {
  workerCalls.enable++;
  Vexa::VexaTasksControl(1);
}
void VexaPauseWorkers(void) {
  workerCalls.pause++;
  Vexa::VexaTasksControl(0);
}
void VexaStopWorkers(void) {
  workerCalls.stop++;
  Vexa::VexaTasksControl(-1);
}

}  // extern "C"
