// The first model's executable as the host reaches it: its parameter pages hold the address
// tables' contents, control values the host sets reach the model's signals, the send block's
// signals arrive in acquisition group 1 in their order, and non-finite or huge parameter
// writes while it runs neither hang nor stop the step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ModelRun.h"
#include "hostpeer/HostServices.h"
#include "karvel_1_sm/karvel_1_sm_master_layout.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace karvel_host_run_test {

using namespace e2e;
using namespace hostpeer;

namespace {

const char* const kExe = "karvel_1_sm_master";
// The settings the stand-in process answers in place of the asynchronous peer: three source
// amplitudes, then three angles in degrees, each of its own so that a swap shows.
const char* const kSources = "120 110 100 0 -120 120";
const std::vector<double> kSourceValues{120, 110, 100, 0, -120, 120};

struct KarvelHost : ModelRun {
  explicit KarvelHost(Env env = {})
      : ModelRun(withDefaults(std::move(env)), {}, {"5e-05", "1", "1", "0", "1", "2", "{host}"}, kExe) {}
  static Env withDefaults(Env env) {
    env.push_back({"WATCHDOG", "OFF"});
    env.push_back({"ASYNC_ECHO_SOURCES", kSources});
    return env;
  }
  // Runs with a pause far away; false when the loop did not start.
  bool run() {
    if (!startLoop()) return false;
    SystemCommandArgs go;
    go.pauseTime = 1000;
    return waitFor(kRunning, -1, command(kCmdExecute, go)).has_value();
  }
  void endCleanly() {
    const std::size_t m = command(kCmdPause);
    EXPECT_TRUE(waitFor(kPaused, -1, m));
    command(kCmdReset);
    EXPECT_EQ(exitStatus(), 0) << readFile(dir + "/console.txt");
  }
};

std::vector<std::pair<std::uint32_t, std::uint32_t>> elementsOf(std::uint32_t entry, std::uint32_t count) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> v;
  for (std::uint32_t k = 0; k < count; ++k) v.emplace_back(entry, k);
  return v;
}

std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

TEST(KarvelHostRun, ParameterPagesHoldEveryTableElement) {
  KarvelHost run;
  ASSERT_TRUE(run.run());
  const ParameterPage p = run.page(0);
  EXPECT_EQ(p.total, 669u);
  EXPECT_EQ(p.pages, 1u);
  // Entry by entry and element by element, the program image's defaults with the
  // registration's infinities.
  std::vector<ParameterRecord> expected;
  for (int e = 0; e < karvel::kNumParamEntries; ++e) {
    const karvel::EntryRow& row = karvel::kParamLayout.rows[e];
    for (std::uint32_t k = 0; k < row.count; ++k) {
      double v = karvel::kParamLayout.defaults[row.offset / 8 + k];
      for (const karvel::NonFiniteParam& n : karvel::kNonFiniteParams)
        if (n.entry == e) v = n.positive ? INFINITY : -INFINITY;
      expected.push_back({static_cast<std::uint32_t>(e), k, bitsOf(v)});
    }
  }
  ASSERT_EQ(p.records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(p.records[i].id, expected[i].id) << "record " << i;
    EXPECT_EQ(p.records[i].element, expected[i].element) << "record " << i;
    EXPECT_EQ(p.records[i].bits, expected[i].bits) << "entry " << expected[i].id << " element " << expected[i].element;
  }

  // A value set by the host is what the next page shows, at its entry and element only.
  const std::size_t mark = run.peer->messageMark();
  std::string e;
  ASSERT_TRUE(run.peer->sendRequest(1, buildParameterSet(1, {{12, 3, -4.25}}), e)) << e;
  ASSERT_TRUE(run.peer->waitForMessage([](const ClientMessage& c) { return c.client == 2 && messageCode(c) == 49; },
                                       mark, kWait));
  const ParameterPage after = run.page(0);
  ASSERT_EQ(after.records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bool changed = expected[i].id == 12 && expected[i].element == 3;
    EXPECT_EQ(after.records[i].bits, changed ? bitsOf(-4.25) : expected[i].bits) << "record " << i;
  }
  run.endCleanly();
}

TEST(KarvelHostRun, ControlValuesSetByTheHostReachTheModel) {
  KarvelHost run;
  ASSERT_TRUE(run.run());
  // Received E, Pref, Qref (entry 111) and the modulation scaled by E (entry 112).
  const auto received = elementsOf(111, 3);
  const auto scaled = elementsOf(112, 3);
  EXPECT_EQ(run.signals(received), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(run.signals(scaled), (std::vector<double>{0, 0, 0}));  // E = 0 scales to nothing
  std::string e;
  ASSERT_TRUE(run.peer->sendRequest(4, buildSignalSet({{0, 1.0}, {1, 2500.0}, {2, -300.0}}), e)) << e;
  const std::uint32_t from = run.step();
  for (int i = 0; i < kWait / 5 && run.step() < from + 2; ++i) usleep(5000);
  EXPECT_EQ(run.signals(received), (std::vector<double>{1.0, 2500.0, -300.0}));
  const std::vector<double> s = run.signals(scaled);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(s[0] != 0 || s[1] != 0 || s[2] != 0) << "the modulation times E is still 0";
  run.endCleanly();
}

// Host writes are outside input: whatever double reaches an entry the steps' own numbers are
// read from, the model keeps stepping, and ends normally when one of them asks it to stop.
TEST(KarvelHostRun, NonFiniteAndHugeParameterWritesKeepTheStepGoing) {
  KarvelHost run;
  ASSERT_TRUE(run.run());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<ParameterValue> values;
  };
  std::vector<Case> cases;
  for (double v : std::vector<double>{nan, INFINITY, -INFINITY, 1e300, -1e300, 0.0}) {
    cases.push_back({"carrier frequency", {{5, 0, v}}});
    cases.push_back({"sequence selectors", {{186, 0, v}, {320, 0, v}}});
    cases.push_back({"pulse period and width", {{372, 0, v}, {373, 0, v}}});
    cases.push_back({"tail enables", {{118, 0, v}, {286, 0, v}}});
    cases.push_back({"harmonic orders", {{12, 0, v}, {12, 1, v}, {12, 2, v}, {12, 3, v}}});
  }
  // Then every element of every entry at once, but for the stop loop's offset and memory.
  std::vector<ParameterValue> everything;
  for (int e = 0; e < karvel::kNumParamEntries; ++e)
    for (std::uint32_t k = 0; k < karvel::kParamLayout.rows[e].count; ++k)
      if (e != 37 && e != 38) everything.push_back({static_cast<std::uint32_t>(e), k, nan});
  cases.push_back({"all elements but the stop loop's", everything});

  auto set = [&run](const std::vector<ParameterValue>& values) {
    const std::size_t mark = run.peer->messageMark();
    std::string e;
    return run.peer->sendRequest(1, buildParameterSet(1, values), e) &&
           run.peer->waitForMessage([](const ClientMessage& m) { return m.client == 2 && messageCode(m) == 49; }, mark,
                                    kWait);
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set(c.values)) << c.what << ": " << c.values[0].value;
    const std::uint32_t from = run.step();
    ASSERT_GT(from, 0u) << c.what;
    ASSERT_TRUE(run.steppedPast(from + 200)) << c.what << ": " << c.values[0].value << " stopped the step";
  }
  // NaN in the stop loop's offset is the model's own request to stop: it ends normally.
  ASSERT_TRUE(set({{37, 0, nan}}));
  EXPECT_EQ(run.exitStatus(), 0) << readFile(run.dir + "/console.txt");
  EXPECT_TRUE(run.consoleShows("STOP asked by the model"));
}

std::vector<std::vector<double>> csvRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<double> fields;
    std::istringstream l(line);
    for (std::string f; std::getline(l, f, ',');) fields.push_back(std::strtod(f.c_str(), nullptr));
    rows.push_back(fields);
  }
  return rows;
}

// The send block's 26 inputs in their order: the six received source values first, the five
// zeros last.
TEST(KarvelHostRun, GroupOneFramesCarryTheSendBlockInputsInOrder) {
  char tmpl[] = "/tmp/vx_karvel_acq_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string binDir = std::string(bin ? bin : ".") + "/bin";
  ASSERT_EQ(std::system(("cp -r " + binDir + "/" + kExe + ".run/. " + dir + "/").c_str()), 0);
  const std::string node = "RODIZO_karvel_acq_" + std::to_string(getpid());
  const std::string noded = binDir + "/vx_noded";
  ASSERT_EQ(std::system((noded + " create --name " + node + " >/dev/null").c_str()), 0);
  // In the host program's own environment: its demo prepares the node memory under this name
  // too, and hands both settings to the model.
  const pid_t host = spawnHostProgram({"/usr/bin/env", "VX_RODIZO_NAME=" + node, std::string("ASYNC_ECHO_SOURCES=") + kSources,
                                       binDir + "/vx_hostpeer", "--run-demo", binDir + "/" + kExe, "--demo-time", "0.2",
                                       "--cwd", dir, "--output", dir + "/console.txt", "--acq-out", dir},
                                      dir + "/host.txt");
  ASSERT_GT(host, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  std::system((noded + " remove --name " + node + " >/dev/null 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir + "/host.txt");
  auto rows = csvRows(dir + "/group1.csv");
  if (!rows.empty()) rows.erase(rows.begin());  // the header
  ASSERT_GT(rows.size(), 100u) << readFile(dir + "/host.txt");
  // Rows from the middle of the run on, once the process's answer has arrived.
  for (std::size_t r = rows.size() / 2; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 4u + 26u) << "row " << r;
    const std::vector<double> signals(rows[r].begin() + 4, rows[r].end());
    ASSERT_EQ(std::vector<double>(signals.begin(), signals.begin() + 6), kSourceValues) << "row " << r;
    ASSERT_EQ(std::vector<double>(signals.end() - 5, signals.end()), std::vector<double>(5, 0.0)) << "row " << r;
    for (std::size_t i = 6; i < 21; ++i) ASSERT_TRUE(std::isfinite(signals[i])) << "row " << r << " signal " << i;
  }
  if (!::testing::Test::HasFailure()) std::system(("rm -rf " + dir).c_str());
}

}  // namespace

namespace {

// The stand-in's environment for a model it starts alone on this machine: a stand-in "model"
// (a script that writes its environment and ends) is started with VX_PUBLIC_IPS and
// VX_BIND_ADDRESS unset in the stand-in's own environment, then with each named by the user.
TEST(KarvelHostRun, AModelStartedAloneServesOnLoopBackUnlessTheUserNamesAnAddress) {
  char tmpl[] = "/tmp/vx_e2e_address_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string binDir = std::string(bin ? bin : ".") + "/bin";
  const std::string model = dir + "/fake_1_sm_master";
  {
    std::ofstream script(model);
    script << "#!/bin/sh\nenv > \"$PWD/env.txt\"\n";
  }
  ASSERT_EQ(::chmod(model.c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> environment;  // the stand-in's own, besides the two unset
    std::vector<std::string> options;      // more options of the stand-in
    const char* publicIps;
    const char* bindAddress;
  } cases[] = {
      {{}, {}, "127.0.0.1", "127.0.0.1"},
      // Addresses of this machine (the stand-in refuses others): loop-back ones besides 127.0.0.1.
      {{}, {"--env", "VX_PUBLIC_IPS=127.0.0.2"}, "127.0.0.2", "127.0.0.1"},
      {{"VX_BIND_ADDRESS=0.0.0.0", "VX_PUBLIC_IPS=127.0.0.2,127.0.0.3"}, {}, "127.0.0.2,127.0.0.3", "0.0.0.0"},
  };
  for (const Case& c : cases) {
    std::remove((dir + "/env.txt").c_str());
    std::vector<std::string> args = {"/usr/bin/env", "-u", "VX_PUBLIC_IPS", "-u", "VX_BIND_ADDRESS"};
    args.insert(args.end(), c.environment.begin(), c.environment.end());
    args.insert(args.end(), {binDir + "/vx_hostpeer", "--spawn", model, "--args", "5e-05 1 1 0 1 2", "--cwd", dir,
                             "--output", dir + "/out.txt"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const pid_t host = spawnHostProgram(args, dir + "/host.txt");
    ASSERT_GT(host, 0);
    ASSERT_EQ(::waitpid(host, nullptr, 0), host);
    const std::string env = "\n" + readFile(dir + "/env.txt");
    EXPECT_NE(env.find(std::string("\nVX_PUBLIC_IPS=") + c.publicIps + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find(std::string("\nVX_BIND_ADDRESS=") + c.bindAddress + "\n"), std::string::npos) << env;
  }
  if (!::testing::Test::HasFailure()) std::system(("rm -rf " + dir).c_str());
}

}  // namespace

}  // namespace karvel_host_run_test
