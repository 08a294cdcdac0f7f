// The start-up of the exchangers as a user meets it: the test model under the host program,
// which gives it a node root and declares its exchangers initialised, or leaves that call to
// the user (--no-exchange-init); the model's wait for the call, its limit, a node root that dies
// under a running model, and a connection file naming an exchanger type nobody provides.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ModelRun.h"
#include "RunTeardown.h"
#include "ShmGuard.h"
#include "ToolProcess.h"
#include "ToolRun.h"
#include "TwoNodeRun.h"
#include "hostpeer/NodeRootPeer.h"

using namespace e2e;

namespace {

std::string binDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/bin";
}

// What a tool sends to declare a model's exchangers initialised, as written for a user.
std::string declareCall(int modelRootPort) {
  return commandOutput("curl -s -m 20 -X PATCH -H 'RodiZO-Protocol: 3' --data-binary "
                       "'json:[{\"version\":2},{\"List<String>\":[]}]' 'http://127.0.0.1:" +
                       std::to_string(modelRootPort) +
                       "/resources/root/sync_exchanger_manager/translator!setSyncExchangersInitialized'");
}

// The first number after `prefix` in text; 0 without one.
int numberAfter(const std::string& text, const std::string& prefix) {
  const auto at = text.find(prefix);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + prefix.size());
}

// The host program with the test model's master as its child, in a fresh folder that is the
// model's working folder, on a node memory of its own; started at once, followed while it runs.
// Whatever the test did, the end leaves no process, no memory and no folder behind.
struct HostRun {
  std::string dir, node, load, noded = binDir() + "/vx_noded";
  pid_t host = -1;
  int exitStatus = -2;

  HostRun() {
    char tmpl[] = "/tmp/vx_e2e_xinit_XXXXXX";
    dir = mkdtemp(tmpl);
    static int runs = 0;
    node = "RODIZO_e2e_xinit_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    load = vxtest::ownLoadId();
    EXPECT_EQ(std::system((noded + " create --name " + node + " >/dev/null").c_str()), 0);
  }
  ~HostRun() {
    if (host > 0 && exitStatus == -2) {
      // A host that did not end: SIGTERM takes its model with it; the grace bounds a close.
      ::kill(host, SIGTERM);
      if (!pollUntil(kCloseGraceMs, [&] { return ended(); })) {
        ::kill(host, SIGKILL);
        ::waitpid(host, nullptr, 0);
      }
    }
    if (const pid_t model = modelPid(); model > 0) {
      // A host that went takes its model along: it closes without the host, within the grace.
      if (!pollUntil(kCloseGraceMs, [&] { return ::kill(model, 0) != 0; })) {
        ADD_FAILURE() << "model " << model << " outlived its host";
        ::kill(model, SIGKILL);
      }
      for (const std::string& name : vxtest::shmNamesOf(model)) {
        ADD_FAILURE() << "model " << model << " left /dev/shm/" << name;
        shm_unlink(("/" + name).c_str());
      }
    }
    // The clock plan is named after the load: a model that had to be killed leaves it.
    for (const std::string& name : vxtest::shmNames())
      if (name == "MRATE_tmodel_1_" + load) {
        ADD_FAILURE() << "the run left /dev/shm/" << name;
        shm_unlink(("/" + name).c_str());
      }
    std::system((noded + " remove --name " + node + " >/dev/null 2>&1").c_str());
    vxtest::dropRunFolder(dir);
  }
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;

  void write(const std::string& name, const std::string& text) const { std::ofstream(dir + "/" + name) << text; }

  // Starts the demo over `seconds` of model time at 1 ms steps; `options` go before it, `env`
  // into the model's environment, `hostEnv` into the host program's.
  void start(double seconds, const std::vector<std::string>& options, const std::vector<std::string>& env = {},
             const std::vector<std::string>& hostEnv = {}) {
    std::vector<std::string> args = {"/usr/bin/env", "VX_RODIZO_NAME=" + node};
    args.insert(args.end(), hostEnv.begin(), hostEnv.end());
    args.insert(args.end(), {binDir() + "/vx_hostpeer", "--verbose"});
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--run-demo", binDir() + "/tmodel_1_sm_master", "--cwd", dir, "--demo-time",
                             std::to_string(seconds), "--args", "0.001 1 1 " + load + " 1 2", "--acq-out", dir});
    // A model whose host went away while it still had data to send drains no longer than
    // the teardown's grace.
    args.insert(args.end(), {"--env", "VX_TMODEL_DRAIN_MS=2000"});
    for (const std::string& kv : env) args.insert(args.end(), {"--env", kv});
    host = spawnHostProgram(std::move(args), dir + "/host.txt");
    ASSERT_GT(host, 0);
  }
  bool ended() {
    if (exitStatus != -2) return true;
    int status = 0;
    if (::waitpid(host, &status, WNOHANG) != host) return false;
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
  // The host program's exit status once it ended by itself; -1 after the guard.
  int finish() { return pollUntil(kWait, [&] { return ended(); }) ? exitStatus : -1; }

  std::string out() const { return readFile(dir + "/host.txt"); }
  // Waits (bounded) for text in the host program's output; false when the host ended first
  // without it or the guard passed.
  bool shows(const std::string& text) {
    pollUntil(kWait, [&] { return out().find(text) != std::string::npos || ended(); });
    return out().find(text) != std::string::npos;
  }
  pid_t modelPid() const { return numberAfter(out(), "tmodel_1_sm_master (pid "); }
  std::string modelLog() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".log") text += readFile(entry.path().string());
    return text;
  }
};

// Without the host's declaration the model stays in its start-up until a tool makes the call:
// no loop start reaches the host before it; after it the demo runs to its end once. Further
// calls, while it leaves the wait and while it runs, start nothing more.
TEST(ExchangeInit, ModelWaitsForTheUsersCallAndRunsOnce) {
  HostRun run;
  run.start(5, {"--no-exchange-init"});
  ASSERT_TRUE(run.shows("[host] model root 127.0.0.1:")) << run.out();
  const int port = numberAfter(run.out(), "[host] model root 127.0.0.1:");
  ASSERT_GT(port, 0);
  // The model's root serves: its exchanger manager is there, waiting.
  ASSERT_TRUE(pollUntil(kWait, [&] {
    return commandOutput("curl -s -o /dev/null -w '%{http_code}' -m 20 -H 'RodiZO-Protocol: 3' "
                         "'http://127.0.0.1:" + std::to_string(port) + "/resources/root/sync_exchanger_manager'") ==
           "200";
  }));
  const std::string before = run.out();
  EXPECT_EQ(before.find("(loop started)"), std::string::npos) << before;
  EXPECT_EQ(before.find("exchangers declared initialised"), std::string::npos) << before;
  const std::string first = declareCall(port), second = declareCall(port);
  ASSERT_TRUE(run.shows("notification 9 (running)")) << run.out();
  const std::string whileRunning = declareCall(port);
  for (const std::string* reply : {&first, &second, &whileRunning})
    EXPECT_EQ(reply->substr(0, 1), "0") << "call refused: " << *reply;
  EXPECT_EQ(run.finish(), 0) << run.out();
  const std::string out = run.out();
  EXPECT_EQ(countOf(out, "(loop started)"), 1u) << out;
  EXPECT_NE(out.find("steps run:            5000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("model exit status:    0"), std::string::npos) << out;
  EXPECT_EQ(countOf(run.modelLog(), "[5000]: PAUSE mode"), 1u) << run.modelLog();
}

// The line a user needs to make the call is printed whatever the echo: also under --quiet.
TEST(ExchangeInit, ModelRootLineSurvivesQuiet) {
  HostRun run;
  run.start(1, {"--no-exchange-init", "--quiet"});
  ASSERT_TRUE(run.shows("[host] model root 127.0.0.1:")) << run.out();
  EXPECT_EQ(declareCall(numberAfter(run.out(), "[host] model root 127.0.0.1:")).substr(0, 1), "0");
  EXPECT_EQ(run.finish(), 0) << run.out();
  // Under --quiet the rest is the summary: none of the run's progress lines.
  for (const char* progress : {"[host] node root ", "[host] started ", "[host] exchangers declared", "[host] model files"})
    EXPECT_EQ(run.out().find(progress), std::string::npos) << progress << "\n" << run.out();
}

// Nobody calls, and the model's limit is short: it gives up with error status 33 and ends its
// close in order; the host sees the message, the status, the close and no loop start, and its
// demo fails. Nothing of the run stays: the host's node root ends with it.
TEST(ExchangeInit, ShortenedWaitEndsTheModelWithStatus33) {
  HostRun run;
  run.start(1, {"--no-exchange-init"}, {"VX_TMODEL_CONNECTIONS_WAIT_MS=1500"});
  EXPECT_EQ(run.finish(), 1) << run.out();
  const std::string out = run.out();
  EXPECT_NE(out.find("VexaSyncExchangerManager error : initialization of syncExchanger is too long."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Error code 33 from VexaMainLoop."), std::string::npos) << out;
  EXPECT_NE(out.find("notification 22 (closing done)"), std::string::npos) << out;
  EXPECT_EQ(out.find("(loop started)"), std::string::npos) << out;
  EXPECT_NE(out.find("model exit status:    0"), std::string::npos) << out;
  EXPECT_NE(out.find("vx_hostpeer: the model ended"), std::string::npos) << out;
  const int root = numberAfter(out, "[host] node root 127.0.0.1:");
  ASSERT_GT(root, 0) << out;
  EXPECT_EQ(commandOutput("curl -s -o /dev/null -w '%{http_code}' -m 20 'http://127.0.0.1:" + std::to_string(root) +
                          "/resources/root&name'"),
            "000");
}

// The node root dies under a running model: the model goes on stepping to the demo's end and
// closes in order.
TEST(ExchangeInit, NodeRootKilledWhileTheModelRuns) {
  ::unsetenv("VX_NODE_ROOT_PORT");
  hostpeer::NodeRootPeer root;
  std::string error;
  ASSERT_TRUE(root.ensure(error)) << error;
  ASSERT_GT(root.pid(), 0);
  vxtest::noteProcess(root.pid());
  HostRun run;
  run.start(3, {}, {}, {"VX_NODE_ROOT_PORT=" + std::to_string(root.port())});
  ASSERT_TRUE(run.shows("[host] exchangers declared initialised 1")) << run.out();
  ASSERT_TRUE(run.shows("notification 9 (running)")) << run.out();
  ASSERT_EQ(::kill(root.pid(), SIGKILL), 0);
  EXPECT_EQ(run.finish(), 0) << run.out();
  const std::string out = run.out();
  EXPECT_NE(out.find("steps run:            3000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("notification 22 (closing done)"), std::string::npos) << out;
  EXPECT_NE(out.find("model exit status:    0"), std::string::npos) << out;
  root.stop();  // reaps it
}

// A connection file asks for an exchanger type that no factory and no driver library provides:
// the model says so and runs its demo all the same.
TEST(ExchangeInit, UnknownExchangerTypeIsReportedAndTheModelRuns) {
  HostRun run;
  run.write("connections.vexa",
            "VEXA-1.0 Object\n"
            "List<SyncExchangerConnections> {\n"
            "  item {\n"
            "    configFile=\n"
            "    id {\n"
            "      NoSuchExchanger\n"
            "      io1\n"
            "      No such I/O 1\n"
            "    }\n"
            "    inputs {\n"
            "    }\n"
            "    outputs {\n"
            "    }\n"
            "  }\n"
            "}\n");
  run.start(1, {});
  EXPECT_EQ(run.finish(), 0) << run.out();
  EXPECT_NE(run.modelLog().find("I/O Manager: I/O of type NoSuchExchanger not available on this platform"),
            std::string::npos)
      << run.modelLog();
  const std::string out = run.out();
  EXPECT_NE(out.find("steps run:            1000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("model exit status:    0"), std::string::npos) << out;
}

}  // namespace
