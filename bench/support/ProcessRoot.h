#pragma once
// The node root a model's adapter joins (its initialize attaches to the living root), founded
// by the benchmark process itself on a free loopback port and kept for the whole run, so that
// the adapter, the model's registry and the acquisition service run in-process as they do in
// a model executable.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "infrastructure/GlobalRoot.h"

namespace vxbench {

// A port nobody listens on at the time of asking; 0 when none could be had.
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0)
    port = ntohs(at.sin_port);
  ::close(fd);
  return port;
}

// Founds the root on first call; later calls keep it. Its services come from the "Services"
// folder beside the benchmark program.
inline void processRoot() {
  static Vexa::SharedPtr<BaseGlobalRoot> root = GlobalRoot::initialize(freeLoopbackPort());
}

}  // namespace vxbench
