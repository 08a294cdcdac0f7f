// The real-time link framework (declaration, medium choice, decimation, binding) and the
// shared-memory link between two processes of this test (a forked child is the peer node).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "ForkedNode.h"
#include "comm/CommRt.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {

using linktest::inChild;
using linktest::prints;

uint32_t gLoad = 0;  // the load id both nodes of a test share (set before the peer is forked)

void asNode(int node) {
  VexaLogicalNode = static_cast<uint16_t>(node);
  VexaFullModelId = 1;
  VexaLoadId = gLoad ? gLoad : static_cast<uint32_t>(getpid());
  nbSubSys = 1;  // no host: the set-up exchanges are skipped
  logNodeMax = 3;
  subSysSampleTime = 0.001;
  // A peer that failed leaves this side waiting: a stop request ends the test's waits. Only
  // a hang may meet it: two polling sides on a loaded machine hand over once per time slice
  // each, and their 2000 hand-overs then take a minute.
  signal(SIGALRM, [](int) { GBLbuf[0] = 1; });
  alarm(240);
  setenv("nODE_mAP_lOG_nAME", "1 here 2 here 3 there", 1);
  VexaHostPrint_SetEcho(false);
}

TEST(CommRt, NeighbouringBlocksMerge) {
  char a[32];
  struct Case {
    CommRtBlock blocks[2];
    uint16_t count;
    uint32_t firstSize;
  } cases[] = {{{{a, 8}, {a + 8, 4}}, 1, 12}, {{{a, 8}, {a + 9, 4}}, 2, 8}, {{{a + 8, 4}, {a, 8}}, 2, 4}};
  for (auto& c : cases) {
    CommRtBlockList src{2, 12, c.blocks}, *list = nullptr;
    ASSERT_EQ(CommRtBlkListAppendList(&src, &list), 0);
    EXPECT_EQ(list->count, c.count);
    EXPECT_EQ(list->blocks[0].size, c.firstSize);
    EXPECT_EQ(list->totalSize, 12u);
    std::free(list->blocks);
    std::free(list);
  }
}

TEST(CommRt, DeclarationsGrowOneConnectionPerPeer) {
  EXPECT_TRUE(inChild([] {
    double x[4];
    CommRtBlock b1{&x[0], 8}, b2{&x[1], 8}, b3{&x[3], 8};
    CommRtBlockList l1{1, 8, &b1}, l2{1, 8, &b2}, l3{1, 8, &b3};
    CommRtConn toTwo{}, toZeroA{}, toZeroB{};
    bool ok = CommRtSendInit(&toTwo, 2, &l1) == 0 && CommRtSendInit(&toTwo, 2, &l2) == 0;
    ok &= CommRtSendInit(&toZeroA, 0, &l3) == 0 && CommRtSendInit(&toZeroB, 0, &l3) == 0;
    // Node 2 once (its blocks merged into one), the two node-0 connections by identity.
    return ok && pSendsRt->count == 3 && toTwo.dataDescr->count == 1 && toTwo.dataDescr->totalSize == 16 &&
           pSendsRt->totalSize == 32;
  }));
}

TEST(CommRt, MediumDecimationAndRefusals) {
  struct Case {
    const char* what;
    int peer;
    uint16_t defaultMedium;
    int result;
    const char* message;
  } cases[] = {
      {"a peer on another host with medium 8 is refused at binding", 3, 8, 22,
       "System error: unsupported RT comm media (8)"},
      {"UDP to a host without an address", 3, 5, 5, "CommRtInitUdp: cannot get IP address of logical node 3."},
      {"Dolphin without its adapter library", 3, 10, 5, "CommRtInitDolphin: error opening shared library"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(inChild([&] {
      asNode(1);
      setenv("SCIHOME", "/nonexistent", 1);
      double v = 0;
      CommRtBlock b{&v, 8};
      CommRtBlockList l{1, 8, &b};
      CommRtConn conn{};
      conn.period = 0.001;
      CommRtRecvInit(&conn, c.peer, &l);
      int rc = CommRtInit(c.defaultMedium, nullptr, nullptr);
      std::string out = prints();
      if (rc != c.result || out.find(c.message) == std::string::npos) {
        std::fprintf(stderr, "rc %d: %s\n", rc, out.c_str());
        return false;
      }
      return true;
    }));
  }
  // Same host: shared memory whatever the default; decimations from the periods.
  EXPECT_TRUE(inChild([] {
    asNode(1);
    subSysSampleTime = 0.001;
    double v[3];
    CommRtBlock b[3] = {{&v[0], 8}, {&v[1], 8}, {&v[2], 8}};
    CommRtBlockList l[3] = {{1, 8, &b[0]}, {1, 8, &b[1]}, {1, 8, &b[2]}};
    CommRtConn fast{}, slow{}, out{};
    fast.period = 0.001;
    slow.period = 0.004;
    out.period = 0.004;
    slow.medium = 8;  // preset: kept, then refused at binding
    CommRtRecvInit(&fast, 2, &l[0]);
    CommRtRecvInit(&slow, 3, &l[1]);
    CommRtSendInit(&out, 2, &l[2]);
    CommRtInit(10, nullptr, nullptr);
    bool ok = fast.medium == 4 && slow.medium == 8 && out.medium == 4 && fast.decimation == 1 &&
              slow.decimation == 4 && out.decimation == 1;
    CommRtCloseShmem();
    return ok;
  }));
}

TEST(CommRt, DecimationCountsOnlyWhileRunning) {
  EXPECT_TRUE(inChild([] {
    static int calls = 0;
    CommRtConn c{};
    c.xferFunc = [](void*, void*, void*) { return ++calls, 0; };
    c.decimation = c.stepCount = 3;
    VexaExecState = VEXA_STATE_RUN;
    std::string seen;
    for (int i = 0; i < 7; ++i) {
      int before = calls;
      CommRtRecv(&c);
      seen += calls > before ? 'x' : '.';
    }
    VexaExecState = VEXA_STATE_PAUSE;
    uint16_t kept = c.stepCount;
    for (int i = 0; i < 3; ++i) CommRtRecv(&c);
    return seen == "x..x..x" && calls == 6 && c.stepCount == kept;
  }));
}

TEST(CommRt, RegistrationNeedsEveryEntry) {
  EXPECT_TRUE(inChild([] {
    CommRtUserLayer good{[](CommRtXferList*, CommRtXferList*) { return 0; }, [] {},
                         [](int, void**, CommRtXferFn*) { return 0; }, [](int, void**, CommRtXferFn*) { return 0; },
                         [](void*, CommRtBlockList*, int, void**, void**) { return 0; }};
    CommRtUserLayer bad = good;
    bad.bufPrep = nullptr;
    return ZqCommRtRegister(&good) == 0 && ZqCommRtRegister(&bad) == 22 &&
           prints().find("invalid function pointer") != std::string::npos;
  }));
}

// Two processes, node 1 (this child) and node 2 (its child), linked both ways over shared
// memory in each handshake form; then a stop request ends a waiting receive with 4.
TEST(CommRtShmem, TransfersAndStopInEveryForm) {
  for (const char* polling : {"0", "1"}) {
    SCOPED_TRACE(polling);
    EXPECT_TRUE(inChild([&] {
      auto side = [&](int own) -> bool {
        asNode(own);
        VexaCommrtPollingMode = polling[0] == '1';
        VexaShmemLinkWaitMs = 5000;
        double out[3] = {0, 0, 0}, in[3] = {0, 0, 0};
        CommRtBlock ob{out, sizeof out}, ib{in, sizeof in};
        CommRtBlockList ol{1, sizeof out, &ob}, il{1, sizeof in, &ib};
        CommRtConn s{}, r{};
        int peer = own == 1 ? 2 : 1;
        CommRtSendInit(&s, peer, &ol);
        CommRtRecvInit(&r, peer, &il);
        if (int rc = CommRtInit(10, nullptr, nullptr)) {
          std::fprintf(stderr, "node %d: set-up %d: %s\n", own, rc, prints().c_str());
          return false;
        }
        VexaExecState = VEXA_STATE_RUN;
        bool ok = true;
        for (int i = 1; i <= 2000 && ok; ++i) {
          out[0] = own, out[1] = i, out[2] = -i;
          ok = CommRtSend(&s) == 0 && CommRtRecv(&r) == 0 && in[0] == peer && in[1] == i && in[2] == -i;
        }
        if (!ok) std::fprintf(stderr, "node %d: transfer failed at %f\n", own, in[1]);
        if (own == 1) {
          // Node 2 has stopped sending: a stop request ends the wait with 4.
          GBLbuf[0] = 1;
          ok = ok && CommRtRecv(&r) == 4;
        }
        CommRtCloseShmem();
        return ok;
      };
      gLoad = static_cast<uint32_t>(getpid());
      pid_t two = fork();
      if (two == 0) _exit(side(2) ? 0 : 1);
      bool ok = side(1);
      int st = 0;
      waitpid(two, &st, 0);
      return ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }));
  }
}

// The peer killed with kill -9 while this side waits for it, in both handshake forms, this
// side the region's maker or not, waiting to receive or to send: the wait ends with 4, the
// loss is reported and the stop flag raised (the subsystem ends in order), and the next
// transfer to the dead peer does not wait at all.
TEST(CommRtShmem, AKilledPeerEndsTheWaitAndStopsThisSide) {
  struct Case {
    bool polling;
    int survivor;
    bool waitToSend;
  };
  for (const Case c : {Case{false, 1, false}, Case{false, 2, false}, Case{false, 1, true}, Case{false, 2, true},
                       Case{true, 1, false}, Case{true, 2, false}, Case{true, 1, true}, Case{true, 2, true}}) {
    SCOPED_TRACE(std::string(c.polling ? "polling" : "semaphores") + ", survivor " + std::to_string(c.survivor) +
                 (c.waitToSend ? ", sending" : ", receiving"));
    EXPECT_TRUE(inChild([&] {
      static double out = 0, in = 0;
      static CommRtBlock ob{&out, sizeof out}, ib{&in, sizeof in};
      static CommRtBlockList ol{1, sizeof out, &ob}, il{1, sizeof in, &ib};
      static CommRtConn s{}, r{};
      auto link = [&](int own) {
        asNode(own);
        VexaCommrtPollingMode = c.polling;
        VexaShmemLinkWaitMs = 5000;
        s = CommRtConn{};
        r = CommRtConn{};
        CommRtSendInit(&s, own == 1 ? 2 : 1, &ol);
        CommRtRecvInit(&r, own == 1 ? 2 : 1, &il);
        if (CommRtInit(10, nullptr, nullptr) != 0) return false;
        VexaExecState = VEXA_STATE_RUN;
        bool ok = true;
        for (int i = 1; i <= 50 && ok; ++i) {
          out = i;
          ok = CommRtSend(&s) == 0 && CommRtRecv(&r) == 0 && in == i;
        }
        return ok;
      };
      gLoad = static_cast<uint32_t>(getpid());
      const int victimNode = c.survivor == 1 ? 2 : 1;
      pid_t victim = fork();
      if (victim == 0) {
        if (!link(victimNode)) _exit(1);
        raise(SIGKILL);
      }
      bool ok = link(c.survivor);
      // The victim took the last message: one more send goes, the next one waits for it.
      if (c.waitToSend) ok = ok && CommRtSend(&s) == 0 && CommRtSend(&s) == 4;
      else ok = ok && CommRtRecv(&r) == 4;
      const std::string gone = "logical node " + std::to_string(victimNode) + " is gone";
      ok = ok && GBLbuf[0] == 1 && prints().find(gone) != std::string::npos;
      if (!ok) std::fprintf(stderr, "survivor: %s\n", prints().c_str());
      // Reported once: the next transfer to the dead peer ends at once, the flag left alone.
      GBLbuf[0] = 0;
      ok = ok && (c.waitToSend ? CommRtSend(&s) : CommRtRecv(&r)) == 4 && GBLbuf[0] == 0;
      CommRtCloseShmem();
      int st = 0;
      waitpid(victim, &st, 0);
      return ok && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    }));
  }
}

// The peer made the region for another length: a sender fails after its wait with the
// length message, a receiver is refused at binding when its blocks do not fit.
TEST(CommRtShmem, LengthMismatch) {
  EXPECT_TRUE(inChild([] {
    static char data[64];
    auto declare = [](int own, uint32_t bytes, bool send) {
      asNode(own);
      VexaShmemLinkWaitMs = 600;
      static CommRtBlock b;
      static CommRtBlockList l;
      static CommRtConn c;
      b = {data, bytes};
      l = {1, bytes, &b};
      c = CommRtConn{};
      return send ? CommRtSendInit(&c, own == 1 ? 2 : 1, &l) : CommRtRecvInit(&c, own == 1 ? 2 : 1, &l);
    };
    gLoad = static_cast<uint32_t>(getpid());
    // Node 1 makes both regions for 16 bytes; node 2 wants to send 24 and to receive 24.
    declare(1, 16, false);
    declare(1, 16, true);
    if (CommRtInit(10, nullptr, nullptr) != 0) return false;
    auto peer = [&](bool send) {
      pid_t two = fork();
      if (two == 0) {
        CommRtReset();  // node 1's declarations came with the fork
        declare(2, 24, send);
        int rc = CommRtInit(10, nullptr, nullptr);
        std::string out = prints();
        CommRtCloseShmem();
        bool ok = send ? rc == 5 && out.find("initialized to length 16, need 24") != std::string::npos
                       : rc == 7 && out.find("need buffer of 24, but 16 were allocated.") != std::string::npos;
        if (!ok) std::fprintf(stderr, "node 2: %d %s\n", rc, out.c_str());
        _exit(ok ? 0 : 1);
      }
      int st = 0;
      waitpid(two, &st, 0);
      return WIFEXITED(st) && WEXITSTATUS(st) == 0;
    };
    bool ok = peer(true) && peer(false);
    CommRtCloseShmem();
    return ok;
  }));
}

}  // namespace
