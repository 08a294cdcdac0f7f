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
#include "system/threads/VexaSem16.h"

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

// The lock `vx_noded hold-sem` keeps.
Mapping heldLock;
// The process whose death made the last check remove the memory; 0 when it did not.
int32_t rodiZoRemovedFor = 0;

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

// The in-use byte and the count change outside the lock too (a leaving process frees its own
// slot without it): atomically, so that no change is lost.
std::atomic_ref<uint8_t> inUse(unsigned char* slot) { return std::atomic_ref<uint8_t>(slot[kRsInUse]); }
std::atomic_ref<int32_t> countOf(const Mapping& m) { return std::atomic_ref<int32_t>(m.i32(kRzCount)); }

// One fewer registered subsystem, never below 0; the count before.
int32_t dropCount(const Mapping& m) {
  auto count = countOf(m);
  int32_t was = count.load();
  while (!count.compare_exchange_weak(was, was > 0 ? was - 1 : 0)) {
  }
  return was;
}

// The process of a slot in use that lives; 0 when none.
int32_t liveSlotHolder(const Mapping& m) {
  for (int i = 0; i < m.slots(); ++i) {
    unsigned char* slot = VexaRodiZoSlot(m.base, i);
    if (inUse(slot).load() == 1 && !VexaRodiZoSlotEnded(slot)) return field<int32_t>(slot, kRsPid);
  }
  return 0;
}

bool holderEnded(int pid) { return ShmHolders::processEnded(static_cast<pid_t>(pid)); }

// Takes the node's lock, taking over that of a holder that ended holding it.
bool lockNode(const Mapping& m, int waitMs) {
  int tookFrom = 0;
  if (vx_sem_lock_owned(m.sem(), waitMs, &holderEnded, &tookFrom) != 0) return false;
  if (tookFrom) VEXA_WARNING("RODIZO Shared Memory: lock taken back from process %d, which ended holding it", tookFrom);
  return true;
}

void unlockNode(const Mapping& m) { vx_sem_unlock_owned(m.sem()); }

// Frees, under the lock, the slots in use whose processes ended (only those of `pid` when pid > 0);
// how many. A slot is claimed under the lock only, so one found ended here is not claimed anew
// while it is freed.
int freeEndedSlots(const Mapping& m, int32_t pid) {
  int freed = 0;
  for (int i = 0; i < m.slots(); ++i) {
    unsigned char* slot = VexaRodiZoSlot(m.base, i);
    const int32_t owner = field<int32_t>(slot, kRsPid);
    if (inUse(slot).load() != 1 || (pid > 0 && owner != pid) || !VexaRodiZoSlotEnded(slot)) continue;
    inUse(slot).store(0);
    dropCount(m);
    VEXA_WARNING("RODIZO Shared Memory: position %d freed, its process %d ended without leaving", i, int(owner));
    ++freed;
  }
  return freed;
}

enum class Removal { Removed, SlotHeld, Mapped, LockHeld };

// Removes the memory under its name unless a live process uses it: one holds a slot of it, or
// maps it (another run's node side about to start a model on it). The scan of the mappers runs
// without the lock (it reads every process's maps); the removal itself is under the lock, after
// the slots were read again, so that no join comes between. A lock whose live holder does not
// let it go within waitMs is a join in progress: the memory stays. One taken by a plain wait,
// naming no holder, is no join of this system's.
Removal removeIfUnused(const Mapping& m, int waitMs, int32_t* who) {
  *who = liveSlotHolder(m);
  if (*who) return Removal::SlotHeld;
  *who = static_cast<int32_t>(ShmHolders::otherMapper(m.fd));
  if (*who) return Removal::Mapped;
  const bool locked = lockNode(m, waitMs);
  if (!locked && vx_sem_owner(m.sem()) != 0) {
    *who = vx_sem_owner(m.sem());
    return Removal::LockHeld;
  }
  *who = liveSlotHolder(m);
  if (!*who && ShmHolders::stillNamed(m.fd)) vexa_shm::unlink(rodiZoMemName);
  if (locked) unlockNode(m);
  return *who ? Removal::SlotHeld : Removal::Removed;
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
    if (lockNode(m, rodiZoSemWaitMs)) {
      // The memory was removed (by the last process leaving it) while this one waited: join the
      // one under the name now, if any.
      if (ShmHolders::stillNamed(m.fd) || attempt >= 3) break;
      unlockNode(m);
      m.close();
      continue;
    }
    if (global_print_level <= VEXA_PRINT_DEBUG_INIT)
      VEXA_WARNING("INIT: Timed out waiting for RODIZO Shared Memory to be unlocked");
    m.close();
    // A live process holds the lock: the check does not wait for it again.
    if (VexaRodiZoCheck(0) < 0 || attempt == 1) return 2;
  }
  int slots = m.slots();
  int index = -1;
  for (int i = 0; i < slots; ++i)
    if (inUse(VexaRodiZoSlot(m.base, i)).load() != 1) {
      index = i;
      break;
    }
  if (index < 0) {
    unlockNode(m);
    VEXA_ERROR("Cannot load subsystem. Max number of sub-subsys");
    VEXA_ERROR("allowed on this node (=%d) is reached.", slots);
    m.close();
    return 3;
  }
  countOf(m).fetch_add(1);
  unsigned char* slot = VexaRodiZoSlot(m.base, index);
  std::memset(slot, 0, kRodiZoSlot);
  // The owner goes in before the slot shows in use: a slot in use without a pid reads as left by
  // a dead process, and another subsystem's start-up check would free it under us.
  field<int32_t>(slot, kRsPid) = static_cast<int32_t>(Posix::getProcessId());
  inUse(slot).store(1);
  VEXA_INFO_INIT("Sub-systems added at position %d.", index);
  unlockNode(m);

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

signed char CheckVexaSharedMem(void) { return VexaRodiZoCheck(rodiZoSemWaitMs); }

int CloseVexaSharedMem(int pid, int, int second) {
  Mapping m;
  if (!openSegment(m)) return 1;
  int slots = m.slots();
  int index = -1;
  for (int i = 0; i < slots && index < 0; ++i) {
    unsigned char* slot = VexaRodiZoSlot(m.base, i);
    if ((pid != 0 && pid != -1 && field<int32_t>(slot, kRsPid) == pid) ||
        (second != 0 && second != -1 && field<int32_t>(slot, kRsSecondPid) == second))
      index = i;
  }
  int result = 2;
  if (index >= 0) {
    unsigned char* slot = VexaRodiZoSlot(m.base, index);
    int count = countOf(m).load();
    // Freeing takes no lock: only its owner frees a live slot, and a join claims only free ones.
    if (inUse(slot).exchange(0) != 1) {
      VEXA_WARNING("Subsystem at position %d (total = %d) has already been deleted.", index, count);
    } else {
      if (global_print_level <= VEXA_PRINT_DEBUG_INIT)
        VEXA_INFO_INIT("Subsystem at position %d (total = %d) has been deleted.", index, count);
      const int32_t was = dropCount(m);
      result = was <= 1 ? 2 : 0;
      // The last registered process removes the memory, unless a live process still holds a
      // slot or maps it: a run that found it present and is about to join it (its node side
      // holds it) keeps it.
      int32_t who = 0;
      if (was <= 1) removeIfUnused(m, rodiZoSemWaitMs, &who);
    }
  }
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

bool VexaRodiZoSlotEnded(const unsigned char* slot) {
  auto ended = [](int32_t pid) { return pid == 0 || pid == -1 || ShmHolders::processEnded(static_cast<pid_t>(pid)); };
  if (slot[kRsSecondProcess] && ended(*reinterpret_cast<const int32_t*>(slot + kRsSecondPid))) return true;
  return ended(*reinterpret_cast<const int32_t*>(slot + kRsPid));
}

signed char VexaRodiZoCheck(int waitMs) {
  Mapping m;
  if (!openSegment(m)) return 1;
  int dead = 0;
  int32_t firstDead = 0;
  for (int i = 0; i < m.slots(); ++i) {
    unsigned char* slot = VexaRodiZoSlot(m.base, i);
    if (inUse(slot).load() == 1 && VexaRodiZoSlotEnded(slot)) {
      if (!dead) firstDead = field<int32_t>(slot, kRsPid);
      ++dead;
    }
  }
  signed char result = -2;
  rodiZoRemovedFor = 0;
  if (dead > 0) {
    // Every registered process died: the memory goes, unless a live process still uses it (the
    // node side of a run that is starting holds it), whose start must not lose it.
    int32_t who = 0;
    if (dead >= countOf(m).load() && removeIfUnused(m, waitMs, &who) == Removal::Removed) {
      if (global_print_level <= VEXA_PRINT_DEBUG_INIT) VEXA_WARNING("RODIZO Shared Memory unlocked (post)");
      VEXA_WARNING("RODIZO Shared Memory unlocked (destroy)");
      rodiZoRemovedFor = firstDead;
      result = 0;
    } else if (lockNode(m, waitMs)) {
      // Otherwise the dead processes' slots are freed and the start goes on.
      freeEndedSlots(m, 0);
      unlockNode(m);
    }
  }
  m.close();
  return result;
}

int VexaRodiZoFreeSlotsOf(int pid, int waitMs) {
  Mapping m;
  if (!openSegment(m)) return -2;
  if (!ShmHolders::processEnded(static_cast<pid_t>(pid))) {
    m.close();
    return -1;
  }
  int freed = -3;
  if (lockNode(m, waitMs)) {
    freed = freeEndedSlots(m, pid);
    unlockNode(m);
  }
  m.close();
  return freed;
}

int VexaRodiZoRemoveIfUnused(int waitMs, int* who) {
  Mapping m;
  if (!openSegment(m)) return 0;
  int32_t holder = 0;
  const Removal r = removeIfUnused(m, waitMs, &holder);
  m.close();
  if (who) *who = holder;
  return r == Removal::Removed ? 0 : r == Removal::SlotHeld ? 1 : r == Removal::Mapped ? 2 : 3;
}

int VexaRodiZoHoldLock(int waitMs) {
  Mapping m;
  if (!openSegment(m)) return -1;
  if (!lockNode(m, waitMs)) {
    m.close();
    return -1;
  }
  heldLock = m;
  return 0;
}

void VexaRodiZoLetLockGo() {
  if (!heldLock.base) return;
  unlockNode(heldLock);
  heldLock.close();
}

int VexaRodiZoRemovedFor() { return rodiZoRemovedFor; }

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
    // Taken by its maker until the memory is whole: a maker killed in between leaves it to be
    // taken back.
    vx_sem_init(m.sem(), 1, kVexaSemHeld | static_cast<uint32_t>(getpid()));
    m.i32(kRzVersion) = version < 0 ? kRodiZoVersion : version;
    m.i32(kRzCount) = 0;
    vx_sem_unlock_owned(m.sem());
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
