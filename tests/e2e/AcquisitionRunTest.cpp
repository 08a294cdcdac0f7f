// Acquisition from a running model: frames to the host program (the test model sends three
// ramp signals in group 0, the host sets the group up with a probe request, writes every
// frame it reassembles to a CSV file and acknowledges each with a host-ready request) and a
// write-to-file group's MAT file; scripts judge the values, not the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RunTeardown.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The host program with the master of the test model as its child, in a fresh folder; the
// node memory is made first and removed at the end.
struct AcqRun {
  std::string dir, binDir, srcDir, node, load;
  AcqRun() {
    char tmpl[] = "/tmp/vx_e2e_acq_XXXXXX";
    dir = mkdtemp(tmpl);
    const char* bin = std::getenv("VX_BINARY_DIR");
    const char* src = std::getenv("VX_SOURCE_DIR");
    binDir = std::string(bin ? bin : ".") + "/bin";
    srcDir = src ? src : ".";
    node = "RODIZO_e2e_acq_" + std::to_string(getpid());
    load = vxtest::ownLoadId();
    EXPECT_EQ(std::system((binDir + "/vx_noded create --name " + node + " >/dev/null").c_str()), 0);
  }
  ~AcqRun() {
    std::system((binDir + "/vx_noded remove --name " + node + " >/dev/null 2>&1").c_str());
    vxtest::dropRunFolder(dir);
  }
  // Runs the host program to its end with `commands`; its exit status.
  int run(const std::string& commands, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {binDir + "/vx_hostpeer", "--cwd", dir, "--output", dir + "/console.txt",
                                     "--spawn", binDir + "/tmodel_1_sm_master", "--args", "0.001 1 1 " + load + " 1 2",
                                     "--acq-out", dir, "--commands", commands};
    for (const char* kv : {"DISPLAY_PRINTF=ON", "DEBUG_MAIN_PROC=ON", "WATCHDOG=OFF", "OriginalModelName=tmodel",
                           "nODE_mAP_nAME_iPaDDR=localhost 127.0.0.1"})
      args.insert(args.end(), {"--env", kv});
    args.insert(args.end(), {"--env", "VX_RODIZO_NAME=" + node, "--env", "OriginalProjectPath=" + dir});
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t host = e2e::spawnHostProgram(std::move(args), dir + "/host.txt");
    if (host <= 0) return -1;
    int st = 0;
    ::waitpid(host, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // A judge script's verdict; the MAT judge runs under the system Python, where Debian's
  // python3-scipy lives.
  std::string judge(const std::string& script, const std::string& args) {
    const std::string out = dir + "/judge.txt";
    const std::string python = script == "acq_mat_judge.py" ? "/usr/bin/python3 " : "python3 ";
    std::system((python + srcDir + "/tests/e2e/" + script + " " + args + " > " + out + " 2>&1").c_str());
    return readFile(out);
  }
};

TEST(AcquisitionRun, RampFramesReachTheHostInOrderWithHostReadyBetweenThem) {
  AcqRun r;
  const int status = r.run(
      "waitfor notification 20 60; probe 1 samples 100 decimation 2 lowwater 25 continuous 1 0 arm hostready; "
      "execute 0 2; waitfor notification 7 120; reset; waitexit 60",
      {"--env", "VX_TMODEL_SEND=3", "--env", "AcquisitionMemory=0,1000"});
  const std::string host = readFile(r.dir + "/host.txt");
  ASSERT_EQ(status, 0) << host << readFile(r.dir + "/console.txt");
  EXPECT_EQ(r.judge("acq_judge.py", r.dir + "/group1.csv 0.001 2 100 3 3").substr(0, 3), "ok ") << host;
  // Each frame was answered: a host that takes frames keeps them coming.
  EXPECT_NE(host.find("[host] acquisition group 1: "), std::string::npos) << host;
  EXPECT_EQ(host.find("acquisition frames dropped"), std::string::npos) << host;
}

// A host that never says it is ready gets at most the frame it asked for first.
TEST(AcquisitionRun, WithoutHostReadyOnlyTheFirstFrameComes) {
  AcqRun r;
  const int status = r.run(
      "waitfor notification 20 60; probe 1 samples 100 decimation 2 lowwater 25 continuous 1 0 arm hostready; "
      "execute 0 2; waitfor notification 7 120; reset; waitexit 60",
      {"--no-host-ready", "--env", "VX_TMODEL_SEND=3", "--env", "AcquisitionMemory=0,1000"});
  const std::string host = readFile(r.dir + "/host.txt");
  ASSERT_EQ(status, 0) << host;
  EXPECT_EQ(r.judge("acq_judge.py", r.dir + "/group1.csv 0.001 2 100 3 1").substr(0, 9), "ok 1 fram") << host;
}

// The test model's write-to-file group stores run1.mat in the model's folder: blocks of 50
// samples of the step end time and three signals i x that time; the file is opened when
// execution starts and closed at the end of the run, and the host hears of both.
TEST(AcquisitionRun, WriteToFileGroupStoresRun1Mat) {
  AcqRun r;
  const int status = r.run("waitfor notification 20 60; execute 0 0.5; waitfor notification 7 120; reset; waitexit 60",
                           {"--env", "VX_TMODEL_WRITEFILE=run1.mat", "--env", "VX_TMODEL_WRITEFILE_SAMPLES=50"});
  const std::string host = readFile(r.dir + "/host.txt");
  ASSERT_EQ(status, 0) << host << readFile(r.dir + "/console.txt");
  const std::string path = r.dir + "/run1.mat";
  EXPECT_EQ(r.judge("acq_mat_judge.py", path + " tmodel 3 0.001 50 200").substr(0, 5), "ok 4 ") << host;
  EXPECT_NE(host.find("notification 30 (file opened): " + path), std::string::npos) << host;
  EXPECT_NE(host.find("notification 33 (file closed): " + path), std::string::npos) << host;
}

}  // namespace
