#include "rt/RodiZoSharedMem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt/ShmMap.h"
#include "rt/VexaCpuMask.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaUtils.h"
#include "system/core/Posix.h"
#include "system/ipc/ShmHolders.h"

namespace {

size_t mappedBytes = 0;

struct Mapping {
  unsigned char* base = nullptr;
  size_t bytes = 0;
  int fd = -1;
  int slots() const { return VexaRodiZoSlotsOf(bytes); }
  int32_t& i32(size_t off) const { return *reinterpret_cast<int32_t*>(base + off); }
  VexaSem16* sem() const { return reinterpret_cast<VexaSem16*>(base + kRzSemaphore); }
  void close() {
    vexa_shm::close(base, bytes, fd);
    base = nullptr;
    fd = -1;
  }
};

bool openSegment(Mapping& m) {
  m.bytes = 0;
  m.base = static_cast<unsigned char*>(vexa_shm::open(rodiZoMemName, &m.bytes, &m.fd));
  if (m.base && m.bytes < kRodiZoHeader) {  // too short for its own header
    m.close();
    return false;
  }
  return m.base != nullptr;
}

template <class T>
T& field(unsigned char* slot, size_t off) {
  return *reinterpret_cast<T*>(slot + off);
}

void copyText(unsigned char* slot, size_t off, const char* text) {
  char* dst = reinterpret_cast<char*>(slot + off);
  std::snprintf(dst, kRsText, "%.4095s", text ? text : "");
}

// pid 0, -1 or no running process: the slot's owner is gone.
bool deadPid(int32_t pid) { return pid == 0 || pid == -1 || testOneProc(pid) == 0; }

bool slotDead(unsigned char* slot) {
  if (field<uint8_t>(slot, kRsSecondProcess) && deadPid(field<int32_t>(slot, kRsSecondPid))) return true;
  return deadPid(field<int32_t>(slot, kRsPid));
}

// A slot in use by a live process, other than slot `except`.
bool liveSlotOtherThan(const Mapping& m, int except) {
  for (int i = 0; i < m.slots(); ++i) {
    unsigned char* slot = VexaRodiZoSlot(m.base, i);
    if (i != except && field<uint8_t>(slot, kRsInUse) == 1 && !slotDead(slot)) return true;
  }
  return false;
}

// The model path ends with a backslash; a leading single backslash becomes two.
void storeModelPath(unsigned char* slot, const char* path) {
  char text[kRsText];
  const char* lead = (path[0] == '\\' && path[1] != '\\') ? "\\" : "";
  size_t n = std::strlen(path);
  const char* tail = (n && path[n - 1] == '\\') ? "" : "\\";
  // Keep room for the added characters: the stored text never exceeds 4095.
  int keep = static_cast<int>(kRsText - 1 - std::strlen(lead) - std::strlen(tail));
  std::snprintf(text, sizeof text, "%s%.*s%s", lead, keep, path, tail);
  copyText(slot, kRsModelPath, text);
}

}  // namespace

extern "C" {

char rodiZoMemName[256] = "RODIZO";
int32_t rodiZoSemWaitMs = kRodiZoSemWaitMs;
int* pZqShMem = nullptr;
void* pZqShMemSS = nullptr;
int zqMemHd = -1;
VexaSem16* zqShMemSem = nullptr;

void GetRodiZoShMemSize(int* size, int* slots) {
  int n = ZqGetNumCpus();
  if (size) *size = n * kRodiZoSlotsPerCpu * static_cast<int>(kRodiZoSlot) + static_cast<int>(kRodiZoHeader);
  if (slots) *slots = n * kRodiZoSlotsPerCpu;
}

int InitVexaSharedMem(int** segment, void** ownSlot, int* descriptor, VexaSem16** semaphore) {
  Mapping m;
  for (int attempt = 0;; ++attempt) {
    if (!openSegment(m)) return -1;
    int version = m.i32(kRzVersion);
    if (version != kRodiZoVersion) {
      VEXA_ERROR("Cannot load subsystem. One or more subsystems are");
      VEXA_NOTICE("already loaded on this node. The subsystem is compiled");
      VEXA_NOTICE("with a different library version (%d). Current version is %d.", version, kRodiZoVersion);
      m.close();
      return 4;
    }
    if (vx_sem_waitms(m.sem(), rodiZoSemWaitMs) == 0) {
      // The memory was removed (by the last process leaving it) while this one waited: join the
      // one under the name now, if any.
      if (ShmHolders::stillNamed(m.fd) || attempt >= 3) break;
      vx_sem_post(m.sem());
      m.close();
      continue;
    }
    if (global_print_level <= VEXA_PRINT_DEBUG_INIT)
      VEXA_WARNING("INIT: Timed out waiting for RODIZO Shared Memory to be unlocked");
    m.close();
    if (CheckVexaSharedMem() < 0 || attempt == 1) return 2;
  }
  int slots = m.slots();
  int index = -1;
  for (int i = 0; i < slots; ++i)
    if (field<uint8_t>(VexaRodiZoSlot(m.base, i), kRsInUse) != 1) {
      index = i;
      break;
    }
  if (index < 0) {
    vx_sem_post(m.sem());
    VEXA_ERROR("Cannot load subsystem. Max number of sub-subsys");
    VEXA_ERROR("allowed on this node (=%d) is reached.", slots);
    m.close();
    return 3;
  }
  m.i32(kRzCount) += 1;
  unsigned char* slot = VexaRodiZoSlot(m.base, index);
  std::memset(slot, 0, kRodiZoSlot);
  field<uint8_t>(slot, kRsInUse) = 1;
  // The owner goes in before the lock is let go: a slot in use without a pid reads as left by
  // a dead process, and another subsystem's start-up check would destroy the memory under us.
  field<int32_t>(slot, kRsPid) = static_cast<int32_t>(Posix::getProcessId());
  VEXA_INFO_INIT("Sub-systems added at position %d.", index);
  vx_sem_post(m.sem());

  pZqShMem = reinterpret_cast<int*>(m.base);
  pZqShMemSS = slot;
  zqMemHd = m.fd;
  zqShMemSem = m.sem();
  mappedBytes = m.bytes;
  if (segment) *segment = pZqShMem;
  if (ownSlot) *ownSlot = slot;
  if (descriptor) *descriptor = m.fd;
  if (semaphore) *semaphore = zqShMemSem;

  const char* project = std::getenv("OriginalProjectPath");
  if (!project) return 1;
  copyText(slot, kRsProjectPath, project);
  const char* name = std::getenv("OriginalModelName");
  if (!name) return 1;
  copyText(slot, kRsModelName, name);
  const char* path = std::getenv("OriginalModelPath");
  if (!path) return 1;
  storeModelPath(slot, path);
  const char* machine = std::getenv("LastLoaderMachineName");
  copyText(slot, kRsLoaderMachine, machine ? machine : "AUTORUN MODE");
  const char* user = std::getenv("LastLoaderUserName");
  copyText(slot, kRsLoaderUser, user ? user : "Unknown User");
  return 0;
}

signed char CheckVexaSharedMem(void) {
  Mapping m;
  if (!openSegment(m)) return 1;
  bool taken = vx_sem_trywait(m.sem()) == 0;
  int dead = 0;
  int slots = m.slots();
  for (int i = 0; i < slots; ++i) {
    unsigned char* slot = VexaRodiZoSlot(m.base, i);
    if (field<uint8_t>(slot, kRsInUse) == 1 && slotDead(slot)) ++dead;
  }
  if (dead > 0 && dead >= m.i32(kRzCount)) {
    if (global_print_level <= VEXA_PRINT_DEBUG_INIT) VEXA_WARNING("RODIZO Shared Memory unlocked (post)");
    vx_sem_post(m.sem());
    VEXA_WARNING("RODIZO Shared Memory unlocked (destroy)");
    m.close();
    vexa_shm::unlink(rodiZoMemName);
    return 0;
  }
  if (taken) {
    if (global_print_level <= VEXA_PRINT_DEBUG_INIT) VEXA_WARNING("RODIZO Shared Memory unlocked (post)");
    vx_sem_post(m.sem());
  }
  m.close();
  return -2;
}

int CloseVexaSharedMem(int pid, int, int second) {
  Mapping m;
  if (!openSegment(m)) return 1;
  // Freeing is serialised with the joins, or a join and a leave could both change the count.
  bool locked = vx_sem_waitms(m.sem(), rodiZoSemWaitMs) == 0;
  if (!locked) VEXA_WARNING("CLOSE: Timed out waiting for RODIZO Shared Memory to be unlocked");
  int slots = m.slots();
  int index = -1;
  for (int i = 0; i < slots && index < 0; ++i) {
    unsigned char* slot = VexaRodiZoSlot(m.base, i);
    if ((pid != 0 && pid != -1 && field<int32_t>(slot, kRsPid) == pid) ||
        (second != 0 && second != -1 && field<int32_t>(slot, kRsSecondPid) == second))
      index = i;
  }
  int result = 2;
  bool remove = false;
  if (index >= 0) {
    unsigned char* slot = VexaRodiZoSlot(m.base, index);
    int count = m.i32(kRzCount);
    if (field<uint8_t>(slot, kRsInUse) != 1) {
      VEXA_WARNING("Subsystem at position %d (total = %d) has already been deleted.", index, count);
    } else {
      if (global_print_level <= VEXA_PRINT_DEBUG_INIT)
        VEXA_INFO_INIT("Subsystem at position %d (total = %d) has been deleted.", index, count);
      field<uint8_t>(slot, kRsInUse) = 0;
      m.i32(kRzCount) = count > 0 ? count - 1 : 0;
      // The last registered process removes the memory, unless a live process still holds a
      // slot or maps it: a run that found it present and is about to join it (its node side
      // holds it) keeps it.
      remove = count <= 1 && !liveSlotOtherThan(m, index) && ShmHolders::otherMapper(m.fd) == 0;
      result = count <= 1 ? 2 : 0;
    }
  }
  // Removed under the lock, so that no join comes between the check and the removal.
  if (remove) vexa_shm::unlink(rodiZoMemName);
  if (locked) vx_sem_post(m.sem());
  m.close();
  return result;
}

int CreateVexaSharedMem(int** segment, int* descriptor, VexaSem16** semaphore, int version) {
  return VexaCreateRodiZo(ZqGetNumCpus(), version, segment, descriptor, semaphore);
}

bool VexaSharedMem_DoExist(void) { return vexa_shm::exists(rodiZoMemName); }

int VexaSharedMem_GetStats(const int* segment, int* count) {
  if (!segment) return 0;
  if (count) *count = std::atomic_ref<const int>(segment[kRzCount / 4]).load(std::memory_order_acquire);
  return 1;
}

int VexaSharedMem_Open(int** segment, int* descriptor, VexaSem16** semaphore) {
  Mapping m;
  if (!openSegment(m)) return errno == EINVAL ? 22 : 2;
  if (m.i32(kRzVersion) != kRodiZoVersion) {
    m.close();
    return 2;
  }
  if (segment) *segment = reinterpret_cast<int*>(m.base);
  if (descriptor) *descriptor = m.fd;
  if (semaphore) *semaphore = m.sem();
  mappedBytes = m.bytes;
  return 0;
}

int findSubsysRodiZO(int pid, void** foundSlot, char* name, int** segment, int* descriptor) {
  if (name) std::snprintf(name, 4096, "RODIZO");
  Mapping m;
  if (!openSegment(m)) return -1;
  if (segment) *segment = reinterpret_cast<int*>(m.base);
  if (descriptor) *descriptor = m.fd;
  mappedBytes = m.bytes;
  for (int i = 0; i < m.slots(); ++i) {
    unsigned char* slot = VexaRodiZoSlot(m.base, i);
    if (field<int32_t>(slot, kRsPid) == pid) {
      if (foundSlot) *foundSlot = slot;
      return 0;
    }
  }
  return 1;
}

}  // extern "C"

int VexaRodiZoSlotsOf(size_t segmentBytes) {
  if (segmentBytes < kRodiZoHeader) return 0;
  size_t n = (segmentBytes - kRodiZoHeader) / kRodiZoSlot;
  return n > 100000 ? 100000 : static_cast<int>(n);
}

size_t VexaRodiZoMappedBytes() { return mappedBytes; }

int VexaCreateRodiZo(int cpus, int version, int** segment, int* descriptor, VexaSem16** semaphore) {
  if (cpus < 1 || cpus > kCpuMaskMaxCpus) return -1;
  Mapping m;
  if (!openSegment(m)) {
    m.bytes = kRodiZoHeader + static_cast<size_t>(cpus) * kRodiZoSlotsPerCpu * kRodiZoSlot;
    m.base = static_cast<unsigned char*>(vexa_shm::create(rodiZoMemName, m.bytes, &m.fd));
    if (!m.base) return -1;
    vx_sem_init(m.sem(), 1, 0);
    m.i32(kRzVersion) = version < 0 ? kRodiZoVersion : version;
    m.i32(kRzCount) = 0;
    vx_sem_post(m.sem());
  }
  if (segment) *segment = reinterpret_cast<int*>(m.base);
  else m.close();
  if (descriptor) *descriptor = m.fd;
  if (semaphore) *semaphore = m.base ? m.sem() : nullptr;
  if (segment) mappedBytes = m.bytes;
  return 0;
}

void VexaRodiZoRelease() {
  vexa_shm::close(pZqShMem, mappedBytes, zqMemHd);
  pZqShMem = nullptr;
  pZqShMemSS = nullptr;
  zqMemHd = -1;
  zqShMemSem = nullptr;
  mappedBytes = 0;
}

void VexaRodiZoNameFromEnvironment() {
  const char* n = std::getenv("VX_RODIZO_NAME");
  std::snprintf(rodiZoMemName, sizeof rodiZoMemName, "%s", n && *n && !std::strchr(n, '/') ? n : "RODIZO");
}
