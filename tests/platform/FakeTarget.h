#pragma once
// A tiny scripted target made of a few socket calls (start-up message, request and data
// connections) and a host controller connected to such targets, for the host-side tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostpeer/HostPeer.h"

namespace hostpeer::test {

// A guard against a hang only: far longer than any exchange takes on a busy machine.
constexpr int kWait = 60000;

struct FakeTarget {
  Fd control, requestListen, dataListen, request, data;
  std::uint16_t requestPort = 0, dataPort = 0;

  // `pid` is the process the host watches for it: by default this test, which runs throughout.
  explicit FakeTarget(const std::string& hostAddress, std::uint16_t node = 1, pid_t pid = ::getpid()) {
    std::string e;
    requestListen = listenTcp("127.0.0.1", 0, requestPort, e);
    dataListen = listenTcp("127.0.0.1", 0, dataPort, e);
    auto colon = hostAddress.rfind(':');
    control = connectTcp(hostAddress.substr(0, colon),
                         static_cast<std::uint16_t>(std::stoi(hostAddress.substr(colon + 1))), kWait, e);
    Bytes m(25, 0);
    putU32(m, 0, 25);
    m[4] = kStartup;
    putU16(m, 7, node);
    putU32(m, 9, static_cast<std::uint32_t>(pid));
    putU16(m, 21, requestPort);
    putU16(m, 23, dataPort);
    write(control, m);
  }
  static void write(const Fd& fd, const Bytes& b) { ASSERT_EQ(writeAll(fd.get(), b.data(), b.size(), kWait), IoResult::Ok); }
  void acceptHost() {
    std::string ip;
    ASSERT_EQ(acceptWithin(requestListen.get(), kWait, nullptr, request, ip), IoResult::Ok);
    ASSERT_EQ(acceptWithin(dataListen.get(), kWait, nullptr, data, ip), IoResult::Ok);
  }
  Bytes readControl(std::size_t n) {
    Bytes b(n);
    EXPECT_EQ(readExact(control.get(), b.data(), n, kWait, nullptr), IoResult::Ok);
    return b;
  }
  // One transmission on the data connection; true when the host acknowledged it.
  bool transmit(const Bytes& t, int ackWaitMs = kWait) {
    if (writeAll(data.get(), t.data(), t.size(), kWait) != IoResult::Ok) return false;
    std::uint8_t ack;
    return readExact(data.get(), &ack, 1, ackWaitMs, nullptr) == IoResult::Ok;
  }
};

inline PeerConfig quietConfig() {
  PeerConfig c;
  c.echo = false;
  c.keepAliveMs = 0;
  c.acceptWaitMs = kWait;
  c.startupWaitMs = kWait;
  c.ackWaitMs = kWait;
  c.transmissionWaitMs = 500;
  return c;
}

// A listening controller with `count` fake targets connected to it (nodes 1, 2, ...; node 1 leads).
struct Rig {
  HostPeer peer;
  std::vector<std::unique_ptr<FakeTarget>> targets;
  explicit Rig(std::size_t count = 1, PeerConfig cfg = quietConfig()) : peer(cfg) {
    std::string error;
    EXPECT_TRUE(peer.listen(error)) << error;
    std::thread t([&] {
      for (std::size_t i = 0; i < count; ++i)
        targets.push_back(std::make_unique<FakeTarget>(peer.controlAddress(), static_cast<std::uint16_t>(i + 1)));
    });
    EXPECT_TRUE(peer.acceptNodes(count, error, 1)) << error;
    t.join();
    EXPECT_TRUE(peer.connectAll(error)) << error;
  }
  FakeTarget& target(std::size_t i = 0) { return *targets.at(i); }
};

}  // namespace hostpeer::test
