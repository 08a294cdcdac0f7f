// The node memory after a kill: a process killed while it holds the node's lock, or a model
// killed while its slot is in use, leaves nothing that stops the next start on the node, and
// nothing that disturbs a run still there. Runs of the test model's master under the host
// program, on a node memory of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RunTeardown.h"
#include "system/ipc/PairNameLedger.h"
#include "ShmGuard.h"
#include "TwoNodeRun.h"

namespace {

using namespace e2e;

// A model prints this as its step loop starts.
const char* const kLoopMarker = "Snapshot taken (";
// A run that steps until its model is stopped; one that runs a fifth of a second and resets.
const char* const kRunsOn = "waitfor notification 20 600; execute; waitexit 600";
const char* const kShortRun = "waitfor notification 20 600; execute 0 0.2; waitfor notification 7 600; reset; waitexit 600";

std::string binDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/bin";
}

std::string nodeOfTest(const char* what) {
  return "RODIZO_e2e_kr_" + std::to_string(getpid()) + "_" + what;
}

bool nodeExists(const std::string& node) { return access(("/dev/shm/" + node).c_str(), F_OK) == 0; }

// Waits for `line` in the file while `alive` says its writer may still write it.
template <class Alive>
bool fileShows(const std::string& path, const std::string& line, Alive alive) {
  for (int i = 0; i < kWait / 10; ++i) {
    if (readFile(path).find(line) != std::string::npos) return true;
    if (!alive()) return readFile(path).find(line) != std::string::npos;
    usleep(10000);
  }
  return false;
}

// A killed process cannot close: the names it made are the test's to remove. Those its ledger
// lists go first (the clock plan, named after the run's load), as the node side that watches it
// would remove them: the ledger itself is one of the names that carry its pid. The barrier a
// model passes as its run begins is named after the load too, and stays when the kill comes
// while the model is in it (just after "RUN mode").
void removeNamesOfKilled(pid_t pid, const std::string& load) {
  PairNameLedger::removeNamesOf(pid);
  for (const std::string& n : vxtest::shmNamesOf(pid)) shm_unlink(("/" + n).c_str());
  for (const std::string& n : vxtest::shmNamesContaining("_" + load))
    if (n.size() > load.size() && n.compare(n.size() - load.size() - 1, std::string::npos, "_" + load) == 0)
      shm_unlink(("/" + n).c_str());
}

// The host program with the test model's master as its child, on node memory `node`, in a fresh
// folder; it makes the memory for its run when there is none.
struct HostedRun {
  std::string dir;
  pid_t host = -1;
  std::optional<int> status;

  std::string load = vxtest::ownLoadId();

  HostedRun(const std::string& node, const std::string& commands) {
    char tmpl[] = "/tmp/vx_e2e_kr_XXXXXX";
    dir = mkdtemp(tmpl);
    std::vector<std::string> args = {binDir() + "/vx_hostpeer", "--cwd", dir, "--output", dir + "/console.txt",
                                     "--spawn", binDir() + "/tmodel_1_sm_master", "--args",
                                     "0.001 1 1 " + load + " 1 2", "--commands", commands};
    for (const std::string& kv : std::vector<std::string>{"DISPLAY_PRINTF=ON", "DEBUG_MAIN_PROC=ON", "WATCHDOG=OFF", "OriginalModelName=tmodel",
                                 "VX_RODIZO_NAME=" + node, "OriginalProjectPath=" + dir})
      args.insert(args.end(), {"--env", kv});
    host = spawnHostProgram(std::move(args), dir + "/host.txt");
    EXPECT_GT(host, 0);
  }
  ~HostedRun() {
    if (host > 0 && !status) {
      ::kill(host, SIGKILL);
      ::waitpid(host, nullptr, 0);
    }
    vxtest::dropRunFolder(dir);
  }
  std::string console() const { return readFile(dir + "/console.txt"); }
  std::string log() const { return readFile(dir + "/host.txt"); }
  bool ended() {
    int st = 0;
    if (!status && host > 0 && ::waitpid(host, &st, WNOHANG) == host) status = st;
    return status.has_value();
  }
  bool loopRuns() {
    return fileShows(dir + "/console.txt", kLoopMarker, [&] { return !ended(); });
  }
  // The model the host program started.
  pid_t model() const {
    std::istringstream children(readFile("/proc/" + std::to_string(host) + "/task/" + std::to_string(host) + "/children"));
    for (pid_t p; children >> p;)
      if (readFile("/proc/" + std::to_string(p) + "/comm").rfind("tmodel_", 0) == 0) {
        vxtest::noteProcess(p);
        return p;
      }
    return -1;
  }
  // The host program's exit status, once it ended; -1 after the guard.
  int exitStatus() {
    for (int i = 0; i < kWait / 10 && !ended(); ++i) usleep(10000);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
};

// The node memory of a test, removed however the test ends.
struct OwnNode {
  std::string name;
  explicit OwnNode(const char* what) : name(nodeOfTest(what)) {}
  ~OwnNode() { std::system((binDir() + "/vx_noded remove --name " + name + " >/dev/null 2>&1").c_str()); }
};

// A process killed while it holds the node's lock, beside a model running on the node: the next
// start runs, and the running model, stopped, leaves at once; the run that made the memory
// removes it as its last user. The holder's death is met reaped and as a zombie not yet reaped.
TEST(KillRestart, ALockHolderKilledBesideARunningModelStopsNoStart) {
  const struct {
    const char* what;
    bool reaped;
  } cases[] = {{"holder reaped", true}, {"holder left a zombie", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnNode node(c.reaped ? "lock_reaped" : "lock_zombie");
    HostedRun running(node.name, kRunsOn);
    ASSERT_TRUE(running.loopRuns()) << running.log() << running.console();
    const pid_t model = running.model();
    ASSERT_GT(model, 0);

    char tmpl[] = "/tmp/vx_e2e_krh_XXXXXX";
    const std::string holdDir = mkdtemp(tmpl);
    const pid_t holder =
        spawnHostProgram({binDir() + "/vx_noded", "hold-sem", "--name", node.name}, holdDir + "/hold.txt");
    ASSERT_GT(holder, 0);
    const bool holding = fileShows(holdDir + "/hold.txt", "holding", [&] { return ::waitpid(holder, nullptr, WNOHANG) == 0; });
    ::kill(holder, SIGKILL);
    if (c.reaped) ::waitpid(holder, nullptr, 0);
    else {
      siginfo_t info{};
      ::waitid(P_PID, id_t(holder), &info, WEXITED | WNOWAIT);  // ended, not reaped
    }
    ASSERT_TRUE(holding) << readFile(holdDir + "/hold.txt");

    {
      HostedRun next(node.name, kShortRun);
      EXPECT_EQ(next.exitStatus(), 0) << next.log() << next.console();
      EXPECT_EQ(next.console().find("not found (err"), std::string::npos) << next.console();
    }
    ASSERT_EQ(::kill(model, SIGTERM), 0);
    EXPECT_EQ(running.exitStatus(), 0) << running.log();
    if (!c.reaped) ::waitpid(holder, nullptr, 0);
    std::system(("rm -rf " + holdDir).c_str());
    const std::string out = running.console();
    EXPECT_EQ(out.find("Timed out waiting for RODIZO"), std::string::npos) << out;
    EXPECT_EQ(running.log().find("its lock is held"), std::string::npos) << running.log();
    EXPECT_FALSE(nodeExists(node.name)) << "the run that made the node memory left it";
    EXPECT_EQ(vxtest::shmNamesOf(model), std::vector<std::string>{});
  }
}

// A model killed while its slot of the node memory is still in use: the next start on the node,
// whose own node side maps the memory, frees the dead slot and runs, and the memory stays for
// it. The slot is left by a run whose host program was killed before its model (nobody frees
// it), or by a model killed while stepping and reaped at once, before any node side freed it.
TEST(KillRestart, ANewRunStartsOverTheSlotOfAKilledModel) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const struct {
    const char* what;
    bool hostFirst;
  } cases[] = {{"host program killed, then its model", true}, {"model killed while stepping", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnNode node(c.hostFirst ? "slot_host" : "slot_model");
    pid_t model = -1;
    std::string load;  // the killed run's
    if (c.hostFirst) {
      HostedRun killed(node.name, kRunsOn);
      load = killed.load;
      ASSERT_TRUE(killed.loopRuns()) << killed.log() << killed.console();
      model = killed.model();
      ASSERT_GT(model, 0);
      ::kill(killed.host, SIGKILL);
      ::waitpid(killed.host, nullptr, 0);
      killed.status = 0;
      // Its model, orphaned, is the test's child now.
      ::kill(model, SIGKILL);
      ::waitpid(model, nullptr, 0);
    } else {
      // The test is the model's host and parent: nothing but the next start frees its slot.
      ASSERT_EQ(std::system((binDir() + "/vx_noded create --for-run --name " + node.name + " >/dev/null").c_str()), 0);
      char tmpl[] = "/tmp/vx_e2e_krm_XXXXXX";
      const std::string dir = mkdtemp(tmpl);
      PeerConfig cfg;
      cfg.echo = false;
      cfg.out = std::fopen((dir + "/host.txt").c_str(), "w");
      cfg.acceptWaitMs = kWait;
      HostPeer peer(cfg);
      std::string e;
      ASSERT_TRUE(peer.listen(e)) << e;
      LaunchOptions o;
      o.environment = {{"DISPLAY_PRINTF", "ON"},  {"VX_RODIZO_NAME", node.name}, {"DEBUG_MAIN_PROC", "ON"},
                       {"WATCHDOG", "OFF"},       {"OriginalModelName", "tmodel"}, {"OriginalProjectPath", dir}};
      o.workingDirectory = dir;
      o.outputFile = dir + "/console.txt";
      load = vxtest::ownLoadId();
      model = peer.launchRaw(binDir() + "/tmodel_1_sm_master", {"0.001", "1", "1", load, "1", "2", "{host}"}, o, e);
      ASSERT_GT(model, 0) << e;
      vxtest::noteProcess(model);
      const bool stepping = peer.acceptNodes(1, e) && peer.connectAll(e) &&
                            peer.waitForSystem(kLoopStarted, -1, 0, kWait).has_value() &&
                            peer.sendSystem(kCmdExecute, {}, e) >= 0 &&
                            fileShows(dir + "/console.txt", "RUN mode", [] { return true; });
      ::kill(model, SIGKILL);
      peer.waitChildExit(kWait);
      peer.shutdown(0);
      vxtest::dropRunFolder(dir);
      ASSERT_TRUE(stepping) << e;
    }
    removeNamesOfKilled(model, load);
    ASSERT_TRUE(nodeExists(node.name));
    {
      HostedRun next(node.name, kShortRun);
      EXPECT_EQ(next.exitStatus(), 0) << next.log() << next.console();
      const std::string out = next.console();
      EXPECT_EQ(out.find("not found (err"), std::string::npos) << out;
      EXPECT_EQ(out.find("(destroy)"), std::string::npos) << out;
      EXPECT_NE(out.find("its process " + std::to_string(model) + " ended without leaving"), std::string::npos) << out;
    }
    // The memory was made for a run: its last user removed it.
    EXPECT_FALSE(nodeExists(node.name));
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
