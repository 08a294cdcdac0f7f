// Which CPU this subsystem's step thread uses, whether the requested execution modes fit the
// machine, which CPUs are shielded in Vyn mode, and the step thread's scheduling priority.
#include <sched.h>
#include <strings.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtbase/NodeMap.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rt/VexaCpuMask.h"
#include "rtbase/VexaPrint.h"
#include "system/threads/CoreAssignment.h"
#include "system/threads/CpuPlacement.h"
#include "system/threads/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

int32_t* shieldOptions = nullptr;  // one entry per CPU 0..highest; bit 0 interrupts, bit 2 timer
int shieldOptionCount = 0;
constexpr int kShieldBoth = 5;

// Prints the message, sets "This mode is not supported" and fails the topology.
int fail(const char* message) {
  VEXA_ERROR("%s", message);
  VexaSetErrorStatus(35, "VexaInit");
  return 1;
}

void setBit(CpuMask* m, int cpu) {
  if (cpu >= 0 && cpu < kCpuMaskMaxCpus) m->w[cpu / 32] |= 1u << (cpu % 32);
}
bool hasBit(const CpuMask* m, int cpu) { return cpu >= 0 && cpu < kCpuMaskMaxCpus && (m->w[cpu / 32] >> (cpu % 32)) & 1u; }

bool simulationWithoutSync() { return VexaSimulationMode == 1 && VexaSyncOS != 1 && VexaSimulationHighPrio == 0; }

// Checks of step 3 shared by both assignment methods; localCount subsystems on this machine.
int checkModes(int localCount) {
  if (VexaDisableInt && simulationWithoutSync())
    return fail("Model execution must be set to Synchronized mode (Hardware or Software) to enable Vyn mode.");
  if (FIRST_TID != -1) {
    int rates = NUMST - FIRST_TID;
    if (VexaDisableInt) {
      if (localCount > 1) {
        VEXA_ERROR("Multiple subsystems with multiple rates on the same computer is not supported in Vyn mode.");
        return fail("Run this model on multiple computers or set the model's tasking mode to SingleTasking");
      }
      if (rates >= VexaNumCpus) {
        char text[160];
        std::snprintf(text, sizeof text, "There are not enough active CPUs (%d) on this computer to run %d rates in Vyn mode",
                      VexaNumCpus, rates);
        return fail(text);
      }
    } else if (VexaNumCpus > 1 && localCount > 1) {
      VEXA_ERROR("Multiple subsystems with multiple rates on the same computer is not supported.");
      return fail("Run this model on multiple computers or set the model's tasking mode to SingleTasking");
    }
  }
  return 0;
}

int setShieldingOptions(int highestCpu) {
  std::free(shieldOptions);
  shieldOptions = static_cast<int32_t*>(std::calloc(static_cast<size_t>(highestCpu) + 1, sizeof(int32_t)));
  if (!shieldOptions) {
    VEXA_ERROR("Bad memory allocation (calloc error %d)", errno);
    VexaSetErrorStatus(23, "VexaInit");
    return 1;
  }
  shieldOptionCount = highestCpu + 1;
  int list[kMaxLogicalNodes];
  int f = GetLogicalNodeListAssignedToSamePhysNode(VexaLogicalNode, list);
  if (f <= 0) return 1;
  for (int i = 0; i < f; ++i) {
    int cpu = _assignedCpuMap[i];
    if (GetVynSettingForLogicalNode(list[i]) && cpu >= 0 && cpu <= highestCpu) shieldOptions[cpu] = kShieldBoth;
  }
  if (FIRST_TID != -1) {
    int rates = NUMST - FIRST_TID;
    int own = _assignedCpuMap[_indexAssignedToPhysNode];
    if (VexaDisableInt) {
      for (int k = 1; k < rates; ++k) {
        int cpu = VexaNumCpus > 0 ? (own + k) % VexaNumCpus : 0;
        if (cpu <= highestCpu) shieldOptions[cpu] = kShieldBoth;
      }
    } else if ((VexaSimulationMode == 0 || VexaSyncOS == 1) && rates == VexaNumCpus) {
      shieldOptions[0] = 0;
    }
  }
  zeroCpuMask(&intShieldedCpuMask);
  zeroCpuMask(&timerShieldedCpuMask);
  for (int n = 0; n <= highestCpu && n < kCpuMaskMaxCpus; ++n) {
    if (shieldOptions[n] & 1) setBit(&intShieldedCpuMask, n);
    if (shieldOptions[n] & 4) setBit(&timerShieldedCpuMask, n);
  }
  return 0;
}

}  // namespace

// Assignment used with NO_MULTIPLE_CORE_ASSIGNATION.
int _set_subSys_cpu_affinity(int highestCpu, CpuMask* vynMask, CpuMask* assignedMask) {
  zeroCpuMask(vynMask);
  zeroCpuMask(assignedMask);
  int list[kMaxLogicalNodes];
  int f = GetLogicalNodeListAssignedToSamePhysNode(VexaLogicalNode, list);
  bool assigned[kMaxLogicalNodes] = {};
  bool vyn[kMaxLogicalNodes] = {};
  for (int i = 0; i < f; ++i) {
    vyn[i] = GetVynSettingForLogicalNode(list[i]) != 0;
    if (i == _indexAssignedToPhysNode && vyn[i]) VexaDisableInt = 1;
  }
  CpuMask phys;
  ZqGetPhysCpuMask(&phys);
  if (VexaNumCpus == 1) {
    int lowest = 0;
    for (int c = 0; c < kCpuMaskMaxCpus; ++c)
      if (hasBit(&phys, c)) {
        lowest = c;
        break;
      }
    for (int i = 0; i < f; ++i) {
      _assignedCpuMap[i] = lowest;
      if (vyn[i]) return fail("Vyn mode is not supported on uniprocessor system.");
    }
    setBit(assignedMask, lowest);
    return 0;
  }
  if (checkModes(f) != 0) return 1;

  if (const char* manual = std::getenv("CPU_ASSIGNMENT")) {
    char* copy = strdup(manual);
    if (!copy) {
      VEXA_ERROR("Bad memory allocation (string duplication error %d)", errno);
      VexaSetErrorStatus(23, "VexaInit");
      return 1;
    }
    char* save = nullptr;
    for (char* name = strtok_r(copy, " \t\r\n", &save); name; name = strtok_r(nullptr, " \t\r\n", &save)) {
      char* number = strtok_r(nullptr, " \t\r\n", &save);
      char* end = nullptr;
      long cpu = number ? std::strtol(number, &end, 10) : -1;
      if (!number || end == number) break;  // a name without a number ends the list
      int node = GetLogNodeFromSubSysName(name);
      int pos = -1;
      for (int i = 0; i < f; ++i)
        if (list[i] == node) pos = i;
      if (pos < 0) continue;  // a subsystem of another machine
      if (cpu < 0 || cpu >= kCpuMaskMaxCpus || !hasBit(&phys, static_cast<int>(cpu))) {
        char text[160];
        std::snprintf(text, sizeof text, "Subsystem manually assigned to unavailable core (%ld): configuration not supported.", cpu);
        std::free(copy);
        return fail(text);
      }
      _assignedCpuMap[pos] = static_cast<int32_t>(cpu);
      assigned[pos] = true;
      setBit(assignedMask, static_cast<int>(cpu));
      VEXA_TRACE("Subsystem %s manually assigned to CPU %ld", name, cpu);
      if (vyn[pos]) {
        if (cpu == 0) {
          std::free(copy);
          return fail("Subsystem manually assigned to cpu 0 in vyn mode: configuration not supported.");
        }
        setBit(vynMask, static_cast<int>(cpu));
      }
    }
    std::free(copy);
  }
  if (f == 0) return 0;

  int wrap = highestCpu + 1;
  int candidate = 1 % wrap;
  for (int i = 0; i < f; ++i) {
    if (assigned[i] || !vyn[i]) continue;
    while (!hasBit(&phys, candidate)) {
      candidate = (candidate + 1) % wrap;
      if (candidate == 0) break;
    }
    if (candidate == 0)
      return fail("The number of subsystems in Vyn mode on the target is greater than the number of available cores: configuration not supported.");
    if (!hasBit(vynMask, candidate)) {
      _assignedCpuMap[i] = candidate;
      assigned[i] = true;
      setBit(vynMask, candidate);
      setBit(assignedMask, candidate);
    }
    candidate = (candidate + 1) % wrap;
  }
  candidate = 1 % wrap;
  bool sharing = false;  // reached CPU 0: the rest share it with the operating system
  for (int i = 0; i < f; ++i) {
    if (assigned[i]) continue;
    if (!sharing) {
      while (candidate != 0 && (!hasBit(&phys, candidate) || hasBit(vynMask, candidate))) candidate = (candidate + 1) % wrap;
      if (candidate == 0) sharing = true;
    }
    if (sharing) {
      if (hasBit(vynMask, 0))
        return fail("The number of subsystems on the target is greater than the number of available cores: configuration not supported.");
      _assignedCpuMap[i] = 0;
      setBit(assignedMask, 0);
      continue;
    }
    _assignedCpuMap[i] = candidate;
    assigned[i] = true;
    setBit(assignedMask, candidate);
    candidate = (candidate + 1) % wrap;
  }
  return 0;
}

namespace {

// The CPUs of this machine's step threads (every local subsystem's) and of this subsystem's
// rate threads.
cpu_set_t realTimeCpus() {
  cpu_set_t rt;
  CPU_ZERO(&rt);
  const int own = _assignedCpuMap[_indexAssignedToPhysNode];
  if (own >= 0 && own < CPU_SETSIZE) CPU_SET(own, &rt);
  int list[kMaxLogicalNodes];
  const int f = GetLogicalNodeListAssignedToSamePhysNode(VexaLogicalNode, list);
  for (int i = 0; i < f && i < kMaxLogicalNodes; ++i)
    if (_assignedCpuMap[i] >= 0 && _assignedCpuMap[i] < CPU_SETSIZE) CPU_SET(_assignedCpuMap[i], &rt);
  if (FIRST_TID != -1 && VexaNumCpus > 0)
    for (int k = 1; k < NUMST - FIRST_TID; ++k) CPU_SET((own + k) % VexaNumCpus, &rt);
  return rt;
}

}  // namespace

extern "C" {

void VexaPlaceHousekeeping(void) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) return;
  const cpu_set_t rt = realTimeCpus();
  cpu_set_t free;
  CPU_XOR(&free, &all, &rt);
  CPU_AND(&free, &free, &all);
  if (CPU_COUNT(&free) == 0) {
    // More step threads than CPUs: at least keep the others off this subsystem's own.
    free = all;
    const int own = _assignedCpuMap[_indexAssignedToPhysNode];
    if (own >= 0 && own < CPU_SETSIZE) CPU_CLR(own, &free);
  }
  if (CPU_COUNT(&free) == 0) return;
  // The processes the model starts get a free CPU of their own when there are two.
  Thread::setFreeCpus(free);
  if (!Thread::getHousekeepingCpus(free)) return;
  // Threads already running (servers, sessions, the acquisition consumer) leave the real-time
  // CPUs too; a thread pinned to one CPU chose it and stays.
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  Vexa::forEachThreadOf(0, [&](pid_t tid) {
    cpu_set_t mask;
    if (tid == self || sched_getaffinity(tid, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < 2) return;
    cpu_set_t shared;
    CPU_AND(&shared, &mask, &rt);
    if (CPU_COUNT(&shared) > 0) sched_setaffinity(tid, sizeof free, &free);
  });
}

int32_t _assignedCpuMap[65];
int32_t _indexAssignedToPhysNode = 0;

int _set_target_topology(int highestCpu) {
  _indexAssignedToPhysNode = NthAssignedToPhysNode(VexaLogicalNode);
  if (_indexAssignedToPhysNode < 0 || _indexAssignedToPhysNode >= kMaxLogicalNodes) _indexAssignedToPhysNode = 0;
  if (highestCpu > 127) return fail("Number of CPU not supported.");
  std::memset(_assignedCpuMap, 0, sizeof _assignedCpuMap);
  CpuMask vynMask, assignedMask;
  zeroCpuMask(&vynMask);
  zeroCpuMask(&assignedMask);
  if (std::getenv("NO_MULTIPLE_CORE_ASSIGNATION")) {
    if (_set_subSys_cpu_affinity(highestCpu, &vynMask, &assignedMask) != 0) return 1;
    if (VexaDisableInt && mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
      VEXA_WARNING("Could not lock the process memory (error %d %s)", errno, std::strerror(errno));
  } else {
    if (VexaAssignCores(VexaLogicalNode) < 0) return 1;
    VexaSetAssignedCores(_assignedCpuMap, &vynMask, sizeof vynMask);
    if (VexaIsHighPerformanceModeEnabled()) VexaDisableInt = 1;
    if (checkModes(VexaGetLocalNodeCount()) != 0) return 1;
  }
  VEXA_NOTICE("model %s assigned to logical cpu %u", MODEL_NAME,
              static_cast<unsigned>(_assignedCpuMap[_indexAssignedToPhysNode]));
  CpuMask phys;
  ZqGetPhysCpuMask(&phys);
  bool anyVyn = false;
  for (uint32_t w : vynMask.w) anyVyn |= w != 0;
  if (anyVyn && std::memcmp(&phys, &vynMask, sizeof phys) == 0)
    return fail("All the active cores (including cores dedicated to the OS) can not be set to Vyn mode.");
  if (setShieldingOptions(highestCpu) != 0) return 1;

  desiredPrio = 0;
  desiredAlgo = SCHED_OTHER;
  const char* debugMain = std::getenv("DEBUG_MAIN_PROC");
  if (simulationWithoutSync() || (debugMain && strcasecmp(debugMain, "ON") == 0)) return 0;
  int lowest = sched_get_priority_min(SCHED_FIFO);
  int highest = sched_get_priority_max(SCHED_FIFO);
  desiredPrio = highest;
  desiredAlgo = SCHED_FIFO;
  if (const char* user = std::getenv("USER_MAIN_PRIORITY")) {
    int p = std::atoi(user);
    if (p > lowest && p <= highest) {
      desiredPrio = p;
      VEXA_NOTICE("User has specified a custom priority. Main priority will be set to %d.", p);
    } else {
      VEXA_WARNING("Invalid range for specified main priority (%d). It must be > %d and < %d. It will be ignored.", p, lowest,
                   highest);
    }
  }
  return 0;
}

void _disable_interrupts(void) {
  std::fflush(stdout);
  ZqInitIOAccess();
  CpuMask mask;
  zeroCpuMask(&mask);
  int cpu = _assignedCpuMap[_indexAssignedToPhysNode];
  setBit(&mask, cpu);
  int participants = VexaMultiThreadMode ? VexaRateBarrierParticipants() : NumSubsysAssignedToSamePhysNode(VexaLogicalNode);
  if (participants < 1) participants = 1;
  // Named after the run (instance and load), as its MRATE memory and link regions are: a
  // barrier named by the instance alone is shared by two loads of one model side by side, and
  // a member of one run then counts in the other's and leaves its own waiting for ever.
  char barrier[64];
  std::snprintf(barrier, sizeof barrier, "ZQ_CPUU_SYNC_%lu_%lu", static_cast<unsigned long>(VexaFullModelId),
                static_cast<unsigned long>(VexaLoadId));
  int r = ZqLockMaskedCpusNamed(barrier, participants, &mask, TestStop, IsBossOfMachine(VexaLogicalNode),
                                &intShieldedCpuMask, &timerShieldedCpuMask);
  if (r != 0) VEXA_WARNING("Error %d when shielding masked CPUs", r);
  if (shieldOptions && cpu >= 0 && cpu < shieldOptionCount && (shieldOptions[cpu] & 1)) VexaIntDisabled = 1;
  if (VexaDisableInt && ZqTaskIsolationStart() != 0)
    VEXA_ERROR("Failed to start task isolation (error %d %s)", errno, std::strerror(errno));
  VexaResetPerformanceMetrics();
  std::atomic_ref<int32_t>(VynInitDone).store(1, std::memory_order_release);
}

void _enable_interrupts(void) {
  if (VexaDisableInt && ZqTaskIsolationStop() != 0)
    VEXA_ERROR("Failed to stop task isolation (error %d %s)", errno, std::strerror(errno));
  // The base-rate thread at its loop's end and the communication thread at a state change
  // both come here: the one that takes the flag does the orderly unshielding.
  if (std::atomic_ref<int32_t>(VynInitDone).exchange(0, std::memory_order_acq_rel) == 0) {
    int r = ZqUnlockMaskedCpus(nullptr, nullptr, &intShieldedCpuMask, &timerShieldedCpuMask);
    if (r != 0) VEXA_WARNING("Error %d when unshielding masked CPUs (force)", r);
    return;
  }
  std::atomic_ref<int32_t>(VexaVynState).store(0, std::memory_order_relaxed);
  VexaIntDisabled = 0;
  int r = ZqUnlockMaskedCpus(nullptr, nullptr, &intShieldedCpuMask, &timerShieldedCpuMask);
  if (r != 0) VEXA_WARNING("Error %d when unshielding masked CPUs", r);
  if (VexaDisableInt) VEXA_NOTICE("Vyn mode disabled");
}

void _notify_for_disconnection(void) {
  int cpu = _assignedCpuMap[_indexAssignedToPhysNode];
  if (shieldOptions && cpu >= 0 && cpu < shieldOptionCount && (shieldOptions[cpu] & 1))
    std::atomic_ref<int32_t>(VexaVynState).store(1, std::memory_order_relaxed);
  if (VexaDisableInt) VEXA_NOTICE("Vyn mode enabled");
}

}  // extern "C"
