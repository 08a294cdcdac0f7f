#include "system/ipc/SharedMemoryPosix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

SharedMemoryPosix::SharedMemoryPosix(const SharedMemoryPosix& other)
    : mId(other.mId), mMemoryName(other.mMemoryName) {
  attach(other.mMapping);
}

SharedMemoryPosix& SharedMemoryPosix::operator=(const SharedMemoryPosix& other) {
  if (this == &other) return *this;
  close();
  mId = other.mId;
  mMemoryName = other.mMemoryName;
  attach(other.mMapping);
  return *this;
}

SharedMemoryPosix::~SharedMemoryPosix() { close(); }

void SharedMemoryPosix::attach(Mapping* m) {
  mMapping = m;
  if (!m) return;
  m->holders.fetch_add(1, std::memory_order_relaxed);
  mHandle = m->fd;
  mBuffer = m->address;
  mSize = m->size;
}

Status SharedMemoryPosix::holdMapping(int fd, void* address, unsigned size, bool creator) {
  Mapping* m = new Mapping;
  m->fd = fd;
  m->address = address;
  m->size = size;
  m->name = mMemoryName;
  m->unlinkOnRelease.store(creator);
  mMapping = m;
  mHandle = fd;
  mBuffer = address;
  mSize = size;
  return STATUS_SUCCESS;
}

void SharedMemoryPosix::createName(const String& id) {
  mId = id;
  mMemoryName.clear();
  // A "/" inside would make the name a path; such ids get no name and every map fails.
  if (id.isEmpty() || id.contains('/') || id.getCount() >= NAME_MAX) return;
  mMemoryName = String("/") + id;
}

Status SharedMemoryPosix::doCreate(unsigned size) {
  if (mMapping || mMemoryName.isEmpty() || size == 0) return STATUS_FAILURE;
  int fd = shm_open(mMemoryName.get(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return STATUS_FAILURE;
  void* p = MAP_FAILED;
  if (ftruncate(fd, off_t(size)) == 0) p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    shm_unlink(mMemoryName.get());
    return STATUS_FAILURE;
  }
  return holdMapping(fd, p, size, true);
}

Status SharedMemoryPosix::doOpen(unsigned size) {
  if (mMapping || mMemoryName.isEmpty() || size == 0) return STATUS_FAILURE;
  int fd = shm_open(mMemoryName.get(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return STATUS_FAILURE;
  struct stat st;
  void* p = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size >= off_t(size))
    p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return STATUS_FAILURE;
  }
  return holdMapping(fd, p, size, false);
}

void SharedMemoryPosix::unlinkName(bool evenIfOpened) {
  if (!mMapping) return;
  if (mMapping->unlinkOnRelease.exchange(false) || evenIfOpened) shm_unlink(mMapping->name.get());
}

void SharedMemoryPosix::releaseMapping(Mapping* m) {
  if (m->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  munmap(m->address, m->size);
  ::close(m->fd);
  if (m->unlinkOnRelease.load()) shm_unlink(m->name.get());
  delete m;
}

void SharedMemoryPosix::close() {
  if (!mMapping) return;
  Mapping* m = mMapping;
  mMapping = nullptr;
  mHandle = -1;
  mBuffer = nullptr;
  mSize = 0;
  releaseMapping(m);
}
