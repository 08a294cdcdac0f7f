#include "rt/VexaCpuMask.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <alloca.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rt/ShmMap.h"
#include "system/ipc/PairNameLedger.h"
#include "system/threads/VexaSem16.h"

#if VX_PLATFORM_HARDWARE_ACCESS
#include <sys/io.h>
#endif

namespace {

std::string cpusetRoot = "/cpusets";
VexaShieldCalls shieldCalls{};
bool ioAccess = false;

void setBit(CpuMask* m, int cpu) {
  if (cpu >= 0 && cpu < kCpuMaskMaxCpus) m->w[cpu / 32] |= 1u << (cpu % 32);
}
bool hasBit(const CpuMask* m, int cpu) { return cpu >= 0 && cpu < kCpuMaskMaxCpus && (m->w[cpu / 32] >> (cpu % 32)) & 1u; }
bool intersects(const CpuMask* a, const CpuMask* b) {
  if (!a || !b) return false;
  for (int i = 0; i < 4; ++i)
    if (a->w[i] & b->w[i]) return true;
  return false;
}
int lowestCpu(const CpuMask* m) {
  for (int c = 0; c < kCpuMaskMaxCpus; ++c)
    if (hasBit(m, c)) return c;
  return -1;
}

void fromCpuSet(const cpu_set_t& set, CpuMask* mask) {
  zeroCpuMask(mask);
  for (int c = 0; c < kCpuMaskMaxCpus && c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) setBit(mask, c);
}

void writeLocalTimerCancel(int cpu, char value) {
  std::string path = cpusetRoot + "/cpu" + std::to_string(cpu) + "/cpuset.ltmrs_cancel";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;  // no cpuset file system: affinity alone applies
  ssize_t r = ::write(fd, &value, 1);
  (void)r;
  ::close(fd);
}

// Interrupts of the calling CPU. Only a build made for the real target switches them; here
// the request is counted and nothing else happens.
void switchInterrupts(bool disable) {
  if (disable) shieldCalls.disableRequested++;
  else shieldCalls.enableRequested++;
#if VX_PLATFORM_HARDWARE_ACCESS
  if (std::getenv("DEACTIVATE_INTERRUPTS_SETTINGS")) return;
  if (::iopl(3) != 0) return;
  if (disable) __asm__ __volatile__("cli");
  else __asm__ __volatile__("sti");
  ::iopl(0);
#endif
}

}  // namespace

VexaShieldCalls& VexaShieldCallCounts() { return shieldCalls; }
void VexaSetCpusetRoot(const char* folder) { cpusetRoot = folder ? folder : "/cpusets"; }

void VexaParseCpuList(const char* text, CpuMask* mask) {
  zeroCpuMask(mask);
  const char* p = text;
  while (p && *p && *p != '\n') {
    if (*p < '0' || *p > '9') return;
    char* end;
    long a = std::strtol(p, &end, 10);
    long b = a;
    if (*end == '-') {
      const char* q = end + 1;
      if (*q < '0' || *q > '9') return;
      b = std::strtol(q, &end, 10);
    }
    if (a >= kCpuMaskMaxCpus || b >= kCpuMaskMaxCpus || b < a) return;
    for (long c = a; c <= b; ++c) setBit(mask, static_cast<int>(c));
    if (*end == ',') p = end + 1;
    else return;
  }
}

extern "C" {

CpuMask intShieldedCpuMask;
CpuMask timerShieldedCpuMask;

void zeroCpuMask(CpuMask* mask) {
  if (mask) std::memset(mask, 0, sizeof *mask);
}

void ZqGetPhysCpuMask(CpuMask* mask) {
  if (!mask) return;
  zeroCpuMask(mask);
  std::string path = cpusetRoot + "/cpuset.cpus";
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char text[64] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    text[n] = '\0';
    std::fclose(f);
    VexaParseCpuList(text, mask);
    for (uint32_t w : mask->w)
      if (w) return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) fromCpuSet(set, mask);
}

int ZqGetNumCpus(void) {
  CpuMask m;
  ZqGetPhysCpuMask(&m);
  int n = 0;
  for (uint32_t w : m.w) n += __builtin_popcount(w);
  return n;
}

int ZqHighestCpuNum(void) {
  CpuMask m;
  ZqGetPhysCpuMask(&m);
  for (int c = kCpuMaskMaxCpus - 1; c >= 0; --c)
    if (hasBit(&m, c)) return c;
  return 0;
}

int ZqGetAssignedCpuMask(CpuMask* mask) {
  zeroCpuMask(mask);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return errno;
  if (mask) fromCpuSet(set, mask);
  return 0;
}

int ZqAssignCpuMask(const CpuMask* mask) {
  if (!mask) return 22;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < kCpuMaskMaxCpus; ++c)
    if (hasBit(mask, c)) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) return 22;
  CpuMask back;
  int r = ZqGetAssignedCpuMask(&back);
  if (r != 0) return r;
  return std::memcmp(&back, mask, sizeof back) == 0 ? 0 : 22;
}

int ZqLockMaskedCpus(int participants, const CpuMask* mask, int barrierId, int (*stop)(void), int creator, void*, void*,
                     const CpuMask* intMask, const CpuMask* timerMask) {
  char name[64];
  std::snprintf(name, sizeof name, "ZQ_CPUU_SYNC_%d", barrierId);
  return ZqLockMaskedCpusNamed(name, participants, mask, stop, creator, intMask, timerMask);
}

int ZqLockMaskedCpusNamed(const char* name, int participants, const CpuMask* mask, int (*stop)(void), int creator,
                          const CpuMask* intMask, const CpuMask* timerMask) {
  constexpr size_t kBarrierBytes = 20;
  int fd = -1;
  unsigned char* seg = nullptr;
  size_t length = kBarrierBytes;
  int result = 0;
  bool noted = false;
  if (creator) {
    // Noted before it is made: killed inside the barrier, this process cannot remove it; the
    // node side that reads its ledger can.
    PairNameLedger::note('m', (std::string("/") + name).c_str());
    noted = true;
    seg = static_cast<unsigned char*>(vexa_shm::create(name, kBarrierBytes, &fd));
    if (!seg) {
      const int error = errno ? errno : 5;
      PairNameLedger::forget(1);
      return error;
    }
    vx_sem_init(reinterpret_cast<VexaSem16*>(seg + 4), 1, 1);
  } else {
    while (!(seg = static_cast<unsigned char*>(vexa_shm::open(name, &length, &fd)))) {
      if (stop && stop()) return 4;
      ::usleep(1000);
      length = kBarrierBytes;
    }
  }
  auto* counter = reinterpret_cast<std::atomic<uint32_t>*>(seg);
  auto* sem = reinterpret_cast<VexaSem16*>(seg + 4);
  page_all(65536, 65536);
  result = ZqAssignCpuMask(mask);
  if (result == 0) {
    if (intersects(mask, intMask)) switchInterrupts(true);
    if (intersects(mask, timerMask)) writeLocalTimerCancel(lowestCpu(mask), '1');
    // Arrive under the semaphore, then wait for everybody. An opener can map the segment
    // before its creator has zero-filled it and set the semaphore up: it arrives only once the
    // semaphore is there, or its count would be wiped and both would wait for ever.
    bool arrived = false;
    while (!arrived) {
      if (vx_sem_wait(sem) == 0) {
        arrived = true;
      } else if (errno != EINTR) {
        if (stop && stop()) break;
        ::usleep(1000);
      }
    }
    if (!arrived) result = 4;
    if (arrived) {
      counter->fetch_add(1, std::memory_order_acq_rel);
      vx_sem_post(sem);
    }
    while (arrived && counter->load(std::memory_order_acquire) < static_cast<uint32_t>(participants)) {
      if (stop && stop()) {
        result = 4;
        break;
      }
      ::usleep(1000);
    }
  }
  vexa_shm::close(seg, kBarrierBytes, fd);
  vexa_shm::unlink(name);
  if (noted) PairNameLedger::forget(1);
  return result;
}

int ZqUnlockMaskedCpus(void*, void*, const CpuMask* intMask, const CpuMask* timerMask) {
  CpuMask a;
  int r = ZqGetAssignedCpuMask(&a);
  if (r != 0) return 14;
  if (intersects(&a, timerMask)) writeLocalTimerCancel(lowestCpu(&a), '0');
  if (intersects(&a, intMask)) switchInterrupts(false);
  return 0;
}

int ZqTaskIsolationStart(void) { return 0; }
int ZqTaskIsolationStop(void) { return 0; }

namespace {
int touchMemory(int stackBytes, int heapBytes, bool lock) {
  int s = stackBytes == 0 ? 65536 : stackBytes;
  if (s < 0 || heapBytes < 0) return 22;
  long chunks = heapBytes / 65536 + 1;
  // The reserved stack area holds the table of chunk addresses (4 bytes each on the target).
  if (chunks > s / 4) return 22;
  if (lock && mlockall(MCL_CURRENT | MCL_FUTURE) != 0) return -1;
  size_t rounded = (static_cast<size_t>(s) + 15) & ~static_cast<size_t>(15);
  volatile char* stack = static_cast<volatile char*>(alloca(rounded));
  stack[rounded - 1] = 0;
  stack[0] = stack[rounded - 1];
  void** table = static_cast<void**>(std::calloc(static_cast<size_t>(chunks), sizeof(void*)));
  if (!table) return 12;
  for (long i = 0; i < chunks; ++i) {
    auto* c = static_cast<volatile char*>(std::malloc(65536));
    table[i] = const_cast<char*>(c);
    if (!c) continue;  // a chunk that cannot be had is skipped: what was touched stays touched
    for (size_t p = 0; p < 65536; p += 4096) c[p] = c[p];
  }
  for (long i = 0; i < chunks; ++i) std::free(table[i]);
  std::free(table);
  return 0;
}
}  // namespace

int page_all(int stackBytes, int heapBytes) { return touchMemory(stackBytes, heapBytes, false); }
int lock_all(int stackBytes, int heapBytes) { return touchMemory(stackBytes, heapBytes, true); }

int ZqInitIOAccess(void) {
#if VX_PLATFORM_HARDWARE_ACCESS
  ioAccess = ::iopl(3) == 0;
  return ioAccess ? 0 : -1;
#else
  ioAccess = false;  // no I/O privilege in this build: port output stays off
  return -1;
#endif
}

void ZqInitPortAccess(void) {}

void ZqOutPortByte(uint16_t port, uint8_t value) {
#if VX_PLATFORM_HARDWARE_ACCESS
  if (ioAccess) outb(value, port);
#else
  (void)port;
  (void)value;
#endif
}

int GetOSIdentification(char* buffer, int size) {
  if (!buffer || size < 1) return -1;
  buffer[0] = '\0';
  FILE* p = ::popen("lsb_release -d -s 2>/dev/null | tr -d '\"'", "r");
  if (!p) return -1;
  size_t used = 0;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    size_t n = std::strlen(line);
    size_t room = static_cast<size_t>(size) - 1 - used;
    if (n > room) n = room;
    std::memcpy(buffer + used, line, n);
    used += n;
    buffer[used] = '\0';
  }
  ::pclose(p);
  buffer[size - 1] = '\0';
  size_t n = std::strlen(buffer);
  if (n && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  if (std::strcmp(buffer, "Red Hat Enterprise Linux Server release 5.2 (Tikanga)") == 0)
    std::snprintf(buffer, static_cast<size_t>(size), "Red Hat 5.2");
  utsname u{};
  if (::uname(&u) != 0) return -1;
  n = std::strlen(buffer);
  std::snprintf(buffer + n, static_cast<size_t>(size) - n, " (%s)", u.release);
  return 0;
}

}  // extern "C"
