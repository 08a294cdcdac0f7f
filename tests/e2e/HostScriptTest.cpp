// The host stand-in's script against the test model: requests the model cannot answer are
// refused with the reason before they are sent, and the snapshot commands say how they ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelRun.h"
#include "hostpeer/HostScript.h"

using namespace hostpeer;
using namespace e2e;

namespace {

// The test model's master with acquisition group 0 (its send block's three signals).
Env acquiring(Env more = {}) {
  Env env = {{"VX_TMODEL_SEND", "3"}, {"AcquisitionMemory", "0,1000"}};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// Runs a script; its error (empty when it succeeded).
std::string run(ModelRun& m, const std::string& script) {
  std::vector<ScriptStep> steps;
  std::string e;
  EXPECT_TRUE(parseScript(script, steps, e)) << e;
  if (runScript(*m.peer, steps, e)) e.clear();
  std::fflush(m.peer->config().out);
  return e;
}

std::string hostOut(ModelRun& m) { return readFile(m.dir + "/host.txt"); }

void endRun(ModelRun& m) {
  m.command(kCmdReset);
  EXPECT_EQ(m.exitStatus(), 0);
}

// A synchronised request is answered once N subsystems applied it; the master counts only when
// it applies the commands too. One no node can answer fails at once, saying why, instead of
// waiting for a reply that never comes; one the master answers is still sent and printed.
TEST(HostScriptRun, SyncProbeRequestsOnlyWhereTheNodesCanAnswer) {
  ModelRun m(acquiring());
  ASSERT_TRUE(m.startLoop());
  ASSERT_EQ(run(m, "execute 0 1000"), "");
  struct Case {
    const char* script;
    const char* error;  // empty: answered
  } cases[] = {
      {"probe 1 sync 1 master decimation 10", "(with master, the master synchronises the others and does not apply them)"},
      {"probe 1 sync 2 decimation 10", "sync 2 waits for 2 subsystem(s) to apply the commands, but 1 of the run's 1 node(s)"},
      {"probe 1 sync 1 decimation 10", ""},
  };
  for (const auto& c : cases) {
    const std::string e = run(m, c.script);
    if (*c.error) {
      EXPECT_NE(e.find(c.error), std::string::npos) << c.script << ": " << e;
    } else {
      EXPECT_EQ(e, "") << c.script;
    }
  }
  EXPECT_NE(hostOut(m).find("probe group 1: 1 command(s) applied: reply command 0x22 group 1"), std::string::npos)
      << hostOut(m);
  endRun(m);
}

// A group has room for the dynamic signals its model's MaxDynamicSignals gives it; a longer
// list is refused by the host (which started the model and knows its room) instead of being
// dropped by the model with a warning that does not say why.
TEST(HostScriptRun, SignalListMustFitTheGroupsRoom) {
  struct Case {
    Env env;
    const char* error;  // empty: applied
  } cases[] = {
      {{}, "select of 2 signal(s) for group 1, but the model of node index 0 has room for 0: start it with "
           "MaxDynamicSignals=1/0/2"},
      {{{"MaxDynamicSignals", "1/0/1"}}, "has room for 1"},
      {{{"MaxDynamicSignals", "1/0/2"}}, ""},
  };
  for (const auto& c : cases) {
    ModelRun m(acquiring(c.env));
    ASSERT_TRUE(m.startLoop());
    ASSERT_EQ(run(m, "execute 0 1000"), "");
    const std::string e = run(m, "probe 1 sync 1 select 0:0 1:0");
    if (*c.error) {
      EXPECT_NE(e.find(c.error), std::string::npos) << e;
    } else {
      EXPECT_EQ(e, "");
      EXPECT_NE(hostOut(m).find("applied: reply command 0x29 group 1"), std::string::npos) << hostOut(m);
    }
    // Either way the model never had to ignore a list.
    EXPECT_EQ(readFile(m.dir + "/console.txt").find("DynaSig Error 1"), std::string::npos);
    endRun(m);
  }
}

// Take and restore print the master's feedback; a restore that failed fails the script.
TEST(HostScriptRun, SnapshotCommandsPrintTheirOutcome) {
  ModelRun m(acquiring());
  ASSERT_TRUE(m.startLoop());
  ASSERT_EQ(run(m, "snap take " + m.dir + "/s"), "");
  ASSERT_EQ(run(m, "snap restore " + m.dir + "/s_2.snap"), "");
  const std::string e = run(m, "snap restore " + m.dir + "/none.snap");
  EXPECT_NE(e.find("snapshot restore failed: \"An error occurs while taking or restoring a snapshot.\""),
            std::string::npos)
      << e;
  const std::string out = hostOut(m);
  for (const char* line : {"feedback 51 status 0 \"Snapshot successfully taken.\"\n",
                           "feedback 52 status 0 \"Snapshot successfully restored.\"\n",
                           "feedback 52 status 1 \"An error occurs while taking or restoring a snapshot.\"\n"})
    EXPECT_EQ(countOf(out, line), 1u) << line << out;
  endRun(m);
}

}  // namespace
