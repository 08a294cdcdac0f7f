#pragma once
// Re-entrant locks. Lock counts what the calling thread holds (ThreadHasLock); Mutex adds a
// timed acquire and is not counted.
#include <pthread.h>

#include "system/core/Types.h"

class Lock {
 public:
  Lock();
  // A copy is a new, unheld lock: lock state is never copied.
  Lock(const Lock&) : Lock() {}
  Lock& operator=(const Lock&) { return *this; }
  ~Lock();

  Status acquire();
  void release();
  // True while the calling thread holds at least one Lock.
  static bool ThreadHasLock();

 private:
  pthread_mutex_t mutex;
  char padding[128 - sizeof(pthread_mutex_t)];
};
static_assert(sizeof(Lock) % 128 == 0, "Lock occupies whole 128-byte slots");

class Mutex {
 public:
  Mutex();
  Mutex(const Mutex&) : Mutex() {}
  Mutex& operator=(const Mutex&) { return *this; }
  ~Mutex();

  // timeoutMs: -1 waits without limit, 0 tries once. 0 when acquired, -1 on time-out.
  Status acquire(long long timeoutMs = -1);
  void release();

 private:
  pthread_mutex_t mutex;
};

// Holds a lock for a scope.
template <class L>
class TScopedLock {
 public:
  explicit TScopedLock(L& lock) : lock(lock) { lock.acquire(); }
  ~TScopedLock() { lock.release(); }
  TScopedLock(const TScopedLock&) = delete;
  TScopedLock& operator=(const TScopedLock&) = delete;

 private:
  L& lock;
};
using ScopedLock = TScopedLock<Lock>;
