#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtbase/VexaSockets.h"
#include "rtbase/VexaUtils.h"

namespace {

int listenOn(char* portText, int size, const char* address = ":0") { return VexaListen(address, portText, size); }

int connectTo(int port) {
  std::string address = "127.0.0.1:" + std::to_string(port);
  return VexaInitializeSend(address.c_str(), 2);
}

// A listening socket and one connection over loopback: c the connecting side, a the accepted.
struct Connection {
  int l = -1, c = -1, a = -1;
  Connection() {
    char port[25];
    l = listenOn(port, sizeof port);
    c = connectTo(std::atoi(port));
    a = VexaAcceptNC(l, 2);
  }
};

TEST(Sockets, ListenSearchesUpwardFromTheFirstPort) {
  std::vector<int> sockets;
  std::vector<int> ports;
  for (int i = 0; i < 2; ++i) {
    char port[25];
    int s = listenOn(port, sizeof port, i == 0 ? ":0" : "somehost");
    ASSERT_GT(s, 0);
    EXPECT_EQ(fcntl(s, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    sockets.push_back(s);
    ports.push_back(std::atoi(port));
    EXPECT_EQ(std::to_string(ports.back()), port);  // decimal, no leading zeros
  }
  EXPECT_GE(ports[0], kVexaListenFirstPort);
  EXPECT_LE(ports[0], kVexaListenLastPort);
  EXPECT_GT(ports[1], ports[0]);
  // An explicit port that is taken fails at once, without searching.
  std::string taken = ":" + std::to_string(ports[0]);
  testing::internal::CaptureStdout();
  EXPECT_EQ(VexaListen(taken.c_str(), nullptr, 0), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("VexaCommVexaListen : Failed to bind to port " + std::to_string(ports[0]) + "\n"), std::string::npos)
      << out;
  for (int s : sockets) close(s);
}

TEST(Sockets, DataThenPeerCloseAndNoDescriptorZero) {
  // With descriptor 0 free, no socket of ours may take it.
  int saved = dup(0);
  close(0);
  char port[25];
  int l = listenOn(port, sizeof port);
  int c = connectTo(std::atoi(port));
  int a = VexaAcceptNC(l, 2);
  EXPECT_NE(l, 0);
  EXPECT_GT(c, 0);
  EXPECT_GT(a, 0);
  EXPECT_EQ(fcntl(a, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(c, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close(0);
  dup2(saved, 0);
  close(saved);

  EXPECT_EQ(VexaRecvAvailLenWait(a, 0), 0);  // nothing yet: time-out
  ASSERT_EQ(VexaSend(c, 3, "abc"), 3);
  EXPECT_EQ(VexaRecvAvailLenWait(a, 1000), 3);
  char buf[8] = {};
  EXPECT_EQ(VexaReceive(a, 3, buf), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(VexaReceive(a, -1, buf), -3);
  EXPECT_EQ(VexaReceive(a, 0, buf), 0);
  close(c);
  EXPECT_EQ(VexaRecvAvailLenWait(a, 1000), -1);  // the peer closed: -1, not 0
  EXPECT_EQ(VexaReceiveND(a, 2, buf), -1);       // socket kept open
  EXPECT_EQ(VexaSend(a, 1, "x") >= -1, true);
  close(l);
}

TEST(Sockets, SendToAResetPeerClosesAndSaysBadDescriptor) {
  auto [l, c, a] = Connection();
  ASSERT_GT(a, 0);
  linger hard{1, 0};
  setsockopt(a, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(a);  // reset
  pollfd arrived{c, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 60000), 1) << "the reset reaches the other end";
  char big[65536] = {};
  int r = 0;
  for (int i = 0; i < 10 && r >= 0; ++i) r = VexaSend(c, sizeof big, big);
  EXPECT_LT(r, 0);
  EXPECT_NE(r, -4);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(fcntl(c, F_GETFD), -1);  // closed
  close(l);
}

TEST(Sockets, FullNonBlockingSocketWouldBlock) {
  auto [l, c, a] = Connection();
  ASSERT_EQ(VexaSocketSetBlocking(c, 0), 1);
  std::vector<char> chunk(1 << 16);
  int r = 0;
  for (int i = 0; i < 1000 && r != -4; ++i) r = VexaSend(c, static_cast<int>(chunk.size()), chunk.data());
  EXPECT_EQ(r, -4);
  EXPECT_NE(fcntl(c, F_GETFD), -1);  // still open
  EXPECT_EQ(VexaSocketSetBlocking(-1, 1), 0);
  close(a);
  close(c);
  close(l);
}

TEST(Sockets, ConnectEdgesAndAcceptTimeout) {
  EXPECT_EQ(VexaInitializeSend("127.0.0.1:1", 0), -2);
  EXPECT_EQ(VexaInitializeSend("no-such-host.invalid:80", 5), -1);
  EXPECT_EQ(VexaInitializeSend("127.0.0.1", 5), -1);  // no port
  char port[25];
  int l = listenOn(port, sizeof port);
  EXPECT_EQ(VexaAcceptNC(l, 0), -2);
  close(l);
}

TEST(Sockets, UdpBindsAndReportsItsPort) {
  uint16_t port = 0;
  int u = VexaOpenUdpSock("127.0.0.1:0", &port);
  ASSERT_GT(u, 0);
  EXPECT_GT(port, 0);
  EXPECT_EQ(fcntl(u, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  VexaCloseUdpSock(u);
  EXPECT_EQ(VexaOpenUdpSock("no-such-host.invalid:0", nullptr), -1);
}

TEST(Addresses, DottedTexts) {
  struct Case {
    const char* text;
    uint32_t host;
  } cases[] = {{"10.0.0.1", 0x0A000001}, {"10.1", 0x0A000001}, {"10.1.2", 0x0A010002}, {"167772161", 0x0A000001},
               {"", 0}, {"x", 0}, {"1.2.3.4.5", 0x01020304}, {"300.1.1.1", 0x2C010101}};
  for (auto c : cases) EXPECT_EQ(ZqInetAddr(c.text), htonl(c.host)) << c.text;
  EXPECT_STREQ(ZqInetNtoa(0x0A000001), "10.0.0.1");
}

TEST(Semaphores, WaitsAndTimeouts) {
  sem_t s;
  sem_init(&s, 0, 0);
  EXPECT_EQ(VexaWait(nullptr, 10), 3);
  EXPECT_EQ(VexaWaitRT(nullptr, 10), 3);
  EXPECT_EQ(VexaWait(&s, 0), 1);  // one try
  EXPECT_EQ(VexaWait(&s, 20), 1);
  EXPECT_EQ(VexaWaitRT(&s, 50), 1);
  EXPECT_EQ(ZqLocalTimeWait(&s, 0), 1);
  EXPECT_EQ(ZqLocalTimeWait(&s, 12), 1);
  sem_post(&s);
  sem_post(&s);
  sem_post(&s);
  sem_post(&s);
  EXPECT_EQ(VexaWait(&s, 0), 0);
  EXPECT_EQ(VexaWaitRT(&s, 0), 0);
  EXPECT_EQ(ZqLocalTimeWait(&s, 0), 0);
  EXPECT_EQ(ZqLocalTimeWait(&s, -1), 0);
  sem_destroy(&s);
}

TEST(Utilities, BoundedTextHelpers) {
  char buf[16];
  safesprintf(buf, sizeof buf, "VexaComm", "%s", "message");
  EXPECT_STREQ(buf, "VexaCommmessage");
  safesprintf(buf, 10, "VexaComm", "%d", 12345);
  EXPECT_STREQ(buf, "VexaComm1");
  safesprintf(buf, 1, "x", "y");  // nothing done
  char d[8] = "ab";
  EXPECT_EQ(strlcat(d, "cdefgh", sizeof d), 8u);  // result >= size: cut
  EXPECT_STREQ(d, "abcdefg");
  char full[4] = {'a', 'b', 'c', 'd'};  // already fills size bytes
  EXPECT_EQ(strlcat(full, "xy", sizeof full), 6u);
  EXPECT_EQ(full[3], 'd');
  setenv("VX_UTIL_CHECK", "abc", 1);
  EXPECT_EQ(envcmp("VX_UTIL_CHECK", "abc"), 0);
  EXPECT_EQ(envcmp("VX_UTIL_CHECK", "abd"), -1);
  EXPECT_EQ(envcmp("VX_UTIL_CHECK", "ab"), 1);
  EXPECT_EQ(envcmp("VX_UTIL_UNSET", "x"), -1);
  char* copy = dupenv("VX_UTIL_CHECK");
  EXPECT_STREQ(copy, "abc");
  std::free(copy);
  unsetenv("VX_UTIL_CHECK");
}

}  // namespace
