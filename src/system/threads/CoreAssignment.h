#pragma once
// Core assignment and worker control of the System library, as the executive calls them.
// Stand-in behaviour (knobs of this stand-in only):
//   VX_ASSIGN_FAIL=1       VexaAssignCores fails (-1)
//   VX_CPU_MAP=a,b,...     CPU of each same-host position; default the process's CPU of rank
//                          (p + 1) mod their count (CPU 1 for position 0 on a whole machine)
//   VX_VYN_CPUS=a,b,...    CPUs of the Vyn mask; default none
//   VX_HIGH_PERFORMANCE=1  high-performance mode
//   VX_LOCAL_NODE_COUNT=n  subsystems of the model on this host (default 1)
// The worker calls are counted and passed to the tasks service (VexaTasks.h).
extern "C" {

int VexaAssignCores(int logicalNode);
// Fills map[p] for every same-host position (64 of them: a map of at least 64 entries) and the
// maskBytes-byte Vyn mask (bit n = CPU n).
void VexaSetAssignedCores(int* map, void* vynMask, int maskBytes);
bool VexaIsHighPerformanceModeEnabled(void);
int VexaGetLocalNodeCount(void);

void VexaEnableWorkers(void);
void VexaPauseWorkers(void);
void VexaStopWorkers(void);

}  // extern "C"

struct VexaWorkerCalls {
  long enable, pause, stop;
};
VexaWorkerCalls& VexaWorkerCallCounts();
