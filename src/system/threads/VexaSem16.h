#pragma once
// A 16-byte process-shared counting semaphore for the shared layouts that reserve 16 bytes
// for one (the node memory, the clock plan, link regions, the CPU barrier). glibc's sem_t is
// 32 bytes on x86-64, so every process of this system uses this type in those slots.
// Address-free: a futex word and a waiter count, no pointers, valid in any mapping.
#include <time.h>

#include <atomic>
#include <cstdint>

extern "C" {

struct VexaSem16 {
  std::atomic<uint32_t> value;    // tokens available
  std::atomic<uint32_t> waiters;  // threads (of any process) sleeping on value
  uint32_t magic;                 // kVexaSem16Magic once initialised
  uint32_t reserved;
};
static_assert(sizeof(VexaSem16) == 16, "the shared layouts hold 16 bytes");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared futex words must be lock-free");

constexpr uint32_t kVexaSem16Magic = 0x56533136;  // "VS16"

// The POSIX forms: 0 on success, -1 with errno set (EAGAIN, ETIMEDOUT, EINTR, EINVAL).
// The waits are interruptible by signal handlers (EINTR), as sem_wait is.
int vx_sem_init(VexaSem16* s, int pshared, unsigned value);
int vx_sem_wait(VexaSem16* s);
int vx_sem_trywait(VexaSem16* s);
// Absolute CLOCK_REALTIME deadline, as sem_timedwait.
int vx_sem_timedwait(VexaSem16* s, const timespec* absRealtime);
// Relative wait in milliseconds on CLOCK_MONOTONIC (no jump with the wall clock).
int vx_sem_waitms(VexaSem16* s, int timeoutMs);
int vx_sem_post(VexaSem16* s);
int vx_sem_getvalue(VexaSem16* s, int* value);
int vx_sem_destroy(VexaSem16* s);

}  // extern "C"

// A semaphore in a 16-byte slot of a shared layout at any byte alignment (the asynchronous
// blocks' memory puts slots at odd offsets). The futex word needs 4-byte alignment, so the
// semaphore lives at the first 4-aligned byte of the slot and uses only its first 12 bytes
// (value, waiters, magic), which fit in every 16-byte slot. Both processes map the memory
// page-aligned, so they find the same place.
extern "C" {
VexaSem16* vx_sem_slot(void* slot16);
// Zero-fills the slot and initialises the semaphore in it.
int vx_sem_slot_init(void* slot16, unsigned value);
}
