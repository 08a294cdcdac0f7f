// Start-ups that lose their host or a subsystem end every model in order: kill -9 of the host
// controller or of the slave at random moments of the start-up, SIGTERM while a model waits for
// its host, and a host that cannot be reached. A model that ended in order has exited (not been
// killed) and left nothing in /dev/shm.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ModelRun.h"
#include "RunTeardown.h"
#include "ShmGuard.h"
#include "TwoNodeRun.h"

extern char** environ;

namespace {

using namespace e2e;

// Against a hang only: a model that lost its host or slave ends in a second or two, but its close
// may take its drain limit and the bounded stops of its two host-link threads (10 s each) when
// it still had data for a host that went away; the runs below shorten the drain.
constexpr int kGuardMs = 120000;
const char* const kDrainMs = "2000";
// A model whose host was killed, or gave up, before it reached it gives up after these seconds
// of attempts instead of its own 15.
const char* const kAttemptsS = "2";
// A model prints this as its step loop starts: past it the start-up is over.
const char* const kLoopMarker = "Snapshot taken (";

std::string binDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/bin";
}

// A load id of this run's own: the names of its shared memories carry it.
std::string runLoad(int trial) { return std::to_string(getpid() % 100000 * 100 + trial); }

// Names of the run's shared memories still in /dev/shm: those of `pids` and those named after
// the load id.
std::vector<std::string> residue(const std::vector<pid_t>& pids, const std::string& load) {
  std::vector<std::string> left;
  for (pid_t p : pids)
    for (auto& n : vxtest::shmNamesOf(p)) left.push_back(n);
  for (auto& n : shmWith("_" + load))
    if (n.size() > load.size() && n.compare(n.size() - load.size() - 1, std::string::npos, "_" + load) == 0)
      left.push_back(n);
  return left;
}

// A killed process cannot close: its names are the test's to remove.
void removeNamesOf(pid_t pid) {
  for (auto& n : vxtest::shmNamesOf(pid)) shm_unlink(("/" + n).c_str());
}

bool endedInOrder(int status) { return WIFEXITED(status); }

// The host controller as a program of its own (so that it can be killed), the models started
// by the test (so that they outlive it): the host attaches to them.
// The models join the test's node root, and the host, told the same root, declares their
// exchangers initialised as it would for models it launched.
struct AttachedRun {
  std::string dir, node, load, hostLog;
  hostpeer::NodeRootPeer root;
  pid_t host = -1, master = -1, slave = -1;
  std::optional<int> masterExit, slaveExit;

  explicit AttachedRun(int trial) : load(runLoad(trial)) {
    char tmpl[] = "/tmp/vx_e2e_sk_XXXXXX";
    dir = mkdtemp(tmpl);
    node = "RODIZO_e2e_" + std::to_string(getpid()) + "_sk" + std::to_string(trial);
    EXPECT_EQ(std::system((binDir() + "/vx_noded create --name " + node + " >/dev/null").c_str()), 0);
    std::string e;
    EXPECT_TRUE(root.ensure(e)) << e;
    hostLog = dir + "/host.txt";
    host = spawnHostProgram({"/usr/bin/env", rootVariable(), binDir() + "/vx_hostpeer", "--attach", "2", "--master",
                             "1", "--commands", "waitfor notification 20 600; wait 600"},
                            hostLog);
    std::string address = hostAddress();
    EXPECT_FALSE(address.empty()) << readFile(hostLog);
    master = spawnModel("tmodel_1_sm_master", {"0.001", "1", "1", load, "1", "2", address}, "master.txt");
    slave = spawnModel("tmodel_1_ss_slave", {"0.001", "2", "1", load, "0", "2", address}, "slave.txt");
  }
  ~AttachedRun() {
    for (pid_t* p : {&host, &master, &slave})
      if (*p > 0) {
        ::kill(*p, SIGKILL);
        ::waitpid(*p, nullptr, 0);
        removeNamesOf(*p);
      }
    std::system((binDir() + "/vx_noded remove --name " + node + " >/dev/null 2>&1").c_str());
    vxtest::dropRunFolder(dir);
  }
  std::string rootVariable() const { return "VX_NODE_ROOT_PORT=" + std::to_string(root.port()); }
  // The control address the host prints once it listens.
  std::string hostAddress() {
    for (int i = 0; i < kGuardMs / 10; ++i) {
      std::string text = readFile(hostLog);
      auto at = text.find("give them \"");
      if (at != std::string::npos) {
        auto end = text.find('"', at + 11);
        if (end != std::string::npos) return text.substr(at + 11, end - at - 11);
      }
      usleep(10000);
    }
    return "";
  }
  pid_t spawnModel(const std::string& exe, std::vector<std::string> fields, const std::string& out) {
    std::vector<std::string> args = {binDir() + "/" + exe};
    args.insert(args.end(), fields.begin(), fields.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (auto& [k, v] : twoNodeEnvironment(node, dir))
      env.push_back(k + "=" + v);
    env.push_back(std::string("VX_TMODEL_DRAIN_MS=") + kDrainMs);
    env.push_back(std::string("VX_TMODEL_CONNECT_ATTEMPTS_S=") + kAttemptsS);
    env.push_back(rootVariable());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/" + out).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << exe;
    posix_spawn_file_actions_destroy(&actions);
    vxtest::noteProcess(pid);
    return pid;
  }
  bool pastStartup() const {
    return readFile(dir + "/master.txt").find(kLoopMarker) != std::string::npos ||
           readFile(dir + "/slave.txt").find(kLoopMarker) != std::string::npos;
  }
  void reap() {
    int status;
    if (!masterExit && master > 0 && ::waitpid(master, &status, WNOHANG) == master) masterExit = status;
    if (!slaveExit && slave > 0 && ::waitpid(slave, &status, WNOHANG) == slave) slaveExit = status;
  }
};

enum class Outcome { EndedInStartup, PastStartup, Hung };

// Waits until every model has ended, or one shows it got past its start-up (a kill that came too
// late for this test), or the guard ran out.
template <class Ended, class Past>
Outcome follow(Ended ended, Past past) {
  for (int i = 0; i < kGuardMs / 20; ++i) {
    if (past()) return Outcome::PastStartup;
    if (ended()) return past() ? Outcome::PastStartup : Outcome::EndedInStartup;
    usleep(20000);
  }
  return Outcome::Hung;
}

// How long a start-up of the pair takes here, launch to loop start: the kills fall inside it.
int startupMs() {
  auto start = std::chrono::steady_clock::now();
  TwoNodeRun run({}, {}, {}, "0.001", runLoad(99));
  if (!run.connect() || !run.peer->waitForSystem(kLoopStarted, -1, 0, kWait)) return 0;
  const auto took = std::chrono::steady_clock::now() - start;
  run.command(kCmdReset);
  run.exits();
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

// kill -9 of the host controller or of the slave at a random moment of the start-up: every
// model left ends by itself, in order, and leaves nothing in /dev/shm.
TEST(StartupKill, HostOrSlaveKilledAtRandomMomentsEndsEveryModelInOrder) {
  const int window = startupMs();
  ASSERT_GT(window, 0) << "the pair did not start";
  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", start-up window " + std::to_string(window) + " ms");
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> at(0, window);
  int trials = 0, late = 0;
  for (int attempt = 0; trials < 20 && attempt < 80; ++attempt) {
    const bool killHost = attempt % 2 == 0;
    const int delayMs = at(random);
    SCOPED_TRACE(std::string(killHost ? "host" : "slave") + " killed " + std::to_string(delayMs) + " ms after launch");
    if (killHost) {
      AttachedRun run(attempt);
      usleep(static_cast<useconds_t>(delayMs) * 1000);
      ::kill(run.host, SIGKILL);
      ::waitpid(run.host, nullptr, 0);
      run.host = -1;
      const Outcome o = follow(
          [&] {
            run.reap();
            return run.masterExit && run.slaveExit;
          },
          [&] { return run.pastStartup(); });
      ASSERT_NE(o, Outcome::Hung) << "a model still waits after its host was killed";
      if (o == Outcome::PastStartup) {
        // Past its start-up a model waits for its host to come back: SIGTERM ends it in order.
        ++late;
        ::kill(run.master, SIGTERM);
        ::kill(run.slave, SIGTERM);
        follow(
            [&] {
              run.reap();
              return run.masterExit && run.slaveExit;
            },
            [] { return false; });
      }
      ASSERT_TRUE(run.masterExit && run.slaveExit);
      EXPECT_TRUE(endedInOrder(*run.masterExit)) << "master status " << *run.masterExit;
      EXPECT_TRUE(endedInOrder(*run.slaveExit)) << "slave status " << *run.slaveExit;
      EXPECT_EQ(residue({run.master, run.slave}, run.load), std::vector<std::string>{});
      run.master = run.slave = -1;
      if (o == Outcome::EndedInStartup) ++trials;
    } else {
      // A slave killed before it reported makes the host give up and close its listener: a master
      // still on its way to it gives up after the shortened attempts.
      TwoNodeRun run({{"VX_TMODEL_DRAIN_MS", kDrainMs}, {"VX_TMODEL_CONNECT_ATTEMPTS_S", kAttemptsS}}, {}, {}, "0.001",
                     runLoad(attempt));
      std::thread host([&] {
        std::string e;
        run.peer->acceptNodes(2, e, 1) && run.peer->connectAll(e);
      });
      usleep(static_cast<useconds_t>(delayMs) * 1000);
      ::kill(run.slave, SIGKILL);
      host.join();
      const Outcome o = follow([&] { return run.peer->waitAllExit(0); },
                               [&] { return run.console(true).find(kLoopMarker) != std::string::npos; });
      removeNamesOf(run.slave);
      run.slave = -1;
      ASSERT_NE(o, Outcome::Hung) << "the master still waits after its slave was killed";
      if (o == Outcome::PastStartup) {
        ++late;
        continue;  // the run's end stops the master (SIGTERM) and checks what it left
      }
      auto status = run.peer->childStatus();
      ASSERT_TRUE(status);
      EXPECT_TRUE(endedInOrder(*status)) << "master status " << *status;
      EXPECT_EQ(residue({run.master}, run.load), std::vector<std::string>{});
      ++trials;
    }
  }
  EXPECT_EQ(trials, 20) << late << " kills came after the start-up";
}

// SIGTERM while a model waits for its host, or tries to reach one, ends it in order; a host
// that cannot be reached at all ends the start-up once its connection attempts are over.
TEST(StartupKill, StopDuringTheWaitForTheHostEndsInOrder) {
  enum class Host {
    Unreachable,  // the address names a port nobody listens on
    TakesPorts,   // takes the model's ports and connects nothing
    RequestOnly,  // connects the request connection, never the data connection
    Connects,     // connects both and relays the node handshake
  };
  // A master whose slave runs on another machine: nothing on this one holds it back before the
  // node handshake, where it waits for the slave's status (and says so at the DEBUG_INIT level).
  const Env slaveElsewhere = {{"WATCHDOG", "OFF"},
                              {"PRINT_LOG_LEVEL", "DEBUG_INIT"},
                              {"COMM_RT", "UDP/IP"},
                              {"VX_TMODEL_LINKS", "1"},
                              {"OriginalModelName", "tmodel"},
                              {"nODE_mAP_lOG_nAME", "1 localhost 2 farhost"},
                              {"nODE_mAP_lOG_sUBsYSnAME", "1 sm_master 2 ss_slave"},
                              {"nODE_mAP_lOG_eXEnAME", "1 tmodel_1_sm_master 2 tmodel_1_ss_slave"},
                              {"nODE_mAP_nAME_iPaDDR", "localhost 127.0.0.1 farhost 127.0.0.2"}};
  struct Case {
    const char* name;
    Host host;
    Env env;
    // On the console once the model's signal handlers are installed and nothing but the wait
    // of the row (or steps the host answers at once) lies between it and the wait.
    const char* waiting;
    bool terminate;
    const char* line;  // on the console at the end
  } cases[] = {
      {"SIGTERM in the wait for the host's connections", Host::TakesPorts, {}, nullptr, true,
       "RECV: error connecting to host"},
      {"SIGTERM in the attempts to reach the host", Host::Unreachable, {}, "OS version:", true,
       "Cannot connect to address"},
      {"no host: the wait for its connections is skipped", Host::Unreachable,
       {{"VX_TMODEL_CONNECT_ATTEMPTS_S", kAttemptsS}}, "OS version:", false, "Cannot connect to address"},
      // Extended time-outs make this wait 300 s: only the stop can end it within the guard.
      {"SIGTERM in the wait for the data connection, sent from the main thread", Host::RequestOnly,
       {{"SEND_TO_HOST", "main_thread"}, {"VEXA_DEBUG", "ON"}}, "RECV: connection to host established", true,
       "SEND: error connecting to host"},
      // The rendezvous exchanges before this wait wait for the host too: its own line marks it.
      {"SIGTERM in the master's wait for its slave's status", Host::Connects, slaveElsewhere,
       "Waiting for the status of 1 slave subsystem(s).", true, "Error receiving initialization data (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun run(c.env, {}, {"0.001", "1", "1", "0", "1", "2", c.host == Host::Unreachable ? "127.0.0.1:1" : "{host}"});
    std::string e;
    if (c.host != Host::Unreachable) {
      ASSERT_TRUE(run.peer->acceptNodes(1, e)) << e;  // the model reported its ports
    }
    if (c.host == Host::RequestOnly) {
      ASSERT_TRUE(run.peer->connectRequestsOnly(e)) << e;
    }
    if (c.host == Host::Connects) {
      ASSERT_TRUE(run.peer->connectAll(e)) << e;
    }
    if (c.waiting) {
      ASSERT_TRUE(run.consoleShows(c.waiting));
    }
    if (c.terminate) ::kill(run.pid, SIGTERM);
    // The model's own limits are 15 s of attempts, 60 s of waiting for the host or the node
    // handshake, 300 s for the data connection with extended time-outs: it must end well
    // before them.
    auto status = run.peer->waitChildExit(c.terminate ? 30000 : 45000);
    ASSERT_TRUE(status) << "the model did not end";
    EXPECT_TRUE(endedInOrder(*status)) << *status;
    EXPECT_TRUE(run.consoleShows(c.line));
  }
}

// How long a model takes here from its launch to the line it prints once its signal handlers
// and its first shared memories are in place; stopped with SIGTERM once measured.
int earlyStartupMs(const char* exe) {
  const auto start = std::chrono::steady_clock::now();
  ModelRun run({}, {}, {"0.001", "1", "1", "0", "1", "2", "{host}"}, exe);
  if (!run.consoleShows("OS version:")) return 0;
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(run.pid, SIGTERM);
  run.peer->waitChildExit(kGuardMs);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

// SIGTERM at a random moment of a model's start-up up to a little past that line, its first
// tenth of a second of its own included, while it makes its shared memories and before the
// host has answered: a model that has made any ends in order and removes them (the run's end
// fails on a name of its pid left in /dev/shm). Only a process that had made nothing yet may
// still die by the signal.
TEST(StartupKill, SigtermInTheFirstMomentsOfAStartupLeavesNothing) {
  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  struct Model {
    const char* exe;
    int windowMs;
  } models[] = {{"tmodel_1_sm_master", 0}, {"karvel_1_sm_master", 0}};
  for (Model& m : models) {
    m.windowMs = earlyStartupMs(m.exe);
    ASSERT_GT(m.windowMs, 0) << m.exe << " did not start";
  }
  int inOrder = 0;
  for (int trial = 0; trial < 50; ++trial) {
    const Model& m = models[trial % 2];
    const int delayMs = std::uniform_int_distribution<int>(0, m.windowMs * 5 / 4)(random);
    SCOPED_TRACE(std::string(m.exe) + " stopped " + std::to_string(delayMs) + " ms after launch, window " +
                 std::to_string(m.windowMs) + " ms");
    ModelRun run({}, {}, {"0.001", "1", "1", "0", "1", "2", "{host}"}, m.exe);
    ASSERT_GT(run.pid, 0);
    usleep(static_cast<useconds_t>(delayMs) * 1000);
    ::kill(run.pid, SIGTERM);
    auto status = run.peer->waitChildExit(kGuardMs);
    ASSERT_TRUE(status) << "the model did not end";
    if (endedInOrder(*status)) {
      ++inOrder;
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    }
  }
  // Stops that all came before the process could act would show nothing.
  EXPECT_GT(inOrder, 0);
}

}  // namespace
