#include "rtbase/VexaSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "rtbase/VexaUtils.h"

namespace {

void say(const char* unit, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(const char* unit, const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  char line[512];
  safesprintf(line, sizeof line, unit, "%s", message);
  std::printf("%s\n", line);
}

// A new close-on-exec socket that is never descriptor 0 (0 is left open and skipped).
int newSocket(int type) {
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s == 0) s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  return s;
}

// Host text to an IPv4 address in network order: dotted text directly, else the first
// address the resolver gives.
bool resolve(const std::string& host, in_addr* out) {
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

bool splitAddress(const char* address, std::string& host, std::string& port) {
  if (!address) return false;
  const char* colon = std::strchr(address, ':');
  if (!colon) {
    host = address;
    port.clear();
    return false;
  }
  host.assign(address, colon);
  port = colon + 1;
  return true;
}

// Waits without time-out; a signal does not end the wait.
bool waitForever(sem_t* sem) {
  int r;
  do r = sem_wait(sem);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" {

int InitSendDebug = 0;
int InitReceiveDebug = 0;
int receiveAvailRetryOnInfinite = 0;

int toggleInitSendDebug(void) { return InitSendDebug = !InitSendDebug; }
int toggleInitReceiveDebug(void) { return InitReceiveDebug = !InitReceiveDebug; }

int ReceiveAvail(int socket, int timeoutMs) {
  pollfd p{socket, POLLIN, 0};
  if (timeoutMs < 0) {
    int r;
    do r = ::poll(&p, 1, -1);
    while (r < 0 && errno == EINTR && receiveAvailRetryOnInfinite);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  time_t deadline = std::time(nullptr) + (timeoutMs + 999) / 1000;
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r >= 0) return r > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
    if (std::time(nullptr) > deadline) return 0;
  }
}

int VexaRecvAvailLenWait(int socket, int timeoutMs) {
  int r = ReceiveAvail(socket, timeoutMs);
  if (r <= 0) return r;
  int pending = 0;
  if (::ioctl(socket, FIONREAD, &pending) != 0) return 0;
  return pending == 0 ? -1 : pending;  // readable with nothing pending: the peer closed
}

int VexaRecvAvailLen(int socket) { return VexaRecvAvailLenWait(socket, 0); }

int VexaSend(int socket, int count, const void* data) {
  if (count < 0 || (!data && count > 0)) return -1;
  // MSG_NOSIGNAL: a peer that went away is an error result, never a SIGPIPE.
  ssize_t n = ::send(socket, data, static_cast<size_t>(count), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK) return -4;
  VexaTerminateSend(socket);
  switch (e) {
    case EINTR: case EBADF: case EPIPE: case ENOTSOCK: case ENETDOWN: case ECONNRESET:
    case ENOTCONN: case ESHUTDOWN: case ETIMEDOUT: case EHOSTDOWN:
      e = EBADF;
      break;
    default:
      break;
  }
  errno = e;
  return static_cast<int>(n);
}

void VexaTerminateSend(int socket) {
  if (socket <= 0) return;
  ::shutdown(socket, SHUT_WR);
  int empty = 0;
  for (int round = 0; round < 1000 && empty < 4; ++round) {
    int r = ReceiveAvail(socket, 100);
    if (r <= 0) {
      ++empty;
      continue;
    }
    char sink[256];
    ssize_t got = ::read(socket, sink, static_cast<size_t>(r > 256 ? 256 : r));
    (void)got;
  }
  ::close(socket);
}

void VexaTerminateReceive(int socket) { VexaTerminateSend(socket); }

int VexaReceive(int socket, int count, void* buffer) {
  if (count < 0) return -3;
  if (count == 0) return 0;
  char* p = static_cast<char*>(buffer);
  int done = 0;
  while (done < count) {
    ssize_t n = ::read(socket, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      say("VexaComm", "VexaReceive: read=-1");
      VexaTerminateReceive(socket);
      return -1;
    }
    if (n == 0) {
      say("VexaComm", "VexaReceive: connection closed by peer");
      VexaTerminateReceive(socket);
      return -1;
    }
    done += static_cast<int>(n);
  }
  return count;
}

int VexaReceiveND(int socket, int count, void* buffer) {
  if (count < 0) return -3;
  if (count == 0) return 0;
  errno = 0;
  char* p = static_cast<char*>(buffer);
  int done = 0;
  while (done < count) {
    ssize_t n = ::read(socket, p + done, static_cast<size_t>(count - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (errno == EINTR) return done;
    if (n == 0) return -1;
    say("VexaComm", "VexaReceiveND: read=-1");
    VexaTerminateReceive(socket);
    return static_cast<int>(n);
  }
  return done;
}

int VexaStartup(void) { return 0; }
void VexaCleanup(void) {}

int VexaOpenUdpSock(const char* address, uint16_t* boundPort) {
  int s = newSocket(SOCK_DGRAM);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (address) {
    std::string host, port;
    splitAddress(address, host, port);
    long p = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
    if (p < 0 || p > 65535 || (!host.empty() && !resolve(host, &a.sin_addr))) {
      ::close(s);
      return -1;
    }
    if (InitSendDebug) std::printf("VexaComm<%d>:->%s\n", __LINE__, host.c_str());
    a.sin_port = htons(static_cast<uint16_t>(p));
    if ((!host.empty() || p != 0) && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
  }
  if (boundPort) {
    socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(s);
      return -1;
    }
    *boundPort = ntohs(a.sin_port);
  }
  return s;
}

void VexaCloseUdpSock(int socket) {
  if (socket <= 0) return;
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

int VexaSocketSetBlocking(int socket, uint8_t blocking) {
  if (socket < 0) {
    say("VexaComm", "invalid socket file descriptor");
    return 0;
  }
  int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0) return 0;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(socket, F_SETFL, flags) == 0 ? 1 : 0;
}

int VexaListenEx(const char* address, char* portText, int portTextSize, int backlog, uint8_t blocking,
                 uint8_t reuse) {
  unsigned port = 0;
  if (address) {
    const char* colon = std::strchr(address, ':');
    if (colon) port = static_cast<unsigned>(std::strtoul(colon + 1, nullptr, 10) % 65536);
  }
  bool explicitPort = port != 0;
  if (!explicitPort) port = kVexaListenFirstPort;
  int s = newSocket(SOCK_STREAM);
  if (s < 0) {
    say("VexaComm", "VexaListen : Failed to create socket");
    return -1;
  }
  auto fail = [&](const char* message, unsigned value) {
    char text[128];
    std::snprintf(text, sizeof text, message, value);
    int e = errno;
    say("VexaComm", "%s", text);
    say("VexaComm", "%s", std::strerror(e));
    VexaSocketSetBlocking(s, 0);
    VexaTerminateReceive(s);
    return -1;
  };
  int one = 1;
  if (explicitPort) {
    int v = reuse ? 1 : 0;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) != 0)
      return fail("VexaListen : Failed to set option SO_REUSEADDR", 0);
  }
  if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return fail("VexaListen : Failed to set option TCP_NODELAY", 0);
  if (::fcntl(s, F_SETFD, FD_CLOEXEC) != 0)
    return fail("VexaListen : Failed to set FD_CLOEXEC on socket file descriptor", 0);
  if (!VexaSocketSetBlocking(s, blocking)) return fail("VexaListen : Failed to set blocking mode", 0);
  for (;;) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    if (explicitPort || port >= static_cast<unsigned>(kVexaListenLastPort))
      return fail("VexaListen : Failed to bind to port %u", port);
    ++port;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return fail("VexaListen : Failed to get socket name", 0);
  if (::listen(s, backlog) != 0) return fail("VexaListen : Failed to listen on socket", 0);
  // The port is published only once the socket listens: another thread may hand it to the
  // host as soon as it appears, and a connection before listen() would be refused.
  if (portText && portTextSize > 0)
    std::snprintf(portText, static_cast<size_t>(portTextSize), "%u", static_cast<unsigned>(ntohs(bound.sin_port)));
  return s;
}

int VexaListen(const char* address, char* portText, int portTextSize) {
  return VexaListenEx(address, portText, portTextSize, 1, 1, 1);
}

int VexaAcceptNC(int listenSocket, int timeoutSec) {
  int ms = timeoutSec < 0 ? -1 : (timeoutSec > 2000000 ? 2000000000 : timeoutSec * 1000);
  if (ReceiveAvail(listenSocket, ms) <= 0) return -2;
  int s = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
  if (s == 0) {  // keep descriptor 0 out of the runtime's sockets
    int moved = ::fcntl(0, F_DUPFD_CLOEXEC, 1);
    ::close(0);
    s = moved;
  }
  return s < 0 ? -1 : s;
}

int VexaAccept(int listenSocket, int timeoutSec) {
  int s = VexaAcceptNC(listenSocket, timeoutSec);
  if (s <= 0) VexaTerminateReceive(listenSocket);
  return s;
}

int VexaInitializeReceive(const char* address, int timeoutSec) {
  char port[25];
  int l = VexaListen(address, port, sizeof port);
  if (l < 0) return l;
  int s = VexaAccept(l, timeoutSec);
  if (s > 0) ::close(l);  // VexaAccept already closed it on failure
  return s;
}

int VexaInitializeBindOnNicSend(const char* address, int timeoutSec, const char* interfaceName) {
  std::string host, port;
  if (!splitAddress(address, host, port) || port.empty()) return -1;
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  if (*end != '\0' || p <= 0 || p > 65535) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p));
  if (!resolve(host, &a.sin_addr)) return -1;
  if (InitSendDebug) std::printf("VexaComm<%d>:->%s\n", __LINE__, host.c_str());
  time_t start = std::time(nullptr);
  if (timeoutSec <= 0) return -2;
  int s = -1;
  while (std::time(nullptr) - start < timeoutSec) {
    s = newSocket(SOCK_STREAM);
    if (s < 0) return -1;
    if (interfaceName) {
      char name[IFNAMSIZ] = {};
      std::strncpy(name, interfaceName, IFNAMSIZ - 1);
      if (::setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name))) != 0) {
        ::close(s);
        return -1;
      }
    }
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        ::close(s);
        return -1;
      }
      return s;
    }
    ::close(s);
    s = -1;
    sleepMs(1000);
  }
  return std::time(nullptr) - start >= timeoutSec ? -2 : -1;
}

int VexaInitializeSend(const char* address, int timeoutSec) {
  return VexaInitializeBindOnNicSend(address, timeoutSec, nullptr);
}

const char* ZqInetNtoa(uint32_t a) {
  static char text[16];
  std::snprintf(text, sizeof text, "%hhu.%hhu.%hhu.%hhu", static_cast<unsigned char>(a >> 24),
                static_cast<unsigned char>(a >> 16), static_cast<unsigned char>(a >> 8), static_cast<unsigned char>(a));
  return text;
}

uint32_t ZqInetAddr(const char* text) {
  if (!text) return 0;
  unsigned long part[4];
  int n = 0;
  const char* p = text;
  while (n < 4 && *p) {
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    part[n++] = std::strtoul(p, &end, 10);
    p = end;
    if (*p) ++p;  // one separator character
  }
  uint32_t host = 0;
  switch (n) {
    case 4: host = (part[0] & 0xFF) << 24 | (part[1] & 0xFF) << 16 | (part[2] & 0xFF) << 8 | (part[3] & 0xFF); break;
    case 3: host = (part[0] & 0xFF) << 24 | (part[1] & 0xFF) << 16 | (part[2] & 0xFFFF); break;
    case 2: host = (part[0] & 0xFF) << 24 | (part[1] & 0xFFFFFF); break;
    case 1: host = static_cast<uint32_t>(part[0]); break;
    default: return 0;
  }
  return htonl(host);
}

int VexaWait(sem_t* sem, int timeoutMs) {
  if (!sem) return 3;
  if (timeoutMs < 0) {
    if (!waitForever(sem)) {
      say("VexaSemaphores", "VexaWait: Wait Failed.");
      return 2;
    }
    return 0;
  }
  long slice = timeoutMs / 10;
  if (slice < 5) slice = 5;
  if (slice > 500) slice = 500;
  long elapsed = 0;
  for (;;) {
    if (sem_trywait(sem) == 0) return 0;
    if (errno != EAGAIN && errno != EINTR) {
      say("VexaSemaphores", "VexaWait: Time Wait Failed.");
      return 2;
    }
    long remaining = timeoutMs - elapsed;
    if (remaining < 1) return 1;
    long nap = slice < remaining ? slice : remaining;
    sleepMs(nap);
    elapsed += nap;
  }
}

int VexaWaitRT(sem_t* sem, int timeoutUs) {
  if (!sem) return 3;
  if (timeoutUs < 0) {
    if (!waitForever(sem)) {
      say("VexaSemaphores", "VexaWaitRT: Wait Failed.");
      return 2;
    }
    return 0;
  }
  long elapsed = 0;
  for (;;) {
    if (sem_trywait(sem) == 0) return 0;
    if (errno != EAGAIN && errno != EINTR) {
      say("VexaSemaphores", "VexaWaitRT: Time Wait Failed.");
      return 2;
    }
    timespec ts{0, 10000};
    nanosleep(&ts, nullptr);
    elapsed += 10;
    if (elapsed > timeoutUs) return 1;
  }
}

int ZqLocalTimeWait(sem_t* sem, int timeoutMs) {
  if (!sem) return 2;
  if (timeoutMs < 0) {
    if (!waitForever(sem)) {
      say("VexaSemaphores", "ZqLocalTimeWait: infinite wait failed, errno = %d.", errno);
      return 2;
    }
    return 0;
  }
  if (timeoutMs == 0) {
    if (sem_trywait(sem) == 0) return 0;
    if (errno == EAGAIN) return 1;
    say("VexaSemaphores", "ZqLocalTimeWait: no wait failed.");
    return 2;
  }
  long remaining = timeoutMs;
  for (;;) {
    if (sem_trywait(sem) == 0) return 0;
    if (errno != EAGAIN && errno != EINTR) {
      int e = errno;
      say("VexaSemaphores", "ZqLocalTimeWait: Time wait failed (errno %d %s).", e, std::strerror(e));
      return 2;
    }
    if (remaining <= 0) return 1;
    long nap = remaining < 5 ? remaining : 5;
    sleepMs(nap);
    remaining -= nap;
  }
}

}  // extern "C"
