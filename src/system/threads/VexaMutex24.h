#pragma once
// A recursive process-shared mutex in a 24-byte slot of a shared layout (glibc's is 40 bytes
// on x86-64). As with VexaSem16, the slot may sit at any byte alignment: the mutex uses the
// first 4-aligned byte and 12 bytes from there. The owner is the kernel thread id, unique
// across processes; a thread that holds it may lock it again.
#include <cstdint>

extern "C" {

int vx_mutex24_init(void* slot24);
// 0, or -1 with errno (EINVAL for a slot that holds no mutex, EPERM when unlocking a mutex the
// caller does not hold, ETIMEDOUT).
int vx_mutex24_lock(void* slot24);
int vx_mutex24_timedlock(void* slot24, int timeoutMs);
// Takes the mutex only when it is free (or the caller's); else -1 with errno EBUSY, without
// marking it contended.
int vx_mutex24_trylock(void* slot24);
int vx_mutex24_unlock(void* slot24);

}  // extern "C"
