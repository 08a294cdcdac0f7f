#pragma once
// Small blocking-with-deadline TCP helpers for the host controller. Every wait is bounded or
// watches a stop flag, so no call can hang the controller.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hostpeer {

// Owns one descriptor; close() is idempotent.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() { close(); }
  Fd(Fd&& o) noexcept : fd(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      close();
      fd = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd; }
  bool valid() const { return fd >= 0; }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
  void close();
  // Wakes a thread blocked on this descriptor without closing it (the owner closes later).
  void shutdownBoth() const;

 private:
  int fd = -1;
};

enum class IoResult { Ok, Eof, Timeout, Error, Stopped };
const char* ioResultText(IoResult r);

// Listening socket on address:port (port 0 = any); `boundPort` receives the port.
Fd listenTcp(const std::string& address, std::uint16_t port, std::uint16_t& boundPort, std::string& error);
// Accepts one connection within `timeoutMs` (< 0: until `stop`); the peer's dotted address in `peerIp`.
IoResult acceptWithin(int listenFd, int timeoutMs, const std::atomic<bool>* stop, Fd& out, std::string& peerIp);
// Connects within `timeoutMs`; TCP_NODELAY set.
Fd connectTcp(const std::string& ip, std::uint16_t port, int timeoutMs, std::string& error);
// Reads exactly n bytes. The deadline applies to the whole read; timeoutMs < 0 waits until
// `stop` (checked every 100 ms) or the peer closes. `got` tells how many bytes arrived.
IoResult readExact(int fd, void* buf, std::size_t n, int timeoutMs, const std::atomic<bool>* stop,
                   std::size_t* got = nullptr);
// Writes all n bytes within `timeoutMs` (never raises SIGPIPE).
IoResult writeAll(int fd, const void* buf, std::size_t n, int timeoutMs);
// Waits until fd is readable (or closed) within timeoutMs.
IoResult waitReadable(int fd, int timeoutMs);

}  // namespace hostpeer
