#pragma once
// Whether a live process other than this one maps a POSIX shared memory. Names shared by the
// processes of a node (the node memory, a run's clock plan) are removed by whoever leaves last;
// a process that holds a mapping of the object is still using it, whatever counts say. The
// object is told by its file (device and inode), so a new object made under the same name
// after the old one was removed is not mistaken for it.
//
// Header only: the node side's programs use it without the system library's other parts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ShmHolders {

// Whether one line of a maps file ("address perms offset dev inode path") names the object.
inline bool mapsLineNames(const char* line, const char* device, unsigned long long inode) {
  char dev[32];
  unsigned long long node = 0;
  return std::sscanf(line, "%*s %*s %*s %31s %llu", dev, &node) == 2 && node == inode && std::strcmp(dev, device) == 0;
}

// The process, other than this one, that maps the object open as fd; 0 when none (or when fd
// is not a file). Processes whose maps cannot be read (another user's) cannot map an object of
// mode 0600 of ours. It runs as a model leaves: it allocates nothing per process, so that what
// the model's main thread allocates does not depend on how many processes the machine runs.
inline pid_t otherMapper(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
  const auto inode = static_cast<unsigned long long>(st.st_ino);
  const pid_t self = ::getpid();
  pid_t found = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (!found) {
    dirent* entry = ::readdir(proc);
    if (!entry) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end || pid <= 0 || pid == self) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/maps", pid);
    const int maps = ::open(path, O_RDONLY | O_CLOEXEC);
    if (maps < 0) continue;
    // Whole lines out of a fixed buffer; a line longer than the buffer is judged by its start,
    // which holds the fields that matter.
    char buffer[8192];
    size_t held = 0;
    bool skipping = false;  // the rest of a line whose start was judged
    for (;;) {
      const ssize_t got = ::read(maps, buffer + held, sizeof buffer - 1 - held);
      if (got <= 0) break;
      held += size_t(got);
      buffer[held] = 0;
      char* line = buffer;
      for (char* newline; !found && (newline = std::strchr(line, '\n')); line = newline + 1) {
        *newline = 0;
        if (!skipping && mapsLineNames(line, device, inode)) found = static_cast<pid_t>(pid);
        skipping = false;
      }
      if (found) break;
      held = size_t(buffer + held - line);
      if (held == sizeof buffer - 1) {  // a line longer than the buffer: judge its start, drop it
        if (!skipping && mapsLineNames(buffer, device, inode)) found = static_cast<pid_t>(pid);
        skipping = true;
        held = 0;
      } else {
        std::memmove(buffer, line, held);
      }
    }
    ::close(maps);
  }
  ::closedir(proc);
  return found;
}

// The same for the object named name ("/NAME"); 0 when there is none.
inline pid_t otherMapper(const char* name) {
  const int fd = ::shm_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  const pid_t pid = otherMapper(fd);
  ::close(fd);
  return pid;
}

// Whether the object open as fd is still the one its name refers to (not removed since).
inline bool stillNamed(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace ShmHolders
