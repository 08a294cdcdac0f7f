#include "system/threads/VexaSem16.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// Shared futexes (no FUTEX_PRIVATE_FLAG): the word may live in memory mapped by several
// processes.
long futexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* relative) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, relative, nullptr, 0);
}
void futexWake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// A lock taken by vx_sem_lock_owned holds no token, whatever its value.
bool tryTake(VexaSem16* s) {
  uint32_t v = s->value.load(std::memory_order_relaxed);
  while (v > 0 && (v & kVexaSemHeld) == 0)
    if (s->value.compare_exchange_weak(v, v - 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  return false;
}

timespec monotonicNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// remaining = deadline - now on the given clock; false once passed.
bool remaining(clockid_t clock, const timespec& deadline, timespec* out) {
  timespec now;
  clock_gettime(clock, &now);
  long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
  if (ns <= 0) return false;
  out->tv_sec = ns / 1000000000LL;
  out->tv_nsec = ns % 1000000000LL;
  return true;
}

// Waits until a token is taken or the deadline (on clock; null = none) passes.
int waitUntil(VexaSem16* s, clockid_t clock, const timespec* deadline) {
  if (!s || s->magic != kVexaSem16Magic) {
    errno = EINVAL;
    return -1;
  }
  for (;;) {
    if (tryTake(s)) return 0;
    timespec rel{};
    if (deadline && !remaining(clock, *deadline, &rel)) {
      errno = ETIMEDOUT;
      return -1;
    }
    s->waiters.fetch_add(1, std::memory_order_seq_cst);
    long r = 0;
    const uint32_t v = s->value.load(std::memory_order_seq_cst);
    if (v == 0 || (v & kVexaSemHeld)) r = futexWait(&s->value, v, deadline ? &rel : nullptr);
    int err = errno;
    s->waiters.fetch_sub(1, std::memory_order_seq_cst);
    if (r == -1 && err == EINTR) {
      errno = EINTR;
      return -1;
    }
  }
}

}  // namespace

extern "C" {

int vx_sem_init(VexaSem16* s, int, unsigned value) {
  if (!s) {
    errno = EINVAL;
    return -1;
  }
  s->value.store(value, std::memory_order_relaxed);
  s->waiters.store(0, std::memory_order_relaxed);
  s->reserved = 0;
  s->magic = kVexaSem16Magic;
  std::atomic_thread_fence(std::memory_order_release);
  return 0;
}

int vx_sem_wait(VexaSem16* s) { return waitUntil(s, CLOCK_MONOTONIC, nullptr); }

int vx_sem_trywait(VexaSem16* s) {
  if (!s || s->magic != kVexaSem16Magic) {
    errno = EINVAL;
    return -1;
  }
  if (tryTake(s)) return 0;
  errno = EAGAIN;
  return -1;
}

int vx_sem_timedwait(VexaSem16* s, const timespec* absRealtime) {
  if (!absRealtime) {
    errno = EINVAL;
    return -1;
  }
  return waitUntil(s, CLOCK_REALTIME, absRealtime);
}

int vx_sem_waitms(VexaSem16* s, int timeoutMs) {
  if (timeoutMs < 0) return vx_sem_wait(s);
  timespec d = monotonicNow();
  d.tv_sec += timeoutMs / 1000;
  d.tv_nsec += (timeoutMs % 1000) * 1000000L;
  if (d.tv_nsec >= 1000000000L) {
    d.tv_sec += 1;
    d.tv_nsec -= 1000000000L;
  }
  return waitUntil(s, CLOCK_MONOTONIC, &d);
}

int vx_sem_post(VexaSem16* s) {
  if (!s || s->magic != kVexaSem16Magic) {
    errno = EINVAL;
    return -1;
  }
  s->value.fetch_add(1, std::memory_order_seq_cst);
  if (s->waiters.load(std::memory_order_seq_cst) > 0) futexWake(&s->value, 1);
  return 0;
}

int vx_sem_getvalue(VexaSem16* s, int* value) {
  if (!s || !value || s->magic != kVexaSem16Magic) {
    errno = EINVAL;
    return -1;
  }
  *value = static_cast<int>(s->value.load(std::memory_order_acquire));
  return 0;
}

int vx_sem_destroy(VexaSem16* s) {
  if (!s) {
    errno = EINVAL;
    return -1;
  }
  s->magic = 0;
  return 0;
}

int vx_sem_lock_owned(VexaSem16* s, int timeoutMs, bool (*holderEnded)(int pid), int* tookFrom) {
  if (!s || s->magic != kVexaSem16Magic) {
    errno = EINVAL;
    return -1;
  }
  const uint32_t me = kVexaSemHeld | static_cast<uint32_t>(getpid());
  timespec deadline = monotonicNow();
  const long long ms = timeoutMs < 0 ? 0 : timeoutMs;
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += (ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    uint32_t v = s->value.load(std::memory_order_acquire);
    if (v != 0 && (v & kVexaSemHeld) == 0) {
      if (s->value.compare_exchange_weak(v, me, std::memory_order_acquire, std::memory_order_relaxed)) return 0;
      continue;
    }
    const int holder = static_cast<int>(v & ~kVexaSemHeld);
    if ((v & kVexaSemHeld) && holder != getpid() && holderEnded && holderEnded(holder)) {
      // Only one waiter takes it over: the others find it held by a live process again.
      if (s->value.compare_exchange_strong(v, me, std::memory_order_acquire, std::memory_order_relaxed)) {
        if (tookFrom) *tookFrom = holder;
        return 0;
      }
      continue;
    }
    timespec rel{};
    if (timeoutMs >= 0 && !remaining(CLOCK_MONOTONIC, deadline, &rel)) {
      errno = ETIMEDOUT;
      return -1;
    }
    // A dead holder wakes no one: its life is tested again after each slice.
    if (timeoutMs < 0 || rel.tv_sec > 0 || rel.tv_nsec > kVexaSemOwnerTestMs * 1000000L) {
      rel.tv_sec = 0;
      rel.tv_nsec = kVexaSemOwnerTestMs * 1000000L;
    }
    s->waiters.fetch_add(1, std::memory_order_seq_cst);
    if (s->value.load(std::memory_order_seq_cst) == v) futexWait(&s->value, v, &rel);
    s->waiters.fetch_sub(1, std::memory_order_seq_cst);
  }
}

int vx_sem_unlock_owned(VexaSem16* s) {
  if (!s || s->magic != kVexaSem16Magic) {
    errno = EINVAL;
    return -1;
  }
  uint32_t me = kVexaSemHeld | static_cast<uint32_t>(getpid());
  if (!s->value.compare_exchange_strong(me, 1u, std::memory_order_release, std::memory_order_relaxed)) {
    errno = EPERM;
    return -1;
  }
  if (s->waiters.load(std::memory_order_seq_cst) > 0) futexWake(&s->value, 1);
  return 0;
}

int vx_sem_owner(const VexaSem16* s) {
  if (!s) return 0;
  const uint32_t v = s->value.load(std::memory_order_acquire);
  return (v & kVexaSemHeld) ? static_cast<int>(v & ~kVexaSemHeld) : 0;
}

}  // extern "C"

extern "C" {

VexaSem16* vx_sem_slot(void* slot16) {
  const uintptr_t a = (reinterpret_cast<uintptr_t>(slot16) + 3) & ~uintptr_t(3);
  return reinterpret_cast<VexaSem16*>(a);
}

int vx_sem_slot_init(void* slot16, unsigned value) {
  if (!slot16) {
    errno = EINVAL;
    return -1;
  }
  static_assert(offsetof(VexaSem16, reserved) == 12, "a slot holds the first 12 bytes");
  std::memset(slot16, 0, 16);
  VexaSem16* s = vx_sem_slot(slot16);
  s->value.store(value, std::memory_order_relaxed);
  s->waiters.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  s->magic = kVexaSem16Magic;
  return 0;
}

}  // extern "C"
