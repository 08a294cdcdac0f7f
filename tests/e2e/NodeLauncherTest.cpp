// The service launcher as a process runs it: vx_rootdemo's "launch" form under a root of its
// own, with a main execution from its Services folder, driven and read over HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "NodeRun.h"

namespace {
using e2e::NodeProcess;
using e2e::NodeRun;

// A data folder for the run, removed with the test.
struct DataFolder {
  DataFolder() {
    char tmpl[] = "/tmp/vx_e2e_launch_data_XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path = made ? made : "/tmp";
  }
  ~DataFolder() {
    std::error_code ec;
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// The lines the run printed on its standard output.
std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (bounded) until the run has printed line; false when it ended or the time passed.
bool waitForOut(NodeProcess& run, const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(e2e::kNodeStartMs);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& l : linesOf(run.out()))
      if (l == line) return true;
    if (::kill(run.pid(), 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What the root's services name as the main execution, as curl reads it.
std::string mainServiceAt(int port) { return e2e::curlJson(port, "root/services&mainService", ".[1][]"); }
}  // namespace

class NodeLauncher : public ::testing::Test {
 protected:
  // Starts the launch of service with plugin (of the build's bin folder) in its Services folder,
  // and waits until its root serves on the run's root port.
  NodeProcess& launch(const std::string& service, const std::string& plugin) {
    NodeProcess& demo = run.start("vx_rootdemo", {"launch", "--service", service, "--data", data.path}, {}, true, {plugin});
    port = demo.waitForPort();
    EXPECT_EQ(port, run.rootPort()) << demo.log();
    return demo;
  }
  // The line with which the run announces its served port.
  std::string portLine() const { return "port " + std::to_string(port); }

  NodeRun run;
  DataFolder data;
  int port = -1;
};

// The sample main execution stops itself after its fifth update: five updates a full period
// apart by the times they printed, then the root names no main service and the launch succeeds.
TEST_F(NodeLauncher, TheSampleMainRunsFiveUpdatesAPeriodApartThenLeaves) {
  NodeProcess& demo = launch("Main/Main", "samples/libMain.so");
  ASSERT_EQ(port, run.rootPort());
  ASSERT_EQ(demo.finish(e2e::kNodeStartMs), 0) << demo.out() << demo.log();
  std::vector<long> times;
  std::vector<std::string> rest;
  for (const std::string& line : linesOf(demo.out())) {
    int n = 0;
    long ms = 0;
    if (std::sscanf(line.c_str(), "update %d %ld", &n, &ms) == 2) {
      EXPECT_EQ(n, int(times.size()) + 1) << line;
      times.push_back(ms);
    } else {
      rest.push_back(line);
    }
  }
  ASSERT_EQ(times.size(), 5u) << demo.out();
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 100) << "update " << i + 1;
  EXPECT_EQ(rest, (std::vector<std::string>{portLine(), "mainService null", "result 0"}));
  EXPECT_EQ(demo.countLog("Service Main/Main found"), 1) << demo.log();
}

// A main execution that runs until told: curl sees it as the root's main service during the run,
// and a write of its "running" field over HTTP ends the run; the launcher uninitialises it and
// clears the main service.
TEST_F(NodeLauncher, DuringTheRunTheRootNamesTheServiceAndAWriteOfRunningEndsIt) {
  NodeProcess& demo = launch("Held/Main", "../tests/plugins/libHeld.so");
  ASSERT_EQ(port, run.rootPort());
  ASSERT_TRUE(waitForOut(demo, "update 2")) << demo.out() << demo.log();
  const std::string service = "127.0.0.1:" + std::to_string(port) + "/resources/root/services/Held/Main";
  EXPECT_EQ(mainServiceAt(port), "\"" + service + "\"");
  EXPECT_EQ(e2e::commandOutput("curl -s -m 20 -o /dev/null -w '%{http_code}' -X PUT --data-binary false 'http://" + service +
                               "&running'"),
            "200");
  ASSERT_EQ(demo.finish(), 0) << demo.out() << demo.log();
  std::vector<std::string> tail;
  for (const std::string& line : linesOf(demo.out()))
    if (line.rfind("update ", 0) != 0) tail.push_back(line);
  // The second "uninitialize" is the services' own tear-down as the root shuts down.
  EXPECT_EQ(tail, (std::vector<std::string>{portLine(), "uninitialize", "mainService null", "result 0",
                                            "uninitialize"}));
}

// An update that fails ends the launch at once: the service stays the main one, is not
// uninitialised by the launcher, and the program reports the failure.
TEST_F(NodeLauncher, AnUpdateFailingOnItsThirdCallLeavesTheServiceAsTheMainOne) {
  NodeProcess& demo = launch("FailThird/Main", "../tests/plugins/libFailThird.so");
  ASSERT_EQ(port, run.rootPort());
  ASSERT_EQ(demo.finish(e2e::kNodeStartMs), 1) << demo.out() << demo.log();
  // The one "uninitialize" comes from the services' own tear-down, after the launch.
  EXPECT_EQ(linesOf(demo.out()),
            (std::vector<std::string>{portLine(), "update 1", "update 2", "update 3",
                                      "mainService 127.0.0.1:" + std::to_string(port) + "/resources/root/services/FailThird/Main",
                                      "result -1", "uninitialize"}));
  EXPECT_EQ(demo.countLog("mainExec->update()"), 1) << demo.log();
}
