#pragma once
// The UDP link tests' node 1 and its peer node 2, played by the test through its own sockets:
// the wire format of a datagram, a socket on a loopback address, and a fixture that sets the
// link up on medium 5 with one connection each way.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "comm/CommRt.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace udptest {

using Bytes = std::vector<unsigned char>;
constexpr uint16_t kOwn = 1, kPeer = 2;

inline Bytes datagram(uint16_t node, uint16_t code, uint32_t n, uint32_t number, double value = 0) {
  Bytes d(n + 19, 0);
  std::memcpy(&d[2], &node, 2);
  std::memcpy(&d[4], &code, 2);
  std::memcpy(&d[8], &n, 4);
  std::memcpy(&d[12], &number, 4);
  if (n >= sizeof value) std::memcpy(&d[16], &value, sizeof value);
  return d;
}
inline Bytes cut(Bytes d, size_t length) {
  d.resize(length);
  return d;
}
inline uint16_t u16(const Bytes& d, size_t at) {
  uint16_t v;
  std::memcpy(&v, &d[at], 2);
  return v;
}
inline uint32_t u32(const Bytes& d, size_t at) {
  uint32_t v;
  std::memcpy(&v, &d[at], 4);
  return v;
}

// A UDP socket of the test on one loopback address.
struct Socket {
  int fd = -1;
  uint16_t port = 0;
  explicit Socket(const char* ip = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << ip;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Socket() { close(fd); }
  void sendTo(uint16_t to, const Bytes& d) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::optional<Bytes> receive(int timeoutMs) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    Bytes d(2048);
    ssize_t n = recv(fd, d.data(), d.size(), 0);
    if (n < 0) return std::nullopt;
    d.resize(static_cast<size_t>(n));
    return d;
  }
};

inline std::string prints() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i);
  return all;
}

// Node 1 with one connection each way to node 2 (8 bytes, a double), node 2 being `peer`.
struct UdpLink : ::testing::Test {
  double sent = 0, got = 0;
  CommRtBlock sendBlock{&sent, 8}, recvBlock{&got, 8};
  CommRtBlockList sendList{1, 8, &sendBlock}, recvList{1, 8, &recvBlock};
  CommRtConn out{}, in{};
  Socket peer;
  uint16_t port = 0;

  void SetUp() override {
    VexaLogicalNode = kOwn;
    nbSubSys = 1;  // no host: the set-up exchanges are skipped
    logNodeMax = 2;
    subSysSampleTime = 0.001;
    GBLbuf[0] = 0;
    VexaExecState = VEXA_STATE_RUN;
    VexaUdpRepeatWaitMs = 2;
    global_print_level = VEXA_PRINT_DEBUG_ALL;
    setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB", 1);
    setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.1", 1);
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
  }
  void TearDown() override {
    CommRtReset();
    VexaClearErrorStatus();
    GBLbuf[0] = 0;
    VexaUdpRepeatWaitMs = 0;
    global_print_level = VEXA_PRINT_ALWAYS;
    unsetenv("nODE_mAP_lOG_nAME");
    unsetenv("nODE_mAP_nAME_iPaDDR");
    VexaHostPrint_SetEcho(true);
  }
  // Declares the connections, sets them up on medium 5 and hands over the peer's port.
  int start(uint32_t sendBytes = 8, uint32_t recvBytes = 8, bool withRecv = true, bool withSend = true) {
    sendBlock.size = sendList.totalSize = sendBytes;
    recvBlock.size = recvList.totalSize = recvBytes;
    static unsigned char wide[2][1500];
    if (sendBytes > 8) sendBlock.address = wide[0];
    if (recvBytes > 8) recvBlock.address = wide[1];
    if (withSend) CommRtSendInit(&out, kPeer, &sendList);
    if (withRecv) CommRtRecvInit(&in, kPeer, &recvList);
    int rc = CommRtInit(5, &port, nullptr);
    if (rc == 0) {
      unsigned char table[2 + 10] = {1, 0};
      std::memcpy(table + 2, &kPeer, 2);
      std::memcpy(table + 4, &peer.port, 2);
      CommRtSetNodeAddresses(table);
    }
    return rc;
  }
  void fromPeer(uint32_t number, double value) const { peer.sendTo(port, datagram(kPeer, 0, 8, number, value)); }
  // One receive on a thread of its own (the step), so that the test can play the peer meanwhile.
  std::future<int> receiveAsync() {
    return std::async(std::launch::async, [this] { return CommRtRecv(&in); });
  }
  // The result of a receive started with receiveAsync, the peer meanwhile sending again every
  // packet up to `upTo` that the link asks for.
  int answering(std::future<int>& r, uint32_t upTo) {
    while (r.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      for (uint32_t asked : requests(0))
        if (asked >= 1 && asked <= upTo) fromPeer(asked, asked);
    return r.get();
  }
  // The number asked for by the first repeat request within `ms` (0: none came).
  uint32_t firstRequest(int ms) const {
    while (auto d = peer.receive(ms))
      if (u16(*d, 4) == 1) return u32(*d, 12);
    return 0;
  }
  // Repeat requests that reached the peer until none came for `ms`, by asked number.
  std::vector<uint32_t> requests(int ms) const {
    std::vector<uint32_t> asked;
    while (auto d = peer.receive(ms))
      if (u16(*d, 4) == 1) asked.push_back(u32(*d, 12));
    return asked;
  }
};

}  // namespace udptest
