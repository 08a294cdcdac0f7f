// The host stand-in's script against the test model: requests the model cannot answer are
// refused with the reason before they are sent, the snapshot commands say how they ended, and
// parameters are printed with the names the model's build gave them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostProgramRun.h"
#include "ModelRun.h"
#include "hostpeer/HostScript.h"
#include "system/ipc/PairNameLedger.h"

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
      {{}, "select of 2 signal(s) for group 1, but the model of node 1 has room for 0: start it with "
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

// Take and restore print the master's feedback, a take also the file it wrote (the path given,
// with the node's counter); a restore that failed fails the script.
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
  EXPECT_EQ(countOf(out, "snapshot of node 1 written to " + m.dir + "/s_2.snap\n"), 1u) << out;
  endRun(m);
}

// The parameter pages carry entry numbers only: the host program names the entries that the
// names file of the model's build, in the model's folder, lists. Without the file (a model
// built without it), for an entry the file leaves out, or with a file it cannot use, the line
// is the numbers alone, and a file it cannot use is reported.
TEST(HostScriptRun, ParamsReadNamesTheEntriesTheModelsNamesFileHas) {
  const std::string named =
      "tmodel/Integrator/Gain\nParameter\n\n0\nF64\n1\r\n"
      "tmodel/Lookup Table/Table\nParameter\n\n3\nF64\n3\n"
      "tmodel/Lookup Table/Again\nParameter\n\n3\nF64\n3\n";
  struct Case {
    const char* what;
    std::string file;  // empty: none
    std::vector<std::string> lines;
  } cases[] = {
      {"names file",
       named,
       {"param 0 0 1 tmodel/Integrator/Gain", "param 1 0 1", "param 3 0 1 tmodel/Lookup Table/Table",
        "param 3 1 2 tmodel/Lookup Table/Table", "param 3 2 3 tmodel/Lookup Table/Table"}},
      {"no names file", "", {"param 0 0 1", "param 1 0 1", "param 3 0 1", "param 3 1 2", "param 3 2 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostProgramRun r;
    if (!c.file.empty()) {
      std::ofstream(r.dir + "/" + kParameterNamesFile, std::ios::binary) << c.file;
    }
    ASSERT_EQ(r.run("waitfor notification 20 60; params read 0; reset; waitexit 60"), 0)
        << readFile(r.dir + "/host.txt");
    const std::string out = readFile(r.dir + "/host.txt");
    std::vector<std::string> got;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("param ", 0) == 0) got.push_back(line);
    for (const auto& line : c.lines) EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line << "\n" << out;
    EXPECT_EQ(out.find("without names"), std::string::npos) << out;
  }
}

// The names file is also the model's own parameters file: one cut short stops the model's
// start-up, with the place of the fault, before the host could read a parameter.
TEST(HostScriptRun, ParametersFileCutShortStopsTheModelsStartUp) {
  HostProgramRun r;
  std::ofstream(r.dir + "/" + kParameterNamesFile, std::ios::binary)
      << "tmodel/Integrator/Gain\nParameter\n\n0\nF64\n1\ntmodel/Gain2\nParameter\n\n1\n";
  EXPECT_NE(r.run("waitfor notification 20 60; params read 0; reset; waitexit 60"), 0);
  const std::string out = readFile(r.dir + "/host.txt");
  EXPECT_NE(out.find("line 10: the record of element tmodel/Gain2 ends before its six lines"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Error code 24 from VexaInit.  Error creating parameters"), std::string::npos) << out;
  EXPECT_NE(out.find("model exit status:    1"), std::string::npos) << out;
}

// A model whose block initialisation fails does not run, and its exit status says it ended
// on an error: the host prints it as it prints any other end.
TEST(HostScriptRun, AModelWhoseBlocksFailToInitialiseEndsWithANonZeroStatus) {
  HostProgramRun r;
  r.run("waitexit 60", {"--env", "VX_TMODEL_ERROR=start"});
  const std::string out = readFile(r.dir + "/host.txt");
  EXPECT_NE(readFile(r.dir + "/console.txt").find("Simulink block initialization error."), std::string::npos);
  EXPECT_NE(out.find("model exit status:    1\n"), std::string::npos) << out;
}

// The names under /dev/shm a model of this run made: after its process id, or the run's clock
// plan after the run's instance and load.
std::vector<std::string> namesOfModel(pid_t pid, const std::string& load) {
  std::vector<std::string> found;
  const std::string byPid = "_" + std::to_string(pid), byRun = "_1_" + load;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string n = entry.path().filename().string();
    const bool pidNamed = (n.rfind("RT_", 0) == 0 || n.rfind("ZQ_TR_SYS_", 0) == 0) && n.size() > byPid.size() &&
                          n.compare(n.size() - byPid.size(), byPid.size(), byPid) == 0;
    const bool runNamed = n.rfind("MRATE_", 0) == 0 && n.size() > byRun.size() &&
                          n.compare(n.size() - byRun.size(), byRun.size(), byRun) == 0;
    if (pidNamed || runNamed) found.push_back(n);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The model this run launched: the process whose working folder is the run's own.
pid_t modelOf(const HostProgramRun& r) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
    if (!ec && exe.filename() == "tmodel_1_sm_master" && cwd == std::filesystem::path(r.dir)) return std::stoi(name);
  }
  return -1;
}

// A clock plan another run holds: made here, under a name of that run, and mapped by this
// process while it lives, as that run's models map theirs.
struct OtherRunsClockPlan {
  std::string name;
  void* mapped = MAP_FAILED;
  explicit OtherRunsClockPlan(std::string n, bool replace) : name(std::move(n)) {
    if (replace) ::shm_unlink(("/" + name).c_str());
    const int fd = ::shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return;
    if (::ftruncate(fd, 4096) == 0) mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
  }
  ~OtherRunsClockPlan() {
    if (mapped != MAP_FAILED) ::munmap(mapped, 4096);
    ::shm_unlink(("/" + name).c_str());
  }
  bool there() const { return std::filesystem::exists("/dev/shm/" + name); }
};

// A model killed with SIGKILL while it runs, or that crashed (here SIGABRT, as an abort or a
// failed assertion ends it), cannot remove what it made: the host, once the model is gone,
// removes its names and frees its slot of the node memory, and says so; the next start on the
// same node then runs to its end without any hand work. Names of the same instance and load ids
// that are not the killed model's stay: another model's clock plan, and one that another run of
// the same model made anew under its name and maps.
TEST(HostScriptRun, AKilledModelsNamesGoWithItAndTheNextStartOnTheNodeRuns) {
  for (const int signal : {SIGKILL, SIGABRT}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    HostProgramRun r;
    int first = -1;
    std::thread host([&] { first = r.run("waitfor notification 20 60; execute; waitexit 120"); });
    pid_t model = -1;
    std::vector<std::string> made;
    // Running: its own memories and the run's clock plan are all there.
    for (int i = 0; i < 6000 && made.size() < 3; ++i) {
      if (model <= 0) model = modelOf(r);
      if (model > 0) made = namesOfModel(model, r.load);
      if (made.size() < 3) ::usleep(20000);
    }
    if (model <= 0) {
      host.join();
      FAIL() << "no model started";
    }
    EXPECT_EQ(made.size(), 3u) << ::testing::PrintToString(made);
    {
      const OtherRunsClockPlan otherModel("MRATE_othermodel_1_" + r.load, false);
      const OtherRunsClockPlan sameModel("MRATE_tmodel_1_" + r.load, true);
      EXPECT_TRUE(otherModel.there() && sameModel.there());
      ::kill(model, signal);
      host.join();
      EXPECT_TRUE(otherModel.there()) << "another model's clock plan of the same ids was removed";
      EXPECT_TRUE(sameModel.there()) << "the clock plan another run made anew and maps was removed";
    }
    const std::string out = readFile(r.dir + "/host.txt");
    EXPECT_NE(out.find("[host] model (pid " + std::to_string(model) + ") was killed"), std::string::npos) << out;
    const std::vector<std::string> left = namesOfModel(model, r.load);
    EXPECT_EQ(left, std::vector<std::string>{});
    for (const std::string& n : left) ::shm_unlink(("/" + n).c_str());
    EXPECT_FALSE(std::filesystem::exists("/dev/shm" + PairNameLedger::ledgerName(model))) << "its ledger was left";
    ASSERT_EQ(r.run("waitfor notification 20 60; reset; waitexit 60"), 0) << readFile(r.dir + "/host.txt");
    EXPECT_NE(readFile(r.dir + "/host.txt").find("model exit status:    0\n"), std::string::npos);
  }
}

// Whether process pid holds a slot of the node memory `node` (as the node daemon lists it).
bool holdsSlot(const HostProgramRun& r, pid_t pid) {
  const std::string out = r.dir + "/slots.txt";
  std::system((r.binDir + "/vx_noded list --name " + r.node + " > " + out + " 2>&1").c_str());
  return readFile(out).find("pid " + std::to_string(pid) + " ") != std::string::npos;
}

// A run started while an older run's model is still ending: its node side found the node memory
// present, and the older model leaves the node, as its last registered process, before the new
// run's model joins. The new model still finds the memory it was given and runs; once both runs
// have ended the memory is gone (made for a run, the last run using it removes it). The new model is held back by a stand-in executable that waits
// for the test's word before it becomes the model, so that the order is the test's.
TEST(HostScriptRun, ANodeMemoryARunFoundIsNotRemovedUnderItWhenAnOlderModelLeaves) {
  HostProgramRun older, newer;
  // The older run makes the node memory for itself, as a host run on a node without a standing
  // daemon does; the newer one finds it.
  for (const HostProgramRun* r : {&older, &newer})
    std::system((r->binDir + "/vx_noded remove --name " + r->node + " >/dev/null 2>&1").c_str());
  newer.node = older.node;
  const std::string bin = newer.dir + "/bin", go = newer.dir + "/go", started = newer.dir + "/started";
  ASSERT_TRUE(std::filesystem::create_directory(bin));
  // The host program finds the node daemon beside the executable it starts.
  std::filesystem::create_symlink(newer.binDir + "/vx_noded", bin + "/vx_noded");
  newer.exe = bin + "/tmodel_1_sm_master";
  std::ofstream(newer.exe) << "#!/bin/sh\n: > " << started << "\nwhile [ ! -e " << go
                           << " ]; do sleep 0.02; done\nexec " << older.exe << " \"$@\"\n";
  std::filesystem::permissions(newer.exe, std::filesystem::perms::owner_all);

  int olderStatus = -1, newerStatus = -1;
  std::thread olderHost([&] { olderStatus = older.run("waitfor notification 20 60; execute; waitexit 120"); });
  pid_t model = -1;
  for (int i = 0; i < 6000 && !(model > 0 && holdsSlot(older, model)); ++i) {
    if (model <= 0) model = modelOf(older);
    ::usleep(20000);
  }
  if (model <= 0) {
    ADD_FAILURE() << "the older run's model did not join the node\n" << readFile(older.dir + "/host.txt");
    olderHost.join();
    return;
  }
  std::thread newerHost([&] { newerStatus = newer.run("waitfor notification 20 60; reset; waitexit 60"); });
  // The new run has made its node ready and started its (held) model.
  for (int i = 0; i < 6000 && !std::filesystem::exists(started); ++i) ::usleep(20000);
  const bool newerStarted = std::filesystem::exists(started);
  // The older model leaves the node, and its run ends.
  ::kill(model, SIGTERM);
  olderHost.join();
  std::ofstream(go) << "go\n";
  newerHost.join();
  ASSERT_TRUE(newerStarted) << readFile(newer.dir + "/host.txt");
  const std::string out = readFile(newer.dir + "/host.txt");
  EXPECT_EQ(newerStatus, 0) << out << readFile(newer.dir + "/console.txt");
  EXPECT_EQ(out.find("shared memory not found"), std::string::npos) << out;
  EXPECT_NE(out.find("model exit status:    0\n"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + older.node)) << "the node memory outlived both runs";
}

}  // namespace
