#pragma once
// Two subsystems of one model, master (node 1) and slave (node 2), each a process of its own,
// started in a fresh folder by the host-controller stand-in, and the runs the link tests make
// with them.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ProgressWait.h"
#include "RunTeardown.h"
#include "ShmGuard.h"
#include "hostpeer/HostPeer.h"

namespace e2e {

using namespace hostpeer;

// A guard against a hang only: far longer than any run takes on a busy machine.
constexpr int kWait = 120000;
// Where the executive keeps its step counter (a double) in a model's RT memory.
constexpr std::streamoff kRtStepCounter = 9776;
using Env = std::vector<std::pair<std::string, std::string>>;

// The step counter the executive of model `exe`, process `pid`, keeps in its RT memory; -1
// while that memory is not there (before the model made it, after it closed).
inline double rtStepOf(const std::string& exe, pid_t pid) {
  std::ifstream in("/dev/shm/RT_" + exe + "_" + std::to_string(pid), std::ios::binary);
  double v = 0;
  in.seekg(kRtStepCounter);
  in.read(reinterpret_cast<char*>(&v), sizeof v);
  return in ? v : -1;
}

// What the platform gives the test model's master and slave of one node: the node's name, the
// model's folder and the node map of both subsystems on this machine.
inline Env twoNodeEnvironment(const std::string& node, const std::string& dir) {
  return {{"DISPLAY_PRINTF", "ON"},
          {"VX_RODIZO_NAME", node},
          {"DEBUG_MAIN_PROC", "ON"},
          {"WATCHDOG", "OFF"},
          {"VX_TMODEL_LINKS", "1"},
          {"OriginalModelName", "tmodel"},
          {"OriginalModelPath", dir + "/"},
          {"OriginalProjectPath", dir},
          {"nODE_mAP_lOG_nAME", "1 localhost 2 localhost"},
          {"nODE_mAP_lOG_sUBsYSnAME", "1 sm_master 2 ss_slave"},
          {"nODE_mAP_lOG_eXEnAME", "1 tmodel_1_sm_master 2 tmodel_1_ss_slave"},
          {"nODE_mAP_nAME_iPaDDR", "localhost 127.0.0.1"}};
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The memories whose names hold `part` as whole '_'-separated words: another run's load id 123
// or node "..._12" is not this run's 12.
inline std::vector<std::string> shmWith(const std::string& part) {
  std::vector<std::string> v;
  if (part.empty()) return v;
  auto wordAt = [&](const std::string& name, size_t at) {
    const size_t end = at + part.size();
    return (at == 0 || part.front() == '_' || name[at - 1] == '_') &&
           (end == name.size() || part.back() == '_' || name[end] == '_');
  };
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      for (size_t at = name.find(part); at != std::string::npos; at = name.find(part, at + 1))
        if (wordAt(name, at)) {
          v.push_back(name);
          break;
        }
    }
    closedir(d);
  }
  return v;
}

inline mode_t shmMode(const std::string& name) {
  struct stat st{};
  return ::stat(("/dev/shm/" + name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Where the pair's processes run and who lets them out of their connections wait.
struct PairPlacement {
  // Each in a folder of its own, dir/master and dir/slave (its connection files, its log),
  // instead of both in dir.
  bool ownFolders = false;
  // Whether the host declares their exchangers initialised; false: the test does, once it has
  // written their connection files.
  bool declareExchangers = true;
};

// Two subsystems of one model and their host, in a fresh folder; load id unique per run.
struct TwoNodeRun {
  std::string dir, node, noded, load;
  // The working folders of master and slave (dir unless the placement gives them their own).
  std::string masterDir, slaveDir;
  std::unique_ptr<HostPeer> peer;
  pid_t master = -1, slave = -1;
  double stepSeconds = 0.001;  // the pair's step

  // `onMessage` sees every finished client message of either node (data connection thread).
  TwoNodeRun(Env both = {}, Env masterEnv = {}, Env slaveEnv = {}, std::string step = "0.001",
             std::string loadId = "", std::function<void(std::uint16_t, const ClientMessage&)> onMessage = {},
             PairPlacement placement = {}) {
    stepSeconds = std::atof(step.c_str());
    char tmpl[] = "/tmp/vx_e2e_ss_XXXXXX";
    dir = mkdtemp(tmpl);
    PeerConfig cfg;
    cfg.echo = false;
    cfg.out = std::fopen((dir + "/host.txt").c_str(), "w");
    cfg.acceptWaitMs = kWait;
    cfg.onClientMessage = std::move(onMessage);
    cfg.declareExchangers = placement.declareExchangers;
    peer = std::make_unique<HostPeer>(cfg);
    std::string e;
    EXPECT_TRUE(peer->listen(e)) << e;
    static int runs = 0;
    node = "RODIZO_e2e_" + std::to_string(getpid()) + "_ss" + std::to_string(++runs);
    load = loadId.empty() ? vxtest::ownLoadId() : loadId;
    const char* bin = std::getenv("VX_BINARY_DIR");
    const std::string binDir = std::string(bin ? bin : ".") + "/bin";
    noded = binDir + "/vx_noded";
    EXPECT_EQ(std::system((noded + " create --name " + node + " >/dev/null").c_str()), 0);
    masterDir = slaveDir = dir;
    if (placement.ownFolders) {
      masterDir = dir + "/master";
      slaveDir = dir + "/slave";
      ::mkdir(masterDir.c_str(), 0700);
      ::mkdir(slaveDir.c_str(), 0700);
    }
    LaunchOptions m, s;
    m.environment = twoNodeEnvironment(node, masterDir);
    s.environment = twoNodeEnvironment(node, slaveDir);
    for (auto& kv : both) m.environment.push_back(kv), s.environment.push_back(kv);
    m.workingDirectory = masterDir;
    s.workingDirectory = slaveDir;
    for (auto& kv : masterEnv) m.environment.push_back(kv);
    for (auto& kv : slaveEnv) s.environment.push_back(kv);
    m.outputFile = dir + "/master.txt";
    s.outputFile = dir + "/slave.txt";
    master = peer->launchRaw(binDir + "/tmodel_1_sm_master", {step, "1", "1", load, "1", "2", "{host}"}, m, e);
    EXPECT_GT(master, 0) << e;
    vxtest::noteProcess(master);
    slave = peer->launchAlso(binDir + "/tmodel_1_ss_slave", {step, "2", "1", load, "0", "2", "{host}"}, s, e);
    EXPECT_GT(slave, 0) << e;
    vxtest::noteProcess(slave);
  }
  ~TwoNodeRun() {
    e2e::endRun(*peer, {master, slave}, noded, node, dir);
  }
  bool connect() {
    std::string e;
    bool ok = peer->acceptNodes(2, e, 1) && peer->connectAll(e);
    EXPECT_TRUE(ok) << e;
    return ok;
  }
  std::size_t command(std::uint8_t code, SystemCommandArgs args = {}) {
    std::size_t m = peer->mark();
    std::string e;
    EXPECT_GE(peer->sendSystem(code, args, e), 0) << e;
    return m;
  }
  // Sends a command that both answer at once and waits for both replies; false when one does
  // not come.
  bool commandAnswered(std::uint8_t code, SystemCommandArgs args = {}) {
    std::vector<std::uint16_t> answered;
    for (std::size_t from = command(code, args); answered.size() < 2;) {
      auto reply = peer->waitForSystem(code, 0, from, kWait);
      if (!reply) return false;
      if (std::find(answered.begin(), answered.end(), reply->node) == answered.end()) answered.push_back(reply->node);
      from = reply->seq + 1;
    }
    return true;
  }
  std::string console(bool ofMaster) { return readFile(dir + (ofMaster ? "/master.txt" : "/slave.txt")); }
  // The step counter the master's or slave's executive keeps in its RT memory; -1 while that
  // memory is not there (before the model made it, after it closed).
  double stepOf(bool ofMaster) const {
    return rtStepOf(ofMaster ? "tmodel_1_sm_master" : "tmodel_1_ss_slave", ofMaster ? master : slave);
  }
  bool consoleShows(bool ofMaster, const std::string& line) {
    for (int i = 0; i < kWait / 10; ++i) {
      if (console(ofMaster).find(line) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  // Both exit statuses once both ended.
  std::pair<int, int> exits() {
    peer->waitAllExit(kWait);
    auto a = peer->childStatus(), b = peer->otherStatus(0);
    return {a && WIFEXITED(*a) ? WEXITSTATUS(*a) : -1, b && WIFEXITED(*b) ? WEXITSTATUS(*b) : -1};
  }
};

// Runs both until the master stepped a while.
inline void runFor(TwoNodeRun& run, double seconds) {
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  SystemCommandArgs go;
  go.pauseTime = 1000;
  run.command(kCmdExecute, go);
  usleep(static_cast<useconds_t>(seconds * 1e6));
}

// Waits for the pause at `pauseTime` announced at or after `from` for as long as the pair
// advances towards it: two subsystems handing over busy flags on loaded cores may need minutes
// for ten thousand steps, each hand-over waiting for the peer's time slice. kWait without a
// step on either side, both models gone, or a side well past the pause step ends the wait,
// saying where each side stopped.
inline ::testing::AssertionResult pausedWhileAdvancing(TwoNodeRun& run, std::size_t from, double pauseTime) {
  const double pauseStep = pauseTime / run.stepSeconds, beyond = pauseStep + std::max(100.0, pauseStep / 10);
  auto at = [](double step) { return step < 0 ? std::string("gone") : "step " + std::to_string(static_cast<long>(step)); };
  return waitWhileAdvancing<std::string>(
      [&](int ms) { return run.peer->waitForSystem(kPaused, -1, from, ms).has_value(); },
      [&] { return "the master at " + at(run.stepOf(true)) + ", the slave at " + at(run.stepOf(false)); }, kWait,
      "pause",
      [&] {
        if (run.peer->modelsEnded()) return std::string("both models ended");
        if (std::max(run.stepOf(true), run.stepOf(false)) > beyond)
          return "ran past the pause step " + std::to_string(static_cast<long>(pauseStep));
        return std::string();
      });
}

// Runs both until the master pauses them at `pauseTime`, resets them, and expects both to
// exit with 0. Both have the pause time before the start: a slave takes its start from the
// master's status, and one that runs before it reads its own start command ignores that command
// with its pause time ("CONTINUE command ignored"), which would leave a slave that clocks the
// pair without the pause. `slaveStartsFirst` makes that order certain: the slave's start
// command leaves only once the master's status has set it running.
inline void runToPauseAndReset(TwoNodeRun& run, double pauseTime, bool slaveStartsFirst = false) {
  SystemCommandArgs go;
  go.pauseTime = pauseTime;
  ASSERT_TRUE(run.commandAnswered(kCmdTimeInfo, go)) << "the pause time was not taken by both";
  std::size_t m = run.peer->mark();
  if (slaveStartsFirst) {
    const int master = run.peer->masterIndex();
    std::string e;
    ASSERT_TRUE(run.peer->sendRequest(0, buildSystemCommand(kCmdExecute, 0x7001, go), e, master)) << e;
    for (int i = 0; i < kWait / 10 && run.stepOf(false) < 1; ++i) usleep(10000);
    ASSERT_GE(run.stepOf(false), 1) << "the slave did not start with its master";
    ASSERT_TRUE(run.peer->sendRequest(0, buildSystemCommand(kCmdExecute, 0x7002, go), e, 1 - master)) << e;
    EXPECT_TRUE(run.consoleShows(false, "CONTINUE command ignored. Model is not paused."));
  } else {
    run.command(kCmdExecute, go);
  }
  EXPECT_TRUE(pausedWhileAdvancing(run, m, pauseTime));
  run.command(kCmdReset);
  auto [a, b] = run.exits();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

// Runs both to a pause at 10 000 steps, resets them, and checks the link tallies.
inline void tenThousandSteps(TwoNodeRun& run) {
  runToPauseAndReset(run, 10.0);  // the master pauses both at 10 000 steps
  for (bool master : {true, false}) {
    std::string out = run.console(master);
    auto at = out.find("link check: ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GE(std::strtol(out.c_str() + at + 12, nullptr, 10), 10000);
    EXPECT_NE(out.find("exchanges, 0 mismatches"), std::string::npos) << out.substr(at, 80);
    EXPECT_NE(out.find(" [10000]: PAUSE mode"), std::string::npos) << (master ? "master" : "slave");
  }
}

}  // namespace e2e
