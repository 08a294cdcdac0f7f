// The host's data services on a running model of two subsystems, master and slave, each a
// process of its own: a parameter change sent to both lands at the same step in both, and
// only the master reports it; the host script's signal commands read and set what each
// subsystem holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TwoNodeRun.h"
#include "hostpeer/HostScript.h"
#include "hostpeer/HostServices.h"

using namespace hostpeer;
using namespace e2e;

namespace {

// The step number after `prefix` in a console, -1 when the line is not there.
long stepAfter(const std::string& console, const std::string& prefix) {
  auto at = console.find(prefix);
  return at == std::string::npos ? -1 : std::strtol(console.c_str() + at + prefix.size(), nullptr, 10);
}

// The step of the " [N]: 1 parameter(s) updated." line, -1 when absent.
long appliedStep(const std::string& console) {
  auto at = console.find("]: 1 parameter(s) updated.");
  if (at == std::string::npos) return -1;
  auto open = console.rfind('[', at);
  return open == std::string::npos ? -1 : std::strtol(console.c_str() + open + 1, nullptr, 10);
}

// Waits until the master has stepped past `step`, asking for replies (they carry the step).
bool steppedPast(TwoNodeRun& run, std::uint32_t step) {
  for (int i = 0; i < 2000; ++i) {
    auto reply = run.peer->waitForSystem(kCmdReplyRequest, 0, run.command(kCmdReplyRequest), kWait);
    if (!reply) return false;
    if (reply->frame.step > step) return true;
    usleep(5000);
  }
  return false;
}

// Connects both subsystems and runs them with a pause at `pauseTime`; the mark before the
// execute command, or nothing when they did not start.
std::optional<std::size_t> execute(TwoNodeRun& run, double pauseTime) {
  if (!run.connect() || !run.peer->waitForSystem(kLoopStarted, -1, 0, kWait)) return std::nullopt;
  SystemCommandArgs go;
  go.pauseTime = pauseTime;
  return run.command(kCmdExecute, go);
}

TEST(HostDataServices, ParameterSetLandsAtTheSameStepInBothSubsystems) {
  TwoNodeRun run(Env{{"PRINT_LOG_LEVEL", "DEBUG_ALL"}});
  const auto m = execute(run, 1000);
  ASSERT_TRUE(m);
  ASSERT_TRUE(run.peer->waitForSystem(kRunning, -1, *m, kWait));
  ASSERT_TRUE(steppedPast(run, 200));  // well into the run, links and status in step

  const std::size_t messages = run.peer->messageMark();
  std::string e;
  ASSERT_TRUE(run.peer->sendRequest(1, buildParameterSet(2, {{3, 0, 2.5}}), e)) << e;
  auto isFeedback = [](const ClientMessage& c) { return c.client == 2 && messageCode(c) == 49; };
  auto feedback = run.peer->waitForMessage(isFeedback, messages, kWait);
  ASSERT_TRUE(feedback);
  ServiceFeedback f;
  ASSERT_TRUE(decodeServiceFeedback(*feedback, 55, f, e)) << e;
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.text, "Successfully updated model parameters");

  const std::string changed = "tmodel: table output 2.5 from step ";
  ASSERT_TRUE(run.consoleShows(true, changed));
  ASSERT_TRUE(run.consoleShows(false, changed));
  run.command(kCmdPause);
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, *m, kWait));
  run.command(kCmdReset);
  run.exits();

  const std::string master = run.console(true), slave = run.console(false);
  const long masterStep = stepAfter(master, changed), slaveStep = stepAfter(slave, changed);
  EXPECT_GT(masterStep, 200);
  EXPECT_EQ(masterStep, slaveStep) << "master:\n" << master << "\nslave:\n" << slave;
  // Applied at the end of a step, seen by the outputs of the next.
  EXPECT_EQ(appliedStep(master), masterStep - 1);
  EXPECT_EQ(appliedStep(slave), slaveStep - 1);
  // One feedback in all, and it is the master's.
  int feedbacks = 0;
  for (const auto& c : run.peer->clientMessages()) feedbacks += isFeedback(c);
  EXPECT_EQ(feedbacks, 1);
  EXPECT_NE(master.find("Sending feedback request for parameters (cmd 49)"), std::string::npos);
  EXPECT_EQ(slave.find("Sending feedback request for parameters"), std::string::npos);
}

// The number after the last blank of a printed line.
double lastNumber(const std::string& line) { return std::strtod(line.c_str() + line.rfind(' ') + 1, nullptr); }

// The host script's signal commands on both subsystems, paused after 500 steps: control values
// counted, set (positions out of range warned about) and read back, the send block's signals
// by group and index, and signals by address, each node answering for itself.
TEST(HostDataServices, SignalScriptCommandsOnEveryNode) {
  TwoNodeRun run(Env{{"VX_TMODEL_SIGNALS", "5"}});
  const auto m = execute(run, 0.5);
  ASSERT_TRUE(m);
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, *m, kWait));

  std::vector<ScriptStep> steps;
  std::string e;
  ASSERT_TRUE(parseScript("signals count\nsignals set 0 1.5 7 2.5 -1 3.5 4 -6.25\nsignals get\n"
                          "signals acquired 1 1 2 3 4\nsignals address 2 0 9 0\n",
                          steps, e))
      << e;
  ASSERT_TRUE(runScript(*run.peer, steps, e)) << e;

  // The script's lines by the node they answer for.
  std::map<int, std::vector<std::string>> byNode;
  std::istringstream in(readFile(run.dir + "/host.txt"));
  int node = 0;
  bool sent = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("signals node ", 0) == 0) node = std::atoi(line.c_str() + 13);
    if (line.rfind("signals set: ", 0) == 0) sent = line == "signals set: 4 value(s) sent to 2 node(s)";
    else if (line.rfind("signal", 0) == 0) byNode[node].push_back(line);
  }
  EXPECT_TRUE(sent);
  for (int n : {1, 2}) {
    SCOPED_TRACE("node " + std::to_string(n));
    const auto& got = byNode[n];
    const std::string head = "signals node " + std::to_string(n) + ": ";
    ASSERT_EQ(got.size(), 15u);
    const std::vector<std::string> control = {head + "5 control values", head + "5 control values", "signal 0 1.5",
                                              "signal 1 0", "signal 2 0", "signal 3 0", "signal 4 -6.25",
                                              head + "4 acquired values"};
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 8), control);
    // The send block reads integrator, counter and sum as the outputs of step 500 left them
    // (499 updates done); a fourth index is beyond its input.
    EXPECT_EQ(got[8].rfind("signal 1 1 ", 0), 0u);
    EXPECT_EQ(got[9], "signal 1 2 499");
    EXPECT_NEAR(lastNumber(got[8]), 0.499, 1e-9);
    EXPECT_EQ(lastNumber(got[10]), lastNumber(got[8]) + lastNumber(got[9]));
    EXPECT_EQ(got[11], "signal 1 4 0");
    EXPECT_EQ(got[12], head + "2 values");
    EXPECT_EQ(got[13], "signal 2 0 " + got[10].substr(got[10].rfind(' ') + 1));  // the sum again
    EXPECT_EQ(got[14], "signal 9 0 nan");
  }
  run.command(kCmdReset);
  run.exits();
  for (bool master : {true, false}) {
    const std::string out = run.console(master);
    EXPECT_NE(out.find("Ignoring received signal (2.500000) at position 7. Does not exist."), std::string::npos) << out;
    EXPECT_NE(out.find("Ignoring received signal (3.500000) at position -1. Does not exist."), std::string::npos);
    EXPECT_NE(out.find("VexaSignals_ReqAcqValues, invalid signal, index 4, acq grp 0, isInit 1"), std::string::npos);
  }
}

}  // namespace
