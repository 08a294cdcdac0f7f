// The host controller against a tiny scripted target made of a few socket calls: start-up,
// one rendezvous exchange, the node handshake, data transmissions and a command.
#include <gtest/gtest.h>

#include <thread>

#include "hostpeer/HostPeer.h"

using namespace hostpeer;

namespace {

constexpr int kWait = 5000;

struct FakeTarget {
  Fd control, requestListen, dataListen, request, data;
  std::uint16_t requestPort = 0, dataPort = 0;

  explicit FakeTarget(const std::string& hostAddress, std::uint16_t node = 1) {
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
    putU32(m, 9, 4242);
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

Bytes systemFrame(std::uint16_t code, std::int16_t kind, std::uint16_t count, const std::string& text,
                  std::uint32_t step = 0) {
  Bytes f(kSystemFrameHeader, 0);
  putU16(f, 0, 39);
  f[8] = 1;
  putU16(f, 9, code);
  putU16(f, 11, static_cast<std::uint16_t>(kind));
  putU16(f, 25, count);
  putU32(f, 27, text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1));
  putU32(f, 31, step);
  putU16(f, 46, 7);
  putU16(f, 48, 0xFFFF);
  f.insert(f.end(), text.begin(), text.end());
  if (!text.empty()) f.push_back(0);
  putU32(f, 35, static_cast<std::uint32_t>(f.size()));
  return f;
}

Bytes chunk(std::uint16_t client, std::uint32_t index, bool last, const Bytes& data) {
  Bytes t(kTransmissionHeader, 0);
  putU16(t, 0, 39);
  putU16(t, 2, client);
  putU32(t, 4, index);
  t[8] = last;
  putU32(t, 35, static_cast<std::uint32_t>(kTransmissionHeader + data.size()));
  t.insert(t.end(), data.begin(), data.end());
  return t;
}

PeerConfig quietConfig() {
  PeerConfig c;
  c.echo = false;
  c.keepAliveMs = 0;
  c.acceptWaitMs = kWait;
  c.startupWaitMs = kWait;
  c.ackWaitMs = kWait;
  c.transmissionWaitMs = 500;
  return c;
}

TEST(HostPeer, DrivesAFakeTargetThroughStartupExchangesDataAndACommand) {
  HostPeer peer(quietConfig());
  std::string error;
  ASSERT_TRUE(peer.listen(error)) << error;
  EXPECT_EQ(peer.controlAddress().rfind("127.0.0.1:", 0), 0u);  // loopback by default

  std::unique_ptr<FakeTarget> target;
  std::thread t([&] { target = std::make_unique<FakeTarget>(peer.controlAddress()); });
  ASSERT_TRUE(peer.acceptNodes(1, error)) << error;
  t.join();
  ASSERT_TRUE(peer.connectAll(error)) << error;
  target->acceptHost();

  // Rendezvous: a 4-byte co-simulation record comes back as the only record.
  Bytes x(13 + 4, 0);
  putU32(x, 0, 17);
  x[4] = kExtraInfo;
  putU16(x, 7, 4);
  putU16(x, 9, 1);
  x[13] = 1;
  FakeTarget::write(target->control, x);
  Bytes answer = target->readControl(7 + 2 + 6 + 4);
  EXPECT_EQ(getU32(answer.data()), 19u);
  EXPECT_EQ(answer[4], kCombinedInfo);
  EXPECT_EQ(getU16(&answer[7]), 1);
  EXPECT_EQ(getU16(&answer[11]), 1);
  EXPECT_EQ(answer[15], 1);

  // Node handshake of a lone master: its status, then the subsystem table.
  Bytes st(41, 0);
  putU32(st, 0, 41);
  st[4] = kNodeStatus;
  putU16(st, 7, 1);
  FakeTarget::write(target->control, st);
  Bytes table = target->readControl(19);
  EXPECT_EQ(table[4], kSubsystemTable);
  EXPECT_EQ(getU16(&table[7]), 1);
  target->control.close();

  // Data: every transmission is acknowledged, chunks are joined, prints arrive in order.
  EXPECT_TRUE(target->transmit(systemFrame(kPrint, -1, 1, "early print\n")));
  EXPECT_TRUE(target->transmit(systemFrame(kWorkingDirectory, -1, 1, "/tmp")));
  EXPECT_TRUE(target->transmit(systemFrame(kLoopStarted, -1, 1, "", 3)));
  Bytes frame(2000);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  EXPECT_TRUE(target->transmit(chunk(2, 0, false, Bytes(frame.begin(), frame.begin() + 1400))));
  EXPECT_TRUE(target->transmit(chunk(2, 1, true, Bytes(frame.begin() + 1400, frame.end()))));
  ASSERT_TRUE(peer.waitForSystem(kLoopStarted, -1, 0, kWait));

  // A command: the fake target reads the frame, acknowledges, and replies.
  std::thread cmd([&] {
    Bytes req(8 + 27);
    ASSERT_EQ(readExact(target->request.get(), req.data(), req.size(), kWait, nullptr), IoResult::Ok);
    EXPECT_EQ(getU32(&req[0]), 0u);
    EXPECT_EQ(getU32(&req[4]), 27u);
    EXPECT_EQ(req[8 + 4], kCmdModelInfo);
    std::uint8_t ack = 35;
    ASSERT_EQ(writeAll(target->request.get(), &ack, 1, kWait), IoResult::Ok);
    EXPECT_TRUE(target->transmit(systemFrame(kModelInfo, 0, 1, "", 3)));
  });
  std::size_t m = peer.mark();
  int id = peer.sendSystem(kCmdModelInfo, {}, error);
  EXPECT_GT(id, 0) << error;
  auto info = peer.waitForSystem(kModelInfo, 0, m, kWait);
  cmd.join();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->frame.hostState, 7);

  auto events = peer.systemEvents();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].frame.text, "early print\n");
  EXPECT_EQ(events[1].frame.text, "/tmp");
  auto messages = peer.clientMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].client, 2);
  EXPECT_EQ(messages[0].data, frame);
  PeerStats s = peer.stats();
  EXPECT_EQ(s.transmissions, 6u);
  EXPECT_EQ(s.acks, 6u);
  EXPECT_EQ(s.prints, 1u);
  for (int i = 0; i < 50 && !peer.controlFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(peer.controlOutcome(), "done");
  EXPECT_NE(peer.summary().find("prints received:      1"), std::string::npos);
}

// Broken input from the target closes the data connection; the controller keeps going.
TEST(HostPeer, BadTransmissionsCloseTheDataConnection) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"length below the header", [] {
         Bytes b = chunk(2, 0, true, {});
         putU32(b, 35, 10);
         return b;
       }()},
      {"huge length", [] {
         Bytes b = chunk(2, 0, true, {});
         putU32(b, 35, 0x7FFFFFFF);
         return b;
       }()},
      {"wrong header size", [] {
         Bytes b = chunk(2, 0, true, {});
         putU16(b, 0, 12);
         return b;
       }()},
      {"truncated transmission", [] {
         Bytes b = chunk(2, 0, true, Bytes(100, 1));
         b.resize(60);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    HostPeer peer(quietConfig());
    std::string error;
    ASSERT_TRUE(peer.listen(error));
    std::unique_ptr<FakeTarget> target;
    std::thread t([&] { target = std::make_unique<FakeTarget>(peer.controlAddress()); });
    ASSERT_TRUE(peer.acceptNodes(1, error)) << error;
    t.join();
    ASSERT_TRUE(peer.connectAll(error)) << error;
    target->acceptHost();
    EXPECT_TRUE(target->transmit(systemFrame(kLoopStarted, -1, 1, ""))) << c.name;
    // No acknowledgement for a broken transmission, and the host closes its end.
    EXPECT_FALSE(target->transmit(c.bytes)) << c.name;
    for (int i = 0; i < 100 && peer.dataConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(peer.dataConnected()) << c.name;
    EXPECT_EQ(peer.stats().transmissions, 1u) << c.name;
  }
}

TEST(HostPeer, UnacknowledgedRequestTimesOutWithAClearError) {
  PeerConfig cfg = quietConfig();
  cfg.ackWaitMs = 200;
  HostPeer peer(cfg);
  std::string error;
  ASSERT_TRUE(peer.listen(error));
  std::unique_ptr<FakeTarget> target;
  std::thread t([&] { target = std::make_unique<FakeTarget>(peer.controlAddress()); });
  ASSERT_TRUE(peer.acceptNodes(1, error)) << error;
  t.join();
  ASSERT_TRUE(peer.connectAll(error)) << error;
  target->acceptHost();
  EXPECT_LT(peer.sendSystem(kCmdPause, {}, error), 0);
  EXPECT_NE(error.find("not acknowledged"), std::string::npos) << error;
}

TEST(HostPeer, DroppedConnectionsAreOpenedAgainOnReconnect) {
  HostPeer peer(quietConfig());
  std::string error;
  ASSERT_TRUE(peer.listen(error));
  std::unique_ptr<FakeTarget> target;
  std::thread t([&] { target = std::make_unique<FakeTarget>(peer.controlAddress()); });
  ASSERT_TRUE(peer.acceptNodes(1, error)) << error;
  t.join();
  ASSERT_TRUE(peer.connectAll(error)) << error;
  target->acceptHost();
  EXPECT_TRUE(target->transmit(systemFrame(kWorkingDirectory, -1, 1, "/a")));

  peer.dropConnections();
  std::uint8_t byte;
  EXPECT_EQ(readExact(target->request.get(), &byte, 1, kWait, nullptr), IoResult::Eof);
  EXPECT_EQ(readExact(target->data.get(), &byte, 1, kWait, nullptr), IoResult::Eof);
  EXPECT_FALSE(peer.dataConnected());

  ASSERT_TRUE(peer.reconnect(error)) << error;
  target->acceptHost();
  EXPECT_TRUE(target->transmit(systemFrame(kWorkingDirectory, -1, 1, "/b")));
  ASSERT_TRUE(peer.waitForSystem(kWorkingDirectory, -1, 1, kWait));
  auto events = peer.systemEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].frame.text, "/b");
}

Bytes exchangeMessage(std::uint16_t node, std::uint8_t value) {
  Bytes x(13 + 1, 0);
  putU32(x, 0, 14);
  x[4] = kExtraInfo;
  putU16(x, 7, 1);
  putU16(x, 9, node);
  x[13] = value;
  return x;
}

Bytes statusMessage(std::uint16_t node, std::uint16_t udpPort, std::uint32_t firstWord) {
  Bytes st(41, 0);
  putU32(st, 0, 41);
  st[4] = kNodeStatus;
  putU16(st, 7, node);
  putU16(st, 9, udpPort);
  putU32(st, 17, firstWord);
  return st;
}

// Master node 1 and slave node 2: one exchange, then the status relay of the node handshake.
TEST(HostPeer, TwoNodesExchangeAndRelayTheirStatus) {
  HostPeer peer(quietConfig());
  std::string error;
  ASSERT_TRUE(peer.listen(error));
  std::unique_ptr<FakeTarget> master, slave;
  std::thread t([&] {
    master = std::make_unique<FakeTarget>(peer.controlAddress(), 1);
    slave = std::make_unique<FakeTarget>(peer.controlAddress(), 2);
  });
  ASSERT_TRUE(peer.acceptNodes(2, error, 1)) << error;
  t.join();
  ASSERT_TRUE(peer.connectAll(error)) << error;

  FakeTarget::write(slave->control, exchangeMessage(2, 0xB));
  FakeTarget::write(master->control, exchangeMessage(1, 0xA));
  for (FakeTarget* f : {master.get(), slave.get()}) {
    Bytes m = f->readControl(7 + 2 + 2 * 7);
    EXPECT_EQ(getU16(&m[7]), 2);
    EXPECT_EQ(getU16(&m[11]), 1);  // node 1's record first
    EXPECT_EQ(m[15], 0xA);
    EXPECT_EQ(getU16(&m[18]), 2);
    EXPECT_EQ(m[22], 0xB);
  }

  FakeTarget::write(slave->control, statusMessage(2, 6000, 22));
  Bytes toMaster = master->readControl(33);
  EXPECT_EQ(toMaster[4], kNodeStatusToTarget);
  EXPECT_EQ(getU16(&toMaster[7]), 2);
  EXPECT_EQ(getU32(&toMaster[9]), 22u);

  FakeTarget::write(master->control, statusMessage(1, 0, 11));
  Bytes toSlave = slave->readControl(33);
  EXPECT_EQ(getU16(&toSlave[7]), 1);
  EXPECT_EQ(getU32(&toSlave[9]), 11u);
  for (FakeTarget* f : {master.get(), slave.get()}) {
    Bytes table = f->readControl(9 + 20);
    EXPECT_EQ(table[4], kSubsystemTable);
    EXPECT_EQ(getU16(&table[7]), 2);
    EXPECT_EQ(getU16(&table[9]), 1);
    EXPECT_EQ(getU16(&table[19]), 2);
    EXPECT_EQ(getU16(&table[21]), 6000);
  }
  master->control.close();
  slave->control.close();
  for (int i = 0; i < 100 && !peer.controlFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(peer.controlOutcome(), "done");
}

// Two nodes: node 1 waits in an exchange while node 2 reports its status at once (its start-up
// failed). The controller must give up the rendezvous so node 1 does not wait for ever.
TEST(HostPeer, EarlyNodeStatusAbandonsTheRendezvous) {
  HostPeer peer(quietConfig());
  std::string error;
  ASSERT_TRUE(peer.listen(error));
  std::unique_ptr<FakeTarget> a, b;
  std::thread t([&] {
    a = std::make_unique<FakeTarget>(peer.controlAddress(), 1);
    b = std::make_unique<FakeTarget>(peer.controlAddress(), 2);
  });
  ASSERT_TRUE(peer.acceptNodes(2, error, 1)) << error;
  t.join();
  ASSERT_TRUE(peer.connectAll(error)) << error;

  Bytes x(13, 0);
  putU32(x, 0, 13);
  x[4] = kExtraInfo;
  putU16(x, 9, 1);
  FakeTarget::write(a->control, x);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Bytes st(41, 0);
  putU32(st, 0, 41);
  st[4] = kNodeStatus;
  putU16(st, 7, 2);
  FakeTarget::write(b->control, st);

  std::uint8_t byte;
  EXPECT_EQ(readExact(a->control.get(), &byte, 1, kWait, nullptr), IoResult::Eof);
  EXPECT_EQ(readExact(b->control.get(), &byte, 1, kWait, nullptr), IoResult::Eof);
  for (int i = 0; i < 100 && !peer.controlFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(peer.controlOutcome().rfind("abandoned", 0), 0u) << peer.controlOutcome();
}

}  // namespace
