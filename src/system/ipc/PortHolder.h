#pragma once
// Who listens on a TCP port of this machine, in words a refusal can give: "<program> (pid N)".
// Read from the kernel's socket tables and the processes' open files; a process of another user
// whose files cannot be read is not named.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace PortHolder {

// The inodes of the sockets listening on `port` (IPv4 and IPv6).
inline std::set<unsigned long> listeningInodes(int port) {
  std::set<unsigned long> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const auto colon = local.rfind(':');
      // State 0A is LISTEN.
      if (colon != std::string::npos && state == "0A" &&
          std::strtol(local.c_str() + colon + 1, nullptr, 16) == port && inode != 0)
        inodes.insert(inode);
    }
  }
  return inodes;
}

// "<program> (pid N)" of the first process found holding a socket that listens on `port`; empty
// when none is found.
inline std::string describe(int port) {
  const std::set<unsigned long> inodes = listeningInodes(port);
  if (inodes.empty()) return {};
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  std::string found;
  while (dirent* entry = ::readdir(proc)) {
    const char* pid = entry->d_name;
    if (*pid < '0' || *pid > '9') continue;
    const std::string fdDir = std::string("/proc/") + pid + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    while (dirent* fd = ::readdir(fds)) {
      char target[64];
      const ssize_t n = ::readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = 0;
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
        std::string name;
        std::ifstream comm(std::string("/proc/") + pid + "/comm");
        std::getline(comm, name);
        found = (name.empty() ? std::string("a process") : name) + " (pid " + pid + ")";
        break;
      }
    }
    ::closedir(fds);
    if (!found.empty()) break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace PortHolder
