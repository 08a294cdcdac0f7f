// Snapshots of the two-subsystem test model through the host: the step-0 files, a take in
// pause at step 500 and one at step 1000, a restore of the first, and the steps after it
// repeating the state of the first run bit for bit; the files walked by an independent
// script; a restore while running dropped; a file that cannot be read; a file restored at
// start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "TwoNodeRun.h"
#include "hostpeer/HostServices.h"
#include "tmodel_1_sm_master.h"

using namespace e2e;

namespace {

// Each subsystem writes its step-0 file before it reports its loop started: wait for both.
bool bothLoopsStarted(TwoNodeRun& run) {
  std::set<std::uint16_t> nodes;
  for (std::size_t from = 0; nodes.size() < 2;) {
    auto e = run.peer->waitForSystem(kLoopStarted, -1, from, kWait);
    if (!e) return false;
    nodes.insert(e->node);
    from = e->seq + 1;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file as the independent script reads it: "key value" lines. Without the model's sizes
// it reads the header only, as a user without the model's code runs it.
std::map<std::string, std::string> walk(const std::string& file, bool sizes = true) {
  const char* src = std::getenv("VX_SOURCE_DIR");
  using Model = RT_MODEL_tmodel_T;
  std::string command = std::string("python3 ") + (src ? src : ".") + "/tests/e2e/snap_walk.py " + file;
  if (sizes)
    command += " --sizes-record " + std::to_string(sizeof(Model::Sizes)) + " --states 1 --flags 1" +
               " --model-data " + std::to_string(sizeof(Model::ModelData)) + " --timing " +
               std::to_string(sizeof(Model::Timing)) + " --regions 1";
  std::map<std::string, std::string> out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char line[1 << 16];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    const auto space = l.find(' ');
    out[l.substr(0, space)] = space == std::string::npos ? "" : l.substr(space + 1);
  }
  EXPECT_EQ(::pclose(p), 0) << file;
  return out;
}

double hexDouble(const std::string& hex, size_t index) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(std::stoi(hex.substr(16 * index + 2 * i, 2), nullptr, 16));
  double v;
  std::memcpy(&v, b, 8);
  return v;
}

// The snapshot field (bits 5-8 of word 0) of the status the slave last sent to the master. The
// region of their link holds the message from byte 48 on: the test model's counter (a double),
// then the status words. -1 while there is no such region.
int slaveSnapshotField(TwoNodeRun& run) {
  std::ifstream in("/dev/shm/S2_R1_1_" + run.load + "_mem", std::ios::binary);
  std::uint32_t word = 0;
  in.seekg(48 + 8);
  in.read(reinterpret_cast<char*>(&word), sizeof word);
  return in ? static_cast<int>((word >> 5) & 15u) : -1;
}

// The slave shows its finished take until the master's cleared field reaches it, and refuses
// any snapshot request until then: a restore sent at once would be taken by the master alone,
// which then waits for the slave for ever.
bool slaveSnapshotIdle(TwoNodeRun& run) {
  for (int i = 0; i < kWait / 10; ++i) {
    if (slaveSnapshotField(run) == 0) return true;
    usleep(10000);
  }
  return false;
}

// The two subsystems of a run and the host's snapshot requests to each (one file each).
struct SnapRun {
  TwoNodeRun& run;
  std::string masterPath, slavePath;
  SnapRun(TwoNodeRun& r, std::string m, std::string s) : run(r), masterPath(std::move(m)), slavePath(std::move(s)) {}

  std::size_t request(std::uint16_t code, const std::string& master, const std::string& slave) {
    const std::size_t mark = run.peer->messageMark();
    std::string e;
    EXPECT_TRUE(run.peer->sendRequest(2, hostpeer::buildSnapshotRequest(code, master), e, 0)) << e;
    EXPECT_TRUE(run.peer->sendRequest(2, hostpeer::buildSnapshotRequest(code, slave), e, 1)) << e;
    return mark;
  }
  // The next feedback of `code` from the mark on.
  hostpeer::ServiceFeedback feedback(std::uint16_t code, std::size_t mark) {
    hostpeer::ServiceFeedback f;
    auto m = run.peer->waitForMessage(
        [code](const hostpeer::ClientMessage& c) { return c.client == 3 && hostpeer::messageCode(c) == code; }, mark, kWait);
    std::string e;
    if (!m || !hostpeer::decodeServiceFeedback(*m, 40, f, e)) ADD_FAILURE() << "no feedback " << code << " " << e;
    return f;
  }
  size_t feedbackCount(std::size_t mark) {
    size_t n = 0;
    auto all = run.peer->clientMessages();
    for (size_t i = mark; i < all.size(); ++i) n += all[i].client == 3;
    return n;
  }
  void take(int expectStatus = 0) {
    const std::size_t mark = request(51, masterPath, slavePath);
    auto f = feedback(51, mark);
    EXPECT_EQ(f.status, expectStatus);
    EXPECT_EQ(f.text, "Snapshot successfully taken.");
    EXPECT_EQ(feedbackCount(mark), 1u) << "the master alone answers, once";
    EXPECT_TRUE(slaveSnapshotIdle(run)) << "the slave's snapshot field stays " << slaveSnapshotField(run);
  }
  hostpeer::ServiceFeedback restore(const std::string& master, const std::string& slave) {
    return feedback(52, request(52, master, slave));
  }
  void runUntil(double pauseTime) {
    SystemCommandArgs go;
    go.pauseTime = pauseTime;
    const std::size_t m = run.command(kCmdExecute, go);
    ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, m, kWait));
  }
};

// The whole story on two subsystems.
TEST(SnapshotRun, RestoredModelRepeatsItsStepsBitForBit) {
  TwoNodeRun run;
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(bothLoopsStarted(run));
  for (const char* sub : {"sm_master", "ss_slave"}) {
    const std::string zero = run.dir + "/zqtmodel_" + sub + "_0.snap";
    ASSERT_TRUE(exists(zero)) << zero;
    auto w = walk(zero);
    EXPECT_EQ(w["comment"], "Snapshot taken by Tembra at step 0");
    EXPECT_EQ(w["solver"], "ode1");
    for (size_t i : {0, 1, 63}) EXPECT_EQ(hexDouble(w["work"], offsetof(DW_tmodel_T, Work) / 8 + i), 1000.0 + i);
    EXPECT_EQ(w["region"].substr(0, 10), "tmodel 32 ");
    const std::map<std::string, std::string> header = {
        {"comment", w["comment"]}, {"step", w["step"]}, {"applied", w["applied"]}, {"solver", w["solver"]}};
    EXPECT_EQ(walk(zero, false), header);
  }
  SnapRun s(run, run.dir + "/m", run.dir + "/s");
  s.runUntil(0.5);
  s.take();  // _2: the state after step 500
  auto atTake = walk(run.dir + "/m_2.snap");
  EXPECT_EQ(atTake["step"], "500.0");
  s.runUntil(1.0);
  s.take();  // _3: after step 1000
  auto r = s.restore(run.dir + "/m_2.snap", run.dir + "/s_2.snap");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, "Snapshot successfully restored.");
  s.runUntil(1.0);
  s.take();  // _4: after step 1000 again
  for (const char* who : {"/m", "/s"}) {
    const std::string first = readFile(run.dir + who + "_3.snap"), again = readFile(run.dir + who + "_4.snap");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == again) << who << ": the 500 steps after the restore differ";
  }
  EXPECT_NE(walk(run.dir + "/m_3.snap")["work"], atTake["work"]) << "the steps change the work area";

  // A restore while running is dropped without a word: the next feedback is the take's.
  SystemCommandArgs go;
  go.pauseTime = 1000;
  ASSERT_TRUE(run.peer->waitForSystem(kRunning, -1, run.command(kCmdExecute, go), kWait));
  const std::size_t mark = s.request(52, run.dir + "/m_2.snap", run.dir + "/s_2.snap");
  s.take();
  auto all = run.peer->clientMessages();
  for (size_t i = mark; i < all.size(); ++i) {
    if (all[i].client == 3) {
      EXPECT_EQ(hostpeer::messageCode(all[i]), 51);
    }
  }

  // A file that cannot be read: the failure.
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, run.command(kCmdPause), kWait));
  auto bad = s.restore(run.dir + "/none.snap", run.dir + "/s_2.snap");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.text, "An error occurs while taking or restoring a snapshot.");
  // The node that got none.snap may be either process (nodes are numbered as they connect).
  const auto said = [&run] {
    return (run.console(true) + run.console(false)).find("SNAPSHOT: Cannot open snapshot file.") != std::string::npos;
  };
  for (int i = 0; i < kWait / 10 && !said(); ++i) usleep(10000);
  EXPECT_TRUE(said());
}

// SNAPSHOT_INIT_RESTORE_FILE: each subsystem restores <value>_<subsystem>_0.snap at start.
TEST(SnapshotRun, InitialRestoreFileIsRestoredAtStart) {
  const std::string folder = std::string("/tmp/vx_e2e_init_") + std::to_string(getpid());
  struct Gone {
    std::string dir;
    ~Gone() { std::filesystem::remove_all(dir); }
  } gone{folder};
  {
    TwoNodeRun first;
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(bothLoopsStarted(first));
    SnapRun s(first, first.dir + "/m", first.dir + "/s");
    s.runUntil(0.25);
    s.take();
    ASSERT_EQ(std::system(("mkdir -p " + folder + " && cp " + first.dir + "/m_2.snap " + folder +
                           "/init_sm_master_0.snap && cp " + first.dir + "/s_2.snap " + folder + "/init_ss_slave_0.snap")
                              .c_str()),
              0);
  }
  TwoNodeRun run({{"SNAPSHOT_INIT_RESTORE_FILE", folder + "/init"}});
  ASSERT_TRUE(run.connect());
  SnapRun s(run, run.dir + "/m", run.dir + "/s");
  auto f = s.feedback(52, 0);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.text, "Snapshot successfully restored.");
  EXPECT_TRUE(run.consoleShows(true, "will be restored."));
  s.runUntil(0.5);
  s.take();
  EXPECT_EQ(walk(run.dir + "/m_2.snap")["step"], "500.0") << "the run went on from step 250";
}

}  // namespace
