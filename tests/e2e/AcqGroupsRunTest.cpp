// Acquisition groups across the two subsystems of one model: the records they exchange
// through the host before the first step.
#include <gtest/gtest.h>

#include <string>

#include "TwoNodeRun.h"

using namespace e2e;

namespace {

// Both subsystems send group 1; only the master's trigger is on a signal (offset -10). Each
// learns that the other acquires the group too, and the slave takes the master's offset.
TEST(AcqGroupsRun, SubsystemsExchangeWhoAcquiresWhat) {
  TwoNodeRun run({{"VX_TMODEL_SEND", "3"}, {"AcquisitionMemory", "0,1000"}, {"PRINT_LOG_LEVEL", "DEBUG_INIT"}},
                 {{"VX_TMODEL_TRIGGER", "2,0.05,-10"}}, {{"VX_TMODEL_TRIGGER", "0"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));
  EXPECT_TRUE(run.consoleShows(true, "Acquisition group 1 is also acquired by node 2"));
  EXPECT_TRUE(run.consoleShows(false, "Acquisition group 1 is also acquired by node 1"));
  EXPECT_TRUE(run.consoleShows(false, "Acquisition group 1: trigger offset -10 from node 1"));
  // Its client memory was sized (client 6) in both.
  EXPECT_TRUE(run.consoleShows(true, "DATA MEM allocated: 72890 bytes for client 6"));
  EXPECT_TRUE(run.consoleShows(false, "DATA MEM allocated: 72890 bytes for client 6"));
  const std::string master = run.console(true), slave = run.console(false);
  // Only group 1 is acquired anywhere; the slave's own record carries no trigger offset.
  EXPECT_EQ(master.find("Acquisition group 2 "), std::string::npos) << master;
  EXPECT_EQ(slave.find("from node 2"), std::string::npos) << slave;
  runToPauseAndReset(run, 0.05);
}

}  // namespace
