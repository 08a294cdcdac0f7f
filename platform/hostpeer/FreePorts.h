#pragma once
// Free ports for a node root and its sessions, or a program's own server, held for their owner
// until its servers have bound them. Header-only: the host stand-in links nothing of the
// framework, and the node root program and the tests use it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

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

// A window of `width` free ports, held as this system's own while the object lives: a server of
// the window's owner binds them later, and meanwhile no other chooser on the machine, in this
// process or another, takes any of them. Windows lie below the kernel's ephemeral range, where
// no outgoing connection or bind to port 0 takes a port between the choice and the servers'
// binds, on a grid of 16 ports, so that windows never overlap in part. Each slot of the grid is
// claimed by binding an abstract local socket named after it: the kernel lets only one process
// bind a name and drops the claim with the process, however it ends, leaving nothing behind.
class PortWindow {
 public:
  static constexpr int kGrid = 16;

  explicit PortWindow(int width) {
    using namespace free_ports;
    if (width <= 0) return;
    const int slots = (width + kGrid - 1) / kGrid;
    int first = 20000, end = ephemeralLow();
    if (end - first < 4 * slots * kGrid) end = 65536;  // an ephemeral range that starts low
    const int count = (end - first) / kGrid - slots + 1;
    if (count <= 0) return;
    // Each choice starts at a place of its own, so that choosers seldom try the same slots.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned mix = unsigned(::getpid()) * 7919u ^ unsigned(now.tv_nsec) * 2654435761u;
    const int offset = int(mix % unsigned(count));
    for (int k = 0; k < count; ++k) {
      const int base = first + ((offset + k) % count) * kGrid;
      if (claim(base, slots) && windowFree(base, width)) {
        first_ = base;
        width_ = width;
        return;
      }
      release();
    }
  }
  ~PortWindow() { release(); }
  PortWindow(PortWindow&& other) noexcept { *this = std::move(other); }
  PortWindow& operator=(PortWindow&& other) noexcept {
    if (this != &other) {
      release();
      first_ = std::exchange(other.first_, 0);
      width_ = std::exchange(other.width_, 0);
      claims_ = std::move(other.claims_);
      other.claims_.clear();
    }
    return *this;
  }
  PortWindow(const PortWindow&) = delete;
  PortWindow& operator=(const PortWindow&) = delete;

  // The window's first port; 0 when none could be had.
  int first() const { return first_; }
  int width() const { return width_; }
  // Keeps the claim until the process ends and gives the first port (0 when there is none).
  int keep() {
    claims_.clear();
    return first_;
  }

 private:
  bool claim(int base, int slots) {
    for (int s = 0; s < slots; ++s) {
      const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      sockaddr_un at{};
      at.sun_family = AF_UNIX;
      // Abstract name: a leading 0 byte, then the text (not terminated).
      const int n = std::snprintf(at.sun_path + 1, sizeof at.sun_path - 1, "vexa-port-window-%d", base + s * kGrid);
      const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(n));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&at), len) != 0) {
        ::close(fd);
        return false;
      }
      claims_.push_back(fd);
    }
    return true;
  }
  void release() {
    for (int fd : claims_) ::close(fd);
    claims_.clear();
    first_ = width_ = 0;
  }

  int first_ = 0, width_ = 0;
  std::vector<int> claims_;
};

// A port with `width` free ports from it up (the root's and its sessions', or one for a
// program's own server), held as a PortWindow until this process ends; 0 when none could be had.
inline int freeWindow(int width) { return PortWindow(width).keep(); }

}  // namespace hostpeer
