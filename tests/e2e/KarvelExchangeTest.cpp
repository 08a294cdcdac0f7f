// The first model's data exchange as a user runs it: its working folder with the files the
// build puts there and the demo connection file of the repository, which loops the phase-a
// voltage of the first circuit (signal 143, new every step) back into the first of the five
// constants the send block reads (parameter 147, acquired as signal 160 in group 1). Group 1
// is acquired at every step for 10,000 steps; the constant must be the voltage of the step
// before. The loop's points are found by the names of the creator files, which fill the
// model's registry at start-up: without them the connection is refused and the constant stays.
// The same constant set by the host, and over HTTP through the parameters plug-in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ModelRun.h"
#include "RunTeardown.h"
#include "ShmGuard.h"
#include "TwoNodeRun.h"
#include "hostpeer/HostServices.h"
#include "hostpeer/NodeRootPeer.h"

using namespace e2e;
using namespace hostpeer;

namespace {

const char* const kExe = "karvel_1_sm_master";
// Columns of group 1's rows: time, start pass, frame, row, then the 26 signals; the voltage is
// the send block's 13th input, the constant its 22nd.
constexpr std::size_t kTime = 0, kVoltage = 4 + 12, kConstant = 4 + 21, kColumns = 4 + 26;
constexpr double kStep = 5e-05;
const char* const kRefused =
    "Connection point (karvel_1_sm/parameters/147) does not exist in the simulation. Skipping connection.";

std::string binDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/bin";
}

std::string sourceDir() {
  const char* src = std::getenv("VX_SOURCE_DIR");
  return src ? src : ".";
}

// Rows of the CSV as their fields, kept as text: the values are compared bit for bit, and
// the file prints every double with all its digits.
std::vector<std::vector<std::string>> csvRows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(readFile(path));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream l(line);
    for (std::string f; std::getline(l, f, ',');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

struct ExchangeRun {
  std::string dir, node, noded = binDir() + "/vx_noded";
  explicit ExchangeRun(bool creatorFiles) {
    char tmpl[] = "/tmp/vx_karvel_exchange_XXXXXX";
    dir = mkdtemp(tmpl);
    static int runs = 0;
    node = "RODIZO_karvel_exchange_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    const std::string run = binDir() + "/" + kExe + ".run";
    const std::string copy = "cp " + run + "/*.ssn " + run + "/Dravnet " + (creatorFiles ? run + "/*.data " : "") +
                             sourceDir() + "/models/karvel_1_sm/demo/connections.vexa " + dir + "/";
    EXPECT_EQ(std::system(copy.c_str()), 0) << copy;
    EXPECT_EQ(std::system((noded + " create --name " + node + " >/dev/null").c_str()), 0);
  }
  ~ExchangeRun() {
    std::system((noded + " remove --name " + node + " >/dev/null 2>&1").c_str());
    vxtest::dropRunFolder(dir);
  }
  ExchangeRun(const ExchangeRun&) = delete;
  ExchangeRun& operator=(const ExchangeRun&) = delete;

  // `steps` steps with group 1 acquired at every step; the host program's exit status.
  int run(long steps) {
    const pid_t host = spawnHostProgram(
        {"/usr/bin/env", "VX_RODIZO_NAME=" + node, binDir() + "/vx_hostpeer", "--spawn", binDir() + "/" + kExe, "--cwd",
         dir, "--args", "5e-05 1 1 " + vxtest::ownLoadId() + " 1 2", "--output", dir + "/console.txt", "--acq-out", dir,
         "--env", "WATCHDOG=OFF", "--commands",
         "waitfor notification 20 120; probe 1 samples 100 decimation 1 lowwater 25 continuous 1 0 arm hostready; "
         "execute 0 " + std::to_string(steps * kStep) + "; waitfor notification 7 600; reset; waitexit 120"},
        dir + "/host.txt");
    if (host <= 0) return -1;
    int status = 0;
    ::waitpid(host, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string modelLog() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".log") text += readFile(entry.path().string());
    return text;
  }
};

TEST(KarvelExchange, DemoLoopbackFeedsTheConstantTheVoltageOfTheStepBefore) {
  const struct {
    const char* name;
    bool creatorFiles;
    long steps;
  } cases[] = {{"creator files in the folder", true, 10000}, {"no creator files", false, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeRun run(c.creatorFiles);
    ASSERT_EQ(run.run(c.steps), 0) << readFile(run.dir + "/host.txt");
    const std::string host = readFile(run.dir + "/host.txt");
    EXPECT_NE(host.find("steps run:            " + std::to_string(c.steps) + "\n"), std::string::npos) << host;
    EXPECT_NE(host.find("model exit status:    0\n"), std::string::npos) << host;
    EXPECT_EQ(run.modelLog().find(kRefused) == std::string::npos, c.creatorFiles) << run.modelLog();
    const auto rows = csvRows(run.dir + "/group1.csv");
    ASSERT_GT(rows.size(), std::size_t(c.steps / 10)) << host;
    // Pairs of rows one step apart (a frame the host lost leaves a gap, which no pair spans).
    long pairs = 0, late = 0, same = 0, constantMoved = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(rows[k].size(), kColumns) << "row " << k;
      if (rows[k][kConstant] != rows[0][kConstant]) ++constantMoved;
      if (k == 0) continue;
      const double gap = std::strtod(rows[k][kTime].c_str(), nullptr) - std::strtod(rows[k - 1][kTime].c_str(), nullptr);
      if (std::fabs(gap - kStep) > kStep / 100) continue;
      ++pairs;
      if (rows[k][kConstant] == rows[k - 1][kVoltage]) ++late;
      if (rows[k][kConstant] == rows[k][kVoltage]) ++same;
    }
    if (c.creatorFiles) {
      ASSERT_GT(pairs, 2000) << host;
      EXPECT_EQ(late, pairs) << "the constant is not the voltage of the step before in " << pairs - late << " of "
                             << pairs << " pairs";
      EXPECT_LT(same, pairs / 100) << "the constant follows the voltage in the same step";
    } else {
      EXPECT_EQ(constantMoved, 0) << "the constant changed with no connection";
      EXPECT_EQ(rows[0][kConstant], "0");
    }
  }
}

// The HTTP port of the model's node session: the node root is the one VX_NODE_ROOT_PORT names,
// else the host's own, whose port its log gives.
int modelRootPort(ModelRun& run) {
  const char* given = std::getenv("VX_NODE_ROOT_PORT");
  std::string port = given ? given : "";
  static const std::regex owned("node root 127\\.0\\.0\\.1:(\\d+)");
  std::smatch m;
  const std::string host = readFile(run.dir + "/host.txt");
  if (port.empty() && std::regex_search(host, m, owned)) port = m[1];
  if (port.empty()) return 0;
  NodeRootPeer root;
  std::string e;
  if (!given) ::setenv("VX_NODE_ROOT_PORT", port.c_str(), 1);
  const bool found = root.ensure(e, kWait);
  if (!given) ::unsetenv("VX_NODE_ROOT_PORT");
  if (!found) return 0;
  for (int i = 0; i < kWait / 10; ++i) {
    if (const int p = root.sessionPort(run.pid)) return p;
    usleep(10000);
  }
  return 0;
}

// The same constant set while the model waits between steps, by the host (a parameter write
// into the model's memory) and over HTTP through the parameters plug-in of the model's root
// (the object "parameters/<name>" the creator file names, applied by the step's parameter
// update, which follows the outputs): what the send block reads changes with the first step
// after a host write and with the second after an HTTP one, and neither before a step.
TEST(KarvelExchange, ParameterSetByTheHostOrOverHttpReachesTheConstant) {
  const struct {
    const char* name;
    bool http;
    int stepsUntilSeen;
  } cases[] = {{"host params set", false, 1}, {"HTTP PUT to the parameters plug-in", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun run({{"WATCHDOG", "OFF"}}, {}, {"5e-05", "1", "1", "0", "1", "2", "{host}"}, kExe);
    ASSERT_TRUE(run.startLoop());
    std::uint32_t at = run.step();
    EXPECT_EQ(run.signals({{160, 0}}), std::vector<double>{0});
    if (c.http) {
      // The model's root: its node session's port, found in the node root the host gave it.
      const int modelRoot = modelRootPort(run);
      ASSERT_GT(modelRoot, 0) << readFile(run.dir + "/host.txt");
      const HttpReply put = httpRequest(modelRoot, "PUT",
                                        "/resources/root/parameters/karvel_1_sm/parameters/147&value", "7.25");
      ASSERT_EQ(put.status, 200) << put.body;
    } else {
      ASSERT_TRUE(run.setParameters({{147, 0, 7.25}}));
    }
    EXPECT_EQ(run.signals({{160, 0}}), std::vector<double>{0}) << "the constant changed without a step";
    EXPECT_EQ(run.step(), at);
    for (int k = 1; k <= c.stepsUntilSeen; ++k) {
      run.command(kCmdSingleStep);
      ASSERT_TRUE(run.steppedPast(at)) << "step " << k;
      at = run.step();
      EXPECT_EQ(run.signals({{160, 0}}), std::vector<double>{k == c.stepsUntilSeen ? 7.25 : 0}) << "step " << k;
    }
    run.command(kCmdReset);
    EXPECT_EQ(run.exitStatus(), 0) << readFile(run.dir + "/console.txt");
  }
}

}  // namespace
