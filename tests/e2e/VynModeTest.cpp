// Vyn mode of the test model's two subsystems, as their consoles report it at start-up: a
// slave asking for it on the master's machine, a machine given over to it entirely, and a
// slave asking for it from another machine, over a link that cannot carry it and over one
// that can.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>

#include "ShmGuard.h"
#include "TwoNodeRun.h"
#include "hostpeer/NodeMapEnv.h"

using namespace e2e;

namespace {

const char* const kNode = "Vyn mode enabled on this node.";
const char* const kCpu = "Vyn mode enabled on this CPU.";
const char* const kNoParams = "Parameter modification feature is not available on this subsystem during execution of the model.";
const char* const kNoAcq = "No call to the function VexaAcq_Data() will be made on this Vyn node.";
const char* const kKorrlink = "Korrlink or InfiniBand communications are needed with Vyn mode.";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The slave asks for Vyn: the node map names it, and the core assignment puts it in Vyn.
const Env kVynSlave = {{"DISABLE_INT", "tmodel_1_ss_slave"}};
const Env kSlaveAssignedVyn = {{"VX_HIGH_PERFORMANCE", "1"}};

Env with(Env base, const Env& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Whether the slave's start command comes before or after the master's status has started it,
// the pair pauses where it was told.
TEST(VynMode, SlaveAsksOnTheMastersMachine) {
  for (bool slaveStartsFirst : {false, true}) {
    SCOPED_TRACE(slaveStartsFirst ? "the slave's start command after its start" : "start commands at once");
    TwoNodeRun run(with(kVynSlave, {{"PRINT_LOG_LEVEL", "DEBUG_INIT"}}), {}, kSlaveAssignedVyn);
    ASSERT_TRUE(run.connect());
    ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
    // Two seconds where the slave's command waits for its start: it must arrive before the pause.
    runToPauseAndReset(run, slaveStartsFirst ? 2.0 : 0.5, slaveStartsFirst);
    const std::string master = run.console(true), slave = run.console(false);
    EXPECT_TRUE(has(slave, kCpu)) << slave;
    EXPECT_FALSE(has(slave, kNode));
    EXPECT_FALSE(has(slave, kNoAcq)) << "the acquisition call is dropped only on request";
    EXPECT_FALSE(has(master, kCpu)) << master;
    EXPECT_FALSE(has(master, kNode));
    // The master is the first subsystem of the machine: it logs both published records. The
    // slave's Vyn request scores: it clocks the pair, the master is paced by its data.
    auto one = master.find("------- Log node 1 -------"), two = master.find("------- Log node 2 -------");
    ASSERT_NE(one, std::string::npos) << master;
    ASSERT_NE(two, std::string::npos) << master;
    EXPECT_NE(master.find("typeOfClock      = 1", one), std::string::npos);
    EXPECT_NE(master.find("typeOfClock      = 3", two), std::string::npos);
    EXPECT_NE(master.find("StatusST         = 0.001000", two), std::string::npos);
    EXPECT_FALSE(has(slave, "------- Log node")) << slave;
  }
}

// This process's first two CPUs while the models start, so that they see a machine of two
// CPUs; the calling thread gets its CPUs back with `restore`.
struct TwoCpus {
  cpu_set_t before;
  int cpu[2] = {-1, -1};
  TwoCpus() {
    CPU_ZERO(&before);
    sched_getaffinity(0, sizeof before, &before);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
      if (CPU_ISSET(c, &before)) {
        CPU_SET(c, &two);
        cpu[n++] = c;
      }
    if (cpu[1] >= 0) sched_setaffinity(0, sizeof two, &two);
  }
  void restore() { sched_setaffinity(0, sizeof before, &before); }
  ~TwoCpus() { restore(); }
};

// Both subsystems in Vyn on a machine of two CPUs: the machine is entirely in Vyn mode, no
// subsystem calls the acquisition or takes parameter changes, and the links busy-poll.
TEST(VynMode, WholeMachine) {
  TwoCpus pin;
  if (pin.cpu[1] < 0) GTEST_SKIP() << "needs two CPUs";
  const std::string cpus = std::to_string(pin.cpu[0]) + "," + std::to_string(pin.cpu[1]);
  TwoNodeRun run({{"DISABLE_INT", "ON"}, {"VX_HIGH_PERFORMANCE", "1"}, {"VX_LOCAL_NODE_COUNT", "2"},
                  {"VX_CPU_MAP", cpus}, {"PRINT_LOG_LEVEL", "DEBUG_INIT"}});
  pin.restore();
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  runToPauseAndReset(run, 0.5);
  for (bool ofMaster : {true, false}) {
    SCOPED_TRACE(ofMaster ? "master" : "slave");
    const std::string out = run.console(ofMaster);
    EXPECT_TRUE(has(out, kNode)) << out;
    EXPECT_TRUE(has(out, kNoParams));
    EXPECT_TRUE(has(out, kNoAcq));
    EXPECT_FALSE(has(out, kCpu));
    EXPECT_TRUE(has(out, "Using VYN mode for RT comm by shared memory"));
  }
}

// The slave asks for Vyn from a machine of its own; a refused set-up ends both by themselves.
struct AcrossMachines {
  const char* what;
  Env both, master, slave;
  bool refused;
};

std::string buildDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return bin ? bin : ".";
}

TEST(VynMode, SlaveAsksFromAnotherMachine) {
  // A Dolphin stand-in fabric of this test's own.
  const std::string fabric = "v" + std::to_string(getpid());
  const Env hosts = hostpeer::nodeMapEnvironment({{1, "tmodel_1_sm_master"}, {2, "tmodel_1_ss_slave"}}, true);
  const AcrossMachines cases[] = {
      {"UDP cannot carry it", {{"COMM_RT", "UDP/IP"}}, {}, kSlaveAssignedVyn, true},
      {"the default Dolphin fabric can",
       {{"SCIHOME", buildDir()}, {"FAKESCI_FABRIC", fabric}},
       {{"FAKESCI_NODE", "4"}, {"FAKESCI_PEERS", "8"}},
       with(kSlaveAssignedVyn, {{"FAKESCI_NODE", "8"}, {"FAKESCI_PEERS", "4"}}),
       false},
  };
  for (const AcrossMachines& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TwoNodeRun run(with(with(hosts, kVynSlave), with(c.both, {{"PRINT_LOG_LEVEL", "DEBUG_INIT"}})), c.master, c.slave);
      ASSERT_TRUE(run.connect());
      if (c.refused) {
        ASSERT_TRUE(run.peer->waitAllExit(kWait));
      } else {
        // Accepted at start-up: both reach their loops; a reset ends them before any step,
        // which this check does not need (the fabric's loss detection is not under test).
        ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
        run.command(kCmdReset);
        auto [m, s] = run.exits();
        EXPECT_EQ(m, 0);
        EXPECT_EQ(s, 0);
      }
      const std::string master = run.console(true), slave = run.console(false);
      EXPECT_EQ(has(slave, kKorrlink), c.refused) << slave;
      EXPECT_EQ(has(slave, "Error code 35 from VexaInit."), c.refused) << slave;
      EXPECT_EQ(has(slave, kCpu), !c.refused) << slave;
      EXPECT_FALSE(has(master, kKorrlink)) << master;
      EXPECT_FALSE(has(master, kCpu));
      // Each is the first subsystem of its machine and logs the plan published there.
      EXPECT_TRUE(has(master, "------- Log node 1 -------")) << master;
      EXPECT_TRUE(has(slave, "------- Log node 2 -------")) << slave;
    }
    for (const char* node : {"_4_", "_8_"}) {
      auto left = vxtest::removeShmStartingWith("fakesci_" + fabric + node);
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
}

}  // namespace
