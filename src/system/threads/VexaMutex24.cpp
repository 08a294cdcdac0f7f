#include "system/threads/VexaMutex24.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kMagic = 0x564D3234;  // "VM24"

struct Core {
  std::atomic<uint32_t> state;  // 0 free, 1 locked, 2 locked with sleepers
  std::atomic<uint32_t> owner;  // kernel thread id of the holder
  uint32_t count;               // recursion depth, written by the holder only
  uint32_t magic;
};
static_assert(sizeof(Core) == 16 && alignof(Core) == 4, "fits a 24-byte slot at any alignment");

Core* core(void* slot) {
  const uintptr_t a = (reinterpret_cast<uintptr_t>(slot) + 3) & ~uintptr_t(3);
  return reinterpret_cast<Core*>(a);
}

// The mutex of a slot, or null (errno EINVAL) when the slot holds none.
Core* validCore(void* slot) {
  Core* c = slot ? core(slot) : nullptr;
  if (!c || c->magic != kMagic) {
    errno = EINVAL;
    return nullptr;
  }
  return c;
}

// The caller's kernel thread id, asked of the kernel once per thread: a lock that is free then
// takes no system call (the step spins on trylock). A child of fork is another thread with the
// forking thread's copy: it asks again.
thread_local uint32_t cachedTid = 0;
void forgetTid() { cachedTid = 0; }

uint32_t selfTid() {
  if (cachedTid != 0) return cachedTid;
  [[maybe_unused]] static const int forkHandler = pthread_atfork(nullptr, nullptr, forgetTid);
  cachedTid = static_cast<uint32_t>(syscall(SYS_gettid));
  return cachedTid;
}

long futexWait(std::atomic<uint32_t>* w, uint32_t expected, const timespec* rel) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAIT, expected, rel, nullptr, 0);
}
void futexWake(std::atomic<uint32_t>* w) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

long long nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A mutex the caller holds already is taken once more.
bool relocked(Core* c, uint32_t me) {
  if (c->owner.load(std::memory_order_relaxed) != me || c->state.load(std::memory_order_relaxed) == 0) return false;
  ++c->count;
  return true;
}

// timeoutMs < 0: no limit.
int lockFor(void* slot, int timeoutMs) {
  Core* c = validCore(slot);
  if (!c) return -1;
  const uint32_t me = selfTid();
  if (relocked(c, me)) return 0;
  uint32_t expected = 0;
  if (!c->state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    const long long deadline = timeoutMs < 0 ? 0 : nowNs() + timeoutMs * 1000000LL;
    for (;;) {
      // Mark contended and sleep until the holder releases.
      if (c->state.exchange(2, std::memory_order_acquire) == 0) break;
      timespec rel{};
      if (timeoutMs >= 0) {
        const long long left = deadline - nowNs();
        if (left <= 0) {
          errno = ETIMEDOUT;
          return -1;
        }
        rel = {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
      }
      futexWait(&c->state, 2, timeoutMs >= 0 ? &rel : nullptr);
    }
  }
  c->owner.store(me, std::memory_order_relaxed);
  c->count = 1;
  return 0;
}

}  // namespace

extern "C" {

int vx_mutex24_init(void* slot) {
  if (!slot) {
    errno = EINVAL;
    return -1;
  }
  std::memset(slot, 0, 24);
  Core* c = core(slot);
  c->state.store(0, std::memory_order_relaxed);
  c->owner.store(0, std::memory_order_relaxed);
  c->count = 0;
  std::atomic_thread_fence(std::memory_order_release);
  c->magic = kMagic;
  return 0;
}

int vx_mutex24_lock(void* slot) { return lockFor(slot, -1); }
int vx_mutex24_timedlock(void* slot, int timeoutMs) { return lockFor(slot, timeoutMs < 0 ? 0 : timeoutMs); }

int vx_mutex24_trylock(void* slot) {
  Core* c = validCore(slot);
  if (!c) return -1;
  const uint32_t me = selfTid();
  if (relocked(c, me)) return 0;
  uint32_t expected = 0;
  if (!c->state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    errno = EBUSY;
    return -1;
  }
  c->owner.store(me, std::memory_order_relaxed);
  c->count = 1;
  return 0;
}

int vx_mutex24_unlock(void* slot) {
  Core* c = validCore(slot);
  if (!c) return -1;
  if (c->owner.load(std::memory_order_relaxed) != selfTid() || c->state.load(std::memory_order_relaxed) == 0 ||
      c->count == 0) {
    errno = EPERM;
    return -1;
  }
  if (--c->count > 0) return 0;
  c->owner.store(0, std::memory_order_relaxed);
  if (c->state.exchange(0, std::memory_order_release) == 2) futexWake(&c->state);
  return 0;
}

}  // extern "C"
