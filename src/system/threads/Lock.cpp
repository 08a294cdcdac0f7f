#include "system/threads/Lock.h"

#include <cerrno>
#include <ctime>

namespace {
// A plain thread_local: a ThreadLocalValue here would need a Lock to exist first.
thread_local int locksHeld = 0;

void initRecursive(pthread_mutex_t& m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m, &a);
  pthread_mutexattr_destroy(&a);
}
}  // namespace

Lock::Lock() { initRecursive(mutex); }
Lock::~Lock() { pthread_mutex_destroy(&mutex); }

Status Lock::acquire() {
  if (pthread_mutex_lock(&mutex) != 0) return STATUS_FAILURE;
  ++locksHeld;
  return STATUS_SUCCESS;
}

void Lock::release() {
  --locksHeld;
  pthread_mutex_unlock(&mutex);
}

bool Lock::ThreadHasLock() { return locksHeld > 0; }

Mutex::Mutex() { initRecursive(mutex); }
Mutex::~Mutex() { pthread_mutex_destroy(&mutex); }

Status Mutex::acquire(long long timeoutMs) {
  if (timeoutMs < 0) return pthread_mutex_lock(&mutex) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
  if (timeoutMs == 0) return pthread_mutex_trylock(&mutex) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += time_t(timeoutMs / 1000);
  t.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return pthread_mutex_timedlock(&mutex, &t) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

void Mutex::release() { pthread_mutex_unlock(&mutex); }
