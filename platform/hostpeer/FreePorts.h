#pragma once
// Free ports for a node root and its sessions, found as servers bind them. Header-only: the host
// stand-in links nothing of the framework, and the node root program uses it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <cstdio>

namespace hostpeer {

namespace free_ports {

// Whether a server could listen on port now: bound and listened on as servers do (address reuse
// on, so that connections an old server closed and that linger in TIME_WAIT do not count).
inline bool portFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

inline bool windowFree(int base, int width) {
  for (int p = base; p < base + width; ++p)
    if (!portFree(p)) return false;
  return true;
}

// The first port of the kernel's ephemeral range (32768 when it cannot be read).
inline int ephemeralLow() {
  int low = 0, high = 0;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 0;
    std::fclose(f);
  }
  return low > 1024 && low <= 65535 ? low : 32768;
}

}  // namespace free_ports

// A port with `width` free ports from it up (the root's and its sessions', or one for a
// program's own server); 0 when none could be had. Looked for below the kernel's ephemeral
// range first: there no outgoing connection or bind to port 0 takes a port of the window
// between the choice and the servers' binds. Each choice starts at a place of its own, so that
// processes choosing at the same moment seldom look at the same ports.
inline int freeWindow(int width) {
  using namespace free_ports;
  // Windows start on a grid of 16 ports (or of their own width, rounded up to 16): two windows
  // chosen at once are the same or apart, never overlapping in part, so a root's sessions do
  // not run into another window's root.
  const int below = ephemeralLow();
  const int first = 20000, grid = (width + 15) / 16 * 16;
  const int slots = (below - first) / grid;
  if (width > 0 && slots > 0) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned mix = unsigned(::getpid()) * 7919u ^ unsigned(now.tv_nsec) * 2654435761u;
    const int offset = int(mix % unsigned(slots));
    for (int k = 0; k < slots; ++k) {
      const int base = first + ((offset + k) % slots) * grid;
      if (windowFree(base, width)) return base;
    }
  }
  // None there: a window the kernel hands out.
  for (int tries = 0; tries < 200; ++tries) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    int base = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0)
      base = ntohs(at.sin_port);
    ::close(fd);
    if (base <= 0 || base + width > 65535) continue;
    if (windowFree(base, width)) return base;
  }
  return 0;
}

}  // namespace hostpeer
