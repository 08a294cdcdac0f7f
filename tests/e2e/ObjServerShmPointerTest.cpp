// Object pointers over shared memory between two processes: the object server A with --shm,
// and the pointer tool (vx_objptr --memory) on A's names 127.0.0.1:PA/resources/root/...;
// every effect is read back from outside with curl. Every run compares /dev/shm before and
// after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ObjServerRun.h"
#include "ShmClientRun.h"
#include "ShmManagerCalls.h"
#include "ToolRun.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace obj_server_shm_pointer_test {

namespace {

using e2e::ObjServerRun;
using e2e::ShmLeftovers;
using e2e::ToolProcess;
using e2e::ToolRun;

// How long a start, a whole run and the notice of a peer's end may take on a busy machine
// under the sanitizers.
constexpr int kStartMs = 60000;
constexpr int kRunMs = 300000;
constexpr int kNoticeMs = 60000;
// Longer than any run: the tool holds until the test sends it a line.
const std::string kHold = "--hold 3600000 ";

std::string count(const ObjServerRun& a) { return e2e::readJson(a, "recorder&count", ".[1].U64"); }

// Notes every ring the process maps, sampled until it goes, for the leftovers check: the rings
// of a short run of the tool are gone before the test could ask for them.
class RingsSeen {
 public:
  RingsSeen(ShmLeftovers& shm, pid_t pid) : shm_(shm), sampler_([this, pid] {
    while (!stop_.load()) {
      const std::set<std::string> ids = e2e::ringsMappedBy(pid);
      {
        std::lock_guard<std::mutex> hold(lock_);
        seen_.insert(ids.begin(), ids.end());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }) {}
  ~RingsSeen() {
    stop_.store(true);
    sampler_.join();
    shm_.note(seen_);
  }

 private:
  ShmLeftovers& shm_;
  std::mutex lock_;
  std::set<std::string> seen_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// The ring segments A maps that `before` did not hold.
std::set<std::string> newSegments(const ObjServerRun& a, const std::set<std::string>& before) {
  std::set<std::string> now = e2e::segmentsMappedBy(a.pid()), added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  return added;
}

// The id A grants to a connection of the test's own. Its rings are opened and closed at once,
// and A is left to let go of them, so that they count in no later look at A's mappings.
long grantedId(const ObjServerRun& a, ShmLeftovers& shm) {
  std::set<std::string> rings;
  long id = -1;
  {
    e2e::RawConnection probe;
    if (!probe.open(a, shm)) return -1;
    id = std::atol(probe.granted.outputs[1].c_str());
    rings = {e2e::ringId(probe.granted.outputs[2]), e2e::ringId(probe.granted.outputs[3])};
  }
  const bool released = e2e::pollUntil(kNoticeMs, [&] {
    const std::set<std::string> mapped = e2e::ringsMappedBy(a.pid());
    return std::none_of(rings.begin(), rings.end(), [&](const std::string& r) { return mapped.count(r) != 0; });
  });
  return released ? id : -1;
}

// A on a port chosen by the test, so that it can be started again there.
std::vector<std::string> onPort(int port) { return {"--shm", "--port", std::to_string(port)}; }

// Every operation of a shared-memory pointer on A's objects, each run of the tool confirmed by
// curl. The rows run in order on one A: a row sees what the rows before it changed. A "set"
// follows with a "get" in the same run, whose reply shows that A has run the "set" before it.
TEST(ObjServerShmPointer, EveryOperationOnAnotherProcessIsSeenFromOutside) {
  ShmLeftovers shm;
  ObjServerRun a({"--shm"});
  ASSERT_GT(a.port(), 0);
  RingsSeen rings(shm, a.pid());
  const std::string at = a.name() + "/resources/root/";
  e2e::expectPointerRuns(a, "--memory ", {
      {"calc kind -- " + at + "calc name", 0, "shared-memory\n" + at + "calc\n", "calc&label", ".[1].String", "\"calc\""},
      {"pump set gain 41 -- " + at + "pump get gain", 0, "41\n", "pump&gain", ".[1].F64", "41"},
      {"pump set label xyz -- " + at + "pump get label", 0, "xyz\n", "pump&label", ".[1].String", "\"xyz\""},
      {"calc call sum 40 2 __output__", 0, "status 0 (done)\noutput 2: 42\n", "calc&level", ".[1].I32", "5"},
      // Only the first ">" of an output line ends the index.
      {"pump call echo '>a>b>' __output__", 0, "status 0 (done)\noutput 1: >a>b>\n", "pump&gain", ".[1].F64", "41"},
      // A "set" does not wait for A's answer: one that A refuses still succeeds.
      {"recorder set count 5 -- " + at + "recorder get count", 0, "0\n", "recorder&count", ".[1].U64", "0"},
      // A shared-memory pointer takes no items and makes no copies; nothing reaches A.
      {"calc insert values 7", 1, "", "calc&values", ".[1][]", "[1,2,3]"},
      {"calc remove values/0", 1, "", "calc&values", ".[1][]", "[1,2,3]"},
      {"calc copy", 1, "", "calc&values", ".[1][]", "[1,2,3]"},
      // A refuses.
      {"calc get nofield", 1, "", "calc&values", ".[1][]", "[1,2,3]"},
      {"calc call nosuchmethod 1", 1, "status -1 (failed)\n", "calc&values", ".[1][]", "[1,2,3]"},
      {"none kind", 1, "", "calc&values", ".[1][]", "[1,2,3]"},
  });
  EXPECT_EQ(a.stop(), 0) << a.output();
}

// Every value arrives once and in order, whatever the size of the frames: a run of 1 to 10000
// gives A's recorder the count and the sum of those values and none out of order.
TEST(ObjServerShmPointer, PushedValuesAllArriveInOrderInRunsOfAnySize) {
  for (const char* batch : {"1", "64", "4096"}) {
    SCOPED_TRACE(std::string("runs of ") + batch);
    ShmLeftovers shm;
    ObjServerRun a({"--shm"});
    ASSERT_GT(a.port(), 0);
    ToolProcess tool("vx_objptr", "--memory " + kHold + a.name() + "/resources/root/recorder push value 10000 " + batch);
    ASSERT_TRUE(tool.waitForLine("holding", kStartMs)) << tool.out() << tool.err();
    shm.notePid(tool.pid());
    ASSERT_EQ(tool.err().find("vx_objptr:"), std::string::npos) << tool.err();
    // The frames may still wait in the ring: A takes them in its own time.
    EXPECT_TRUE(e2e::pollUntil(kRunMs, [&] { return std::atol(count(a).c_str()) >= 10000; })) << count(a);
    EXPECT_EQ(e2e::readJson(a, "recorder", ".[1][] | [.count, .outOfOrder, .sum, .last]"), "[10000,0,50005000,10000]");
    ASSERT_TRUE(tool.sendLine());
    EXPECT_EQ(tool.finish(kNoticeMs), 0) << tool.err();
    EXPECT_EQ(tool.out(), "holding\n");
    EXPECT_EQ(a.stop(), 0) << a.output();
  }
}

// The pusher lets its push connection go right after its last push: the frames still in the
// ring then are not lost. Each run is read once A has ended the run's connections.
TEST(ObjServerShmPointer, ValuesPushedRightBeforeThePusherLetsGoAllArrive) {
  ShmLeftovers shm;
  ObjServerRun a({"--shm"});
  ASSERT_GT(a.port(), 0);
  const std::string recorder = a.name() + "/resources/root/recorder";
  for (const char* batch : {"1", "64", "4096", "64", "4096"}) {
    SCOPED_TRACE(std::string("runs of ") + batch);
    const long before = std::atol(count(a).c_str());
    const std::set<std::string> mapped = e2e::segmentsMappedBy(a.pid());
    {
      RingsSeen rings(shm, a.pid());
      ToolRun run = e2e::objptr("--memory " + recorder + " push value 10000 " + batch);
      EXPECT_EQ(run.status, 0) << run.err;
      ASSERT_TRUE(e2e::pollUntil(kNoticeMs, [&] { return newSegments(a, mapped).empty(); }))
          << "A still maps rings of the ended tool";
    }
    EXPECT_EQ(std::atol(count(a).c_str()) - before, 10000);
  }
  EXPECT_EQ(a.stop(), 0) << a.output();
}

// All pointers and push connections to one peer share one communication: one call connection
// and one push connection, two rings each. Once they are released, a search opens new rings,
// here to A restarted on the same port meanwhile.
TEST(ObjServerShmPointer, OnePeerIsReachedThroughOneCommunicationAndAfterItsReleaseThroughANewOne) {
  ShmLeftovers shm;
  const int port = e2e::closedPort();
  auto a = std::make_unique<ObjServerRun>(onPort(port));
  ASSERT_EQ(a->port(), port);
  const std::string at = a->name() + "/resources/root/";
  const std::string steps = at + "calc get label -- " + at + "pump get gain -- " + at + "recorder push value 100 10";
  const std::set<std::string> before = e2e::segmentsMappedBy(a->pid());
  ToolProcess tool("vx_objptr", "--memory " + kHold + steps + " --wait " + steps);

  ASSERT_TRUE(tool.waitForLine("waiting", kStartMs)) << tool.out() << tool.err();
  shm.notePid(tool.pid());
  const std::set<std::string> first = newSegments(*a, before);
  EXPECT_EQ(first.size(), 4u);
  EXPECT_EQ(e2e::segmentsMappedBy(tool.pid()), first);
  EXPECT_TRUE(e2e::pollUntil(kRunMs, [&] { return count(*a) == "100"; })) << count(*a);

  EXPECT_EQ(a->stop(), 0) << a->output();
  a = std::make_unique<ObjServerRun>(onPort(port));
  ASSERT_EQ(a->port(), port);
  const std::set<std::string> restarted = e2e::segmentsMappedBy(a->pid());
  ASSERT_TRUE(tool.sendLine());
  ASSERT_TRUE(tool.waitForLine("holding", kStartMs)) << tool.out() << tool.err();
  shm.notePid(tool.pid());
  const std::set<std::string> second = newSegments(*a, restarted);
  EXPECT_EQ(second.size(), 4u);
  for (const std::string& ring : second) EXPECT_EQ(first.count(ring), 0u) << ring;
  // The first rings went with the pointers that held them.
  EXPECT_EQ(e2e::segmentsMappedBy(tool.pid()), second);
  EXPECT_TRUE(e2e::pollUntil(kRunMs, [&] { return count(*a) == "100"; })) << count(*a);

  ASSERT_TRUE(tool.sendLine());
  EXPECT_EQ(tool.finish(kNoticeMs), 0) << tool.err();
  EXPECT_EQ(tool.out(), "calc\n1.5\nwaiting\ncalc\n1.5\nholding\n");
  EXPECT_TRUE(e2e::pollUntil(kNoticeMs, [&] { return newSegments(*a, restarted).empty(); }))
      << "A still maps rings of the ended tool";
  EXPECT_EQ(a->stop(), 0) << a->output();
}

// Which names the search serves, seen from A: the rings it maps while the tool holds what it
// found, and the connections it granted meanwhile (between two connections of the test's own).
// The rows run in order on one A.
TEST(ObjServerShmPointer, TheSearchServesOnlyThisMachineAndKeepsACommunicationWhileItIsHeld) {
  ShmLeftovers shm;
  ObjServerRun a({"--shm"});
  ASSERT_GT(a.port(), 0);
  const std::string at = a.name() + "/resources/root/";
  const struct {
    std::string steps;
    int status;
    std::string out;
    const char* err;
    size_t segments;
    long connects;
  } cases[] = {
      // Another host is refused before anything is sent: A's port would take the connect.
      {"10.9.8.7:" + std::to_string(a.port()) + "/resources/root/calc kind", 1, "", "object not found", 0, 0},
      {at + "calc name", 0, at + "calc\n", "", 2, 1},
      // The root answered, the object did not: nothing holds the communication.
      {at + "none kind", 1, "", "object not found", 0, 1},
      // The communication stays with the pointer that holds it.
      {at + "calc kind -- " + at + "none kind", 1, "shared-memory\n", "object not found", 2, 1},
      {at + "calc kind -- " + at + "pump name -- " + at + "recorder get count", 0,
       "shared-memory\n" + at + "pump\n0\n", "", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    const long idBefore = grantedId(a, shm);
    ASSERT_GE(idBefore, 0);
    const std::set<std::string> before = e2e::segmentsMappedBy(a.pid());
    {
      ToolProcess tool("vx_objptr", "--memory " + kHold + c.steps);
      ASSERT_TRUE(tool.waitForLine("holding", kStartMs)) << tool.out() << tool.err();
      shm.notePid(tool.pid());
      // A lets go of the rings of a communication the tool dropped in its own time.
      EXPECT_TRUE(e2e::pollUntil(kNoticeMs, [&] { return newSegments(a, before) == e2e::segmentsMappedBy(tool.pid()); }))
          << newSegments(a, before).size() << " new in A, the tool maps " << e2e::segmentsMappedBy(tool.pid()).size();
      EXPECT_EQ(newSegments(a, before).size(), c.segments);
      ASSERT_TRUE(tool.sendLine());
      EXPECT_EQ(tool.finish(kNoticeMs), c.status) << tool.err();
      EXPECT_EQ(tool.out(), c.out + "holding\n");
      EXPECT_NE(tool.err().find(c.err), std::string::npos) << tool.err();
    }
    EXPECT_EQ(grantedId(a, shm) - idBefore - 1, c.connects);
  }
  EXPECT_EQ(a.stop(), 0) << a.output();
}

// A peer that could not be reached once is not tried again by the same process, even after it
// has started: A sees no connect, and only the first search logs a failed connect. A new
// process reaches it.
TEST(ObjServerShmPointer, APeerUnreachableAtTheFirstSearchStaysUnreachableAfterItStarts) {
  ShmLeftovers shm;
  const int port = e2e::closedPort();
  const std::string calc = "127.0.0.1:" + std::to_string(port) + "/resources/root/calc";
  ToolProcess tool("vx_objptr", "--memory " + calc + " kind --wait " + calc + " kind");
  ASSERT_TRUE(tool.waitForLine("waiting", kStartMs)) << tool.out() << tool.err();
  ObjServerRun a(onPort(port));
  ASSERT_EQ(a.port(), port);
  RingsSeen rings(shm, a.pid());
  const long idBefore = grantedId(a, shm);
  ASSERT_GE(idBefore, 0);

  ASSERT_TRUE(tool.sendLine());
  EXPECT_EQ(tool.finish(kNoticeMs), 1) << tool.err();
  EXPECT_EQ(tool.out(), "waiting\n");
  const std::string err = tool.err();
  const auto times = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(times("object not found: " + calc), 2u) << err;
  EXPECT_EQ(times("Failed to connect to 127.0.0.1:" + std::to_string(port)), 1u) << err;
  EXPECT_EQ(grantedId(a, shm), idBefore + 1);

  ToolRun fresh = e2e::objptr("--memory " + calc + " kind");
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "shared-memory\n");
  EXPECT_EQ(a.stop(), 0) << a.output();
}

// A killed in the middle of a long run of pushes: the pusher, whatever it waited for, goes on;
// its next push fails (exit 1), and the rings leave /dev/shm.
TEST(ObjServerShmPointer, ThePeerKilledDuringPushesBlocksNoPusherAndLaterOperationsFail) {
  ShmLeftovers shm;
  ObjServerRun a({"--shm"});
  ASSERT_GT(a.port(), 0);
  const std::string at = a.name() + "/resources/root/";
  ToolProcess tool("vx_objptr", "--memory " + at + "calc get label -- " + at + "recorder push value 100000000 4096");
  ASSERT_TRUE(e2e::pollUntil(kStartMs, [&] { return std::atol(count(a).c_str()) > 0; }))
      << count(a) << tool.out() << tool.err();
  shm.notePid(tool.pid());
  shm.notePid(a.pid());
  EXPECT_EQ(e2e::segmentsMappedBy(tool.pid()).size(), 4u);
  a.kill();
  EXPECT_EQ(tool.finish(kNoticeMs), 1) << tool.out() << tool.err();
  EXPECT_EQ(tool.out(), "calc\n");
  EXPECT_NE(tool.err().find(at + "recorder push failed"), std::string::npos) << tool.err();
}

}  // namespace

}  // namespace obj_server_shm_pointer_test
