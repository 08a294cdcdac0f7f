#include "system/ipc/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

Server::~Server() { close(); }

Status Server::initialize(int port, bool reuse) {
  const char* bind = std::getenv("VX_BIND_ADDRESS");
  return initialize(port, reuse, String(bind && *bind ? bind : "0.0.0.0"));
}

Status Server::initialize(int port, bool reuse, const String& address) {
  close();
  stopped.store(false);
  failure = EINVAL;
  if (port < 0 || port > 65535) return STATUS_FAILURE;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, address.get(), &a.sin_addr) != 1) return STATUS_FAILURE;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure = errno, STATUS_FAILURE;
  int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    failure = errno;
    ::close(fd);
    return STATUS_FAILURE;
  }
  failure = 0;
  handle.store(fd);
  return STATUS_SUCCESS;
}

Status Server::start(int backlog) {
  int fd = handle.load();
  if (fd < 0) return STATUS_FAILURE;
  if (::listen(fd, backlog > 0 ? backlog : 1) == 0) return STATUS_SUCCESS;
  failure = errno;
  return STATUS_FAILURE;
}

Status Server::serve(Socket& socket) {
  for (;;) {
    int fd = handle.load();
    if (fd < 0 || stopped.load()) return STATUS_FAILURE;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      if (stopped.load()) {
        ::close(c);
        return STATUS_FAILURE;
      }
      socket.adopt(c);
      return STATUS_SUCCESS;
    }
    if (errno != EINTR && errno != ECONNABORTED) return STATUS_FAILURE;
  }
}

int Server::getListenPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd = handle.load();
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

void Server::shutdown() {
  stopped.store(true);
  int fd = handle.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Server::close() {
  shutdown();
  int fd = handle.exchange(-1);
  if (fd >= 0) ::close(fd);
}
