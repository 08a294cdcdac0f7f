#include "rt/ZqDmaUtils.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rt/PciDriverPort.h"
#include "rtbase/VexaPrint.h"
#include "system/threads/Thread.h"

namespace {

constexpr const char* kDevice = "/dev/vexapci3";
constexpr const char* kUnit = "ZqDmaUtils";

VexaPciPort& port() { return VexaPciCurrentPort(); }

// The buffer functions speak only at print level 3 or less.
#define DMA_ERROR(...) \
  do { if (global_print_level <= VEXA_PRINT_DEBUG_INIT) VexaPrintDebug(VEXA_PREFIX_ERROR, kUnit, __VA_ARGS__); } while (0)
#define DMA_INFO(...) \
  do { if (global_print_level <= VEXA_PRINT_DEBUG_INIT) VexaPrintDebug(VEXA_PREFIX_NONE, kUnit, __VA_ARGS__); } while (0)

bool plainName(const char* name) {
  if (!name || !name[0]) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    if (*p < 0x20 || *p == 0x7f || *p == '/') return false;
  return true;
}

int sendId(unsigned long request, uint32_t id) {
  ZqPciIdRequest r{id};
  return port().ioctl(ZqPciDriverHandle, request, &r) < 0 ? errno : 0;
}

}  // namespace

extern "C" {

uint32_t zq_irq_pci_attach(pci_board_struct* board, const char* module, const char* symbol, int argument) {
  const char* root = std::getenv("REDHAWK_RODIZO_ROOT");
  if (!root) {
    VexaPrint("zq_irq_pci_attach Error : REDHAWK_RODIZO_ROOT is not defined\n");
    return 0;
  }
  // The root and the module name become a program argument: an absolute path without control
  // characters, and a plain file name.
  if (!VexaPciUsablePath(root)) {
    VexaPrint("zq_irq_pci_attach Error : REDHAWK_RODIZO_ROOT is not an absolute path without control characters\n");
    return 0;
  }
  std::string path = std::string(root) + (root[std::strlen(root) - 1] == '/' ? "" : "/") + "common/bin/" +
                     (module ? module : "") + ".ko";
  if (!plainName(module) || port().access(path.c_str(), R_OK) != 0) {
    VexaPrint("Error PCI IRQ attach: module %s not found\n", path.c_str());
    return 0;
  }
  VexaPciCommand insmod{"/sbin/insmod", {"/sbin/insmod", "-f", path}, ""};
  if (port().run(insmod) != 0) {
    int e = errno;
    VexaPrint("Error from popen (%d %s), cmd %s\n", e, std::strerror(e), insmod.text().c_str());
  }
  port().pause(250);
  ZqPciSymbolRequest s;
  std::memset(&s, 0, sizeof s);
  if (!symbol || std::strlen(symbol) >= sizeof s.symbol || std::strlen(module) >= sizeof s.module) {
    VexaPrint("PCI IRQ attach: error getting symbol %s (%s)\n", symbol ? symbol : "(null)", std::strerror(ENAMETOOLONG));
    return 0;
  }
  std::strcpy(s.symbol, symbol);
  std::strcpy(s.module, module);
  if (port().ioctl(ZqPciDriverHandle, ZQPCI_SYMBOL, &s) < 0) {
    VexaPrint("PCI IRQ attach: error getting symbol %s (%s)\n", symbol, std::strerror(errno));
    return 0;
  }
  ZqPciAttachRequest a;
  std::memset(&a, 0, sizeof a);
  a.handle = board ? board->handle : 0;
  a.routine = s.address;
  a.argument = static_cast<uint32_t>(argument);
  std::strcpy(a.symbol, symbol);
  if (port().ioctl(ZqPciDriverHandle, ZQPCI_ATTACH, &a) < 0) {
    VexaPrint("PCI IRQ attach: error attaching ISR %s (%s)\n", symbol, std::strerror(errno));
    return 0;
  }
  return a.id;
}

int zq_int_pci_detach(uint32_t id) {
  sendId(ZQPCI_DETACH, id);
  return 0;
}

int zq_mask_and_ack_irq(uint32_t id) { return sendId(ZQPCI_MASK_ACK, id); }

int zq_unmask_irq(uint32_t id) { return sendId(ZQPCI_UNMASK, id); }

int ZqIrqAllocShmem(ZqIrqShmem* b) { return ZqIrqAllocShmem2(b, 0); }

int ZqIrqAllocShmem2(ZqIrqShmem* b, int flags) {
  if (!b) return EINVAL;
  ZqPciAllocRequest r{static_cast<uint32_t>(flags), 0, b->size, 0, 0};
  if (port().ioctl(ZqPciDriverHandle, ZQPCI_ALLOC_BUFFER, &r) < 0) return errno;
  void* p = port().map(r.size, ZqPciDriverHandle, r.offset);
  if (p == MAP_FAILED) return errno;
  b->address = p;
  b->id = r.id;
  b->second = r.second;
  return 0;
}

void ZqIrqFreeShmem(ZqIrqShmem* b) {
  if (!b || !b->address) return;
  port().unmap(b->address, b->size);
  ZqPciReleaseRequest r{b->size, b->id};
  port().ioctl(ZqPciDriverHandle, ZQPCI_RELEASE_BUFFER, &r);
  b->address = nullptr;
}

int ZqAllocDMABuf(ZqDmaBuf* b, uint32_t size) { return ZqAllocDMABufwithCardHandle(b, size, 0); }

int ZqAllocDMABufwithCardHandle(ZqDmaBuf* b, uint32_t size, uint32_t board) {
  return ZqAllocDMABufV2(b, size, board, nullptr);
}

int ZqAllocDMABufV2(ZqDmaBuf* b, uint32_t size, uint32_t board, uint32_t* busAddress) {
  if (!b) return -1;
  int fd = port().open(kDevice);
  if (fd < 0) {
    DMA_ERROR("ZqAllocDMABuf: Allocation error=%d", errno);
    return -1;
  }
  ZqPciAllocRequest r{board, 0, size, 0, 0};
  if (port().ioctl(fd, ZQPCI_ALLOC_BUFFER, &r) < 0) {
    DMA_ERROR("ZqAllocDMABuf: Allocation error=%d", errno);
    port().close(fd);
    return -1;
  }
  b->idOrPhysical = r.id;
  void* p = port().map(size, fd, r.offset);
  if (p == MAP_FAILED) {
    DMA_ERROR("ZqAllocDMABuf: Error mapping DMA memory");
    port().close(fd);
    return -1;
  }
  b->address = p;
  DMA_INFO("DMA buffer (addr=%lx, size=%x) mapped at address %lx (use fd %d)", static_cast<unsigned long>(r.offset),
           b->size, reinterpret_cast<unsigned long>(p), fd);
  if (busAddress) *busAddress = r.offset;
  b->size = size;
  port().close(fd);
  return 0;
}

int ZqRemapDMABuf(ZqDmaBuf* b, uint32_t physical, uint32_t size) {
  if (!b) return -1;
  if (physical == 0) {
    VEXA_ERROR("ZqRemapDMABuf: Physical memory address (0x%lx) is null. This is not supported.",
               static_cast<unsigned long>(physical));
    return -1;
  }
  b->idOrPhysical = physical;
  b->size = size;
  int fd = port().open(kDevice);
  void* p = fd < 0 ? MAP_FAILED : port().map(size, fd, physical);
  if (p == MAP_FAILED) {
    int e = errno;
    DMA_ERROR("ZqRemapDMABuf: Error mapping DMA memory (nbytes:%x, phys_addr=%lx,V_ADDR(p)=%lx, hdl=%x", size,
              static_cast<unsigned long>(physical), reinterpret_cast<unsigned long>(p), static_cast<unsigned>(fd));
    DMA_ERROR("ZqRemapDMABuf: errno = %d, msg = %s", e, std::strerror(e));
    if (fd >= 0) port().close(fd);
    return -1;
  }
  b->address = p;
  DMA_INFO("!!!ZqRemapDMABuf: DMA buffer (addr=%lx, size=%x) remapped at address %lx (use fd %d)",
           static_cast<unsigned long>(physical), size, reinterpret_cast<unsigned long>(p), fd);
  port().close(fd);
  return 0;
}

int ZqFreeDMABuf(ZqDmaBuf* b) {
  // A buffer is released once: a freed (or never mapped) object has no address.
  if (!b || !b->address) return 0;
  int fd = port().open(kDevice);
  port().unmap(b->address, b->size);
  ZqPciReleaseRequest r{b->size, b->idOrPhysical};
  if (fd >= 0) {
    port().ioctl(fd, ZQPCI_RELEASE_BUFFER, &r);
    port().close(fd);
  }
  b->address = nullptr;
  return 0;
}

int ZqCloseDMAB(ZqDmaBuf* b) { return ZqFreeDMABuf(b); }

int zq_begin_thread(ZqThreadFunction function, void* argument) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  Thread::applyHousekeepingCpus(attr);
  pthread_t t;
  int rc = pthread_create(&t, &attr, function, argument);
  pthread_attr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

int zq_begin_thread2(ZqThreadFunction function, void*, void* argument, int priority) {
  if (priority == -1) return zq_begin_thread(function, argument) == 0 ? 0 : 1;
  // The priority is given at creation, within the creator's policy: a detached thread may
  // already have ended by the time a later change would reach it.
  int policy = SCHED_OTHER;
  sched_param current{};
  pthread_getschedparam(pthread_self(), &policy, &current);
  sched_param wanted{};
  wanted.sched_priority = priority == -2 ? sched_get_priority_max(SCHED_FIFO) : priority;
  bool allowed = wanted.sched_priority >= sched_get_priority_min(policy) &&
                 wanted.sched_priority <= sched_get_priority_max(policy);
  if (allowed) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, policy);
    pthread_attr_setschedparam(&attr, &wanted);
    Thread::applyHousekeepingCpus(attr);
    pthread_t t;
    int rc = pthread_create(&t, &attr, function, argument);
    pthread_attr_destroy(&attr);
    if (rc == 0) return 0;
  }
  // A refused priority is ignored: the thread starts as the creator's.
  return zq_begin_thread(function, argument) == 0 ? 0 : 1;
}

}  // extern "C"
