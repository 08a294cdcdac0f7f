// Peer of the address-change test: in a network namespace of its own, arms the event, adds
// an address to the loop-back interface and reports whether the event woke.
// Exit 0 signalled, 1 not signalled, 77 no namespace could be made.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/threads/Event.h"

int main() {
  // Unprivileged users get a namespace through a user namespace of their own.
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    std::printf("unshare: %s\n", std::strerror(errno));
    return 77;
  }
  Event changed;
  if (Event::createIpChangedEvent(changed) != STATUS_SUCCESS) {
    std::printf("no netlink watch\n");
    return 77;
  }
  std::printf("watching\n");
  std::fflush(stdout);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  auto* address = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
  address->sin_family = AF_INET;
  ::inet_pton(AF_INET, "10.77.0.1", &address->sin_addr);
  if (fd < 0 || ::ioctl(fd, SIOCSIFADDR, &request) != 0) {
    std::printf("address: %s\n", std::strerror(errno));
    return 77;
  }
  ::close(fd);
  const bool woke = changed.waitForSignal(10000) == STATUS_SUCCESS;
  std::printf(woke ? "signalled\n" : "not signalled\n");
  return woke ? 0 : 1;
}
