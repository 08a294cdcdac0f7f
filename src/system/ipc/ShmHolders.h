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
#include <string>

namespace ShmHolders {

// The process, other than this one, that maps the object open as fd; 0 when none (or when fd
// is not a file). Processes whose maps cannot be read (another user's) cannot map an object of
// mode 0600 of ours.
inline pid_t otherMapper(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
  const std::string inode = std::to_string(static_cast<unsigned long long>(st.st_ino));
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
    std::FILE* maps = std::fopen((std::string("/proc/") + entry->d_name + "/maps").c_str(), "re");
    if (!maps) continue;
    // address perms offset dev inode path
    char line[4096];
    while (!found && std::fgets(line, sizeof line, maps)) {
      char dev[32], node[32];
      if (std::sscanf(line, "%*s %*s %*s %31s %31s", dev, node) == 2 && inode == node && std::strcmp(dev, device) == 0)
        found = static_cast<pid_t>(pid);
    }
    std::fclose(maps);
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
