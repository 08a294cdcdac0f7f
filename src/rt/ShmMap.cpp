#include "rt/ShmMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "rtbase/VexaUtils.h"

namespace {
void slashed(const char* name, char* out, size_t size) { std::snprintf(out, size, "/%s", name ? name : ""); }

// Size of an existing segment, 0 when it cannot be read.
size_t sizeOf(const char* name) {
  char path[512];
  slashed(name, path, sizeof path);
  int d = ::shm_open(path, O_RDONLY | O_CLOEXEC, 0);
  if (d < 0) return 0;
  struct stat st{};
  size_t n = ::fstat(d, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  ::close(d);
  return n;
}
}  // namespace

namespace vexa_shm {

void* create(const char* name, size_t length, int* fd) {
  void* a = VexaShMemInit(name, length, fd, 1);
  return a == MAP_FAILED ? nullptr : a;
}

void* open(const char* name, size_t* length, int* fd) {
  if (fd) *fd = -1;
  size_t want = length ? *length : 0;
  if (!want) want = sizeOf(name);
  if (!want) {
    errno = ENOENT;
    return nullptr;
  }
  void* a = VexaShMemInit(name, want, fd, 0);
  if (a == MAP_FAILED) return nullptr;
  if (length) *length = want;
  return a;
}

void close(void* address, size_t length, int fd) {
  if (address) VexaCloseMemoryEx(nullptr, address, length, 0);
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
