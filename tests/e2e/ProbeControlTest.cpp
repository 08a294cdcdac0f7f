// Probe control on a running model of two subsystems, master and slave, each a process of
// its own, driven by the host stand-in's script: the monitoring information of every node,
// and a synchronised probe command applied in both at the same boundary with one reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ModelRun.h"
#include "TwoNodeRun.h"
#include "hostpeer/HostProbe.h"
#include "hostpeer/HostScript.h"
#include "hostpeer/HostServices.h"
#include "hostpeer/ScriptAcq.h"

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
  ASSERT_TRUE(runLines(run, "probe 25 monitoring"));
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
TEST(ProbeControlRun, SynchronisedCommandAppliedInBothWithOneReply) {
  TwoNodeRun run(Env{{"VX_TMODEL_SEND", "3"}, {"AcquisitionMemory", "0,1000"}, {"PRINT_LOG_LEVEL", "DEBUG_RUN"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  SystemCommandArgs go;
  go.pauseTime = 1000;
  const std::size_t m = run.command(kCmdExecute, go);
  ASSERT_TRUE(run.peer->waitForSystem(kRunning, -1, m, kWait));
  ASSERT_TRUE(runLines(run, "probe 1 sync 2 samples 50 lowwater 50 decimation 2"));
  const std::string out = readFile(run.dir + "/host.txt");
  EXPECT_NE(out.find("probe group 1: 3 command(s) applied: reply command 0x23 group 1"), std::string::npos) << out;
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

// The monitoring group's frames (client 30) as the host received them; every finished
// message also goes to the collector, which acknowledges each frame.
struct GroupFrames {
  std::mutex mutex;
  std::vector<ClientMessage> frames;
  AcqCollector* acq = nullptr;
  void take(std::uint16_t node, const ClientMessage& m) {
    std::lock_guard<std::mutex> lock(mutex);
    if (m.client == kFirstAcqClient + 24) frames.push_back(m);
    if (acq) acq->take(node, m);
  }
  // Lets go of the collector before it goes.
  struct Detach {
    GroupFrames& g;
    ~Detach() {
      std::lock_guard<std::mutex> lock(g.mutex);
      g.acq = nullptr;
    }
  };
};

// A stamp as the pause display prints it: seconds on the machine's time base, 9 decimals.
std::string onTimeBase(double stamp, const MonitoringInfo& info) {
  const std::uint64_t c = stamp > 0 ? static_cast<std::uint64_t>(stamp) : 0;
  const double ticks = c >= info.syncStamp ? static_cast<double>(c - info.syncStamp)
                                           : -static_cast<double>(info.syncStamp - c);
  const double us = (info.timeFactor2 > 0 ? ticks / info.timeFactor2 : 0) + info.timeFactor;
  char t[64];
  std::snprintf(t, sizeof t, "%.9f", us / 1e6);
  return t;
}

// The monitoring group sends each step's stamps: the rows of its frames, put on the time
// base the monitoring information describes, are the steps the pause display lists.
TEST(ProbeControlRun, MonitoringGroupCarriesTheStepsThePauseDisplayLists) {
  GroupFrames seen;
  PeerConfig cfg;
  cfg.onClientMessage = [&seen](std::uint16_t node, const ClientMessage& m) { seen.take(node, m); };
  ModelRun run({{"MONITORING", "ON"}, {"MONITORING_DISPLAY", "PAUSE"}, {"MONITORING_LOGSTEP", "40"},
                {"AcquisitionMemory", "24,1000"}},
               cfg);
  AcqCollector collector(*run.peer, "", true);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.acq = &collector;
  }
  GroupFrames::Detach detach{seen};
  std::string e;
  ASSERT_TRUE(run.peer->acceptNodes(1, e) && run.peer->connectAll(e)) << e;
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));

  const std::size_t mark = run.peer->messageMark();
  ASSERT_TRUE(run.peer->sendRequest(3, [] {
    ProbeRequest r;
    r.group = 24;
    r.commands = {probeBare(kProbeMonitoring)};
    return buildProbeRequest(r);
  }(), e)) << e;
  auto reply = run.peer->waitForMessage([](const ClientMessage& c) { return c.client == 1 && messageCode(c) == 0x30; },
                                        mark, kWait);
  ASSERT_TRUE(reply);
  MonitoringInfo info;
  ASSERT_TRUE(decodeMonitoringInfo(*reply, info, e)) << e;
  ASSERT_GT(info.probes, 16);
  ASSERT_EQ(info.names[16], "Total Step Size");
  EXPECT_GT(info.timeFactor2, 0);

  ProbeRequest settings;
  settings.group = 24;
  settings.commands = {probeInt(kProbeSamples, 4), probeInt(kProbeLowWater, 4), probePair(kProbeContinuous, 1, 0),
                       probeBare(kProbeArm)};
  ASSERT_TRUE(run.peer->sendRequest(3, buildProbeRequest(settings), e)) << e;
  ASSERT_TRUE(run.peer->sendRequest(3, buildHostReadyRequest(24), e)) << e;
  SystemCommandArgs go;
  go.pauseTime = 0.4;
  const std::size_t m = run.peer->mark();
  ASSERT_GE(run.peer->sendSystem(kCmdExecute, go, e), 0) << e;
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, m, 120000));
  ASSERT_TRUE(collector.waitFrames(24, 3, kWait));

  // "Total Step Size:" then "start = S, stop = T" of every listed step.
  std::set<std::pair<std::string, std::string>> listed;
  std::string console;
  for (int i = 0; i < 3000; ++i) {
    console = readFile(run.dir + "/console.txt");
    if (countOf(console, "Number of Overruns:") >= 40) break;  // every listed step printed whole
    usleep(10000);
  }
  const std::string key = "Total Step Size:\n\t\tstart = ";
  for (auto at = console.find(key); at != std::string::npos; at = console.find(key, at + 1)) {
    const auto start = console.substr(at + key.size(), console.find(',', at) - at - key.size());
    const auto s = console.find("stop = ", at) + 7;
    listed.emplace(start, console.substr(s, console.find(',', s) - s));
  }
  ASSERT_GE(listed.size(), 20u) << console.substr(console.size() > 3000 ? console.size() - 3000 : 0);
  // The listed window, first to last step start.
  const double first = std::strtod(listed.begin()->first.c_str(), nullptr);
  const double last = std::strtod(listed.rbegin()->first.c_str(), nullptr);
  std::size_t rows = 0, inWindow = 0, matched = 0;
  std::lock_guard<std::mutex> lock(seen.mutex);
  for (const auto& message : seen.frames) {
    AcqFrame f;
    ASSERT_TRUE(decodeAcqFrame(message, f, e)) << e;
    ASSERT_EQ(f.signalsPerRow, 2u * static_cast<std::size_t>(info.probes));
    for (std::size_t r = 0; r < f.rows(); ++r, ++rows) {
      const double* row = &f.values[r * f.signalsPerRow];
      const std::string start = onTimeBase(row[32], info);
      const double at = std::strtod(start.c_str(), nullptr);
      if (at < first || at > last) continue;
      ++inWindow;
      if (listed.count({start, onTimeBase(row[33], info)})) ++matched;
    }
  }
  // Rows of the listed steps' time are those steps, stamp for stamp.
  EXPECT_GT(inWindow, 0u) << rows << " rows";
  EXPECT_EQ(matched, inWindow) << rows << " rows";
  std::printf("%zu rows, %zu of the %zu listed steps\n", rows, matched, listed.size());
}

}  // namespace
