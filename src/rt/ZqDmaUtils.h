#pragma once
// Interrupt services and buffers shared with the PCI kernel driver, over the device opened by
// ZqInitPciFunc and the driver port; and the thread starters of driver threads. No locking:
// the buffers are shared with the kernel side without synchronisation of their own.
#include <cstdint>

#include "rt/VexaIOUtil.h"

extern "C" {

// Interrupt buffer: size set by the caller; address, id and second value filled by the
// allocation; the address is null once released.
typedef struct {
  uint32_t size;
  void* address;
  uint32_t id;
  uint32_t second;
} ZqIrqShmem;

// DMA buffer: size; buffer id (allocation) or physical address (remapping); mapped address.
typedef struct {
  uint32_t size;
  uint32_t idOrPhysical;
  void* address;
} ZqDmaBuf;

typedef void* (*ZqThreadFunction)(void*);

uint32_t zq_irq_pci_attach(pci_board_struct* board, const char* module, const char* symbol, int argument);
int zq_int_pci_detach(uint32_t id);
int zq_mask_and_ack_irq(uint32_t id);
int zq_unmask_irq(uint32_t id);
int ZqIrqAllocShmem(ZqIrqShmem* buffer);
int ZqIrqAllocShmem2(ZqIrqShmem* buffer, int flags);
void ZqIrqFreeShmem(ZqIrqShmem* buffer);
int ZqAllocDMABuf(ZqDmaBuf* buffer, uint32_t size);
int ZqAllocDMABufwithCardHandle(ZqDmaBuf* buffer, uint32_t size, uint32_t board);
int ZqAllocDMABufV2(ZqDmaBuf* buffer, uint32_t size, uint32_t board, uint32_t* busAddress);
int ZqRemapDMABuf(ZqDmaBuf* buffer, uint32_t physical, uint32_t size);
int ZqFreeDMABuf(ZqDmaBuf* buffer);
int ZqCloseDMAB(ZqDmaBuf* buffer);
int zq_begin_thread(ZqThreadFunction function, void* argument);
int zq_begin_thread2(ZqThreadFunction function, void* notRead, void* argument, int priority);

}  // extern "C"
