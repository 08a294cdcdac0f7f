#include "system/ipc/NamedEventPosix.h"

#include "system/core/Memory.h"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>

namespace {
// The C library keeps every process's open named semaphores in one table behind a lock of
// its own that race detectors cannot see; opening and closing under ours makes that order
// visible to them. Never on a stepping path: events are opened and closed at set-up and
// teardown only.
std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

bool NamedEventPosix::isValidName(const String& name) {
  // sem_open adds "sem." to the name under /dev/shm.
  return !name.isEmpty() && name.getCount() <= NAME_MAX - 4 - 1 && !name.contains('/');
}

NamedEventPosix::NamedEventPosix(const String& name, bool create) {
  if (!isValidName(name)) return;
  osName = String("/") + name;
  std::lock_guard<std::mutex> hold(tableLock());
  if (create) {
    handle = sem_open(osName.get(), O_CREAT | O_EXCL, 0600, 0);
    owner.store(handle != SEM_FAILED);
  } else {
    handle = sem_open(osName.get(), 0);
  }
}

NamedEventPosix::~NamedEventPosix() {
  unlinkName();
  if (handle == SEM_FAILED) return;
  std::lock_guard<std::mutex> hold(tableLock());
  sem_close(handle);
}

void NamedEventPosix::unlinkName(bool evenIfOpened) {
  if (!owner.exchange(false) && !evenIfOpened) return;
  sem_unlink(osName.get());
}

Status NamedEventPosix::setSignal() {
  if (handle == SEM_FAILED) return STATUS_FAILURE;
  return sem_post(handle) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status NamedEventPosix::waitForSignal(int ms) {
  if (handle == SEM_FAILED) return STATUS_FAILURE;
  int rc;
  if (ms < 0) {
    do rc = sem_wait(handle);
    while (rc != 0 && errno == EINTR);
  } else if (ms == 0) {
    do rc = sem_trywait(handle);
    while (rc != 0 && errno == EINTR);
  } else {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
      t.tv_sec += 1;
      t.tv_nsec -= 1000000000L;
    }
    do rc = sem_clockwait(handle, CLOCK_MONOTONIC, &t);
    while (rc != 0 && errno == EINTR);
  }
  return rc == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

void* NamedEventPosix::operator new(std::size_t size, const char* label) noexcept {
  return createNew(size, 1, label, __FILE__, __LINE__);
}
void* NamedEventPosix::operator new(std::size_t size) {
  void* made = createNew(size, 1, "NamedEventPosix", __FILE__, __LINE__);
  if (!made) throw std::bad_alloc();
  return made;
}
void NamedEventPosix::operator delete(void* memory) noexcept { Memory::release(memory); }
