// Acquisition groups across the two subsystems of one model: the records they exchange
// through the host before the first step.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TwoNodeRun.h"
#include "hostpeer/HostProbe.h"
#include "hostpeer/ScriptAcq.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace acq_groups_run_test {

using namespace e2e;

namespace {

// Both subsystems send group 1; only the master's trigger is on a signal (offset -10). Each
// learns that the other acquires the group too, and the slave takes the master's offset.
TEST(AcqGroupsRun, SubsystemsExchangeWhoAcquiresWhat) {
  TwoNodeRun run({{"VX_TMODEL_SEND", "3"}, {"AcquisitionMemory", "0,1000"}, {"PRINT_LOG_LEVEL", "DEBUG_INIT"}},
                 {{"VX_TMODEL_TRIGGER", "2,0.05,-10"}}, {{"VX_TMODEL_TRIGGER", "0"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  EXPECT_TRUE(run.consoleShows(true, "Acquisition group 1 is also acquired by node 2"));
  EXPECT_TRUE(run.consoleShows(false, "Acquisition group 1 is also acquired by node 1"));
  EXPECT_TRUE(run.consoleShows(false, "Acquisition group 1: trigger offset -10 from node 1"));
  // Its client memory was sized (client 6) in both.
  EXPECT_TRUE(run.consoleShows(true, "DATA MEM allocated: 72890 bytes for client 6"));
  EXPECT_TRUE(run.consoleShows(false, "DATA MEM allocated: 72890 bytes for client 6"));
  const std::string master = run.console(true), slave = run.console(false);
  // Only group 1 is acquired anywhere; the slave's own record carries no trigger offset.
  EXPECT_EQ(master.find("Acquisition group 2 "), std::string::npos) << master;
  EXPECT_EQ(slave.find("from node 2"), std::string::npos) << slave;
  runToPauseAndReset(run, 0.05);
}

// The frames of group 1 (client 6) each node sent, as the host reassembled them.
struct NodeFrames {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint16_t, std::vector<AcqFrame>> frames;
  std::vector<std::string> bad;
  void take(std::uint16_t node, const ClientMessage& m) {
    if (m.client != kFirstAcqClient) return;
    AcqFrame f;
    std::string e;
    const bool ok = decodeAcqFrame(m, f, e);
    std::lock_guard<std::mutex> lock(mutex);
    if (ok) frames[node].push_back(std::move(f));
    else bad.push_back(e);
    changed.notify_all();
  }
  bool waitBoth(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return frames.count(1) && frames.count(2); });
  }
};

// Both subsystems send group 1; only the slave has a trigger on a signal: rising edge of its
// first signal (the step end time) through 0.0505, crossed on pass 50 (end time 0.051). The
// slave raises its bit after that step; the master merges it at the exchange of pass 51 into
// the status it sends, which both take as their merged status at the exchange of pass 52. The
// master, with no trigger of its own, must not start by itself: its single frame starts with
// the slave's on that step after the merged bit, pass 52, and holds the same rows.
TEST(AcqGroupsRun, GroupTriggeredInTheOtherSubsystemStartsOnTheStepAfterTheMergedBit) {
  NodeFrames seen;
  TwoNodeRun run({{"VX_TMODEL_SEND", "3"}, {"AcquisitionMemory", "0,1000"}, {"PRINT_LOG_LEVEL", "DEBUG_INIT"}},
                 {{"VX_TMODEL_TRIGGER", "0"}},
                 {{"VX_TMODEL_TRIGGER", "2,0.0505,0"}}, "0.001", "",
                 [&seen](std::uint16_t node, const ClientMessage& m) { seen.take(node, m); });
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  EXPECT_TRUE(run.consoleShows(true, "Acquisition group 1 is also acquired by node 2"));
  // One frame of 20 rows per node, armed once; the host is ready for it.
  ProbeRequest settings;
  settings.group = 0;
  settings.commands = {probeInt(kProbeSamples, 20), probeInt(kProbeLowWater, 20), probePair(kProbeContinuous, 0, 0),
                       probeBare(kProbeArm)};
  std::string e;
  ASSERT_TRUE(run.peer->sendRequest(3, buildProbeRequest(settings), e)) << e;
  ASSERT_TRUE(run.peer->sendRequest(3, buildHostReadyRequest(0), e, run.peer->masterIndex())) << e;
  SystemCommandArgs go;
  go.pauseTime = 0.3;
  const std::size_t m = run.command(kCmdExecute, go);
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, m, 120000));
  ASSERT_TRUE(seen.waitBoth(kWait)) << run.console(true) << run.console(false);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_TRUE(seen.bad.empty()) << seen.bad.front();
    for (std::uint16_t node : {1, 2}) {
      SCOPED_TRACE("node " + std::to_string(node));
      const auto& frames = seen.frames[node];
      ASSERT_EQ(frames.size(), 1u);
      const AcqFrame& f = frames.front();
      EXPECT_EQ(f.startPass, 52.0);
      ASSERT_EQ(f.rows(), 20u);
      ASSERT_EQ(f.signalsPerRow, 3u);
      // Row r comes from pass 52 + r, whose step ends at (53 + r) ms; the first wrong value.
      std::string wrong;
      for (std::size_t k = 0; k < f.values.size() && wrong.empty(); ++k) {
        const double due = static_cast<double>(k % 3 + 1) * static_cast<double>(53 + k / 3) * 0.001;
        if (std::fabs(f.values[k] - due) > 1e-12)
          wrong = "row " + std::to_string(k / 3) + " signal " + std::to_string(k % 3 + 1) + ": " +
                  std::to_string(f.values[k]) + " where " + std::to_string(due) + " was due";
      }
      EXPECT_EQ(wrong, "");
    }
  }
  run.command(kCmdReset);
  auto [a, b] = run.exits();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

}  // namespace

}  // namespace acq_groups_run_test
