// The host's data services on a running model of two subsystems, master and slave, each a
// process of its own: a parameter change sent to both lands at the same step in both, and
// only the master reports it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TwoNodeRun.h"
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

TEST(HostDataServices, ParameterSetLandsAtTheSameStepInBothSubsystems) {
  TwoNodeRun run(Env{{"PRINT_LOG_LEVEL", "DEBUG_ALL"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  SystemCommandArgs go;
  go.pauseTime = 1000;
  std::size_t m = run.command(kCmdExecute, go);
  ASSERT_TRUE(run.peer->waitForSystem(kRunning, -1, m, kWait));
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
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, m, kWait));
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

}  // namespace
