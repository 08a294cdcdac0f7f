#include "system/ipc/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
bool resolveIpv4(const String& host, in_addr& out) {
  if (inet_pton(AF_INET, host.get(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.get(), nullptr, &hints, &res) != 0 || !res) return false;
  out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

// The owner of the TCP socket bound to local and connected to remote, asked of the kernel by
// its addresses: one hash lookup, where reading /proc/net/tcp walks every bucket of the
// connection table (milliseconds of system time on a large machine, for each accepted peer).
// False when the kernel does not know it this way: no such socket, or no socket diagnostics
// (both answer ENOENT).
bool tcpOwnerByAddress(const sockaddr_in& local, const sockaddr_in& remote, long& uid) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = local.sin_port;
  ask.request.id.idiag_dport = remote.sin_port;
  ask.request.id.idiag_src[0] = local.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  alignas(nlmsghdr) char reply[8192];
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof ask)) {
    ssize_t n;
    do {
      n = ::recv(fd, reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    const auto* message = reinterpret_cast<const nlmsghdr*>(reply);
    if (n >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(message, unsigned(n)) && message->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      // Without a connection of that pair the kernel answers with a listener on the port.
      if (entry->idiag_state != TCP_LISTEN && entry->id.idiag_dport == remote.sin_port &&
          entry->id.idiag_dst[0] == remote.sin_addr.s_addr) {
        uid = long(entry->idiag_uid);
        found = true;
      }
    }
  }
  ::close(fd);
  return found;
}
}  // namespace

Socket::~Socket() { close(); }

void Socket::adopt(int fd) {
  close();
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  handle.store(fd);
}

Status Socket::open(const String& host, int port, const String& localInterface) {
  return open(host, port, localInterface, -1);
}

namespace {
// A connect that gives up after timeoutMs: started without blocking, finished by poll.
int connectWithin(int fd, const sockaddr_in& to, int timeoutMs) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do ready = ::poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    rc = ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? 0 : -1;
  }
  if (fcntl(fd, F_SETFL, flags) != 0) return -1;
  return rc;
}
}  // namespace

Status Socket::open(const String& host, int port, const String& localInterface, int timeoutMs) {
  close();
  if (port <= 0 || port > 65535) return STATUS_FAILURE;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  if (!resolveIpv4(host, to.sin_addr)) return STATUS_FAILURE;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return STATUS_FAILURE;
  if (!localInterface.isEmpty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (!resolveIpv4(localInterface, local.sin_addr) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return STATUS_FAILURE;
    }
  }
  int rc;
  if (timeoutMs >= 0) {
    rc = connectWithin(fd, to, timeoutMs);
  } else {
    do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) {
    ::close(fd);
    return STATUS_FAILURE;
  }
  adopt(fd);
  return STATUS_SUCCESS;
}

Status Socket::read(void* buffer, int size, int& bytesRead, bool nonBlocking) {
  bytesRead = 0;
  int fd = handle.load();
  if (fd < 0 || size < 0) return STATUS_FAILURE;
  if (size == 0) return STATUS_SUCCESS;
  ssize_t n;
  do n = ::recv(fd, buffer, size_t(size), nonBlocking ? MSG_DONTWAIT : 0);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    bytesRead = int(n);
    return STATUS_SUCCESS;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return STATUS_SUCCESS;
  close();
  return STATUS_FAILURE;
}

Status Socket::write(const void* data, int n) { return write(data, n, -1); }

Status Socket::write(const void* data, int n, int timeoutMs, int wakeHandle) {
  int fd = handle.load();
  if (fd < 0 || n < 0) return STATUS_FAILURE;
  const char* p = static_cast<const char*>(data);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // A send that may be woken never blocks in the kernel: the waits are our polls.
  const bool waits = timeoutMs >= 0 || wakeHandle >= 0;
  const int flags = MSG_NOSIGNAL | (waits ? MSG_DONTWAIT : 0);
  while (n > 0) {
    ssize_t w = ::send(fd, p, size_t(n), flags);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (!waits || (errno != EAGAIN && errno != EWOULDBLOCK)) return STATUS_FAILURE;
      // The peer's window is full: wait for room, but no longer than the time left.
      long long left = -1;
      if (timeoutMs >= 0) {
        left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return STATUS_FAILURE;
      }
      pollfd out[2] = {{fd, POLLOUT, 0}, {wakeHandle, POLLIN, 0}};
      int rc = ::poll(out, wakeHandle >= 0 ? 2 : 1, int(left));
      if (rc < 0 && errno != EINTR) return STATUS_FAILURE;
      if (rc > 0 && (out[0].revents & (POLLERR | POLLHUP | POLLNVAL))) return STATUS_FAILURE;
      if (rc > 0 && wakeHandle >= 0 && out[1].revents) return STATUS_FAILURE;
      continue;
    }
    p += w;
    n -= int(w);
  }
  return STATUS_SUCCESS;
}

Status Socket::waitForData(bool& ready, int ms) {
  ready = false;
  int fd = handle.load();
  if (fd < 0) return STATUS_FAILURE;
  pollfd p{fd, POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, ms < 0 ? -1 : ms);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return STATUS_FAILURE;
  if (p.revents & (POLLERR | POLLNVAL)) return STATUS_FAILURE;
  int pending = 0;
  // Readable with nothing pending is the peer's end.
  if (ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) return STATUS_FAILURE;
  ready = true;
  return STATUS_SUCCESS;
}

void Socket::close() {
  int fd = handle.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void Socket::forceClose() {
  shutdown();
  close();
}

void Socket::shutdown() {
  int fd = handle.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Socket::shutdownSend() {
  int fd = handle.load();
  if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

Status Socket::getClientAddr(String& ip, int& port) const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd = handle.load();
  if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
    return STATUS_FAILURE;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(a.sin_port);
  return STATUS_SUCCESS;
}

long Socket::getPeerUid() const {
  int fd = handle.load();
  sockaddr_in self{}, peer{};
  socklen_t l1 = sizeof self, l2 = sizeof peer;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&self), &l1) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l2) != 0 || self.sin_family != AF_INET)
    return -1;
  // The peer's own socket has its address as local and ours as remote.
  long owner = -1;
  if (tcpOwnerByAddress(peer, self, owner)) return owner;
  // A kernel without socket diagnostics still lists every connection here.
  char want[64];
  std::snprintf(want, sizeof want, "%08X:%04X %08X:%04X", unsigned(peer.sin_addr.s_addr), unsigned(ntohs(peer.sin_port)),
                unsigned(self.sin_addr.s_addr), unsigned(ntohs(self.sin_port)));
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return -1;
  char line[512];
  long uid = -1;
  while (std::fgets(line, sizeof line, f)) {
    char local[64], remote[64];
    unsigned st = 0;
    long u = -1;
    // sl local rem st tx:rx tr:when retrnsmt uid
    if (std::sscanf(line, " %*d: %63s %63s %x %*s %*s %*s %ld", local, remote, &st, &u) != 4) continue;
    char got[140];
    std::snprintf(got, sizeof got, "%s %s", local, remote);
    if (std::strcmp(got, want) == 0) {
      uid = u;
      break;
    }
  }
  std::fclose(f);
  return uid;
}
