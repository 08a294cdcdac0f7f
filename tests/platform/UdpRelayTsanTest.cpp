// The host stand-in's UDP relay: its fault options, and which data datagrams reach the node,
// in which order, for each fault (one flow, so the order is fixed).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostpeer/UdpRelay.h"

namespace {

using hostpeer::RelayFaults;
using hostpeer::UdpRelay;

TEST(UdpRelay, FaultOptions) {
  struct Case {
    const char* text;
    bool ok;
    unsigned drop, dup, reorder;
  } cases[] = {
      {"drop=100,dup=37,reorder=53", true, 100, 37, 53},
      {"reorder=5", true, 0, 0, 5},
      {"dup=2,drop=3", true, 3, 2, 0},
      {"drop=0", false, 0, 0, 0},
      {"drop=", false, 0, 0, 0},
      {"drop=-4", false, 0, 0, 0},
      {"drop=7x", false, 0, 0, 0},
      {"lose=3", false, 0, 0, 0},
      {"drop", false, 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    RelayFaults f;
    std::string error;
    EXPECT_EQ(hostpeer::parseRelayFaults(c.text, f, error), c.ok);
    if (c.ok) EXPECT_EQ((std::vector<unsigned>{f.drop, f.dup, f.reorder}), (std::vector<unsigned>{c.drop, c.dup, c.reorder}));
    else EXPECT_NE(error.find("--udp-relay"), std::string::npos);
  }
}

int boundSocket(uint16_t& port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

TEST(UdpRelay, EveryNthDataDatagram) {
  struct Case {
    RelayFaults faults;
    std::vector<uint32_t> arrive;  // packet numbers, in arrival order, of data 1..10
    hostpeer::RelayCounts counts;
  } cases[] = {
      {{3, 0, 0}, {1, 2, 4, 5, 7, 8, 10}, {7, 3, 0, 0}},
      {{0, 4, 0}, {1, 2, 3, 4, 4, 5, 6, 7, 8, 8, 9, 10}, {12, 0, 2, 0}},
      {{0, 0, 5}, {1, 2, 3, 4, 6, 5, 7, 8, 9}, {9, 0, 0, 2}},  // the 10th waits for a next one
      {{2, 2, 2}, {1, 3, 5, 7, 9}, {5, 5, 0, 0}},                // a drop goes first
  };
  for (auto& c : cases) {
    uint16_t nodePort = 0, senderPort = 0;
    int node = boundSocket(nodePort), sender = boundSocket(senderPort);
    {
      UdpRelay relay(c.faults);
      EXPECT_EQ(relay.stand(9, 0), 0);  // a node without a receive port is announced as such
      const uint16_t via = relay.stand(2, nodePort);
      ASSERT_NE(via, 0);
      EXPECT_EQ(relay.stand(2, nodePort), via);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(via);
      for (uint32_t n = 1; n <= 10; ++n) {
        unsigned char d[27] = {};
        std::memcpy(d + 12, &n, 4);
        sendto(sender, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      std::vector<uint32_t> got;
      pollfd p{node, POLLIN, 0};
      while (poll(&p, 1, 300) == 1) {
        unsigned char d[64];
        if (recv(node, d, sizeof d, 0) < 16) continue;
        uint32_t n;
        std::memcpy(&n, d + 12, 4);
        got.push_back(n);
      }
      EXPECT_EQ(got, c.arrive);
      auto k = relay.counts();
      EXPECT_EQ((std::vector<uint64_t>{k.forwarded, k.dropped, k.duplicated, k.reordered}),
                (std::vector<uint64_t>{c.counts.forwarded, c.counts.dropped, c.counts.duplicated, c.counts.reordered}));
      EXPECT_NE(relay.summaryLine().find("udp relay: forwarded " + std::to_string(c.counts.forwarded) + ", dropped "),
                std::string::npos);
    }
    close(node);
    close(sender);
  }
}

}  // namespace
