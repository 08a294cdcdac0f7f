// The two test-model subsystems on hosts of their own (both names at 127.0.0.1), so that
// their links take the medium between hosts: the Dolphin medium, over the stand-in adapter
// library of the build tree, adapter nodes 4 (master) and 8 (slave).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ShmGuard.h"
#include "TwoNodeRun.h"
#include "hostpeer/NodeMapEnv.h"

using namespace e2e;

namespace {

std::string buildDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return bin ? bin : ".";
}

// The host's node map with a host per node, the medium between hosts left to its default.
Env dolphin(Env extra = {}) {
  Env env = hostpeer::nodeMapEnvironment({{1, "tmodel_1_sm_master"}, {2, "tmodel_1_ss_slave"}}, true);
  env.insert(env.end(), {{"SCIHOME", buildDir()}, {"PRINT_LOG_LEVEL", "DEBUG_INIT"}});
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}
const Env kMaster = {{"FAKESCI_NODE", "4"}, {"FAKESCI_PEERS", "8"}};
const Env kSlave = {{"FAKESCI_NODE", "8"}, {"FAKESCI_PEERS", "4"}};

Env with(Env base, const Env& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// This program's own fabric, inherited by the models it starts, so that test programs running
// side by side never meet.
const std::string kFabric = [] {
  std::string tag = "e" + std::to_string(getpid());
  setenv("FAKESCI_FABRIC", tag.c_str(), 1);
  return tag;
}();

// Nothing of the fabric outlives a run: made before the run, it looks once the run has ended,
// also when a test stopped half-way, and removes what it finds.
struct FabricGone {
  ~FabricGone() {
    for (const char* node : {"_4_", "_8_"}) {
      auto left = vxtest::removeShmStartingWith("fakesci_" + kFabric + node);
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
};

// Paused passes of 100 ms give the receive 600 ms before it counts a message lost: a node
// descheduled that long on a loaded machine is not a lost message.
TEST(DolphinLink, TenThousandStepsOverTheFabric) {
  const struct {
    const char* what;
    Env both;
  } runs[] = {{"every copy lands", {{"MODEL_PAUSE_SLEEP", "100"}}},
              {"every seventh copy is retried", {{"FAKESCI_RETRY_EVERY", "7"}, {"MODEL_PAUSE_SLEEP", "100"}}}};
  for (auto& r : runs) {
    SCOPED_TRACE(r.what);
    FabricGone gone;
    {
      TwoNodeRun run(dolphin(r.both), kMaster, kSlave);
      ASSERT_TRUE(run.connect());
      ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
      for (bool master : {true, false}) {
        std::string out = run.console(master);
        EXPECT_NE(out.find("OK! (read "), std::string::npos) << out;
        EXPECT_NE(out.find(master ? "CommRtSendPrepDolphin: found logical node 2." : "CommRtSendPrepDolphin: found logical node 1."),
                  std::string::npos);
      }
      tenThousandSteps(run);
    }
  }
}

// The master's copies stop after its check line and 99 messages: the slave waits six paused
// passes for the 100th, in slot 1 again, where it still finds the first message's counter; it
// reports the message lost and the model stops with an error. Paused passes of 100 ms give
// every message that does come 600 ms: a node descheduled for tens of milliseconds on a loaded
// machine must not be the loss the test sees.
TEST(DolphinLink, LostMessageStopsTheModel) {
  FabricGone gone;
  {
    TwoNodeRun run(dolphin({{"MODEL_PAUSE_SLEEP", "100"}}), with(kMaster, {{"FAKESCI_STOP_AFTER", "100"}}), kSlave);
    runFor(run, 0);
    ASSERT_TRUE(run.peer->waitAllExit(kWait));
    std::string slave = run.console(false);
    auto at = slave.find("Lost packet    1 (expected 100 but read 1 at step");
    ASSERT_NE(at, std::string::npos) << slave;
    auto waited = slave.find("Waited for ", at);
    ASSERT_NE(waited, std::string::npos);
    EXPECT_GE(std::atof(slave.c_str() + waited + 11), 600000.0);
    // The master stops both with an error, long before its pause time.
    std::string master = run.console(true);
    EXPECT_NE(master.find("Master requests slave(s) to stop simulation."), std::string::npos)
        << master;
    auto check = master.find("link check: ");
    ASSERT_NE(check, std::string::npos);
    EXPECT_LT(std::strtol(master.c_str() + check + 12, nullptr, 10), 200);
  }
}

TEST(DolphinLink, VersionMismatchFailsTheSetUp) {
  FabricGone gone;
  {
    TwoNodeRun run(dolphin({{"FAKESCI_VERSION_MISMATCH", "1"}}), kMaster, kSlave);
    std::string e;
    run.peer->acceptNodes(2, e, 1) && run.peer->connectAll(e);
    ASSERT_TRUE(run.peer->waitAllExit(kWait));
    for (bool master : {true, false}) {
      std::string out = run.console(master);
      EXPECT_NE(out.find("SCIInitialize failed - Version mismatch between SISCI user library and SISCI driver."),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("Error code 48 from CommRtInitDolphin."), std::string::npos) << out;
    }
  }
}

}  // namespace
