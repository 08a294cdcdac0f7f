#pragma once
// The host program (vx_hostpeer) with the master of the test model as its child, in a fresh
// folder that is also the model's working folder; the node memory is made first and removed
// at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RunTeardown.h"
#include "ShmGuard.h"
#include "TwoNodeRun.h"

namespace e2e {

struct HostProgramRun {
  std::string dir, binDir, srcDir, node, load;
  std::string exe;  // the model the host program starts: the test model's master
  HostProgramRun() {
    char tmpl[] = "/tmp/vx_e2e_acq_XXXXXX";
    dir = mkdtemp(tmpl);
    const char* bin = std::getenv("VX_BINARY_DIR");
    const char* src = std::getenv("VX_SOURCE_DIR");
    binDir = std::string(bin ? bin : ".") + "/bin";
    srcDir = src ? src : ".";
    static int runs = 0;
    node = "RODIZO_e2e_acq_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    load = vxtest::ownLoadId();
    exe = binDir + "/tmodel_1_sm_master";
    EXPECT_EQ(std::system((binDir + "/vx_noded create --name " + node + " >/dev/null").c_str()), 0);
  }
  ~HostProgramRun() {
    std::system((binDir + "/vx_noded remove --name " + node + " >/dev/null 2>&1").c_str());
    vxtest::dropRunFolder(dir);
  }
  HostProgramRun(const HostProgramRun&) = delete;
  HostProgramRun& operator=(const HostProgramRun&) = delete;
  // Runs the host program to its end with `commands`; its exit status. Its output is in
  // host.txt, the model's in console.txt.
  int run(const std::string& commands, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {binDir + "/vx_hostpeer", "--cwd", dir, "--output", dir + "/console.txt",
                                     "--spawn", exe, "--args", "0.001 1 1 " + load + " 1 2",
                                     "--acq-out", dir, "--commands", commands};
    for (const char* kv : {"DISPLAY_PRINTF=ON", "DEBUG_MAIN_PROC=ON", "WATCHDOG=OFF", "OriginalModelName=tmodel",
                           "nODE_mAP_nAME_iPaDDR=localhost 127.0.0.1"})
      args.insert(args.end(), {"--env", kv});
    args.insert(args.end(), {"--env", "VX_RODIZO_NAME=" + node, "--env", "OriginalProjectPath=" + dir});
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t host = spawnHostProgram(std::move(args), dir + "/host.txt");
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

}  // namespace e2e
