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

}  // namespace
