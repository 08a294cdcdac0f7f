// Probe control on a running model of two subsystems, master and slave, each a process of
// its own, driven by the host stand-in's script: the monitoring information of every node,
// and a synchronised probe command applied in both at the same boundary with one reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TwoNodeRun.h"
#include "hostpeer/HostProbe.h"
#include "hostpeer/HostScript.h"
#include "hostpeer/HostServices.h"

using namespace hostpeer;
using namespace e2e;

namespace {

bool runLines(TwoNodeRun& run, const std::string& script) {
  std::vector<ScriptStep> steps;
  std::string e;
  if (!parseScript(script, steps, e) || !runScript(*run.peer, steps, e)) {
    ADD_FAILURE() << script << ": " << e;
    return false;
  }
  std::fflush(run.peer->config().out);
  return true;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& start) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(start, 0) == 0) out.push_back(l);
  return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

TEST(ProbeControlRun, MonitoringInformationOfEveryNode) {
  TwoNodeRun run(Env{{"MONITORING", "ON"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  ASSERT_TRUE(runLines(run, "probe 24 monitoring"));
  const std::string out = readFile(run.dir + "/host.txt");
  // Node index 0 is the master (node 1), index 1 the slave.
  const auto heads = linesWith(out, "monitoring node ");
  ASSERT_EQ(heads.size(), 2u) << out;
  for (const auto& h : heads) {
    EXPECT_NE(h.find(" probes, time factor "), std::string::npos) << h;
    EXPECT_EQ(h.find(" 0 probes"), std::string::npos) << h;
  }
  const auto probes = linesWith(out, "monitoring probe ");
  EXPECT_TRUE(has(probes, "monitoring probe 0 Sync Handler Jitter")) << out;
  EXPECT_TRUE(has(probes, "monitoring probe 16 Total Step Size")) << out;
  EXPECT_TRUE(has(probes, "monitoring probe 23 Send_RT to ss_slave")) << out;
  EXPECT_TRUE(has(probes, "monitoring probe 23 Send_RT to sm_master")) << out;
  run.command(kCmdReset);
  auto [a, b] = run.exits();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

// The pass of "Probe cmd has been applied at pass %f." in a console; -1 when absent.
double appliedPass(const std::string& console) {
  const std::string line = "Probe cmd has been applied at pass ";
  auto at = console.find(line);
  return at == std::string::npos ? -1 : std::strtod(console.c_str() + at + line.size(), nullptr);
}

// A synchronised decimation for group 0, which both subsystems acquire: the commands are
// applied in both at the same pass, and the host gets one reply from the master.
// Disabled until the capture's probe gate reads the pending command's group and code
// (VexaProbeCtrl_PendingGroup, VexaProbeCtrl_PendingCommand); it passes once it does.
TEST(ProbeControlRun, DISABLED_SynchronisedCommandAppliedInBothWithOneReply) {
  TwoNodeRun run(Env{{"VX_TMODEL_SEND", "3"}, {"AcquisitionMemory", "0,1000"}, {"PRINT_LOG_LEVEL", "DEBUG_RUN"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  SystemCommandArgs go;
  go.pauseTime = 1000;
  const std::size_t m = run.command(kCmdExecute, go);
  ASSERT_TRUE(run.peer->waitForSystem(kRunning, -1, m, kWait));
  ASSERT_TRUE(runLines(run, "probe 0 sync 2 samples 50 lowwater 50 decimation 2"));
  const std::string out = readFile(run.dir + "/host.txt");
  EXPECT_NE(out.find("probe group 0: 3 command(s) applied: reply command 0x23 group 0"), std::string::npos) << out;
  ASSERT_TRUE(run.consoleShows(true, "Probe cmd has been applied at pass "));
  ASSERT_TRUE(run.consoleShows(false, "Probe cmd has been applied at pass "));
  const double master = appliedPass(run.console(true)), slave = appliedPass(run.console(false));
  EXPECT_GT(master, 0);
  EXPECT_EQ(master, slave);

  // The pause reply marks the end of what the command could have caused.
  run.command(kCmdPause);
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, 0, m, kWait));
  std::size_t replies = 0;
  for (const auto& c : run.peer->clientMessages())
    if (c.client == 1 && messageCode(c) == kProbeSamples) ++replies;
  EXPECT_EQ(replies, 1u);
  run.command(kCmdReset);
  auto [a, b] = run.exits();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

}  // namespace
