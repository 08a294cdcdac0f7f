#pragma once
// Processor-level services: which CPUs real-time work may use, pinning, shielding a pinned
// CPU (behind a platform switch that is off here: interrupts are never switched on this
// machine), a start barrier for the executables of one host, memory pre-faulting and locking,
// and the operating system's one-line description.
#include <cstdint>

extern "C" {

struct CpuMask {
  uint32_t w[4];  // CPU i is bit i % 32 of word i / 32; CPUs 128 and above are not represented
};
static_assert(sizeof(CpuMask) == 16, "four 32-bit words");

constexpr int kCpuMaskMaxCpus = 128;

void zeroCpuMask(CpuMask* mask);
void ZqGetPhysCpuMask(CpuMask* mask);
int ZqGetNumCpus(void);
int ZqHighestCpuNum(void);
int ZqGetAssignedCpuMask(CpuMask* mask);
int ZqAssignCpuMask(const CpuMask* mask);
int ZqLockMaskedCpus(int participants, const CpuMask* mask, int barrierId, int (*stop)(void), int creator, void* unused1,
                     void* unused2, const CpuMask* intMask, const CpuMask* timerMask);
// The same barrier under a name of the caller's ("ZQ_CPUU_SYNC_%d" above): the subsystems of a
// run name it after their run, so that two runs of one model side by side never share it.
int ZqLockMaskedCpusNamed(const char* barrierName, int participants, const CpuMask* mask, int (*stop)(void), int creator,
                          const CpuMask* intMask, const CpuMask* timerMask);
int ZqUnlockMaskedCpus(void* unused1, void* unused2, const CpuMask* intMask, const CpuMask* timerMask);
int ZqTaskIsolationStart(void);
int ZqTaskIsolationStop(void);
int page_all(int stackBytes, int heapBytes);
int lock_all(int stackBytes, int heapBytes);
int ZqInitIOAccess(void);
void ZqInitPortAccess(void);
// Writes one byte to an I/O port, only after ZqInitIOAccess succeeded.
void ZqOutPortByte(uint16_t port, uint8_t value);
int GetOSIdentification(char* buffer, int size);

extern CpuMask intShieldedCpuMask;
extern CpuMask timerShieldedCpuMask;

}  // extern "C"

// Parses a cpuset list ("0-3,6") into mask; parsing stops at the first bad item.
void VexaParseCpuList(const char* text, CpuMask* mask);
// Root of the cpuset files ("/cpusets"); tests point it at a folder of their own.
void VexaSetCpusetRoot(const char* folder);
// Counts of interrupt switches requested (never executed unless the build enables them).
struct VexaShieldCalls {
  long disableRequested, enableRequested;
};
VexaShieldCalls& VexaShieldCallCounts();
