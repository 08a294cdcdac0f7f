#include "system/ipc/NamedEventPosix.h"

#include "system/core/Memory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Where the C library keeps the semaphore of name ("/" + text).
String semaphorePath(const String& osName) { return String("/dev/shm/sem.") + (osName.get() + 1); }

// The C library's sem_open with O_CREAT writes a new semaphore under a random temporary name and
// links it to the wanted one: a process killed in between leaves the temporary file, which no
// ledger of names can list. The file is made here under its own name, its whole content in one
// write, and then opened as any other; what a killed maker leaves is the name it meant to make.
sem_t* createSemaphore(const String& osName) {
  const String path = semaphorePath(osName);
  const int fd = ::open(path.get(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return SEM_FAILED;
  sem_t initial;
  std::memset(&initial, 0, sizeof initial);
  sem_init(&initial, 1, 0);
  const bool written = ::pwrite(fd, &initial, sizeof initial, 0) == ssize_t(sizeof initial);
  ::close(fd);
  sem_t* made = written ? sem_open(osName.get(), 0) : SEM_FAILED;
  if (made == SEM_FAILED) ::unlink(path.get());
  return made;
}

// Opens an existing semaphore, only once its maker has written it whole: a file still empty
// (its maker is writing it, or was killed before) would fault on first use.
sem_t* openSemaphore(const String& osName) {
  struct stat st;
  if (::stat(semaphorePath(osName).get(), &st) != 0 || st.st_size < off_t(sizeof(sem_t))) return SEM_FAILED;
  return sem_open(osName.get(), 0);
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
    handle = createSemaphore(osName);
    owner.store(handle != SEM_FAILED);
  } else {
    handle = openSemaphore(osName);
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
