#include "hostpeer/UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace hostpeer {

bool parseRelayFaults(const std::string& text, RelayFaults& out, std::string& error) {
  out = {};
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    auto eq = item.find('=');
    std::string name = item.substr(0, eq);
    unsigned* field = name == "drop" ? &out.drop : name == "dup" ? &out.dup : name == "reorder" ? &out.reorder : nullptr;
    char* end = nullptr;
    const char* value = eq == std::string::npos ? "" : item.c_str() + eq + 1;
    unsigned long n = std::strtoul(value, &end, 10);
    if (!field || !*value || *end || n == 0 || n > 1000000 || value[0] == '-') {
      error = "--udp-relay needs drop=N,dup=N,reorder=N with N from 1 to 1000000 (got \"" + item + "\")";
      return false;
    }
    *field = static_cast<unsigned>(n);
  }
  return true;
}

UdpRelay::UdpRelay(RelayFaults f) : faults(f) {
  thread = std::thread([this] { loop(); });
}

UdpRelay::~UdpRelay() {
  stopping = true;
  if (thread.joinable()) thread.join();
  for (auto& e : entries) ::close(e.fd);
}

std::uint16_t UdpRelay::stand(std::uint16_t node, std::uint16_t port) {
  if (port == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& e : entries)
    if (e.node == node) {
      e.target = port;
      return e.port;
    }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return port;  // no relay for this node: it is reached directly
  }
  entries.push_back({node, port, ntohs(a.sin_port), fd});
  return entries.back().port;
}

void UdpRelay::forward(const Entry& e, const unsigned char* d, std::size_t n) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(e.target);
  // Sent from the node's relay socket: the receiver sees this machine's address.
  ::sendto(e.fd, d, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ++forwarded;
}

void UdpRelay::loop() {
  std::vector<unsigned char> buffer(65536);
  while (!stopping) {
    std::vector<pollfd> fds;
    std::vector<Entry> snapshot;
    {
      std::lock_guard<std::mutex> lock(mutex);
      snapshot = entries;
    }
    for (auto& e : snapshot) fds.push_back(pollfd{e.fd, POLLIN, 0});
    if (fds.empty()) {
      ::usleep(20000);  // nothing to relay yet: the host has not announced any port
      continue;
    }
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0) continue;
      const Entry& e = snapshot[i];
      std::vector<Held> release;
      release.swap(held);  // held back behind this one
      std::uint16_t code = 0xFFFF;
      if (n >= 16) std::memcpy(&code, buffer.data() + 4, 2);
      if (code == 0) {
        const std::uint64_t k = ++dataSeen;
        if (faults.drop && k % faults.drop == 0) {
          ++dropped;
        } else if (faults.dup && k % faults.dup == 0) {
          forward(e, buffer.data(), static_cast<std::size_t>(n));
          forward(e, buffer.data(), static_cast<std::size_t>(n));
          ++duplicated;
        } else if (faults.reorder && k % faults.reorder == 0) {
          held.push_back({e, std::vector<unsigned char>(buffer.data(), buffer.data() + n)});
          ++reordered;
        } else {
          forward(e, buffer.data(), static_cast<std::size_t>(n));
        }
      } else {
        forward(e, buffer.data(), static_cast<std::size_t>(n));
      }
      for (auto& h : release) forward(h.to, h.bytes.data(), h.bytes.size());
    }
  }
}

RelayCounts UdpRelay::counts() const { return {forwarded, dropped, duplicated, reordered}; }

std::string UdpRelay::summaryLine() const {
  RelayCounts c = counts();
  return "udp relay: forwarded " + std::to_string(c.forwarded) + ", dropped " + std::to_string(c.dropped) +
         ", duplicated " + std::to_string(c.duplicated) + ", reordered " + std::to_string(c.reordered) + "\n";
}

}  // namespace hostpeer
