// The UDP link of node 1 against a peer node 2 played by this test through its own sockets:
// packet order, repeat requests and the sender's history, the set-up limits, the ways a wait
// ends, and datagrams that must not disturb the link.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/CommRt.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

#include "ProcTasks.h"
#include "UdpLinkSupport.h"

namespace {

using namespace udptest;

int threadCount() { return proctasks::liveCount(); }


TEST_F(UdpLink, SendsNumberedDatagramsOfTheWireFormat) {
  ASSERT_EQ(start(), 0);
  EXPECT_GT(port, 0);
  for (double v : {2.5, 7.0}) {
    sent = v;
    ASSERT_EQ(CommRtSend(&out), 0);
    auto d = peer.receive(2000);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 8u + 19u);
    EXPECT_EQ(u16(*d, 0), 0);
    EXPECT_EQ(u16(*d, 2), kOwn);
    EXPECT_EQ(u16(*d, 4), 0);
    EXPECT_EQ(u32(*d, 8), 8u);
    EXPECT_EQ(u32(*d, 12), v == 2.5 ? 1u : 2u);  // numbered from 1
    double carried;
    std::memcpy(&carried, &(*d)[16], 8);
    EXPECT_EQ(carried, v);
  }
}

// Arrival orders and what the receiving step makes of them.
TEST_F(UdpLink, EarlyPacketsAreKeptOldOnesDropped) {
  ASSERT_EQ(start(), 0);
  // Before anything was read, nothing is asked for, whatever arrives: 2 and 3 wait for 1.
  auto first = receiveAsync();
  fromPeer(3, 30);
  fromPeer(2, 20);
  EXPECT_TRUE(requests(100).empty());
  fromPeer(1, 10);
  ASSERT_EQ(first.get(), 0);
  EXPECT_EQ(got, 10);
  // The kept ones come next, without a request.
  for (double want : {20.0, 30.0}) {
    ASSERT_EQ(CommRtRecv(&in), 0);
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(requests(0).empty());
  // 5 before 4: 5 is kept, 4 asked for and delivered, then 5 without asking again; an old
  // duplicate of 3 in between is dropped, never delivered.
  auto fourth = receiveAsync();
  fromPeer(3, 33);
  fromPeer(5, 50);
  EXPECT_EQ(firstRequest(2000), 4u);
  fromPeer(4, 40);
  ASSERT_EQ(fourth.get(), 0);
  EXPECT_EQ(got, 40);
  while (peer.receive(0)) {
  }
  ASSERT_EQ(CommRtRecv(&in), 0);
  EXPECT_EQ(got, 50);
  EXPECT_TRUE(requests(0).empty());
}

// Three early packets fill the slots: the highest is let go to make room for the one asked
// for, the other two follow it, and the one let go is asked for in its turn.
TEST_F(UdpLink, SlotsFullOfEarlyPacketsMakeRoom) {
  ASSERT_EQ(start(), 0);
  fromPeer(1, 1);
  ASSERT_EQ(CommRtRecv(&in), 0);
  auto second = receiveAsync();
  for (uint32_t n : {3u, 4u, 5u}) fromPeer(n, n);
  EXPECT_EQ(firstRequest(2000), 2u);
  ASSERT_EQ(answering(second, 2), 0);
  EXPECT_EQ(got, 2);
  while (peer.receive(0)) {
  }
  for (double want : {3.0, 4.0}) {
    ASSERT_EQ(CommRtRecv(&in), 0);
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(requests(0).empty());
  auto fifth = receiveAsync();
  EXPECT_EQ(firstRequest(2000), 5u);
  fromPeer(5, 5);
  ASSERT_EQ(fifth.get(), 0);
  EXPECT_EQ(got, 5);
}

// A node that only receives learns the sender's port from the node addresses all the same:
// its repeat requests must reach the sender.
TEST_F(UdpLink, ReceiveOnlyNodeAsksTheSender) {
  ASSERT_EQ(start(8, 8, true, false), 0);
  fromPeer(1, 1);
  ASSERT_EQ(CommRtRecv(&in), 0);
  auto second = receiveAsync();
  fromPeer(3, 3);
  EXPECT_EQ(firstRequest(2000), 2u);
  fromPeer(2, 2);
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(got, 2);
}

// The sender's three-packet history answers requests; older numbers only get a trace line.
TEST_F(UdpLink, RepeatRequestsAnsweredFromTheHistory) {
  ASSERT_EQ(start(), 0);
  for (int i = 1; i <= 5; ++i) {
    sent = i * 1.5;
    ASSERT_EQ(CommRtSend(&out), 0);
    ASSERT_TRUE(peer.receive(2000));
  }
  struct Case {
    uint32_t asked;
    bool resent;
  } cases[] = {{3, true}, {5, true}, {2, false}, {6, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.asked);
    VexaHostPrint_Clear();
    peer.sendTo(port, datagram(kPeer, 1, 0, c.asked));
    auto d = peer.receive(c.resent ? 2000 : 100);
    EXPECT_EQ(d.has_value(), c.resent);
    if (d) {
      EXPECT_EQ(u32(*d, 12), c.asked);
      double carried;
      std::memcpy(&carried, &(*d)[16], 8);
      EXPECT_EQ(carried, c.asked * 1.5);
    } else {
      const std::string line = "repeat requested but data not available (requested = " + std::to_string(c.asked) +
                               ", stored = 4, 5)";
      bool seen = false;
      for (int i = 0; i < 400 && !seen; ++i, usleep(5000)) seen = prints().find(line) != std::string::npos;
      EXPECT_TRUE(seen) << prints();
    }
  }
}

// A peer that stops sending: repeat requests until the limit, then the step fails.
TEST_F(UdpLink, SilentPeerEndsTheStepAfterElevenRequests) {
  ASSERT_EQ(start(), 0);
  fromPeer(1, 1);
  ASSERT_EQ(CommRtRecv(&in), 0);
  EXPECT_EQ(CommRtRecv(&in), 11);
  EXPECT_EQ(VexaGetErrorStatus(), 31);
  EXPECT_NE(prints().find("timeout waiting for packet from logical node 2 expired, Stopping."), std::string::npos);
  EXPECT_EQ(requests(0), std::vector<uint32_t>(11, 2u));
}

// The waits between repeat requests double (up to 64 times the first): counted on a clock of
// the test's own, on which each wait passes at once. The step gives up only after all of them.
TEST_F(UdpLink, WaitsBetweenRepeatRequestsDouble) {
  ASSERT_EQ(start(), 0);
  fromPeer(1, 1);
  ASSERT_EQ(CommRtRecv(&in), 0);
  static int64_t now;
  static std::vector<int64_t> waits;
  now = 1000;
  waits.clear();
  const CommRtUdpTiming real = VexaUdpTiming;
  VexaUdpTiming = {[] { return now; },
                   [](void*, int64_t ms) {
                     waits.push_back(ms);
                     now += ms;
                     return 1;
                   }};
  const int rc = CommRtRecv(&in);
  VexaUdpTiming = real;
  EXPECT_EQ(rc, 11);
  // The first wait is two periods of the 1 ms connection; eleven requests, each after a wait
  // twice the last, then the last wait runs out.
  const std::vector<int64_t> expected = {2, 4, 8, 16, 32, 64, 128, 128, 128, 128, 128, 128};
  EXPECT_EQ(waits, expected);
  int64_t sum = 0;
  for (int64_t w : expected) sum += w;
  EXPECT_EQ(now - 1000, sum);
  EXPECT_EQ(requests(0), std::vector<uint32_t>(11, 2u));
}

TEST_F(UdpLink, SetUpLimits) {
  struct Case {
    const char* what;
    uint32_t sendBytes, recvBytes;
    bool withRecv;
    int result;
    const char* message;
  } cases[] = {
      {"largest datagrams", 1459, 1459, true, 0, ""},
      {"one byte too many to send", 1460, 8, true, 5,
       "size of packet sent to logical node 2 (1460 bytes) is bigger than max size allowed by UDP (1459 bytes)"},
      {"one byte too many to receive", 8, 1460, true, 5,
       "size of packet received from logical node 2 (1460 bytes) is bigger than max size allowed by UDP (1459 bytes)"},
      {"sends only", 8, 8, false, 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = threadCount();
    EXPECT_EQ(start(c.sendBytes, c.recvBytes, c.withRecv), c.result);
    EXPECT_NE(prints().find(c.message), std::string::npos) << prints();
    if (c.result == 0) {
      // A receive thread and its port only where there is something to receive.
      EXPECT_EQ(port != 0, c.withRecv);
      EXPECT_EQ(threadCount() - before, c.withRecv ? 1 : 0);
    } else {
      EXPECT_EQ(VexaGetErrorStatus(), 10);
    }
    TearDown();
    SetUp();
    out = in = CommRtConn{};
  }
}

TEST_F(UdpLink, PeerWithoutAddressFailsTheSetUp) {
  setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB no-such-host.invalid", 1);
  EXPECT_EQ(start(), 5);
  EXPECT_EQ(VexaGetErrorStatus(), 14);
  EXPECT_NE(prints().find("could not resolve IP address no-such-host.invalid"), std::string::npos);
}

// The receive thread cannot open its socket (no descriptor left after the send socket): the
// set-up ends with 5 instead of waiting for a port that never comes.
TEST_F(UdpLink, ReceiveSocketFailureEndsTheSetUp) {
  pid_t child = fork();
  if (child == 0) {
    CommRtSendInit(&out, kPeer, &sendList);
    CommRtRecvInit(&in, kPeer, &recvList);
    int lowest = dup(0);
    close(lowest);
    rlimit limit{static_cast<rlim_t>(lowest + 1), static_cast<rlim_t>(lowest + 1)};
    setrlimit(RLIMIT_NOFILE, &limit);
    // Free functions only from here: the sanitizers' checks of member calls need descriptors.
    const int rc = CommRtInit(5, nullptr, nullptr);
    const bool ok = rc == 5 && VexaGetErrorStatus() == 10 &&
                    prints().find("CommRtRecvUdpThread: couldn't create UDP socket") != std::string::npos;
    if (!ok) std::fprintf(stderr, "rc %d status %d: %s\n", rc, VexaGetErrorStatus(), prints().c_str());
    CommRtReset();
    _exit(ok ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// How a waiting receive ends other than by its packet.
TEST_F(UdpLink, WaitEndsOnStopOrSignalDuringReset) {
  struct sigaction quiet{}, previous{};
  quiet.sa_handler = [](int) {};
  sigaction(SIGUSR1, &quiet, &previous);  // no SA_RESTART: the wait sees EINTR
  struct Case {
    const char* what;
    int state;
    bool stopFlag;
    int result;  // -1: still waiting after the signal, ends with the packet
    int status;
    const char* message;
  } cases[] = {
      {"interrupted during a reset", VEXA_STATE_RESET, false, 5, 0, "during Reset command"},
      {"interrupted while running", VEXA_STATE_RUN, false, -1, 0, ""},
      {"stop requested", VEXA_STATE_RUN, true, 4, 0, "CommRtRecvUdp returns EINTR"},
  };
  ASSERT_EQ(start(), 0);
  uint32_t next = 1;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    VexaHostPrint_Clear();
    VexaExecState = c.state;
    std::atomic<pthread_t> step{};
    std::atomic<bool> ready{false};
    auto r = std::async(std::launch::async, [&] {
      step = pthread_self();
      ready = true;
      return CommRtRecv(&in);
    });
    while (!ready) std::this_thread::yield();
    if (c.stopFlag) GBLbuf[0] = 1;
    // Signals until the wait ended (one may come before the wait began), a few when it must not.
    for (int i = 0; i < (c.result < 0 ? 5 : 400) && !c.stopFlag; ++i) {
      pthread_kill(step, SIGUSR1);
      if (r.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
    }
    if (c.result < 0) {
      EXPECT_EQ(r.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
      fromPeer(next, next);
      ++next;
      EXPECT_EQ(r.get(), 0);
    } else {
      EXPECT_EQ(r.get(), c.result);
    }
    EXPECT_EQ(VexaGetErrorStatus(), c.status);
    EXPECT_NE(prints().find(c.message), std::string::npos) << prints();
    GBLbuf[0] = 0;
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

// Datagrams that are not the peer's data: each is counted and ignored, the link goes on.
TEST_F(UdpLink, ForeignAndMalformedDatagramsAreIgnored) {
  ASSERT_EQ(start(), 0);
  Socket other("127.0.0.2");
  struct Case {
    const char* what;
    bool fromOther;
    Bytes datagram;
  } cases[] = {
      {"data from another address", true, datagram(kPeer, 0, 8, 1, 666)},
      {"repeat request from another address", true, datagram(kPeer, 1, 0, 1)},
      {"stop from another address", true, datagram(kOwn, 2, 0, 0)},
      {"stop with the peer's node", false, datagram(kPeer, 2, 0, 0)},
      {"stop while the link runs", false, datagram(kOwn, 2, 0, 0)},
      {"unknown node", false, datagram(7, 0, 8, 1, 666)},
      {"unknown code", false, datagram(kPeer, 9, 8, 1, 666)},
      {"length not the connection's", false, datagram(kPeer, 0, 4, 1, 666)},
      {"length beyond the datagram", false, cut(datagram(kPeer, 0, 8, 1, 666), 20)},
      {"shorter than a header", false, Bytes(10, 0)},
  };
  uint64_t expected = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    (c.fromOther ? other : peer).sendTo(port, c.datagram);
    ++expected;
    bool counted = false;
    for (int i = 0; i < 400 && !counted; ++i, usleep(5000)) counted = CommRtUdpIgnoredCount() == expected;
    EXPECT_TRUE(counted) << CommRtUdpIgnoredCount();
  }
  fromPeer(1, 11);
  ASSERT_EQ(CommRtRecv(&in), 0);
  EXPECT_EQ(got, 11);
  CommRtCloseUdp();
  EXPECT_NE(prints().find("10 datagrams were ignored"), std::string::npos) << prints();
}

// A seeded stream of random and mutated datagrams, from another address and from the peer's,
// while the step goes on exchanging with a peer that answers its repeat requests.
TEST_F(UdpLink, FuzzedDatagramsNeitherCrashNorStallTheLink) {
  ASSERT_EQ(start(), 0);
  Socket other("127.0.0.2"), noisy;
  std::atomic<bool> done{false};
  std::thread fuzz([&] {
    std::mt19937 rng(20261217);
    for (int i = 0; i < 3000 && !done; ++i) {
      Bytes d;
      switch (rng() % 3) {
        case 0:  // random bytes and length
          d.resize(rng() % 1600);
          for (auto& b : d) b = static_cast<unsigned char>(rng());
          break;
        case 1: {  // a valid datagram with one field or the length changed
          d = datagram(kPeer, static_cast<uint16_t>(rng() % 3), 8, rng() % 8, 999);
          size_t at = rng() % d.size();
          d[at] = static_cast<unsigned char>(rng());
          if (rng() % 2) d.resize(rng() % (d.size() + 40));
          break;
        }
        default:  // a header with random node, code and length fields
          d = datagram(static_cast<uint16_t>(rng() % 5), static_cast<uint16_t>(rng() % 4), rng() % 3000, rng(), 999);
          d.resize(rng() % 64);
      }
      // Well-formed data from the peer's own address is the peer as far as any receiver can
      // tell: only the foreign socket sends those.
      const bool wellFormed = d.size() >= 24 && u16(d, 2) == kPeer && u16(d, 4) == 0 && u32(d, 8) == 8;
      (rng() % 2 || wellFormed ? other : noisy).sendTo(port, d);
    }
  });
  // The step: 300 exchanges, the peer answering every request for a packet it sent.
  for (uint32_t n = 1; n <= 300; ++n) {
    fromPeer(n, n);
    auto r = receiveAsync();
    ASSERT_EQ(answering(r, n), 0) << n;
  }
  done = true;
  fuzz.join();
  EXPECT_GT(CommRtUdpIgnoredCount(), 0u);
  // Still a working link once the noise is over.
  fromPeer(301, 301);
  ASSERT_EQ(CommRtRecv(&in), 0);
  EXPECT_EQ(got, 301);
}

}  // namespace
