// The request receiver in the step loop's thread, against a host made of a few socket calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/HostRequest.h"
#include "comm/TargetComm.h"
#include "hostpeer/HostWire.h"
#include "hostpeer/PeerSocket.h"
#include "rtbase/HostPrintPath.h"

using namespace hostpeer;

namespace {

std::vector<Bytes> handled;
int recordRequest(void*, const uint8_t* data, int32_t length) {
  handled.emplace_back(data, data + length);
  return 0;
}

Bytes frame(int32_t client, const Bytes& data) {
  Bytes f(8);
  std::memcpy(f.data(), &client, 4);
  int32_t n = static_cast<int32_t>(data.size());
  std::memcpy(f.data() + 4, &n, 4);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

struct Receiver : ::testing::Test {
  int32_t loopStarted = 0;
  Fd host;
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    handled.clear();
    VexaHostLink_SetAllowedHost(0);
    HR_Init_Struct init{1, 0, 0, 0, 0, &loopStarted, 0};
    ASSERT_EQ(VexaHostRequest_Init(&init), 0);
    ASSERT_EQ(VexaHostRequest_SetHandler(0, recordRequest, nullptr), 0);
    std::string e;
    host = connectTcp("127.0.0.1", VexaGetHostRequestPort(), 5000, e);
    ASSERT_TRUE(host.valid()) << e;
    ASSERT_EQ(VexaHostRequest_FinishInit(), 1);
  }
  void TearDown() override {
    host.close();
    VexaHostRequest_Close();
    VexaHostLink_SetAllowedHost(kVexaNoHost);
  }
  void send(const Bytes& b) { ASSERT_EQ(writeAll(host.get(), b.data(), b.size(), 5000), IoResult::Ok); }
  // Steps until a request is handled (or `steps` steps ran); the last result.
  int step(int steps = 50) {
    int r = 11;
    for (int i = 0; i < steps && r == 11; ++i, usleep(1000)) r = VexaHostRequest_Handle(-1, nullptr);
    return r;
  }
  // The acknowledgement bytes that have arrived.
  Bytes ackBytes() {
    Bytes v;
    uint8_t b;
    while (readExact(host.get(), &b, 1, 50, nullptr) == IoResult::Ok) v.push_back(b);
    return v;
  }
  int acks() { return static_cast<int>(ackBytes().size()); }
};

// A request whose bytes arrive over several steps (header included) is acknowledged once and
// handled once. The acknowledgement is the low byte of the read that completed the request,
// not of the request's length.
TEST_F(Receiver, RequestOverSeveralStepsAndItsAcknowledgement) {
  struct Case {
    const char* what;
    std::size_t dataBytes;
    std::vector<std::size_t> pieces;  // bytes sent before each step, the rest last
    uint8_t ack;
  } cases[] = {
      {"whole", 300, {}, 300 & 0xFF},
      {"data split", 27, {11}, 24},
      {"long data split", 300, {18}, 290 & 0xFF},
      {"header split", 27, {4, 3}, 27},
      {"no data", 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    handled.clear();
    Bytes data(c.dataBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes f = frame(0, data);
    std::size_t at = 0;
    for (std::size_t piece : c.pieces) {
      send(Bytes(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + piece)));
      at += piece;
      EXPECT_EQ(step(20), 11);
      EXPECT_EQ(acks(), 0);
    }
    send(Bytes(f.begin() + static_cast<long>(at), f.end()));
    step();
    EXPECT_EQ(ackBytes(), Bytes{c.ack});
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], data);
  }
}

// A system-control request of four data bytes has no command byte: stale bytes in the ring
// where one would be (a disconnect, 14, left by an earlier request) are not taken for one.
TEST_F(Receiver, FourByteSystemRequestHasNoCommand) {
  Bytes stale(8, 0);
  stale[4] = 14;
  send(frame(1, stale));  // no service: reported and removed, the ring is empty again
  EXPECT_EQ(step(), 4);
  send(frame(0, Bytes(4, 0)));
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(acks(), 2);
  EXPECT_EQ(VexaFromHost_Connected(), 1);
  send(frame(0, Bytes(7, 5)));
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(acks(), 1) << "the connection is still up";
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1], Bytes(7, 5));
}

// The pending ring as the step loop sees it, and one receive interface per process.
TEST_F(Receiver, PendingRequestAndSingleInterface) {
  EXPECT_EQ(VexaHostRequest_IsPending(), 0);
  send(frame(0, Bytes(7, 6)));
  for (int i = 0; i < 200 && !VexaHostRequest_IsPending(); ++i, usleep(1000)) VexaFromHost_Request();
  EXPECT_EQ(VexaHostRequest_IsPending(), 1);
  EXPECT_EQ(VexaHostRequest_Handle(-1, nullptr), 0);
  EXPECT_EQ(VexaHostRequest_IsPending(), 0);
  int ring = 0;
  HRI_Init_Struct again{1, reinterpret_cast<HostReqIf*>(&ring), nullptr};
  EXPECT_EQ(VexaHostRecv_Init(&again), 0) << "it exists already";
}

// Requests nobody handles are reported and removed: the ones behind them still get through.
// Client ids run from 0 to 5: 6, the number of handlers, is already outside.
TEST_F(Receiver, UnhandledRequestsDoNotBlockTheQueue) {
  send(frame(9, Bytes(4, 1)));
  send(frame(kVexaRequestClients, Bytes(4, 1)));
  send(frame(-1, Bytes(4, 1)));
  send(frame(3, Bytes(4, 2)));
  send(frame(0, Bytes(7, 3)));
  EXPECT_EQ(step(), 22);
  EXPECT_EQ(step(), 22);
  EXPECT_EQ(step(), 22);
  EXPECT_EQ(step(), 4);
  EXPECT_EQ(step(), 0);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], Bytes(7, 3));
  EXPECT_EQ(acks(), 5);
}

// System control (client 0) is the executive's: the host link's own handlers leave it
// empty, so a request that comes before the executive installs its handler is reported and
// removed like any unhandled one, and the ones after it reach the installed handler.
TEST_F(Receiver, SystemControlWaitsForTheExecutivesHandler) {
  ASSERT_EQ(VexaHostRequest_SetHandler(0, nullptr, nullptr), 0);
  VexaHostRequest_SetBuffers();
  send(frame(0, Bytes(7, 3)));
  EXPECT_EQ(step(), 4);
  ASSERT_EQ(VexaHostRequest_SetHandler(0, recordRequest, nullptr), 0);
  send(frame(0, Bytes(7, 4)));
  EXPECT_EQ(step(), 0);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], Bytes(7, 4));
  EXPECT_EQ(acks(), 2);
}

// A length the ring can never hold is refused and the connection dropped; a host that comes
// back is accepted again.
TEST_F(Receiver, ImpossibleLengthDropsTheConnection) {
  for (int32_t length : {-1, 131066}) {
    SCOPED_TRACE(length);
    Bytes f(8);
    std::memcpy(f.data() + 4, &length, 4);
    send(f);
    for (int i = 0; i < 5; ++i) step(1);
    uint8_t b;
    EXPECT_EQ(readExact(host.get(), &b, 1, 1000, nullptr), IoResult::Eof);
    std::string e;
    host = connectTcp("127.0.0.1", VexaGetHostRequestPort(), 5000, e);
    ASSERT_TRUE(host.valid());
    step(5);
    send(frame(0, Bytes(7, 4)));
    handled.clear();
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(acks(), 1);
  }
}

// Only the host controller may connect.
TEST_F(Receiver, OtherPeersAreRefused) {
  host.close();
  step(3);
  VexaHostLink_SetAllowedHost(inet_addr("10.9.9.9"));
  std::string e;
  Fd other = connectTcp("127.0.0.1", VexaGetHostRequestPort(), 5000, e);
  ASSERT_TRUE(other.valid());
  step(3);
  uint8_t b;
  EXPECT_EQ(readExact(other.get(), &b, 1, 1000, nullptr), IoResult::Eof);
  EXPECT_EQ(VexaFromHost_Connected(), 0);
}

}  // namespace
