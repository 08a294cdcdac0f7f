// The test model's master and slave as two processes of one node root, each with a connection
// file in its own working folder that names the other through a "subsystem" record: the
// counter handed over both ways every step, and either side killed with kill -9.
//
// A process's owner (the address the peer's factory reaches its manager at) is its node
// session's HTTP port, known only once it runs. The models load their connection files when
// their exchangers are declared initialised, so the run goes as a user would do it: start both
// with the host's declaration switched off, read their ports from the root's sessions, write
// both files, then declare both.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ToolRun.h"
#include "TwoNodeRun.h"
#include "hostpeer/NodeRootPeer.h"

using namespace e2e;

namespace {

// The names under /dev/shm a process maps that carry a Guid: the pair's pages, its flag
// segment or its events (and the object transport's rings, which are Guid-named too).
std::set<std::string> pairNamesMappedBy(pid_t pid) {
  static const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find("/dev/shm/");
    if (at == std::string::npos || line.find("(deleted)") != std::string::npos) continue;
    const std::string name = line.substr(at + 9);
    if (std::regex_search(name, guid)) names.insert(name);
  }
  return names;
}

std::vector<std::string> existing(const std::set<std::string>& names) {
  std::vector<std::string> left;
  for (const std::string& n : names)
    if (std::filesystem::exists("/dev/shm/" + n)) left.push_back(n);
  return left;
}

// The record a side's connection file holds: its "tmodel/in" comes from the peer's
// "tmodel/out", the peer's manager reached at the peer's root.
std::string connectionFile(int peerPort) {
  return "[{\"version\":2},{\"List<SyncExchangerConnections>\":[{\"item\":{\"configFile\":\"\","
         "\"id\":[\"subsystem\",\"127.0.0.1:" +
         std::to_string(peerPort) +
         "\",\"\"],"
         "\"inputs\":[{\"item\":{\"dataInExchanger\":\"tmodel/out\",\"dataInProcess\":\"tmodel/in\"}}],"
         "\"outputs\":[]}}]}]\n";
}

// What a side's log says at its end: {steps, checked, mismatches}, all -1 without the line.
std::vector<long> exchangeLine(const std::string& folder) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".log") text += readFile(entry.path().string());
  std::smatch m;
  static const std::regex line("exchange: steps (\\d+) checked (\\d+) mismatches (\\d+)");
  if (!std::regex_search(text, m, line)) return {-1, -1, -1};
  return {std::stol(m[1]), std::stol(m[2]), std::stol(m[3])};
}

std::string logsOf(const std::string& folder) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".log") text += readFile(entry.path().string());
  return text;
}

// Every thread's stack of a side that stopped answering, where gdb is installed: a start that
// hangs is rare, and what the side waits for is only seen while it still runs.
std::string stacksOf(pid_t pid) {
  if (pid <= 0 || commandOutput("command -v gdb").empty()) return "";
  return commandOutput("timeout 60 gdb -p " + std::to_string(pid) +
                       " -batch -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(Thread|#)'");
}

// How the two sides are declared initialised: the master first, the slave once the master
// has linked to it; or both at the same moment, one order or the other, so that each side's
// manager asks the other for its partner while it answers the other's own request.
// MasterLinkedOnly: the master declared and linked to the slave, the slave still waiting for
// its own declaration.
enum class Declaration { MasterLinkedFirst, TogetherMasterFirst, TogetherSlaveFirst, MasterLinkedOnly };

// The pair on a node root of the test's own, both sides past their connections wait and
// linked to each other.
class ModelPair {
 public:
  ModelPair() {
    std::string e;
    rootUp = root.ensure(e);
    EXPECT_TRUE(rootUp) << e;
    if (!rootUp) return;
    PairPlacement placement;
    placement.ownFolders = true;
    placement.declareExchangers = false;
    run = std::make_unique<TwoNodeRun>(
        Env{{"VX_NODE_ROOT_PORT", std::to_string(root.port())},
            {"VX_TMODEL_EXCHANGE", "1"},
            {"VX_TMODEL_DRAIN_MS", "2000"}},
        Env{{"VX_TMODEL_EXCHANGE_SIDE", "1"}, {"VX_TMODEL_EXCHANGE_PEER", "2"}},
        Env{{"VX_TMODEL_EXCHANGE_SIDE", "2"}, {"VX_TMODEL_EXCHANGE_PEER", "1"}}, "0.001", "", nullptr, placement);
  }
  ModelPair(const ModelPair&) = delete;
  ModelPair& operator=(const ModelPair&) = delete;
  ~ModelPair() {
    declarers.clear();
    if (run) {
      for (pid_t p : {run->master, run->slave})
        if (p > 0) remember(p);
      // The host ends both; the names of the pair go whatever happened.
      const std::set<std::string> all = names;
      run.reset();
      for (const std::string& n : existing(all)) ::unlink(("/dev/shm/" + n).c_str());
    }
  }

  // Both connected to the host, both sessions found, both files written, both declared.
  bool start(Declaration how = Declaration::MasterLinkedFirst) {
    if (!rootUp || !run->connect()) return false;
    int masterPort = 0, slavePort = 0;
    for (int i = 0; i < kWait / 20 && (masterPort == 0 || slavePort == 0); ++i) {
      if (masterPort == 0) masterPort = root.sessionPort(run->master);
      if (slavePort == 0) slavePort = root.sessionPort(run->slave);
      if (masterPort == 0 || slavePort == 0) usleep(20000);
    }
    if (masterPort == 0 || slavePort == 0) {
      ADD_FAILURE() << "no node session: master port " << masterPort << ", slave port " << slavePort;
      return false;
    }
    std::ofstream(run->masterDir + "/connections.json") << connectionFile(slavePort);
    std::ofstream(run->slaveDir + "/connections.json") << connectionFile(masterPort);
    auto declareOnly = [&](pid_t pid, const char* node) {
      declarers.push_back(std::make_unique<hostpeer::ExchangeDeclarer>(
          root, pid, node, true, [](const std::string&) {}, [] { return false; }));
    };
    auto declared = [&](const char* node, hostpeer::ExchangeDeclarer& declarer) {
      for (int i = 0; i < kWait / 20 && !declarer.declared(); ++i) usleep(20000);
      if (!declarer.declared()) ADD_FAILURE() << node << ": exchangers not declared initialised";
      return declarer.declared();
    };
    if (how == Declaration::MasterLinkedFirst || how == Declaration::MasterLinkedOnly) {
      // The master loads its file and links to the slave while the slave waits; the slave
      // says so in its log once it holds the pair's objects. Then the slave loads its own.
      declareOnly(run->master, "master");
      if (!declared("master", *declarers.back())) return false;
      bool linked = false;
      for (int i = 0; i < kWait / 20 && !linked; ++i) {
        linked = logsOf(run->slaveDir).find(kLinked) != std::string::npos;
        if (!linked) usleep(20000);
      }
      if (!linked) {
        ADD_FAILURE() << "the master did not link to the slave\n--- master stacks\n" << stacksOf(run->master)
                      << "--- master\n"
                      << logsOf(run->masterDir) << "\n--- slave\n" << logsOf(run->slaveDir);
        return false;
      }
      if (how == Declaration::MasterLinkedOnly) {
        remember(run->master);
        remember(run->slave);
        return true;
      }
      declareOnly(run->slave, "slave");
      if (!declared("slave", *declarers.back())) return false;
    } else {
      const bool masterFirst = how == Declaration::TogetherMasterFirst;
      declareOnly(masterFirst ? run->master : run->slave, masterFirst ? "master" : "slave");
      declareOnly(masterFirst ? run->slave : run->master, masterFirst ? "slave" : "master");
      if (!declared("first", *declarers[0]) || !declared("second", *declarers[1])) return false;
    }
    std::set<std::uint16_t> started;
    for (int i = 0; i < kWait / 20 && started.size() < 2; ++i) {
      for (const auto& event : run->peer->systemEvents())
        if (event.frame.code == kLoopStarted) started.insert(event.node);
      if (started.size() < 2) usleep(20000);
    }
    if (started.size() < 2) {
      ADD_FAILURE() << "the loops did not both start\n--- master stacks\n" << stacksOf(run->master)
                    << "--- slave stacks\n" << stacksOf(run->slave) << "--- master\n" << logsOf(run->masterDir)
                    << "\n--- slave\n" << logsOf(run->slaveDir);
      return false;
    }
    remember(run->master);
    remember(run->slave);
    return true;
  }

  // Runs both to a pause at `pauseTime` (s); true once the master has stepped `steps` times.
  // The pair's names are noted then.
  bool stepping(std::uint32_t steps, double pauseTime = 1000) {
    SystemCommandArgs go;
    go.pauseTime = pauseTime;
    executed = run->command(kCmdExecute, go);
    for (int i = 0; i < kWait / 20 && run->peer->stats().lastStep < steps; ++i) usleep(20000);
    remember(run->master);
    remember(run->slave);
    return run->peer->stats().lastStep >= steps;
  }

  void remember(pid_t pid) {
    const std::set<std::string> mapped = pairNamesMappedBy(pid);
    names.insert(mapped.begin(), mapped.end());
  }

  static constexpr const char* kLinked = "subsystem exchanger: linked to its peer";
  hostpeer::NodeRootPeer root;
  std::unique_ptr<TwoNodeRun> run;
  std::size_t executed = 0;  // the mark of the last execute command
  std::set<std::string> names;

 private:
  bool rootUp = false;
  std::vector<std::unique_ptr<hostpeer::ExchangeDeclarer>> declarers;
};

}  // namespace

// 10,000 steps: every step k of either side reads what the other wrote at step k - 1, so each
// side checks 9,999 values and finds none wrong; once both have ended nothing of the pair is
// left in /dev/shm.
TEST(ModelPair, TheCounterGoesBothWaysOneStepLateForTenThousandSteps) {
  ModelPair pair;
  ASSERT_TRUE(pair.start());
  ASSERT_TRUE(pair.stepping(10, 10.0));  // the master pauses both at 10 000 steps
  ASSERT_FALSE(pair.names.empty()) << "the pair maps no exchanger memory";
  EXPECT_TRUE(pausedWhileAdvancing(*pair.run, pair.executed, 10.0));
  pair.run->command(kCmdReset);
  const auto [masterExit, slaveExit] = pair.run->exits();
  EXPECT_EQ(masterExit, 0);
  EXPECT_EQ(slaveExit, 0);
  for (const std::string& folder : {pair.run->masterDir, pair.run->slaveDir}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(exchangeLine(folder), (std::vector<long>{10000, 9999, 0})) << logsOf(folder);
  }
  EXPECT_EQ(existing(pair.names), std::vector<std::string>{});
}

// kill -9 of either side while both step: the survivor finds its peer gone in its own waits
// (the executive's link to the other subsystem, the pair's exchanger), reports it and ends in
// order by itself (an exit, not the host's SIGKILL after its grace), leaving none of its own
// memories and none of the pair's names, the dead side's included.
TEST(ModelPair, KillingEitherSideEndsTheOtherInOrder) {
  for (bool killMaster : {false, true}) {
    SCOPED_TRACE(killMaster ? "master killed" : "slave killed");
    ModelPair pair;
    ASSERT_TRUE(pair.start());
    ASSERT_TRUE(pair.stepping(500));
    const pid_t victim = killMaster ? pair.run->master : pair.run->slave;
    const pid_t survivor = killMaster ? pair.run->slave : pair.run->master;
    const std::string survivorDir = killMaster ? pair.run->slaveDir : pair.run->masterDir;
    ::kill(victim, SIGKILL);
    ASSERT_TRUE(pair.run->peer->waitAllExit(kWait)) << "the survivor still runs\n" << logsOf(survivorDir);
    const auto status = killMaster ? pair.run->peer->otherStatus(0) : pair.run->peer->childStatus();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_NE(logsOf(survivorDir).find("is gone"), std::string::npos) << logsOf(survivorDir);
    EXPECT_EQ(vxtest::shmNamesOf(survivor), std::vector<std::string>{});
    EXPECT_EQ(existing(pair.names), std::vector<std::string>{});
    // A killed process cannot close: its own names are the test's to remove.
    for (const std::string& n : vxtest::shmNamesOf(victim)) ::shm_unlink(("/" + n).c_str());
  }
}

// kill -9 of the master once it has linked to the slave, while the slave still waits for its
// own declaration (no step, no link of the executive yet): the slave finds its peer gone in
// that wait, says so and ends by itself, leaving none of the pair's names.
TEST(ModelPair, ASideWhosePeerDiesBeforeItsDeclarationEndsWithTheReason) {
  ModelPair pair;
  ASSERT_TRUE(pair.start(Declaration::MasterLinkedOnly));
  ASSERT_FALSE(pair.names.empty()) << "the pair maps no exchanger memory";
  const pid_t master = pair.run->master;
  ::kill(master, SIGKILL);
  ASSERT_TRUE(pair.run->peer->waitAllExit(kWait)) << "the slave still runs\n" << logsOf(pair.run->slaveDir);
  const auto status = pair.run->peer->otherStatus(0);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_NE(logsOf(pair.run->slaveDir).find("A subsystem peer is gone while the model waited for its exchangers"),
            std::string::npos)
      << logsOf(pair.run->slaveDir);
  EXPECT_EQ(existing(pair.names), std::vector<std::string>{});
  for (const std::string& n : vxtest::shmNamesOf(master)) ::shm_unlink(("/" + n).c_str());
}

// Both sides declared at the same moment, in either order: each side's start-up asks the other
// for its partner while the other's request to it is being answered, and every start-up pairs
// and exchanges (no side waits for the other's answer for ever). VX_PAIR_STARTS sets how many
// start-ups of each order run.
TEST(ModelPair, BothSidesDeclaredAtOnceInEitherOrderPairEveryTime) {
  const char* env = std::getenv("VX_PAIR_STARTS");
  const int rounds = env ? std::max(1, std::atoi(env)) : 3;
  int failed = 0;
  for (Declaration how : {Declaration::TogetherMasterFirst, Declaration::TogetherSlaveFirst}) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(std::string(how == Declaration::TogetherMasterFirst ? "master first" : "slave first") +
                   ", start-up " + std::to_string(round + 1));
      ModelPair pair;
      bool ok = pair.start(how) && pair.stepping(50, 0.05) &&
                pausedWhileAdvancing(*pair.run, pair.executed, 0.05);
      if (ok) {
        pair.run->command(kCmdReset);
        const auto [masterExit, slaveExit] = pair.run->exits();
        EXPECT_EQ(masterExit, 0);
        EXPECT_EQ(slaveExit, 0);
        for (const std::string& folder : {pair.run->masterDir, pair.run->slaveDir}) {
          const std::vector<long> line = exchangeLine(folder);
          EXPECT_EQ(line[2], 0) << logsOf(folder);
          EXPECT_EQ(line[1], line[0] - 1) << logsOf(folder);
        }
        EXPECT_EQ(existing(pair.names), std::vector<std::string>{});
      }
      failed += ok ? 0 : 1;
    }
  }
  std::printf("pair start-ups: %d, not paired: %d\n", 2 * rounds, failed);
  EXPECT_EQ(failed, 0);
}
