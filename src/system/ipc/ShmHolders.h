#pragma once
// Who holds what on a node: whether a process has ended, and whether a live process other than
// this one maps a POSIX shared memory. Names shared by the
// processes of a node (the node memory, a run's clock plan) are removed by whoever leaves last;
// a process that holds a mapping of the object is still using it, whatever counts say. The
// object is told by its file (device and inode), so a new object made under the same name
// after the old one was removed is not mistaken for it.
//
// Header only: the node side's programs use it without the system library's other parts.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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

// The identity of a shared-memory object as the maps files give it: device "MM:mm" and inode.
struct ObjectId {
  char device[32] = {};
  unsigned long long inode = 0;
  bool operator<(const ObjectId& o) const {
    return inode != o.inode ? inode < o.inode : std::strcmp(device, o.device) < 0;
  }
};

// The object a maps line maps (inode 0: none, an anonymous mapping).
inline bool mapsLineObject(const char* line, ObjectId& id) {
  return std::sscanf(line, "%*s %*s %*s %31s %llu", id.device, &id.inode) == 2 && id.inode != 0;
}

inline bool objectIdOf(int fd, ObjectId& id) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  std::snprintf(id.device, sizeof id.device, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
  id.inode = static_cast<unsigned long long>(st.st_ino);
  return true;
}

// Calls judge(pid, line) for each line of the maps file of every process other than this one,
// until it returns true; that process, or 0. Processes whose maps cannot be read (another
// user's) cannot map an object of mode 0600 of ours. It allocates nothing per process (it runs as
// a model leaves: what the model's main thread allocates must not depend on how many processes
// the machine runs).
template <class Judge>
pid_t firstOtherProcessWhere(Judge judge) {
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
        if (!skipping && judge(static_cast<pid_t>(pid), line)) found = static_cast<pid_t>(pid);
        skipping = false;
      }
      if (found) break;
      held = size_t(buffer + held - line);
      if (held == sizeof buffer - 1) {  // a line longer than the buffer: judge its start, drop it
        if (!skipping && judge(static_cast<pid_t>(pid), buffer)) found = static_cast<pid_t>(pid);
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

// The process, other than this one, that maps the object open as fd; 0 when none (or when fd
// is not a file).
inline pid_t otherMapper(int fd) {
  ObjectId id;
  if (!objectIdOf(fd, id)) return 0;
  return firstOtherProcessWhere([&](pid_t, const char* line) { return mapsLineNames(line, id.device, id.inode); });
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

// Whether the thread whose stat file is path is a zombie or has begun its exit (PF_EXITING in
// its flags); true when the file is gone.
inline bool threadEnding(const char* path) {
  FILE* f = std::fopen(path, "re");
  if (!f) return errno == ENOENT;
  char line[1024];
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = 0;
  // After the command's closing parenthesis: state, ppid, pgrp, session, tty, tpgid, flags.
  const char* after = std::strrchr(line, ')');
  char state = 0;
  unsigned long flags = 0;
  if (!after || std::sscanf(after + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2) return false;
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return state == 'Z' || state == 'X' || (flags & kExiting) != 0;
}

// The node's one test of a holder's life (a slot's owner, a lock's holder, a pair's peer, a
// ledger's maker): whether process pid is gone or on its way out: none with that pid, or every
// thread of it a zombie or in its exit. A process killed with SIGKILL releases its locks only
// late in its exit, and stays a zombie until its parent reaps it: it holds nothing any more.
// (A first thread that ended while others run is a zombie too: the others keep it alive.)
inline bool processEnded(pid_t pid) {
  if (pid <= 0) return true;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/task", static_cast<long>(pid));
  DIR* tasks = ::opendir(path);
  if (!tasks) return errno == ENOENT;
  bool ended = true;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::snprintf(path, sizeof path, "/proc/%ld/task/%.20s/stat", static_cast<long>(pid), entry->d_name);
    if (!threadEnding(path)) {
      ended = false;
      break;
    }
  }
  ::closedir(tasks);
  return ended;
}

}  // namespace ShmHolders
