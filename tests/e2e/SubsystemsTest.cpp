// A model of two subsystems, master (node 1) and slave (node 2), each a process of its own,
// under the host-controller stand-in: clock plan, status and data links over shared memory,
// the start-up handshake, and what they leave behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ShmGuard.h"
#include "RunTeardown.h"
#include "hostpeer/HostPeer.h"

using namespace hostpeer;

namespace {

constexpr int kWait = 30000;
using Env = std::vector<std::pair<std::string, std::string>>;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> shmWith(const std::string& part) {
  std::vector<std::string> v;
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).find(part) != std::string::npos) v.push_back(e->d_name);
    closedir(d);
  }
  return v;
}

mode_t shmMode(const std::string& name) {
  struct stat st{};
  return ::stat(("/dev/shm/" + name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Two subsystems of one model and their host, in a fresh folder; load id unique per run.
struct TwoNodeRun {
  std::string dir, node, noded, load;
  std::unique_ptr<HostPeer> peer;
  pid_t master = -1, slave = -1;

  TwoNodeRun(Env both = {}, Env masterEnv = {}, Env slaveEnv = {}, std::string step = "0.001",
             std::string loadId = "") {
    char tmpl[] = "/tmp/vx_e2e_ss_XXXXXX";
    dir = mkdtemp(tmpl);
    PeerConfig cfg;
    cfg.echo = false;
    cfg.out = std::fopen((dir + "/host.txt").c_str(), "w");
    cfg.acceptWaitMs = kWait;
    peer = std::make_unique<HostPeer>(cfg);
    std::string e;
    EXPECT_TRUE(peer->listen(e)) << e;
    static int runs = 0;
    node = "RODIZO_e2e_" + std::to_string(getpid()) + "_ss" + std::to_string(++runs);
    load = loadId.empty() ? std::to_string(getpid() % 100000 * 10 + runs) : loadId;
    const char* bin = std::getenv("VX_BINARY_DIR");
    const std::string binDir = std::string(bin ? bin : ".") + "/bin";
    noded = binDir + "/vx_noded";
    EXPECT_EQ(std::system((noded + " create --name " + node + " >/dev/null").c_str()), 0);
    LaunchOptions o;
    o.environment = {{"DISPLAY_PRINTF", "ON"},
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
    for (auto& kv : both) o.environment.push_back(kv);
    o.workingDirectory = dir;
    LaunchOptions m = o, s = o;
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
  std::string console(bool ofMaster) { return readFile(dir + (ofMaster ? "/master.txt" : "/slave.txt")); }
  bool consoleShows(bool ofMaster, const std::string& line) {
    for (int i = 0; i < 3000; ++i) {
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

Env watchdogOn(const std::string& timeoutMs) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return {{"WATCHDOG", "ON"}, {"WATCHDOG_TIMEOUT", timeoutMs}, {"REDHAWK_RODIZO_ROOT", std::string(bin ? bin : ".") + "/rodizo"}};
}

int32_t rtWord(pid_t model, const std::string& exe, size_t at) {
  std::ifstream in("/dev/shm/RT_" + exe + "_" + std::to_string(model), std::ios::binary);
  int32_t v = 0;
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(&v), 4);
  return in ? v : 0;
}

// Runs both until the master stepped a while.
void runFor(TwoNodeRun& run, double seconds) {
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  SystemCommandArgs go;
  go.pauseTime = 1000;
  run.command(kCmdExecute, go);
  usleep(static_cast<useconds_t>(seconds * 1e6));
}

// Runs both to a pause at 10 000 steps, resets them, and checks the link tallies.
void tenThousandSteps(TwoNodeRun& run) {
  SystemCommandArgs go;
  go.pauseTime = 10.0;  // the master pauses both at 10 000 steps
  std::size_t m = run.command(kCmdExecute, go);
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, m, 120000));
  run.command(kCmdReset);
  auto [a, b] = run.exits();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  for (bool master : {true, false}) {
    std::string out = run.console(master);
    auto at = out.find("link check: ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GE(std::strtol(out.c_str() + at + 12, nullptr, 10), 10000);
    EXPECT_NE(out.find("exchanges, 0 mismatches"), std::string::npos) << out.substr(at, 80);
    EXPECT_NE(out.find(" [10000]: PAUSE mode"), std::string::npos) << (master ? "master" : "slave");
  }
}

TEST(Subsystems, MasterAndSlaveExchangeTenThousandSteps) {
  TwoNodeRun run;
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  // Both running: the MRATE memory, both RT memories and the two regions made by node 1.
  const std::string ids = "_1_" + run.load;
  auto regions = shmWith(ids + "_mem");
  EXPECT_EQ(regions.size(), 2u);
  for (const auto& r : {"S1_R2" + ids + "_mem", "S2_R1" + ids + "_mem"}) {
    EXPECT_EQ(shmMode(r), 0600u) << r;
    struct stat st{};
    EXPECT_EQ(::stat(("/dev/shm/" + r).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8 + 24 + 56) << r;  // the counter and the status words
  }
  EXPECT_EQ(shmWith("MRATE_tmodel" + ids).size(), 1u);
  // The published plan, read by the independent dump: node 1 clocks itself, node 2 (no I/O)
  // is paced by its data; the status period is the common step.
  const char* bin = std::getenv("VX_BINARY_DIR");
  std::string dump = run.dir + "/mrate.txt";
  ASSERT_EQ(std::system((std::string(bin ? bin : ".") + "/bin/mrate_dump MRATE_tmodel" + ids + " > " + dump).c_str()), 0);
  std::string plan = readFile(dump);
  EXPECT_NE(plan.find("StatusST 0.001000"), std::string::npos) << plan;
  auto one = plan.find("record 1\n"), two = plan.find("record 2\n");
  ASSERT_NE(one, std::string::npos) << plan;
  ASSERT_NE(two, std::string::npos) << plan;
  EXPECT_NE(plan.find("typeOfClock        3", one), std::string::npos);
  EXPECT_NE(plan.find("typeOfClock        1", two), std::string::npos);
  EXPECT_NE(plan.find("subSysName         ss_slave", two), std::string::npos);
  EXPECT_EQ(shmWith("RT_tmodel_1_sm_master_" + std::to_string(run.master)).size(), 1u);
  EXPECT_EQ(shmWith("RT_tmodel_1_ss_slave_" + std::to_string(run.slave)).size(), 1u);
  tenThousandSteps(run);
  EXPECT_TRUE(shmWith(ids).empty());
}

// Each handshake form carries the same run; each side names the transfer functions it chose.
TEST(Subsystems, HandshakeForms) {
  struct Form {
    const char* what;
    Env env;
    const char *masterSend, *masterRecv, *slaveSend, *slaveRecv;
  } forms[] = {
      {"semaphores", {}, "SendShmemNonVynToNonVyn", "RecvNonVynFromNonVynWithoutMonitoring", "SendShmemNonVynToNonVyn",
       "RecvNonVynFromNonVynWithoutMonitoring"},
      {"busy flags by request", {{"POLLING_COMMRT", "ON"}}, "SendShmemVynToVyn", "RecvVynFromVynWithoutMonitoring",
       "SendShmemVynToVyn", "RecvVynFromVynWithoutMonitoring"},
      {"a Vyn slave and a master that is not", {{"DISABLE_INT", "tmodel_1_ss_slave"}}, "SendShmemNonVynToVyn",
       "RecvNonVynFromVynWithoutMonitoring", "SendShmemVynToNonVyn", "RecvVynFromNonVynWithoutMonitoring"},
  };
  for (auto& f : forms) {
    SCOPED_TRACE(f.what);
    Env env = f.env;
    env.push_back({"PRINT_LOG_LEVEL", "DEBUG_ALL"});
    TwoNodeRun run(env);
    ASSERT_TRUE(run.connect());
    ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
    tenThousandSteps(run);
    std::string master = run.console(true), slave = run.console(false);
    EXPECT_NE(master.find(std::string("using ") + f.masterSend + " to send to logical node 2"), std::string::npos);
    EXPECT_NE(master.find(std::string("using ") + f.masterRecv + " to receive from logical node 2"), std::string::npos);
    EXPECT_NE(slave.find(std::string("using ") + f.slaveSend + " to send to logical node 1"), std::string::npos);
    EXPECT_NE(slave.find(std::string("using ") + f.slaveRecv + " to receive from logical node 1"), std::string::npos);
  }
}

// An error raised by the slave while running travels in its status words and stops the
// master at its next merge; both end.
TEST(Subsystems, SlaveErrorStopsTheMaster) {
  TwoNodeRun run({}, {}, {{"VX_TMODEL_ERROR", "run"}, {"VX_TMODEL_ERROR_STEP", "500"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  SystemCommandArgs go;
  go.pauseTime = 1000;
  run.command(kCmdExecute, go);
  ASSERT_TRUE(run.peer->waitAllExit(kWait));
  std::string master = run.console(true), slave = run.console(false);
  EXPECT_NE(slave.find("tmodel: error injected while running"), std::string::npos) << slave;
  // The master stopped a few steps later, not at its pause time.
  auto at = master.find("link check: ");
  ASSERT_NE(at, std::string::npos) << master;
  long n = std::strtol(master.c_str() + at + 12, nullptr, 10);
  EXPECT_GE(n, 499);
  EXPECT_LT(n, 600);
}

// Start-up failures end in order: a slave that fails before the rendezvous makes the host
// abandon it and the master end its start-up with an error; a host killed during the
// rendezvous makes both end.
TEST(Subsystems, StartupFailuresEndInOrder) {
  {
    TwoNodeRun run({}, {}, {{"VX_TMODEL_ERROR", "start"}});
    std::string e;
    run.peer->acceptNodes(2, e, 1) && run.peer->connectAll(e);
    ASSERT_TRUE(run.peer->waitAllExit(kWait));
    EXPECT_NE(run.console(true).find("ERROR:"), std::string::npos);
    EXPECT_TRUE(run.peer->controlOutcome().rfind("abandoned", 0) == 0) << run.peer->controlOutcome();
  }
  {
    // The slave never comes: the master waits in the clock plan until the host goes.
    TwoNodeRun run({}, {}, {{"VX_TMODEL_START_DELAY_MS", "60000"}});
    std::string e;
    ASSERT_TRUE(run.peer->acceptNodes(2, e, 1)) << e;
    ASSERT_TRUE(run.peer->connectAll(e)) << e;
    usleep(300000);
    auto start = std::chrono::steady_clock::now();
    run.peer->shutdown(10000);  // the host goes: control sockets closed, then SIGTERM
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 10.0);
    EXPECT_TRUE(run.peer->waitAllExit(0));
  }
}

// A run after both processes of an earlier one were killed starts cleanly over what they
// left (the creators remove it first).
TEST(Subsystems, RunAfterKilledRun) {
  std::string load;
  std::vector<std::string> left;
  {
    TwoNodeRun killed;
    load = killed.load;
    runFor(killed, 0.3);
    ::kill(killed.master, SIGKILL);
    ::kill(killed.slave, SIGKILL);
    killed.peer->waitAllExit(kWait);
    left = shmWith("_1_" + load);
    EXPECT_FALSE(left.empty());
    for (pid_t p : {killed.master, killed.slave})
      for (const auto& n : vxtest::shmNamesOf(p)) ::unlink(("/dev/shm/" + n).c_str());
  }
  {
    TwoNodeRun again({}, {}, {}, "0.001", load);
    ASSERT_TRUE(again.connect());
    ASSERT_TRUE(again.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
    tenThousandSteps(again);
  }
  for (const auto& n : shmWith("_1_" + load)) ::unlink(("/dev/shm/" + n).c_str());
}

// A slave killed while running: the master, waiting for its data, sets no heartbeat; its
// watchdog reports it and stops the master, which ends printing the watchdog's text.
TEST(Subsystems, SlaveKilledStopsTheMasterThroughItsWatchdog) {
  TwoNodeRun run(watchdogOn("500"));
  runFor(run, 0.5);
  ASSERT_EQ(::kill(run.slave, SIGKILL), 0);
  auto start = std::chrono::steady_clock::now();
  auto a = run.peer->waitChildExit(kWait);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(a.has_value());
  EXPECT_LT(took, 0.5 + 1.0 + 1.0);  // its time-out + 1 s, and a margin for a busy machine
  std::string out = run.console(true);
  EXPECT_NE(out.find("ERROR:    Watchdog: no heartbeat from the model for 500 ms."), std::string::npos) << out;
  run.peer->waitAllExit(kWait);
  for (const auto& n : vxtest::shmNamesOf(run.slave)) ::unlink(("/dev/shm/" + n).c_str());
}

// The watchdog stalls (knob) or is killed: the model stops with the watchdog's text or with
// the loss of its watchdog.
TEST(Subsystems, WatchdogStallAndLoss) {
  {
    Env env = watchdogOn("300");
    env.push_back({"VX_WATCHDOG_MODE", "stall"});
    TwoNodeRun run(env);
    runFor(run, 0.1);
    EXPECT_TRUE(run.consoleShows(true, "ERROR:    Watchdog: no heartbeat from the model for 300 ms."));
    run.peer->waitAllExit(kWait);
  }
  {
    TwoNodeRun run(watchdogOn("5000"));
    runFor(run, 0.2);
    int32_t watchdog = rtWord(run.master, "tmodel_1_sm_master", 11120);
    ASSERT_GT(watchdog, 1);
    ASSERT_EQ(::kill(watchdog, SIGKILL), 0);
    EXPECT_TRUE(run.consoleShows(true, "WATCHDOG (" + std::to_string(watchdog) + ") is gone. Stopping!"));
    EXPECT_TRUE(run.peer->waitChildExit(kWait).has_value());
    run.peer->waitAllExit(kWait);
  }
}

// Monitoring in both subsystems of one machine: the master publishes its time base through
// the synchronisation memory and the slave lines up on it; each names its link probes after
// its peer, and the pause display lists them with the links' wait.
TEST(Subsystems, MonitoringOfBothSubsystems) {
  TwoNodeRun run({{"MONITORING", "ON"}, {"MONITORING_DISPLAY", "PAUSE"}, {"PRINT_LOG_LEVEL", "DEBUG_INIT"}}, {},
                 {{"PRINT_LOG_LEVEL", "DEBUG_RUN"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  const auto sync = shmWith("ZQ_MONIT_tmodel_1_" + run.load);
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(shmMode(sync[0]), 0600u);
  SystemCommandArgs go;
  go.pauseTime = 0.2;
  std::size_t m = run.command(kCmdExecute, go);
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, m, kWait));
  ASSERT_TRUE(run.consoleShows(false, "Number of Overruns"));
  run.command(kCmdReset);
  auto [a, b] = run.exits();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  const std::string master = run.console(true), slave = run.console(false);
  for (const auto& [out, peer] : {std::pair{master, std::string("ss_slave")}, std::pair{slave, std::string("sm_master")}}) {
    SCOPED_TRACE(peer);
    EXPECT_NE(out.find("id 23 given to event \"Send_RT to " + peer + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("id 24 given to event \"Recv_RT from " + peer + "\""), std::string::npos);
    const size_t display = out.find("========== Step [");
    ASSERT_NE(display, std::string::npos);
    EXPECT_NE(out.find("Recv_RT from " + peer + ":", display), std::string::npos);
    // The links' own wait stamps: a wait of some length in the last step shown.
    const size_t wait = out.rfind("Idle wait for comm:");
    ASSERT_GT(wait, display);
    const size_t duration = out.find("duration = ", wait);
    ASSERT_NE(duration, std::string::npos);
    EXPECT_GT(std::strtod(out.c_str() + duration + 11, nullptr), 0.0);
    EXPECT_EQ(out.find("ZqMonitor: error"), std::string::npos);
  }
  const size_t found = slave.find("Monitoring: synchronization data found.");
  ASSERT_NE(found, std::string::npos) << slave;
  const std::string key = "Monitoring: start time = ";
  const size_t line = slave.find(key, found);
  ASSERT_NE(line, std::string::npos);
  EXPECT_GT(std::strtod(slave.c_str() + line + key.size(), nullptr), 0.0);
  EXPECT_NE(master.find("Monitoring: start time = 0.000 ms"), std::string::npos) << master;
  EXPECT_TRUE(shmWith("ZQ_MONIT_tmodel_1_" + run.load).empty());
}

}  // namespace
