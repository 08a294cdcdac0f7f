// The first model's executable under the host stand-in: the demo run `make run` makes (exit
// status 0, acquisition group 1 written with 26 finite signals per row, nothing left in
// /dev/shm, the host stand-in off the step's CPU), and a whole-model snapshot taken at step
// 10000 and restored in pause that repeats the next 1000 steps bit for bit.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ModelRun.h"
#include "RunTeardown.h"
#include "ShmGuard.h"
#include "TwoNodeRun.h"
#include "hostpeer/HostPeer.h"
#include "hostpeer/HostServices.h"
#include "karvel_1_sm/karvel_1_sm_master_layout.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace karvel_run_test {

using namespace e2e;

namespace {

const char* const kExe = "karvel_1_sm_master";

std::string binDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/bin";
}

// A fresh working directory holding what the model reads there: the two networks' structure
// files, the controller block's asynchronous process and the creator data files.
std::string modelFolder() {
  char tmpl[] = "/tmp/vx_karvel_run_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  const std::string run = binDir() + "/" + kExe + ".run";
  const std::string copy = "cp " + run + "/*.ssn " + run + "/Dravnet " + run + "/*.data " + dir + "/";
  EXPECT_EQ(std::system(copy.c_str()), 0) << copy;
  return dir;
}

// Per-run node memory, so that runs beside this one keep theirs.
std::string nodeName() {
  static int runs = 0;
  return "RODIZO_karvel_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
}

std::vector<std::vector<std::string>> csvRows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream l(line);
    for (std::string f; std::getline(l, f, ',');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

TEST(KarvelRun, DemoRunAcquiresGroupOneAndEndsCleanly) {
  const std::string dir = modelFolder();
  const std::string node = nodeName();
  const std::string noded = binDir() + "/vx_noded";
  ASSERT_EQ(std::system((noded + " create --name " + node + " >/dev/null").c_str()), 0);
  // The host program prepares the node memory itself: under this run's name too.
  const pid_t host = spawnHostProgram({"/usr/bin/env", "VX_RODIZO_NAME=" + node, binDir() + "/vx_hostpeer",
                                       "--run-demo", binDir() + "/" + kExe, "--demo-time", "0.3", "--cwd", dir,
                                       "--output", dir + "/console.txt", "--acq-out", dir},
                                      dir + "/host.txt");
  ASSERT_GT(host, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  const std::string out = readFile(dir + "/host.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << readFile(dir + "/console.txt");
  EXPECT_NE(out.find("steps run:            6000"), std::string::npos) << out;
  const std::string csv = dir + "/group1.csv";
  auto rows = csvRows(csv);
  ASSERT_FALSE(rows.empty()) << out;
  EXPECT_EQ(rows[0].size(), 4u + 26u) << out;
  EXPECT_EQ(rows[0][0], "time");
  rows.erase(rows.begin());
  EXPECT_NE(out.find("acquisition group 1: " + std::to_string(rows.size()) + " rows of 26 signals in " + csv),
            std::string::npos)
      << out;
  // The summary tells of the group once.
  EXPECT_EQ(out.find("acquisition group 1:"), out.rfind("acquisition group 1:")) << out;
  std::string bad;
  for (size_t r = 0; r < rows.size() && bad.empty(); ++r) {
    // time, start pass, frame, row, then the signals
    if (rows[r].size() != 4 + 26) bad = "row " + std::to_string(r) + " has " + std::to_string(rows[r].size()) + " fields";
    for (size_t i = 4; i < rows[r].size() && bad.empty(); ++i)
      if (!std::isfinite(std::strtod(rows[r][i].c_str(), nullptr)))
        bad = "row " + std::to_string(r) + " signal " + std::to_string(i - 4) + ": " + rows[r][i];
  }
  EXPECT_EQ(bad, "");
  // With three CPUs or more the host stand-in keeps off the step's CPU (and its process's).
  cpu_set_t mine;
  CPU_ZERO(&mine);
  sched_getaffinity(0, sizeof mine, &mine);
  if (CPU_COUNT(&mine) >= 3) {
    const std::string note = "the host runs on CPUs ";
    const size_t at = out.find(note);
    ASSERT_NE(at, std::string::npos) << out;
    std::set<int> hostCpus;
    for (std::istringstream list(out.substr(at + note.size(), out.find('\n', at) - at - note.size()));;) {
      std::string cpu;
      if (!std::getline(list, cpu, ',')) break;
      hostCpus.insert(std::atoi(cpu.c_str()));
    }
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".log") log += readFile(e.path().string());
    const std::string assigned = "assigned to logical cpu ";
    const size_t cpuAt = log.find(assigned);
    ASSERT_NE(cpuAt, std::string::npos) << log;
    const int stepCpu = std::atoi(log.c_str() + cpuAt + assigned.size());
    EXPECT_FALSE(hostCpus.empty()) << out;
    EXPECT_EQ(hostCpus.count(stepCpu), 0u) << "step on CPU " << stepCpu << "\n" << out;
  }
  std::system((noded + " remove --name " + node + " >/dev/null 2>&1").c_str());
  // The model's memories are named after its pid, which the host program reports; other runs
  // of this model on the machine keep theirs.
  const size_t started = out.find("karvel_1_sm_master (pid ");
  ASSERT_NE(started, std::string::npos) << out;
  const pid_t model = static_cast<pid_t>(std::atol(out.c_str() + out.find("(pid ", started) + 5));
  ASSERT_GT(model, 0) << out;
  EXPECT_EQ(vxtest::shmNamesOf(model), std::vector<std::string>{});
  EXPECT_TRUE(shmWith(node).empty());
  if (!::testing::Test::HasFailure()) std::system(("rm -rf " + dir).c_str());
}

// Started with --spawn from a folder of the user's, the model runs as the platform would run
// it: in its working folder beside the executable (where the build put its files), with the node
// memory made for it and removed after; nothing lands where the user stands. A model that dies
// in start-up has the cause from its dump printed.
TEST(KarvelRun, SpawnedModelRunsInItsOwnFolderAndAFailedStartSaysWhy) {
  const struct {
    const char* name;
    const char* olderNode;  // vx_noded create options of a node memory already there, or null
    int exit;
    const char* says;
  } cases[] = {
      {"fresh node", nullptr, 0, "steps run:            1000"},
      {"older node daemon", "--version 7", 1, "An older version of VexaD might be running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/vx_karvel_spawn_XXXXXX";
    const std::string root = mkdtemp(tmpl);
    const std::string bin = root + "/bin", user = root + "/user", node = nodeName();
    const std::string prepare = "mkdir -p " + bin + " " + user + " && ln -s " + binDir() + "/" + kExe + " " + binDir() +
                                "/vx_noded " + bin + "/ && cp -r " + binDir() + "/" + kExe + ".run " + bin + "/ && ln -s " +
                                binDir() + "/../rodizo_root " + root + "/rodizo_root";
    ASSERT_EQ(std::system(prepare.c_str()), 0) << prepare;
    const std::string noded = binDir() + "/vx_noded";
    // Gone however the case ends: the folders and the node memory of this run.
    struct Cleanup {
      std::string command;
      ~Cleanup() { std::system(command.c_str()); }
    } cleanup{noded + " remove --name " + node + " >/dev/null 2>&1; rm -rf " + root};
    if (c.olderNode) {
      ASSERT_EQ(std::system((noded + " create " + c.olderNode + " --name " + node + " >/dev/null").c_str()), 0);
    }
    const pid_t host = spawnHostProgram(
        {"/usr/bin/env", "-C", user, "VX_RODIZO_NAME=" + node, binDir() + "/vx_hostpeer", "--spawn", bin + "/" + kExe,
         "--args", "5e-05 1 1 " + vxtest::ownLoadId() + " 1 2", "--commands",
         "waitfor notification 20 60; execute 0 0.05; waitfor notification 7 60; reset; waitexit"},
        root + "/host.txt");
    ASSERT_GT(host, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(host, &status, 0), host);
    const std::string out = readFile(root + "/host.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_NE(out.find("model files and log in " + bin + "/" + kExe + ".run\n"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_empty(user)) << "files left where the user stands: " << user;
    // The run removes only the node memory it made.
    EXPECT_EQ(shmWith(node).empty(), c.olderNode == nullptr) << node;
  }
}

// The model alone with its host, driven from the test.
struct KarvelRun {
  std::string dir = modelFolder(), node = nodeName(), noded = binDir() + "/vx_noded";
  std::unique_ptr<HostPeer> peer;
  pid_t pid = -1;

  KarvelRun() {
    PeerConfig cfg;
    cfg.echo = false;
    cfg.out = std::fopen((dir + "/host.txt").c_str(), "w");
    cfg.acceptWaitMs = kWait;
    peer = std::make_unique<HostPeer>(cfg);
    std::string e;
    EXPECT_TRUE(peer->listen(e)) << e;
    EXPECT_EQ(std::system((noded + " create --name " + node + " >/dev/null").c_str()), 0);
    LaunchOptions o;
    // The asynchronous process answers fixed source settings, so that a run is repeatable.
    o.environment = {{"VX_RODIZO_NAME", node},
                     {"DEBUG_MAIN_PROC", "ON"},
                     {"WATCHDOG", "OFF"},
                     {"ASYNC_ECHO_SOURCES", "120 120 120 0 -120 120"}};
    o.workingDirectory = dir;
    o.outputFile = dir + "/console.txt";
    pid = peer->launchRaw(binDir() + "/" + kExe, {"5e-05", "1", "1", "0", "1", "2", "{host}"}, o, e);
    EXPECT_GT(pid, 0) << e;
    vxtest::noteProcess(pid);
  }
  ~KarvelRun() { endRun(*peer, {pid}, noded, node, dir); }

  bool connect() {
    std::string e;
    const bool ok = peer->acceptNodes(1, e) && peer->connectAll(e);
    EXPECT_TRUE(ok) << e;
    return ok;
  }
  void runUntil(double pauseTime) {
    SystemCommandArgs go;
    go.pauseTime = pauseTime;
    const std::size_t m = peer->mark();
    std::string e;
    ASSERT_GE(peer->sendSystem(kCmdExecute, go, e), 0) << e;
    ASSERT_TRUE(peer->waitForSystem(kPaused, -1, m, 120000)) << readFile(dir + "/console.txt");
  }
  // Takes (51) or restores (52) the snapshot at `path` and returns the model's feedback.
  hostpeer::ServiceFeedback snapshot(std::uint16_t code, const std::string& path) {
    const std::size_t mark = peer->messageMark();
    std::string e;
    EXPECT_TRUE(peer->sendRequest(2, hostpeer::buildSnapshotRequest(code, path), e)) << e;
    hostpeer::ServiceFeedback f;
    auto m = peer->waitForMessage(
        [code](const hostpeer::ClientMessage& c) { return c.client == 3 && hostpeer::messageCode(c) == code; }, mark,
        120000);
    if (!m || !hostpeer::decodeServiceFeedback(*m, 40, f, e)) ADD_FAILURE() << "no feedback to " << code << " " << e;
    return f;
  }
};

TEST(KarvelRun, RestoredSnapshotRepeatsTheNextThousandStepsBitForBit) {
  KarvelRun run;
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, 120000));
  run.runUntil(0.5);
  EXPECT_EQ(run.snapshot(51, run.dir + "/m").text, "Snapshot successfully taken.");  // m_2: step 10000
  run.runUntil(0.55);
  EXPECT_EQ(run.snapshot(51, run.dir + "/m").text, "Snapshot successfully taken.");  // m_3: step 11000
  const auto restored = run.snapshot(52, run.dir + "/m_2.snap");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(restored.text, "Snapshot successfully restored.");
  run.runUntil(0.55);
  EXPECT_EQ(run.snapshot(51, run.dir + "/m").text, "Snapshot successfully taken.");  // m_4: step 11000 again
  const std::string atTake = readFile(run.dir + "/m_2.snap");
  const std::string first = readFile(run.dir + "/m_3.snap"), again = readFile(run.dir + "/m_4.snap");
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first.size(), again.size());
  EXPECT_NE(first, atTake) << "the thousand steps change the model's state";
  // Two outputs count the exchanges with the asynchronous process, which lives outside the
  // model and goes on counting across the restore: they alone may differ.
  const std::size_t outputs = snapshotOutputsOffset(first);
  ASSERT_EQ(outputs, snapshotOutputsOffset(again));
  const std::size_t differ = firstDifference(
      first, again, outputs, {karvel::kSignalLayout.rows[81].offset, karvel::kSignalLayout.rows[576].offset});
  EXPECT_EQ(differ, first.size()) << "the images after the restored steps differ from byte " << differ
                                  << " (outputs from byte " << outputs << ")";
}

}  // namespace

}  // namespace karvel_run_test
