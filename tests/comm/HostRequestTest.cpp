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
#include "rt/HostPrintPath.h"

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
  int acks() {
    int n = 0;
    uint8_t b;
    while (readExact(host.get(), &b, 1, 50, nullptr) == IoResult::Ok) ++n;
    return n;
  }
};

// A request whose data arrive over several steps is acknowledged once and handled once.
TEST_F(Receiver, RequestOverSeveralSteps) {
  Bytes f = frame(0, Bytes(27, 0x5A));
  send(Bytes(f.begin(), f.begin() + 11));
  EXPECT_EQ(step(20), 11);
  EXPECT_EQ(acks(), 0);
  send(Bytes(f.begin() + 11, f.end()));
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(acks(), 1);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], Bytes(27, 0x5A));
}

// Requests nobody handles are reported and removed: the ones behind them still get through.
TEST_F(Receiver, UnhandledRequestsDoNotBlockTheQueue) {
  send(frame(9, Bytes(4, 1)));
  send(frame(3, Bytes(4, 2)));
  send(frame(0, Bytes(7, 3)));
  EXPECT_EQ(step(), 22);
  EXPECT_EQ(step(), 4);
  EXPECT_EQ(step(), 0);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], Bytes(7, 3));
  EXPECT_EQ(acks(), 3);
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
