// The Dolphin medium over the stand-in adapter library of the build tree: its arithmetic,
// the set-up and its refusals, the pairing with the records the host relays, and two
// processes (forked nodes) exchanging messages through each other's segments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ForkedNode.h"
#include "ShmGuard.h"
#include "comm/CommRtDolphin.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

using linktest::inChild;
using linktest::prints;

std::string buildDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return bin ? bin : ".";
}

// This program's own fabric, so that test programs running side by side never meet; set before
// any node is forked, so that every node inherits it.
const std::string kFabric = [] {
  std::string tag = "c" + std::to_string(getpid());
  setenv("FAKESCI_FABRIC", tag.c_str(), 1);
  return tag;
}();

std::string fabricPrefix(unsigned sciNode) { return "fakesci_" + kFabric + "_" + std::to_string(sciNode) + "_"; }

// Shared memories of the stand-in for one adapter node id (a node's own check after its close).
bool fabricClean(unsigned sciNode) { return vxtest::removeShmStartingWith(fabricPrefix(sciNode)).empty(); }

// The tests' adapter nodes leave nothing, also when a node stopped half-way.
struct FabricGone {
  ~FabricGone() {
    for (unsigned node : {4u, 20u, 24u}) EXPECT_TRUE(fabricClean(node)) << node;
  }
};

// This process as logical node `node` on adapter node `sci`, the library at the build tree.
void asNode(int node, unsigned sci, const std::string& peers, const Env& env) {
  VexaLogicalNode = static_cast<uint16_t>(node);
  VexaCalculationStep = 0.001;
  gPauseSleepMs = 10;
  global_print_level = VEXA_PRINT_DEBUG_INIT;
  VexaHostPrint_SetEcho(false);
  VexaClearErrorStatus();
  // A peer that failed leaves this side waiting: a stop request ends the test's waits. Only
  // a hang may meet it: two polling sides on a loaded machine hand over once per time slice
  // each, and their 2000 hand-overs then take a minute.
  signal(SIGALRM, [](int) { GBLbuf[0] = 1; });
  alarm(240);
  setenv("SCIHOME", buildDir().c_str(), 1);
  setenv("FAKESCI_NODE", std::to_string(sci).c_str(), 1);
  setenv("FAKESCI_PEERS", peers.c_str(), 1);
  for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
}

// One connection of this node: its data, block list and list of one.
struct Conn {
  std::vector<double> data;
  CommRtBlock block{};
  CommRtConn conn{};
  CommRtConn* one[1] = {&conn};
  CommRtXferList list{};
  Conn(int peer, size_t values) : data(values) {
    block = {data.data(), static_cast<uint32_t>(values * sizeof(double))};
    CommRtBlockList src{1, block.size, &block};
    CommRtBlkListAppendList(&src, &conn.dataDescr);
    conn.node = static_cast<uint16_t>(peer);
    list = {1, block.size, one};
  }
  ~Conn() {
    std::free(conn.dataDescr->blocks);
    std::free(conn.dataDescr);
  }
  int xfer() { return conn.xferFunc(conn.linkContext, conn.buffer1, conn.buffer2); }
};

// The host's combined answer: a u16 count, then (u16 size, u16 node, u16 word, data) each.
std::vector<uint8_t> combine(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> out(2);
  out[0] = static_cast<uint8_t>(records.size());
  for (auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}
std::vector<uint8_t> recordBytes(const void* record) {
  auto* p = static_cast<const uint8_t*>(record);
  uint16_t s = static_cast<uint16_t>(p[0] | p[1] << 8);
  return {p, p + 6 + s};
}
void le16(std::vector<uint8_t>& v, uint16_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// A node's record as published: size, node, word 0, then m and the (node, local, remote) entries.
std::vector<uint8_t> published(uint16_t node, std::vector<std::vector<uint32_t>> entries, int sizeDelta = 0,
                               int64_t count = -1) {
  std::vector<uint8_t> data;
  le32(data, count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(entries.size()));
  for (auto& e : entries)
    for (uint32_t x : e) le32(data, x);
  std::vector<uint8_t> r;
  le16(r, static_cast<uint16_t>(static_cast<int>(data.size()) + sizeDelta));
  le16(r, node);
  le16(r, 0);
  if (sizeDelta < 0) data.resize(data.size() + sizeDelta);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

TEST(Dolphin, SlotGeometrySegmentIdsAndCounters) {
  const struct {
    uint32_t n, lines, slot, segment;
  } geometry[] = {{124, 1, 128, 12800}, {125, 2, 256, 25600}, {128, 2, 256, 25600}, {0, 1, 128, 12800}};
  for (auto& g : geometry) {
    EXPECT_EQ(dolphin::lines(g.n), g.lines) << g.n;
    EXPECT_EQ(dolphin::slotLength(g.n), g.slot) << g.n;
    EXPECT_EQ(dolphin::segmentLength(g.n), g.segment) << g.n;
  }
  // Node 3 sends into node 7's segment 7*65536 + 3*256, node 7 into node 3's 7*65536 + 3.
  EXPECT_EQ(dolphin::segmentIds(true, 3, 7).peer, 7u * 65536 + 3 * 256);
  EXPECT_EQ(dolphin::segmentIds(true, 7, 3).peer, 7u * 65536 + 3);
  for (auto [a, b] : {std::pair{3u, 7u}, {7u, 3u}, {1u, 2u}, {2u, 64u}}) {
    SCOPED_TRACE(std::to_string(a) + "->" + std::to_string(b));
    // What the sender connects to is what the receiver offers, and the other way round.
    EXPECT_EQ(dolphin::segmentIds(true, a, b).peer, dolphin::segmentIds(false, b, a).own);
    EXPECT_EQ(dolphin::segmentIds(true, a, b).own, dolphin::segmentIds(false, b, a).peer);
    EXPECT_NE(dolphin::segmentIds(false, b, a).own, dolphin::segmentIds(false, a, b).own) << "directions share";
  }
  const struct {
    int message;
    uint32_t slot, counter;
  } turns[] = {{1, 1, 1}, {99, 99, 99}, {100, 1, 100}, {255, 57, 255}, {256, 58, 1}, {512, 17, 2}};
  for (auto& t : turns) {
    uint32_t slot = 0, counter = 0;
    for (int m = 0; m < t.message; ++m) dolphin::advance(slot, counter);
    EXPECT_EQ(slot, t.slot) << t.message;
    EXPECT_EQ(counter, t.counter) << t.message;
  }
}

TEST(Dolphin, FamiliesProbesPathAndTimeLimit) {
  const struct {
    unsigned type;
    const char* family;
    int probes;
    unsigned last;
  } cards[] = {{0x650, "IX", 20, 80}, {0x810, "PX", 60, 240}, {0x670, "PX", 60, 240}, {0x832, "PX", 60, 240},
               {0x831, "NA", 256, 64 * 15 + 4 * 15 + 4}, {0x900, "NA", 256, 1024}};
  for (auto& c : cards) {
    EXPECT_STREQ(dolphin::familyOf(c.type), c.family) << std::hex << c.type;
    unsigned ids[256];
    int n = dolphin::probeIds(dolphin::familyOf(c.type), ids);
    EXPECT_EQ(n, c.probes) << std::hex << c.type;
    EXPECT_EQ(ids[0], 4u);
    EXPECT_EQ(ids[n - 1], c.last) << std::hex << c.type;
  }
  EXPECT_EQ(dolphin::libraryPath(nullptr), "libsisci.so");
  EXPECT_EQ(dolphin::libraryPath("/opt/sci"), "/opt/sci/lib/libsisci.so");
  EXPECT_EQ(dolphin::libraryPath("/opt/sci/"), "/opt/sci/lib/libsisci.so");
  const struct {
    double step;
    uint64_t hz;
    int pauseMs;
    double limitUs;
  } limits[] = {
      {0.02, 3'000'000'000, 10, 120000},  // six steps, in microseconds whatever the clock rate
      {0.02, 1'000'000, 10, 120000},
      {0.001, 2'000'000'000, 10, 60000},  // six paused passes of 10 ms are longer than six steps
      {0.001, 2'000'000'000, 0, 6000},
      {0.001, 999'999, 10, 0},  // no usable frequency: the first read decides
  };
  for (auto& l : limits) EXPECT_DOUBLE_EQ(dolphin::timeLimitUs(l.step, l.hz, l.pauseMs), l.limitUs) << l.step << " " << l.hz;
}

// CommRtInitDolphin alone: the record it publishes, and every way the set-up is refused.
TEST(Dolphin, SetUpPublishesLinksOrRefuses) {
  FabricGone gone;
  // A library of that name that is not the adapter library (the System library, loaded anyway).
  char tmpl[] = "/tmp/vx_scihome_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string foreign = tmpl;
  ASSERT_EQ(mkdir((foreign + "/lib").c_str(), 0700), 0);
  ASSERT_EQ(symlink((buildDir() + "/lib/libvexa_system.so").c_str(), (foreign + "/lib/libsisci.so").c_str()), 0);
  const struct {
    const char* what;
    Env env;
    std::string peers;
    int result;
    std::vector<const char*> messages;
  } cases[] = {
      {"no library under SCIHOME", {{"SCIHOME", "/nonexistent/sci"}}, "8", 5,
       {"CommRtInitDolphin: error opening shared library - "}},
      {"a library without the adapter functions", {{"SCIHOME", foreign}}, "8", 5,
       {"CommRtInitDolphin: couldn't resolve _SISCI_PUBLIC_FUNC_MT_SCIQuery in SISCI library, "}},
      {"library and driver differ", {{"FAKESCI_VERSION_MISMATCH", "1"}}, "8", 22,
       {"SCIInitialize failed - Version mismatch between SISCI user library and SISCI driver."}},
      {"no adapter answers", {{"FAKESCI_ADAPTERS", "3"}, {"DOLPHIN_USE_BOARD_NB", "1"}}, "8", 3,
       {"No local Dolphin board identified!", "CommRtInitDolphin: error initializing local dolphin adapters."}},
      {"no peer reachable", {}, "", 3, {"No active links identified!"}},
      {"an IX card probes up to 80 only", {{"FAKESCI_CARDTYPE", "0x650"}}, "84", 3, {"No active links identified!"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(inChild([&] {
      asNode(1, 4, c.peers, c.env);
      Conn s(2, 3);
      void* record = nullptr;
      CommRtExtraInitFn fn = nullptr;
      int rc = CommRtInitDolphin(&s.list, nullptr, &record, &fn);
      std::string out = prints();
      bool ok = rc == c.result && VexaGetErrorStatus() == 48 && !record && !fn;
      for (const char* m : c.messages) ok = ok && out.find(m) != std::string::npos;
      CommRtCloseDolphin();
      if (!ok) std::fprintf(stderr, "rc %d status %d: %s\n", rc, VexaGetErrorStatus(), out.c_str());
      return ok;
    }));
  }
  std::system(("rm -rf " + foreign).c_str());
  // Two reachable peers of adapter node 4: two entries; binding without the pairing is refused.
  EXPECT_TRUE(inChild([] {
    asNode(1, 4, "8,12", {{"SCIHOME", buildDir() + "/"}});
    Conn s(2, 3);
    void* record = nullptr;
    CommRtExtraInitFn fn = nullptr;
    int rc = CommRtInitDolphin(&s.list, nullptr, &record, &fn);
    bool ok = rc == 0 && fn == DolphinExtraInitFunc && record &&
              recordBytes(record) == published(1, {{1, 4, 8}, {1, 4, 12}});
    std::free(record);
    ok = ok && CommRtSendPrepDolphin(2, &s.conn.linkContext, &s.conn.xferFunc) == 0;
    ok = ok && CommRtBufPrepDolphin(s.conn.linkContext, s.conn.dataDescr, 1, &s.conn.buffer1, &s.conn.buffer2) == 22;
    ok = ok && CommRtRecvPrepDolphin(2, &s.conn.linkContext, &s.conn.xferFunc) == 22;
    std::string out = prints();
    ok = ok && out.find("CommRtRecvPrepDolphin: cannot find logical node 2.") != std::string::npos;
    CommRtCloseDolphin();
    if (!ok) std::fprintf(stderr, "rc %d: %s\n", rc, out.c_str());
    return ok;
  }));
}

// The records come from other processes through the host: one whose size does not match its
// own entry count is not read, and the pairing then finds no peer.
TEST(Dolphin, PairingRefusesMalformedRecords) {
  FabricGone gone;
  const struct {
    const char* what;
    std::vector<uint8_t> peerRecord;
    const char* message;
  } cases[] = {
      {"a count beyond the record", published(2, {{2, 8, 4}}, 0, 5), "holds 16 bytes, not 4 + 12 x its 5 entries"},
      {"a count that overflows", published(2, {{2, 8, 4}}, 0, 0x40000000), "not 4 + 12 x its 1073741824 entries"},
      {"a size shorter than the count", published(2, {{2, 8, 4}}, -4), "holds 12 bytes"},
      {"a record of another node only", published(3, {{3, 12, 4}}), nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(inChild([&] {
      asNode(1, 4, "8,12", {});
      Conn s(2, 3);
      void* record = nullptr;
      CommRtExtraInitFn fn = nullptr;
      if (CommRtInitDolphin(&s.list, nullptr, &record, &fn) != 0) return false;
      auto all = combine({recordBytes(record), c.peerRecord});
      std::free(record);
      int rc = fn(all.data(), static_cast<uint32_t>(all.size()));
      std::string out = prints();
      bool ok = rc == 22 && VexaGetErrorStatus() == 48 &&
                out.find("there is no physical connection between local node ID 1 and remote 2") != std::string::npos &&
                (!c.message || out.find(c.message) != std::string::npos) && fabricClean(4);
      if (!ok) std::fprintf(stderr, "rc %d: %s\n", rc, out.c_str());
      return ok;
    }));
  }
}

// Nodes 1 (adapter node 20) and 2 (adapter node 24), a connection each way, `messages` steps.
struct PairRun {
  const char* what;
  Env both, nodeOne;
  size_t values;
  int messages;
  int failsAt[2];  // message whose receive fails on node 1 / node 2, 0: none
  std::vector<const char*> logs;  // expected in the working folder's logs
};

bool runNode(const PairRun& r, int own, const std::string& dir) {
  const int peer = own == 1 ? 2 : 1;
  const unsigned sci = own == 1 ? 20 : 24, peerSci = own == 1 ? 24 : 20;
  Env env = r.both;
  if (own == 1) env.insert(env.end(), r.nodeOne.begin(), r.nodeOne.end());
  asNode(own, sci, std::to_string(peerSci), env);
  if (chdir(dir.c_str()) != 0) return false;
  // Runs that lose nothing wait ten paused passes of 100 ms instead of the real 60 ms, so that a
  // node descheduled on a loaded machine is not taken for a lost message.
  if (!r.failsAt[0] && !r.failsAt[1]) gPauseSleepMs = 100;
  Conn s(peer, r.values), v(peer, r.values);
  v.conn.monitored = 1;  // the receive stamps its wait for the monitoring logger
  void* record = nullptr;
  CommRtExtraInitFn fn = nullptr;
  if (CommRtInitDolphin(&s.list, &v.list, &record, &fn) != 0) return false;
  auto all = combine({published(1, {{1, 20, 24}}), published(2, {{2, 24, 20}})});
  bool ok = recordBytes(record) == published(static_cast<uint16_t>(own), {{uint32_t(own), sci, peerSci}});
  std::free(record);
  ok = ok && fn(all.data(), static_cast<uint32_t>(all.size())) == 0;
  ok = ok && CommRtSendPrepDolphin(peer, &s.conn.linkContext, &s.conn.xferFunc) == 0 &&
       CommRtBufPrepDolphin(s.conn.linkContext, s.conn.dataDescr, 1, &s.conn.buffer1, &s.conn.buffer2) == 0 &&
       CommRtRecvPrepDolphin(peer, &v.conn.linkContext, &v.conn.xferFunc) == 0 &&
       CommRtBufPrepDolphin(v.conn.linkContext, v.conn.dataDescr, 0, &v.conn.buffer1, &v.conn.buffer2) == 0;
  ok = ok && prints().find("OK! (read ") != std::string::npos;
  int failedAt = 0;
  for (int m = 1; ok && m <= r.messages && !failedAt; ++m) {
    for (size_t k = 0; k < r.values; ++k) s.data[k] = own * 1e6 + m * 100 + static_cast<double>(k);
    s.xfer();
    if (v.xfer() != 0) {
      failedAt = m;
      break;
    }
    for (size_t k = 0; k < r.values; ++k) ok = ok && v.data[k] == peer * 1e6 + m * 100 + static_cast<double>(k);
  }
  ok = ok && failedAt == r.failsAt[own - 1];
  // A lost message leaves its start stamp without an end.
  ok = ok && v.conn.waitEnd > 0 && (failedAt || v.conn.waitEnd >= v.conn.waitStart);
  std::string out = prints();
  if (failedAt) {
    // The wait reached the limit of six paused passes (60 ms) before the message counted as lost.
    char expect[96];
    std::snprintf(expect, sizeof expect, "Lost packet %4d (expected %d but read 0 at step", (failedAt - 1) % 99 + 1,
                  (failedAt - 1) % 255 + 1);
    auto at = out.find(expect);
    auto waited = out.find("Waited for ", at);
    ok = ok && at != std::string::npos && waited != std::string::npos && std::atof(out.c_str() + waited + 11) >= 60000;
  }
  CommRtCloseDolphin();
  ok = ok && fabricClean(sci);
  if (failedAt && std::getenv("DOLPHIN_VERBOSE_RECV")) {
    // The receive log, printed at close, stopped at the lost message and marks it.
    out = prints();
    const std::string lost = "Recv packet " + std::to_string((failedAt - 1) % 99 + 1) + ": 0 Step";
    auto at = out.find(lost);
    const auto line = at == std::string::npos ? at : out.rfind('\n', at);
    ok = ok && out.find("Latest 100 packets received:") != std::string::npos && at != std::string::npos &&
         out.substr(line + 1, at - line - 1).find("ERROR:") != std::string::npos;
  }
  if (!ok) std::fprintf(stderr, "node %d (failed at %d): %s\n", own, failedAt, out.c_str());
  return ok;
}

TEST(Dolphin, TwoNodesExchangeThroughEachOthersSegments) {
  const PairRun runs[] = {
      {"300 messages pass both wraps", {}, {}, 3, 300, {0, 0}, {}},
      {"a slot of two lines, copies retried", {{"FAKESCI_RETRY_EVERY", "7"}}, {}, 16, 300, {0, 0}, {}},
      {"error-checked copies and debug logs in the working folder",
       {{"ENABLE_ERROR_CHECK", "ON"}, {"DOLPHIN_DEBUG_SEND_RECEIVE", "ON"}},
       {},
       4,
       40,
       {0, 0},
       {"Start a new load!!!!!!", "send                               packet no 40 (synchro counter 40",
        "read                               packet no 40 (synchro 40 loop"}},
      // Node 1's copies stop after the check line and 49 messages: node 2 loses message 50,
      // stops, and node 1 then waits in vain for 51; each side's receive log marks its loss.
      {"a sender that stops", {{"DOLPHIN_VERBOSE_RECV", "ON"}}, {{"FAKESCI_STOP_AFTER", "50"}}, 3, 100, {51, 50}, {}},
  };
  for (auto& r : runs) {
    SCOPED_TRACE(r.what);
    FabricGone gone;
    char tmpl[] = "/tmp/vx_dolphin_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl;
    for (int own : {1, 2}) ASSERT_EQ(mkdir((dir + "/" + std::to_string(own)).c_str(), 0700), 0);
    pid_t nodes[2];
    for (int own : {1, 2}) {
      nodes[own - 1] = fork();
      if (nodes[own - 1] == 0) _exit(runNode(r, own, dir + "/" + std::to_string(own)) ? 0 : 1);
    }
    for (int own : {1, 2}) {
      int st = 0;
      waitpid(nodes[own - 1], &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "node " << own;
    }
    for (const char* line : r.logs) {
      std::stringstream both;
      for (const char* f : {"/1/send_log.txt", "/1/recv_log.txt"}) both << std::ifstream(dir + f).rdbuf();
      EXPECT_NE(both.str().find(line), std::string::npos) << line;
    }
    std::system(("rm -rf " + dir).c_str());
  }
}

}  // namespace
