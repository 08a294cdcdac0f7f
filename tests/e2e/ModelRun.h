#pragma once
// One model process (the test model's master, alone) and its host, in a fresh folder: the
// runs of the host-link and probe-control tests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProgressWait.h"
#include "RunTeardown.h"
#include "ShmGuard.h"
#include "TwoNodeRun.h"
#include "hostpeer/HostPeer.h"
#include "hostpeer/HostServices.h"

namespace e2e {

inline std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct ModelRun {
  std::string dir, node, noded;
  std::unique_ptr<HostPeer> peer;
  pid_t pid = -1;

  explicit ModelRun(Env env = {}, PeerConfig cfg = {},
               std::vector<std::string> fields = {"0.001", "1", "1", "0", "1", "2", "{host}"},
               const std::string& executable = "tmodel_1_sm_master") {
    char tmpl[] = "/tmp/vx_e2e_XXXXXX";
    dir = mkdtemp(tmpl);
    cfg.echo = false;
    cfg.out = std::fopen((dir + "/host.txt").c_str(), "w");
    cfg.acceptWaitMs = kWait;
    peer = std::make_unique<HostPeer>(cfg);
    std::string e;
    EXPECT_TRUE(peer->listen(e)) << e;
    // A node segment of this run's own, as the node daemon creates it.
    static int runs = 0;
    node = "RODIZO_e2e_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    const char* bin = std::getenv("VX_BINARY_DIR");
    const std::string binDir = std::string(bin ? bin : ".") + "/bin";
    noded = binDir + "/vx_noded";
    EXPECT_EQ(std::system((noded + " create --name " + node + " >/dev/null").c_str()), 0);
    LaunchOptions o;
    o.environment = {{"DISPLAY_PRINTF", "ON"}, {"VX_RODIZO_NAME", node}, {"DEBUG_MAIN_PROC", "ON"}};
    for (auto& kv : env) o.environment.push_back(kv);
    o.workingDirectory = dir;
    o.outputFile = dir + "/console.txt";
    // What a model reads from its working directory lies in "<executable>.run" beside it.
    const std::string files = binDir + "/" + executable + ".run";
    if (::access(files.c_str(), F_OK) == 0) {
      EXPECT_EQ(std::system(("cp -r " + files + "/. " + dir + "/").c_str()), 0) << files;
    }
    pid = peer->launchRaw(binDir + "/" + executable, fields, o, e);
    EXPECT_GT(pid, 0) << e;
    vxtest::noteProcess(pid);
  }
  // The folder of a failed run is kept for its console and host logs.
  ~ModelRun() {
    e2e::endRun(*peer, {pid}, noded, node, dir);
  }
  bool connect() {
    std::string e;
    bool ok = peer->acceptNodes(1, e) && peer->connectAll(e);
    EXPECT_TRUE(ok) << e;
    return ok;
  }
  // Sends a command and returns the mark before it.
  std::size_t command(std::uint8_t code, SystemCommandArgs args = {}) {
    std::size_t m = peer->mark();
    std::string e;
    EXPECT_GE(peer->sendSystem(code, args, e), 0) << e;
    return m;
  }
  std::optional<SystemEvent> waitFor(std::uint16_t code, std::optional<std::int16_t> kind, std::size_t from) {
    return peer->waitForSystem(code, kind, from, kWait);
  }
  // As waitFor, for a frame that comes behind many others (a burst of prints, each through an
  // acknowledgement of its own): the wait goes on while frames arrive, and fails after kWait
  // without one.
  ::testing::AssertionResult waitBehindFrames(std::uint16_t code, std::optional<std::int16_t> kind, std::size_t from) {
    return waitWhileAdvancing<std::size_t>([&](int ms) { return peer->waitForSystem(code, kind, from, ms).has_value(); },
                                           [&] { return peer->mark(); }, kWait,
                                           "system frame " + std::to_string(code) + " (progress: frames received)");
  }
  // Codes of the system frames from `from` on (prints left out).
  std::vector<std::pair<int, int>> codesSince(std::size_t from) {
    std::vector<std::pair<int, int>> v;
    for (const auto& ev : peer->systemEvents())
      if (ev.seq >= from && ev.frame.code != kPrint) v.emplace_back(ev.frame.code, ev.frame.kind);
    return v;
  }
  std::string printsSince(std::size_t from) {
    std::string s;
    for (const auto& ev : peer->systemEvents())
      if (ev.seq >= from && ev.frame.code == kPrint) s += ev.frame.text;
    return s;
  }
  // Waits until the model has stepped past `step`, asking for replies (their step is the
  // model's at the time); true when it did.
  bool steppedPast(std::uint32_t step) {
    for (int i = 0; i < 400; ++i) {
      auto reply = waitFor(kCmdReplyRequest, 0, command(kCmdReplyRequest));
      if (!reply) return false;
      if (reply->frame.step > step) return true;
      usleep(5000);
    }
    return false;
  }
  // Waits for a line on the model's console (the runs keep it with DISPLAY_PRINTF).
  bool consoleShows(const std::string& line, std::size_t count = 1) {
    for (int i = 0; i < kWait / 10; ++i) {
      if (countOf(readFile(dir + "/console.txt"), line) >= count) return true;
      usleep(10000);
    }
    return false;
  }
  // The step the model has reached, from a reply; 0 when none came.
  std::uint32_t step() {
    auto reply = waitFor(kCmdReplyRequest, 0, command(kCmdReplyRequest));
    return reply ? reply->frame.step : 0;
  }
  // Running until the loop started, then paused at once by the host.
  bool startLoop() { return connect() && waitFor(kLoopStarted, -1, 0).has_value(); }
  int exitStatus() {
    auto s = peer->waitChildExit(kWait);
    return s && WIFEXITED(*s) ? WEXITSTATUS(*s) : -1;
  }

  // The host's data services: parameter values set (true once acknowledged), a parameter
  // page, signal values by (signal, element), and a snapshot taken (51) or restored (52).
  bool setParameters(const std::vector<ParameterValue>& values) {
    const std::size_t mark = peer->messageMark();
    std::string e;
    return peer->sendRequest(1, buildParameterSet(1, values), e) &&
           peer->waitForMessage([](const ClientMessage& m) { return m.client == 2 && messageCode(m) == 49; }, mark,
                                kWait);
  }
  ParameterPage page(std::int32_t index) {
    const std::size_t mark = peer->messageMark();
    std::string e;
    EXPECT_TRUE(peer->sendRequest(1, buildParameterRead(1, index), e)) << e;
    auto m = peer->waitForMessage([](const ClientMessage& c) { return c.client == 2 && messageCode(c) == 50; }, mark,
                                  kWait);
    ParameterPage p;
    if (!m || !decodeParameterPage(*m, p, e)) ADD_FAILURE() << "no parameter page: " << e;
    return p;
  }
  std::vector<double> signals(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
    const std::size_t mark = peer->messageMark();
    std::string e;
    EXPECT_TRUE(peer->sendRequest(4, buildSignalPairs(57, pairs), e)) << e;
    auto m = peer->waitForMessage([](const ClientMessage& c) { return c.client == 4 && messageCode(c) == 57; }, mark,
                                  kWait);
    SignalValues v;
    if (!m || !decodeSignalValues(*m, v, e)) {
      ADD_FAILURE() << "no signal values: " << e;
      return {};
    }
    v.values.resize(pairs.size());
    return v.values;
  }
  ServiceFeedback snapshot(std::uint16_t code, const std::string& path) {
    const std::size_t mark = peer->messageMark();
    std::string e;
    EXPECT_TRUE(peer->sendRequest(2, buildSnapshotRequest(code, path), e)) << e;
    ServiceFeedback f;
    auto m = peer->waitForMessage([code](const ClientMessage& c) { return c.client == 3 && messageCode(c) == code; },
                                  mark, 120000);
    if (!m || !decodeServiceFeedback(*m, 40, f, e)) ADD_FAILURE() << "no feedback to " << code << " " << e;
    return f;
  }
};

// Where the block outputs lie in a model's snapshot file: after the comment, the step and step
// size, the solver's name, the 84-byte sizes record, the three area sizes and the parameters.
inline std::size_t snapshotOutputsOffset(const std::string& file) {
  std::size_t at = file.find('\0');
  if (at == std::string::npos) return file.size();
  at = file.find('\0', at + 1 + 16);
  if (at == std::string::npos || at + 1 + 84 + 12 > file.size()) return file.size();
  at += 1 + 84;
  std::int32_t rtp = 0;
  std::memcpy(&rtp, file.data() + at + 8, 4);
  return at + 12 + static_cast<std::size_t>(rtp);
}

// The first byte at which two images of the same model differ, leaving out the 8-byte block
// outputs at these byte offsets from `outputs` (values the model takes from outside, which a
// restore does not bring back); the images' size when none does.
inline std::size_t firstDifference(const std::string& a, const std::string& b, std::size_t outputs,
                                   const std::vector<std::size_t>& skipped) {
  auto skip = [&](std::size_t at) {
    for (std::size_t offset : skipped)
      if (at >= outputs + offset && at < outputs + offset + 8) return true;
    return false;
  };
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && (a[at] == b[at] || skip(at))) ++at;
  return at;
}

}  // namespace e2e
