#pragma once
// The node shared memory "RODIZO": one slot per model process of the node (process id, ports,
// logical node, names, who loaded it), a version word and a 16-byte process-shared semaphore
// that serialises taking and freeing slots. The node daemon creates it; model processes join,
// fill their slot and leave. Other processes of the node read and write it at any time, so
// every count and index read from it is checked against the mapped size.
#include <cstddef>
#include <cstdint>

#include "system/threads/VexaSem16.h"

extern "C" {

constexpr int kRodiZoVersion = 4;
constexpr size_t kRodiZoHeader = 28;
constexpr size_t kRodiZoSlot = 24688;
constexpr int kRodiZoSlotsPerCpu = 20;
constexpr int kRodiZoSemWaitMs = 5000;

// Header offsets.
constexpr size_t kRzVersion = 0, kRzCount = 4, kRzSemaphore = 12;
// Slot offsets.
constexpr size_t kRsInUse = 0, kRsPid = 4, kRsSecondPid = 8, kRsZero = 12, kRsDataPort = 16, kRsRequestPort = 18,
                 kRsUdpPort = 20, kRsSimMode = 24, kRsLogicalNode = 28, kRsHostState = 32, kRsFullModelId = 36,
                 kRsModelName = 44, kRsModelPath = 4140, kRsLoaderMachine = 8236, kRsSubsysName = 12332,
                 kRsLoopStarted = 16432, kRsSecondProcess = 16433, kRsProjectPath = 16493, kRsLoaderUser = 20589;
constexpr size_t kRsText = 4096;

// Segment name without the leading "/" ("RODIZO"). VX_RODIZO_NAME replaces it in tests, so
// that runs on one machine do not meet in one segment.
extern char rodiZoMemName[256];
// Wait for the slot semaphore (kRodiZoSemWaitMs); tests shorten it.
extern int32_t rodiZoSemWaitMs;
extern int* pZqShMem;       // the mapped segment
extern void* pZqShMemSS;    // this process's slot
extern int zqMemHd;
extern VexaSem16* zqShMemSem;

void GetRodiZoShMemSize(int* size, int* slots);
int InitVexaSharedMem(int** segment, void** ownSlot, int* descriptor, VexaSem16** semaphore);
signed char CheckVexaSharedMem(void);
int CloseVexaSharedMem(int pid, int other, int second);
int CreateVexaSharedMem(int** segment, int* descriptor, VexaSem16** semaphore, int version);
bool VexaSharedMem_DoExist(void);
// The registered-subsystem count of a mapped segment: 1 (valid) with the count, 0 without one.
int VexaSharedMem_GetStats(const int* segment, int* count);
int VexaSharedMem_Open(int** segment, int* descriptor, VexaSem16** semaphore);
int findSubsysRodiZO(int pid, void** foundSlot, char* name, int** segment, int* descriptor);

}  // extern "C"

// Creates the segment for a given number of CPUs (the daemon's --cpus); see CreateVexaSharedMem.
int VexaCreateRodiZo(int cpus, int version, int** segment, int* descriptor, VexaSem16** semaphore);
// Slots of a mapped segment of the given size (from its file size, never from our CPU count).
int VexaRodiZoSlotsOf(size_t segmentBytes);
size_t VexaRodiZoMappedBytes();
// Unmaps what the process holds (after a failed start-up or at close).
void VexaRodiZoRelease();
void VexaRodiZoNameFromEnvironment();

// The node's rules of who holds what, in one place: the model's join, check and leave and the
// node daemon's tool call them. The lock is taken with the holder's process id in it; a waiter
// takes over the lock of a holder that ended (killed while it held it). A slot's holder, a
// lock's holder and a mapper count while their process lives (ShmHolders::processEnded: gone,
// a zombie or in its exit means ended). The memory is removed only while no live process holds
// a slot of it or maps it.
//
// Whether the slot's process (or its second process) has ended: pid 0, -1, or ended.
bool VexaRodiZoSlotEnded(const unsigned char* slot);
// CheckVexaSharedMem with its wait for the lock: when every registered process ended and no live
// process uses the memory it is removed (0); otherwise the ended processes' slots are freed and
// -2 is returned; 1 without a memory.
signed char VexaRodiZoCheck(int waitMs);
// The process whose death made the last check remove the memory; 0 when it removed nothing.
int VexaRodiZoRemovedFor();
// Frees the slots of the ended process pid; how many, -1 when pid is alive, -2 without a memory,
// -3 when the lock was held by a live process for waitMs.
int VexaRodiZoFreeSlotsOf(int pid, int waitMs);
// Removes the memory unless a live process uses it: 0 removed (or none), 1 a slot holder, 2 a
// mapper, 3 a live holder of the lock (that process in *who).
int VexaRodiZoRemoveIfUnused(int waitMs, int* who);
// Takes the lock and keeps it (the daemon's hold-sem, for tests of waits); 0 when taken.
int VexaRodiZoHoldLock(int waitMs);
void VexaRodiZoLetLockGo();

// Field access of a slot (little-endian host).
inline unsigned char* VexaRodiZoSlot(void* segment, int i) {
  return static_cast<unsigned char*>(segment) + kRodiZoHeader + static_cast<size_t>(i) * kRodiZoSlot;
}
