#include "hostpeer/PeerSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace hostpeer {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Polls for `events` in slices of at most 100 ms so that `stop` is seen promptly.
IoResult pollFor(int fd, short events, int timeoutMs, const std::atomic<bool>* stop) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (stop && stop->load()) return IoResult::Stopped;
    int slice = 100;
    if (timeoutMs >= 0) {
      slice = std::min(slice, remainingMs(deadline));
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, slice);
    if (r > 0) {
      if (p.revents & POLLNVAL) return IoResult::Error;
      return IoResult::Ok;  // readable, writable, hang-up or error: the next call tells which
    }
    if (r < 0 && errno != EINTR) return IoResult::Error;
    if (timeoutMs >= 0 && remainingMs(deadline) == 0) return IoResult::Timeout;
  }
}

bool resolveIpv4(const std::string& host, sockaddr_in& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  if (host.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

}  // namespace

void Fd::close() {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

void Fd::shutdownBoth() const {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

const char* ioResultText(IoResult r) {
  switch (r) {
    case IoResult::Ok: return "ok";
    case IoResult::Eof: return "connection closed by the target";
    case IoResult::Timeout: return "timed out";
    case IoResult::Error: return "socket error";
    case IoResult::Stopped: return "stopped";
  }
  return "?";
}

Fd listenTcp(const std::string& address, std::uint16_t port, std::uint16_t& boundPort, std::string& error) {
  sockaddr_in addr;
  if (!resolveIpv4(address, addr)) {
    error = "cannot resolve listen address " + address;
    return Fd();
  }
  addr.sin_port = htons(port);
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = std::string("socket: ") + std::strerror(errno);
    return Fd();
  }
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return Fd();
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  boundPort = ntohs(addr.sin_port);
  return fd;
}

IoResult acceptWithin(int listenFd, int timeoutMs, const std::atomic<bool>* stop, Fd& out, std::string& peerIp) {
  IoResult r = pollFor(listenFd, POLLIN, timeoutMs, stop);
  if (r != IoResult::Ok) return r;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (fd < 0) return IoResult::Error;
  out = Fd(fd);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  peerIp = text;
  return IoResult::Ok;
}

Fd connectTcp(const std::string& ip, std::uint16_t port, int timeoutMs, std::string& error) {
  sockaddr_in addr;
  if (!resolveIpv4(ip, addr)) {
    error = "cannot resolve " + ip;
    return Fd();
  }
  addr.sin_port = htons(port);
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    error = std::string("socket: ") + std::strerror(errno);
    return Fd();
  }
  const std::string where = ip + ":" + std::to_string(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      error = "cannot connect to " + where + ": " + std::strerror(errno);
      return Fd();
    }
    if (pollFor(fd.get(), POLLOUT, timeoutMs, nullptr) != IoResult::Ok) {
      error = "connecting to " + where + " timed out";
      return Fd();
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      error = "cannot connect to " + where + ": " + std::strerror(err);
      return Fd();
    }
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

IoResult readExact(int fd, void* buf, std::size_t n, int timeoutMs, const std::atomic<bool>* stop, std::size_t* got) {
  auto* p = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  IoResult result = IoResult::Ok;
  while (done < n) {
    int wait = timeoutMs < 0 ? -1 : remainingMs(deadline);
    if (timeoutMs >= 0 && wait == 0) {
      result = IoResult::Timeout;
      break;
    }
    IoResult r = pollFor(fd, POLLIN, wait, stop);
    if (r != IoResult::Ok) {
      result = r;
      break;
    }
    ssize_t k = ::recv(fd, p + done, n - done, MSG_DONTWAIT);
    if (k == 0) {
      result = IoResult::Eof;
      break;
    }
    if (k < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      result = errno == ECONNRESET ? IoResult::Eof : IoResult::Error;
      break;
    }
    done += static_cast<std::size_t>(k);
  }
  if (got) *got = done;
  return result;
}

IoResult writeAll(int fd, const void* buf, std::size_t n, int timeoutMs) {
  auto* p = static_cast<const std::uint8_t*>(buf);
  std::size_t done = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (done < n) {
    ssize_t k = ::send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      done += static_cast<std::size_t>(k);
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return (errno == EPIPE || errno == ECONNRESET) ? IoResult::Eof : IoResult::Error;
    int wait = remainingMs(deadline);
    if (wait == 0) return IoResult::Timeout;
    IoResult r = pollFor(fd, POLLOUT, wait, nullptr);
    if (r != IoResult::Ok) return r;
  }
  return IoResult::Ok;
}

IoResult waitReadable(int fd, int timeoutMs) { return pollFor(fd, POLLIN, timeoutMs, nullptr); }

}  // namespace hostpeer
