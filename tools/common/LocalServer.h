#pragma once
// What a client tool finds of an object server on this machine before it names it: whether
// anything listens at a port, and whether a server that listens on loop-back only must be
// reached through loop-back names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "system/ipc/NetworkInterfaceManager.h"

namespace tools {

// Whether something accepts a TCP connection at the IPv4 address and port. The address is one
// of this machine's, so the answer is immediate; the wait only bounds a filtered address.
inline bool accepts(const std::string& address, int port) {
  if (port <= 0 || port > 65535) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!open && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t n = sizeof error;
    open = ::poll(&p, 1, 2000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) == 0 && error == 0;
  }
  ::close(fd);
  return open;
}

// Whether a host part names this machine's loop-back.
inline bool isLoopbackHost(const std::string& host) {
  return host.rfind("127.0.0.", 0) == 0 || host == "localhost";
}

// Loop-back names are rewritten to the machine's first public address, which a server bound
// to loop-back (VX_BIND_ADDRESS=127.0.0.1) does not listen on. When the server at port accepts
// on loop-back but not there, the names stay on loop-back, as VX_PUBLIC_IPS=127.0.0.1 would
// keep them; a VX_PUBLIC_IPS of the user's own is left as it is. Call it before any thread
// starts. True when the names were kept on loop-back.
inline bool keepLoopbackNamesFor(int port) {
  if (std::getenv("VX_PUBLIC_IPS")) return false;
  const String first = NetworkInterfaceManager::edit().getFirstPublicIp(true);
  const std::string own(first.get(), size_t(first.getCount()));
  if (isLoopbackHost(own) || accepts(own, port) || !accepts("127.0.0.1", port)) return false;
  ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
  NetworkInterfaceManager::edit().initialize();
  return true;
}

}  // namespace tools
