// A model of two subsystems, master (node 1) and slave (node 2), each a process of its own,
// under the host-controller stand-in: clock plan, status and data links over shared memory,
// the start-up handshake, and what they leave behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RunTeardown.h"
#include "ShmGuard.h"
#include "TwoNodeRun.h"
#include "hostpeer/HostPeer.h"

using namespace hostpeer;
using namespace e2e;

namespace {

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

// The CPUs a model of this run reports ("N CPUs active on this Computer", absent with one).
int cpusReported(const std::string& console) {
  const std::string key = " CPUs active on this Computer";
  const size_t at = console.find(key);
  if (at == std::string::npos) return 1;
  const size_t start = console.rfind(' ', at - 1);
  return std::atoi(console.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// Each handshake form carries the same run; each side names the transfer functions it chose.
// Busy flags asked for are used only when the machine has a CPU beyond the two subsystems'
// (a run pinned to two cores falls back to semaphores and says so).
TEST(Subsystems, HandshakeForms) {
  struct Form {
    const char* what;
    Env env;
    const char *masterSend, *masterRecv, *slaveSend, *slaveRecv;
    bool busyFlagsAsked;
  } forms[] = {
      {"semaphores", {}, "SendShmemNonVynToNonVyn", "RecvNonVynFromNonVynWithoutMonitoring", "SendShmemNonVynToNonVyn",
       "RecvNonVynFromNonVynWithoutMonitoring", false},
      {"busy flags by request", {{"POLLING_COMMRT", "ON"}}, "SendShmemVynToVyn", "RecvVynFromVynWithoutMonitoring",
       "SendShmemVynToVyn", "RecvVynFromVynWithoutMonitoring", true},
      {"a Vyn slave and a master that is not", {{"DISABLE_INT", "tmodel_1_ss_slave"}}, "SendShmemNonVynToVyn",
       "RecvNonVynFromVynWithoutMonitoring", "SendShmemVynToNonVyn", "RecvVynFromNonVynWithoutMonitoring", false},
      {"both in Vyn mode", {{"DISABLE_INT", "ON"}}, "SendShmemVynToVyn", "RecvVynFromVynWithoutMonitoring",
       "SendShmemVynToVyn", "RecvVynFromVynWithoutMonitoring", false},
  };
  const std::string fallback = "Ignoring RT comm Vyn mode because there are not enough CPUs (";
  for (auto& f : forms) {
    SCOPED_TRACE(f.what);
    Env env = f.env;
    env.push_back({"PRINT_LOG_LEVEL", "DEBUG_ALL"});
    TwoNodeRun run(env);
    ASSERT_TRUE(run.connect());
    ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
    tenThousandSteps(run);
    std::string master = run.console(true), slave = run.console(false);
    std::string masterSend = f.masterSend, masterRecv = f.masterRecv, slaveSend = f.slaveSend, slaveRecv = f.slaveRecv;
    if (f.busyFlagsAsked && cpusReported(master) <= 2) {
      for (const std::string* out : {&master, &slave}) EXPECT_NE(out->find(fallback), std::string::npos) << *out;
      masterSend = slaveSend = "SendShmemNonVynToNonVyn";
      masterRecv = slaveRecv = "RecvNonVynFromNonVynWithoutMonitoring";
    }
    EXPECT_NE(master.find("using " + masterSend + " to send to logical node 2"), std::string::npos) << master;
    EXPECT_NE(master.find("using " + masterRecv + " to receive from logical node 2"), std::string::npos);
    EXPECT_NE(slave.find("using " + slaveSend + " to send to logical node 1"), std::string::npos) << slave;
    EXPECT_NE(slave.find("using " + slaveRecv + " to receive from logical node 1"), std::string::npos);
  }
}

// An error raised by the slave while running travels in its status words and stops the
// master at its next merge; both end.
// Runs both with the slave raising an error at its step `errorStep` until both ended; their
// consoles (master, slave).
std::pair<std::string, std::string> runToSlaveError(Env both, long errorStep) {
  TwoNodeRun run(both, {}, {{"VX_TMODEL_ERROR", "run"}, {"VX_TMODEL_ERROR_STEP", std::to_string(errorStep)}});
  if (!run.connect() || !run.peer->waitForSystem(kLoopStarted, -1, 0, kWait)) return {};
  SystemCommandArgs go;
  go.pauseTime = 1000;
  run.command(kCmdExecute, go);
  EXPECT_TRUE(run.peer->waitAllExit(kWait));
  return {run.console(true), run.console(false)};
}

TEST(Subsystems, SlaveErrorStopsTheMaster) {
  auto [master, slave] = runToSlaveError({}, 500);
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
    TwoNodeRun run({}, {}, {{"VX_TMODEL_START_DELAY_MS", "600000"}});
    std::string e;
    ASSERT_TRUE(run.peer->acceptNodes(2, e, 1)) << e;
    ASSERT_TRUE(run.peer->connectAll(e)) << e;
    usleep(300000);
    // The host goes: control sockets closed, then SIGTERM; only a model that ignores both is
    // killed, after the grace.
    run.peer->shutdown(kWait);
    EXPECT_TRUE(run.peer->waitAllExit(0));
    for (auto status : {run.peer->childStatus(), run.peer->otherStatus(0)}) {
      ASSERT_TRUE(status.has_value());
      EXPECT_FALSE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "killed after the grace";
    }
  }
}

// Runs of one model with different load ids, side by side, do not meet: each pair pauses
// at its own time with every exchange in order.
TEST(Subsystems, RunsSideBySide) {
  TwoNodeRun first, second;
  ASSERT_TRUE(first.connect());
  ASSERT_TRUE(second.connect());
  ASSERT_TRUE(first.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  ASSERT_TRUE(second.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  SystemCommandArgs go;
  go.pauseTime = 2.0;
  std::size_t a = first.command(kCmdExecute, go), b = second.command(kCmdExecute, go);
  EXPECT_TRUE(first.peer->waitForSystem(kPaused, -1, a, 60000));
  EXPECT_TRUE(second.peer->waitForSystem(kPaused, -1, b, 60000));
  first.command(kCmdReset);
  second.command(kCmdReset);
  for (TwoNodeRun* r : {&first, &second}) {
    auto [m, s] = r->exits();
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0);
    for (bool master : {true, false}) {
      std::string out = r->console(master);
      EXPECT_NE(out.find("link check: 2000 exchanges, 0 mismatches"), std::string::npos) << out;
    }
  }
}

// A field of the close report "link check: E exchanges, M mismatches in S steps" (-1 absent).
long linkCheck(const std::string& console, const char* field) {
  auto at = console.find("link check: ");
  if (at == std::string::npos) return -1;
  auto f = console.find(field, at);
  if (f == std::string::npos) return -1;
  auto start = console.rfind(' ', f - 2);
  return std::strtol(console.c_str() + start + 1, nullptr, 10);
}

// The two-subsystem example of the clock plan, live: the slave's own step is 2 ms and both
// have synchronised I/O, so the master clocks the slave at every second step of its own and
// the status is exchanged every 2 ms.
TEST(Subsystems, ClockPlanExampleLive) {
  Env both = {{"VX_TMODEL_IO", "1"}, {"VX_TMODEL_LINK_PERIOD", "0.002"}, {"PRINT_LOG_LEVEL", "DEBUG_INIT"}};
  TwoNodeRun run(both, {}, {{"VX_TMODEL_FIXED_STEP", "0.002"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  const char* bin = std::getenv("VX_BINARY_DIR");
  std::string dump = run.dir + "/mrate.txt";
  ASSERT_EQ(std::system((std::string(bin ? bin : ".") + "/bin/mrate_dump MRATE_tmodel_1_" + run.load + " > " + dump).c_str()), 0);
  std::string plan = readFile(dump);
  auto one = plan.find("record 1\n"), two = plan.find("record 2\n");
  ASSERT_NE(two, std::string::npos) << plan;
  EXPECT_NE(plan.find("typeOfClock        3", one), std::string::npos) << plan;
  EXPECT_NE(plan.find("typeOfClock        2", two), std::string::npos) << plan;
  EXPECT_NE(plan.find("clockFactor        2", two), std::string::npos) << plan;
  runToPauseAndReset(run, 2.0);
  std::string master = run.console(true), slave = run.console(false);
  EXPECT_NE(slave.find("ss_slave internally Clocked by sm_master at every 2 step"), std::string::npos) << slave;
  for (const std::string* out : {&master, &slave}) {
    EXPECT_NE(out->find("Status sample time: 0.002000"), std::string::npos) << *out;
    EXPECT_EQ(linkCheck(*out, "mismatches"), 0) << *out;
  }
  // One slave step for every two master steps (the master triggers it at its steps 1, 3, 5,
  // ...), both paused together.
  long masterSteps = linkCheck(master, "steps"), slaveSteps = linkCheck(slave, "steps");
  EXPECT_GE(masterSteps, 1990);
  EXPECT_EQ(slaveSteps, (masterSteps + 1) / 2) << master << slave;
  EXPECT_NE(master.find(" [" + std::to_string(masterSteps) + "]: PAUSE mode"), std::string::npos);
  EXPECT_NE(slave.find(" [" + std::to_string(slaveSteps) + "]: PAUSE mode"), std::string::npos);
}

// With a status decimation of 4 (links of 4 ms on 1 ms steps) a received status is merged
// on the first running step and then every fourth, where the data arrives: a slave error
// reaches the master with the slave's next exchange and, the master taking the merged
// request at the merge after (the unit delay of the status exchange), stops it there.
TEST(Subsystems, StatusDecimationFour) {
  struct Case {
    long errorStep, masterStops;
  } cases[] = {
      // Exchanges and merges at steps 1, 5, 9, 13, 17, 21: the error of step 10 or 12 leaves at
      // 13 and stops the master at 17; the error of step 13 comes after that step's exchange.
      {10, 17},
      {12, 17},
      {13, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorStep);
    auto [master, slave] = runToSlaveError({{"VX_TMODEL_LINK_PERIOD", "0.004"}}, c.errorStep);
    EXPECT_NE(master.find("Status updated at every 4 local step."), std::string::npos) << master;
    EXPECT_EQ(linkCheck(master, "steps"), c.masterStops) << master;
    EXPECT_EQ(linkCheck(master, "mismatches"), 0);
  }
}

// The host program with both subsystems of the model as its children, in a fresh folder;
// the node memory is made first and removed at the end.
struct HostProgramRun {
  std::string dir, binDir, node, load;
  explicit HostProgramRun(const std::string& tag) {
    char tmpl[] = "/tmp/vx_e2e_ss_XXXXXX";
    dir = mkdtemp(tmpl);
    const char* bin = std::getenv("VX_BINARY_DIR");
    binDir = std::string(bin ? bin : ".") + "/bin";
    node = "RODIZO_e2e_" + std::to_string(getpid()) + "_" + tag;
    load = vxtest::ownLoadId();
    EXPECT_EQ(std::system((binDir + "/vx_noded create --name " + node + " >/dev/null").c_str()), 0);
  }
  ~HostProgramRun() {
    std::system((binDir + "/vx_noded remove --name " + node + " >/dev/null 2>&1").c_str());
    vxtest::dropRunFolder(dir);
  }
  // Starts vx_hostpeer with both subsystems and `extra` options; its output goes to host.txt.
  pid_t start(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {binDir + "/vx_hostpeer", "--quiet", "--cwd", dir, "--output", dir + "/console.txt",
                                     "--spawn", binDir + "/tmodel_1_sm_master", "--args", "0.001 1 1 " + load + " 1 2",
                                     "--spawn", binDir + "/tmodel_1_ss_slave", "--args", "0.001 2 1 " + load + " 0 2"};
    for (const char* kv : {"DISPLAY_PRINTF=ON", "DEBUG_MAIN_PROC=ON", "WATCHDOG=OFF", "VX_TMODEL_LINKS=1",
                           "OriginalModelName=tmodel", "nODE_mAP_nAME_iPaDDR=localhost 127.0.0.1"})
      args.insert(args.end(), {"--env", kv});
    args.insert(args.end(), {"--env", "VX_RODIZO_NAME=" + node, "--env", "OriginalProjectPath=" + dir});
    args.insert(args.end(), extra.begin(), extra.end());
    return e2e::spawnHostProgram(std::move(args), dir + "/host.txt");
  }
};

// The host program reports each subsystem of the run in a block of its own.
TEST(Subsystems, HostProgramSummaryPerNode) {
  HostProgramRun run("summary");
  pid_t host = run.start({"--commands", "waitfor notification 20 30; execute 0 0.2; waitfor notification 7 30; reset; "
                                        "waitexit 30"});
  ASSERT_GT(host, 0);
  int st = 0;
  ASSERT_EQ(::waitpid(host, &st, 0), host);
  std::string out = readFile(run.dir + "/host.txt");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  auto one = out.find("  node 1 (pid "), two = out.find("  node 2 (pid ");
  ASSERT_NE(one, std::string::npos) << out;
  ASSERT_NE(two, std::string::npos) << out;
  EXPECT_LT(one, two);
  for (auto at : {one, two}) {
    EXPECT_NE(out.find("    steps run:            200", at), std::string::npos) << out.substr(at);
    EXPECT_NE(out.find("    model exit status:    0", at), std::string::npos) << out.substr(at);
  }
  EXPECT_NE(out.find("  prints received:", two), std::string::npos);
  // A timer paces the master, which counts its overruns; the slave steps on the master's data,
  // counts none, and its line says so instead of "not reported".
  const std::string master = out.substr(one, two - one);
  EXPECT_TRUE(std::regex_search(master, std::regex("\n    overruns: +[0-9]+\n"))) << master;
  EXPECT_NE(out.find("    overruns:             not counted (this node steps on the data another subsystem sends, not on a "
                     "timer)\n",
                     two),
            std::string::npos)
      << out.substr(two);
}

// The host program killed with SIGKILL while the master waits in the rendezvous and the
// slave is still starting: both subsystems find their host gone and end, and they leave
// nothing in /dev/shm. The test adopts the orphaned models to wait for them.
TEST(Subsystems, HostKilledDuringTheRendezvous) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  HostProgramRun run("killed_host");
  const std::string& load = run.load;
  pid_t host = run.start({"--env", "2:VX_TMODEL_START_DELAY_MS=3000"});
  ASSERT_GT(host, 0);
  // The master waits in the clock plan once its MRATE memory exists.
  bool planning = false;
  for (int i = 0; i < kWait / 10 && !planning; ++i) {
    planning = !shmWith("MRATE_tmodel_1_" + load).empty();
    if (!planning) usleep(10000);
  }
  std::vector<pid_t> models;
  std::istringstream children(readFile("/proc/" + std::to_string(host) + "/task/" + std::to_string(host) + "/children"));
  // The host's children are the two models and the node root it started for them.
  for (pid_t p; children >> p;)
    if (readFile("/proc/" + std::to_string(p) + "/comm").rfind("tmodel_", 0) == 0) models.push_back(p), vxtest::noteProcess(p);
  EXPECT_TRUE(planning);
  EXPECT_EQ(models.size(), 2u);
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  // Each model ends by itself, well inside the rendezvous limits.
  auto start = std::chrono::steady_clock::now();
  std::map<pid_t, int> ended;
  while (ended.size() < models.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    for (pid_t p : models) {
      int st = 0;
      if (!ended.count(p) && ::waitpid(p, &st, WNOHANG) == p) ended[p] = st;
    }
    usleep(20000);
  }
  for (pid_t p : models) {
    EXPECT_TRUE(ended.count(p)) << "model " << p << " still runs";
    if (!ended.count(p)) ::kill(p, SIGKILL), ::waitpid(p, nullptr, 0);
    else EXPECT_TRUE(WIFEXITED(ended[p])) << p;
    EXPECT_TRUE(vxtest::shmNamesOf(p).empty()) << p;
    for (const auto& n : vxtest::shmNamesOf(p)) ::unlink(("/dev/shm/" + n).c_str());
  }
  EXPECT_TRUE(shmWith("_1_" + load).empty());
  for (const auto& n : shmWith("_1_" + load)) ::unlink(("/dev/shm/" + n).c_str());
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A third process rewrites words of the MRATE memory, both link regions and both RT memories
// (counts, indices, lengths, flags, semaphores, the watchdog's pid and text) while the two
// subsystems set up or run (seeded, bounded). Neither may crash or read or write outside its
// mappings (the sanitizers report that); once the host ends the run, both end by themselves,
// signal no one, and leave nothing behind.
TEST(Subsystems, SharedWordsRewrittenByAThirdProcess) {
  struct Case {
    const char* when;
    unsigned seed;
    bool fromTheStart;
  } cases[] = {{"from the set-up on", 2401, true}, {"while running", 2402, false}, {"while running", 2403, false}};
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string scribbler = std::string(bin ? bin : ".") + "/bin/shm_scribbler";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.when) + ", seed " + std::to_string(c.seed));
    // The slave is clocked by the master every step through MRATE, so its trigger words are
    // read all the time; the watchdog reads the RT memory too.
    Env both = watchdogOn("2000");
    both.push_back({"VX_TMODEL_IO", "1"});
    TwoNodeRun run(both);
    const std::string ids = "_1_" + run.load;
    auto scribble = [&] {
      pid_t p = ::fork();
      if (p == 0) {
        std::string seed = std::to_string(c.seed), ms = "1500", mrate = "mrate:MRATE_tmodel" + ids,
                    r12 = "region:S1_R2" + ids + "_mem", r21 = "region:S2_R1" + ids + "_mem",
                    rt1 = "rt:RT_tmodel_1_sm_master_" + std::to_string(run.master),
                    rt2 = "rt:RT_tmodel_1_ss_slave_" + std::to_string(run.slave);
        int out = ::open((run.dir + "/scribbler.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::execl(scribbler.c_str(), scribbler.c_str(), seed.c_str(), ms.c_str(), mrate.c_str(), r12.c_str(),
                r21.c_str(), rt1.c_str(), rt2.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      return p;
    };
    pid_t third = c.fromTheStart ? scribble() : -1;
    std::string e;
    if (run.peer->acceptNodes(2, e, 1) && run.peer->connectAll(e) &&
        run.peer->waitForSystem(kLoopStarted, -1, 0, 10000)) {
      SystemCommandArgs go;
      go.pauseTime = 1000;
      run.command(kCmdExecute, go);
    }
    if (third < 0) third = scribble();
    // Its writing ends with its tally; the models end with the reset (when they still take
    // requests) or with the host's SIGTERM, and the third process is still there to be ended.
    bool written = false;
    for (int i = 0; i < kWait / 10 && !written; ++i) {
      written = readFile(run.dir + "/scribbler.txt").find("writes into") != std::string::npos;
      if (!written) usleep(10000);
    }
    EXPECT_TRUE(written);
    run.peer->sendSystem(kCmdReset, {}, e);  // refused by a model that already ended
    // A model stuck on rewritten words does not take the reset: the host ends it with SIGTERM
    // (then SIGKILL, which the test counts as a stall).
    if (!run.peer->waitAllExit(3000)) run.peer->shutdown(kWait);
    int st = 0;
    EXPECT_EQ(::waitpid(third, &st, WNOHANG), 0) << "the third process was ended: " << st;
    ::kill(third, SIGTERM);
    ASSERT_EQ(::waitpid(third, &st, 0), third);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the third process was signalled: " << st;
    for (auto status : {run.peer->childStatus(), run.peer->otherStatus(0)}) {
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    }
    for (bool master : {true, false}) {
      std::string out = run.console(master);
      EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
      EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    }
    EXPECT_TRUE(shmWith(ids).empty());
    for (pid_t p : {run.master, run.slave}) EXPECT_TRUE(vxtest::shmNamesOf(p).empty());
    std::printf("%s: %s", c.when, readFile(run.dir + "/scribbler.txt").c_str());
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
  // Ended by its watchdog, whose text it printed, rather than by a link's own time-out.
  auto a = run.peer->waitChildExit(kWait);
  ASSERT_TRUE(a.has_value());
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
    // The model publishes its watchdog's pid once the watchdog runs: waited for, not assumed.
    int32_t watchdog = 0;
    for (int i = 0; i < kWait / 10 && watchdog <= 1; ++i) {
      watchdog = rtWord(run.master, "tmodel_1_sm_master", 11120);
      if (watchdog <= 1) usleep(10000);
    }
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
