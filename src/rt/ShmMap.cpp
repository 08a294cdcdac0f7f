#include "rt/ShmMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
void slashed(const char* name, char* out, size_t size) { std::snprintf(out, size, "/%s", name ? name : ""); }

// Undoes a half-made segment, keeping the failing step's error number.
void* abandon(int d, const char* path, int* fd) {
  int e = errno;
  ::close(d);
  ::shm_unlink(path);
  if (fd) *fd = -1;
  errno = e;
  return nullptr;
}
}  // namespace

namespace vexa_shm {

void* create(const char* name, size_t length, int* fd) {
  char path[512];
  slashed(name, path, sizeof path);
  ::shm_unlink(path);
  int d = ::shm_open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd) *fd = d;
  if (d < 0) return nullptr;
  if (::ftruncate(d, static_cast<off_t>(length)) != 0) return abandon(d, path, fd);
  void* a = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, d, 0);
  if (a == MAP_FAILED) return abandon(d, path, fd);
  return a;  // ftruncate of a new object gives zeros
}

void* open(const char* name, size_t* length, int* fd) {
  char path[512];
  slashed(name, path, sizeof path);
  int d = ::shm_open(path, O_RDWR | O_CLOEXEC, 0);
  if (fd) *fd = d;
  if (d < 0) return nullptr;
  size_t want = length ? *length : 0;
  struct stat st{};
  if (::fstat(d, &st) != 0 || st.st_size <= 0 || (want && static_cast<size_t>(st.st_size) < want)) {
    ::close(d);
    if (fd) *fd = -1;
    errno = EINVAL;
    return nullptr;
  }
  if (!want) want = static_cast<size_t>(st.st_size);
  void* a = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, d, 0);
  if (a == MAP_FAILED) {
    int e = errno;
    ::close(d);
    if (fd) *fd = -1;
    errno = e;
    return nullptr;
  }
  if (length) *length = want;
  return a;
}

void close(void* address, size_t length, int fd) {
  if (address) ::munmap(address, length);
  if (fd >= 0) ::close(fd);
}

void unlink(const char* name) {
  char path[512];
  slashed(name, path, sizeof path);
  ::shm_unlink(path);
}

bool exists(const char* name) {
  char path[512];
  slashed(name, path, sizeof path);
  int d = ::shm_open(path, O_RDONLY | O_CLOEXEC, 0);
  if (d < 0) return false;
  ::close(d);
  return true;
}

}  // namespace vexa_shm
