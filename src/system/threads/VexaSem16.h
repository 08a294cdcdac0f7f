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

// The same slot as a lock whose taken value names its holder, for the node's locks that a
// holder killed while it holds one must not leave taken for good. Free is any count without the
// mark (1 as a posted semaphore); taken is kVexaSemHeld | the holder's process id. A waiter that
// finds the holder ended (holderEnded, tested at once and again every kVexaSemOwnerTestMs)
// takes the lock over and tells whose it was through tookFrom. The wait is bounded by
// timeoutMs (0: one try; negative: none) and goes on through signals. A lock taken by a plain
// wait (count 0, no holder named) is waited on only. 0 when taken, -1 with errno ETIMEDOUT or
// EINVAL.
constexpr uint32_t kVexaSemHeld = 0x80000000u;
constexpr int kVexaSemOwnerTestMs = 50;
int vx_sem_lock_owned(VexaSem16* s, int timeoutMs, bool (*holderEnded)(int pid), int* tookFrom);
// Lets the lock go when this process holds it (else -1 with EPERM: another took it over).
int vx_sem_unlock_owned(VexaSem16* s);
// The process that holds the lock; 0 when it is free or its holder is not named.
int vx_sem_owner(const VexaSem16* s);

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
