#include "system/ipc/IpChangeWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "system/threads/Event.h"

namespace IpChangeWatcher {
namespace {
struct State {
  std::mutex mutex;
  std::vector<Event*> armed;
  // -1 before the first arming, then the netlink socket (or -2 when none could be made).
  int socket = -1;
};
// Never destroyed: the watching thread may still read it while the process exits.
State& state() {
  static State* s = new State();
  return *s;
}
std::atomic<int> armedCount{0};

bool announcesChange(const char* buffer, ssize_t length) {
  for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length))
    if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) return true;
  return false;
}

// The watching thread lives until the process ends; it blocks in recv between changes.
void watch(int fd) {
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      // A lost announcement (receive buffer overrun) is still a change.
      if (errno == ENOBUFS) fire();
      if (errno == EINTR || errno == ENOBUFS) continue;
      return;
    }
    if (n > 0 && announcesChange(buffer, n)) fire();
  }
}

int openSocket() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -2;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_IPV4_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -2;
  }
  return fd;
}
}  // namespace

Status arm(Event* event) {
  if (!event) return STATUS_FAILURE;
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (s.socket == -1) {
    s.socket = openSocket();
    if (s.socket >= 0) std::thread(watch, s.socket).detach();
  }
  bool present = false;
  for (Event* e : s.armed) present = present || e == event;
  if (!present) {
    s.armed.push_back(event);
    armedCount.fetch_add(1);
  }
  return s.socket >= 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

void forget(Event* event) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  for (size_t i = 0; i < s.armed.size(); ++i) {
    if (s.armed[i] != event) continue;
    s.armed.erase(s.armed.begin() + long(i));
    armedCount.fetch_sub(1);
    return;
  }
}

// Signalled under the lock, so that an event being destroyed (which forgets itself under
// the same lock) is never signalled after its end.
void fire() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  for (Event* e : s.armed) e->setSignal();
  armedCount.fetch_sub(int(s.armed.size()));
  s.armed.clear();
}

bool anyArmed() { return armedCount.load() > 0; }
}  // namespace IpChangeWatcher

Status Event::createIpChangedEvent(Event& event) { return IpChangeWatcher::arm(&event); }
