// The start-up of the exchangers as a user meets it: the test model under the host program,
// which gives it a node root and declares its exchangers initialised, or leaves that call to
// the user (--no-exchange-init); the model's wait for the call, its limit, a node root that dies
// under a running model, and a connection file naming an exchanger type nobody provides.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "../network/SilentListener.h"
#include "DribbledBody.h"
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

// A node root of the test's own, not the one the environment may name, so that the test can
// kill the host or the root alone; noted for the end-of-program sweep.
bool startOwnNodeRoot(hostpeer::NodeRootPeer& root) {
  ::unsetenv("VX_NODE_ROOT_PORT");
  std::string error;
  if (!root.ensure(error) || root.pid() <= 0) {
    ADD_FAILURE() << error;
    return false;
  }
  vxtest::noteProcess(root.pid());
  return true;
}

// Whether the model's root at port serves its exchanger manager, which waits for the declaration.
bool managerServes(int port) {
  return pollUntil(kWait, [&] {
    return commandOutput("curl -s -o /dev/null -w '%{http_code}' -m 20 -H 'RodiZO-Protocol: 3' "
                         "'http://127.0.0.1:" + std::to_string(port) + "/resources/root/sync_exchanger_manager'") ==
           "200";
  });
}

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
  ASSERT_TRUE(managerServes(port));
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

// A client dribbles the largest body to the model's root while the model waits for its
// exchangers' declaration: the body holds the share of large bodies, and the declaration is
// served beside it all the same. A SIGTERM meanwhile ends the model at once.
TEST(ExchangeInit, ADribbledLargeBodyKeepsNoDeclarationOut) {
  HostRun run;
  run.start(5, {"--no-exchange-init"});
  ASSERT_TRUE(run.shows("[host] model root 127.0.0.1:")) << run.out();
  const int port = numberAfter(run.out(), "[host] model root 127.0.0.1:");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(managerServes(port));
  auto dribbler = heldDribbler(port);
  ASSERT_TRUE(dribbler);
  const std::string declared = declareCall(port);
  EXPECT_EQ(declared.substr(0, 1), "0") << "call refused: " << declared;
  // Still held: the declaration was served while the large body was being read.
  expectBodiesBudgetHeld(port);
  // The model leaves its wait and runs.
  ASSERT_TRUE(run.shows("notification 9 (running)")) << run.out();
  const pid_t model = run.modelPid();
  ASSERT_GT(model, 0);
  const auto at = BodyClock::now();
  ::kill(model, SIGTERM);
  // Gone, or a zombie its host has still to reap.
  auto ended = [&] {
    const std::string stat = readFile("/proc/" + std::to_string(model) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0);
  };
  EXPECT_TRUE(pollUntil(kWait, ended)) << "the model did not end on SIGTERM during a dribble";
  std::printf("SIGTERM during a dribbled body: the model ended in %lld ms\n",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(BodyClock::now() - at).count());
}

// The host dies while the model waits for the declaration: the model sees its request
// connection close and stops waiting, ends in order and leaves nothing (the run's end checks
// that the model is gone within the close grace and left no memory).
// The node root is one of the test's own, so that it outlives the host as a node's root does.
TEST(ExchangeInit, HostKilledDuringTheWaitEndsTheModel) {
  hostpeer::NodeRootPeer root;
  ASSERT_TRUE(startOwnNodeRoot(root));
  HostRun run;
  // Extended time-outs: the host link's own wait for a host that went is then 300 s, beyond the
  // guard, so that only the model's own look at its host can end the wait in time.
  run.start(5, {"--no-exchange-init"}, {"VEXA_DEBUG=ON"}, {"VX_NODE_ROOT_PORT=" + std::to_string(root.port())});
  ASSERT_TRUE(run.shows("[host] model root 127.0.0.1:")) << run.out();
  const pid_t model = run.modelPid();
  ASSERT_GT(model, 0) << run.out();
  // The last line of the start-up before the wait: the host link is up, the handshake done.
  ASSERT_TRUE(pollUntil(kWait, [&] {
    return run.modelLog().find("Display of standard output will be disabled") != std::string::npos;
  })) << run.modelLog();
  ASSERT_EQ(::kill(run.host, SIGKILL), 0);
  ::waitpid(run.host, nullptr, 0);
  run.exitStatus = -1;
  // Its own limit is 1800 s.
  EXPECT_TRUE(pollUntil(kWait, [&] { return ::kill(model, 0) != 0; })) << "the model still waits";
  EXPECT_NE(run.modelLog().find("The host has gone while the model waited for its exchangers"), std::string::npos)
      << run.modelLog();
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
// close in order; the host sees the message, the status (as the exit status too), the close and
// no loop start, and its demo fails. Nothing of the run stays: the host's node root ends with it.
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
  // Ended on that error: its exit status says so.
  EXPECT_NE(out.find("model exit status:    33\n"), std::string::npos) << out;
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
  hostpeer::NodeRootPeer root;
  ASSERT_TRUE(startOwnNodeRoot(root));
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

// Subsystem records whose owners accept connections and never answer: the start-up waits for
// them no longer than its limit in all, says which owner did not answer, and the model runs its
// demo. The first owner asked takes the whole limit, so the others are not even connected to.
TEST(ExchangeInit, OwnersThatNeverAnswerHoldTheStartupNoLongerThanItsLimit) {
  std::vector<std::unique_ptr<nettest::SilentListener>> owners;
  std::string records;
  for (int i = 0; i < 4; ++i) {
    // On every address: the local host in a name is replaced by the machine's public one.
    owners.push_back(std::make_unique<nettest::SilentListener>("0.0.0.0"));
    ASSERT_GT(owners.back()->port, 0);
    records += std::string(i ? "," : "") + "{\"item\":{\"configFile\":\"\",\"id\":[\"subsystem\",\"127.0.0.1:" +
               std::to_string(owners.back()->port) +
               "\",\"\"],\"inputs\":[{\"item\":{\"dataInExchanger\":\"tmodel/out\",\"dataInProcess\":"
               "\"tmodel/in\"}}],\"outputs\":[]}}";
  }
  HostRun run;
  run.write("connections.json", "[{\"version\":2},{\"List<SyncExchangerConnections>\":[" + records + "]}]\n");
  run.start(1, {}, {"VX_TMODEL_PEER_WAIT_MS=2000"});
  EXPECT_EQ(run.finish(), 0) << run.out();
  const std::string log = run.modelLog();
  int contacted = 0;
  for (const auto& owner : owners) {
    EXPECT_NE(log.find("I/O Manager: the owner 127.0.0.1:" + std::to_string(owner->port) + " did not answer"),
              std::string::npos)
        << log;
    contacted += owner->pending();
  }
  EXPECT_EQ(contacted, 1);
  const std::string out = run.out();
  EXPECT_NE(out.find("steps run:            1000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("model exit status:    0"), std::string::npos) << out;
}

// A tool asks the model's translator to connect three pairs whose objects live on servers that
// accept connections and never answer. While the call waits, the model's root still answers
// another client (the memento comes back before the call's reply); the call ends with every
// pair failed once its bound is spent on the first server (the others are never connected to);
// then the declaration still starts the demo, which runs to its end.
TEST(ExchangeInit, CallReachingSilentServersKeepsTheRootServingAndEndsWithinItsBound) {
  std::vector<std::unique_ptr<nettest::SilentListener>> servers;
  std::string masters, slaves;
  for (int i = 0; i < 3; ++i) {
    servers.push_back(std::make_unique<nettest::SilentListener>("0.0.0.0"));
    ASSERT_GT(servers.back()->port, 0);
    const std::string at = "127.0.0.1:" + std::to_string(servers.back()->port) + "/resources/root/";
    masters += (i ? " " : "") + at + "a";
    slaves += (i ? " " : "") + at + "b";
  }
  HostRun run;
  run.start(1, {"--no-exchange-init"}, {"VX_TMODEL_PEER_WAIT_MS=2000"});
  ASSERT_TRUE(run.shows("[host] model root 127.0.0.1:")) << run.out();
  const std::string translator = "http://127.0.0.1:" +
                                 std::to_string(numberAfter(run.out(), "[host] model root 127.0.0.1:")) +
                                 "/resources/root/sync_exchanger_manager/translator";
  const std::string memento = "curl -s -m 60 -H 'RodiZO-Protocol: 3' '" + translator + "&memento'";
  ASSERT_TRUE(pollUntil(kWait, [&] { return commandOutput(memento).find("translator") != std::string::npos; }));
  auto call = std::async(std::launch::async, [&] {
    return commandOutput("curl -s -m 120 -X PATCH -H 'RodiZO-Protocol: 3' --data-binary 'json:[{\"version\":2},"
                         "{\"List<String>\":[\"[" + masters + "]\",\"[" + slaves +
                         "]\",\"[[] [] []]\",\"__output__\"]}]' '" + translator + "!connectAll'");
  });
  // The call waits on the first server once that one has a connection.
  ASSERT_TRUE(pollUntil(kWait, [&] {
    for (auto& server : servers)
      if (server->pending()) return true;
    return false;
  }));
  const std::string whileWaiting = commandOutput(memento);
  EXPECT_NE(call.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the root answered only once the call was over";
  EXPECT_NE(whileWaiting.find("translator"), std::string::npos) << whileWaiting;
  ASSERT_EQ(call.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready) << "the call never ended";
  EXPECT_EQ(call.get(), "0\n3>[false false false]\n");
  int contacted = 0;
  for (auto& server : servers) contacted += server->pending();
  EXPECT_EQ(contacted, 1);
  const int port = numberAfter(run.out(), "[host] model root 127.0.0.1:");
  EXPECT_EQ(declareCall(port).substr(0, 1), "0");
  EXPECT_EQ(run.finish(), 0) << run.out();
  EXPECT_NE(run.out().find("steps run:            1000\n"), std::string::npos) << run.out();
}

// The stand-in's own root, started on a window that another process took between the choice and
// the start: held by another run's root (which the new root joins as a session, leaving a 200 on
// the port from a root that is not its own) or by a server that is no root (which the new root
// would keep trying to join). Either way it starts again elsewhere and serves on its own port.
TEST(ExchangeInit, StandInRootStartsAgainWhereItsPortWasTaken) {
  ::unsetenv("VX_NODE_ROOT_PORT");
  hostpeer::NodeRootPeer other;
  std::string e;
  ASSERT_TRUE(other.ensure(e)) << e;
  vxtest::noteProcess(other.pid());
  nettest::SilentListener silent("127.0.0.1");
  ASSERT_GT(silent.port, 0);
  struct Case {
    const char* held;
    int port;
  };
  for (const Case& c : {Case{"by another root", other.port()}, Case{"by a server that is no root", silent.port}}) {
    SCOPED_TRACE(std::string("window taken ") + c.held);
    hostpeer::NodeRootPeer root;
    bool first = true;
    root.windows = [&](int width) { return std::exchange(first, false) ? c.port : hostpeer::freeWindow(width); };
    ASSERT_TRUE(root.ensure(e)) << e;
    vxtest::noteProcess(root.pid());
    EXPECT_FALSE(first);
    EXPECT_NE(root.port(), c.port);
    const hostpeer::HttpReply name = hostpeer::httpRequest(root.port(), "GET", "/resources/root&name");
    EXPECT_NE(name.body.find(":" + std::to_string(root.port()) + "/resources/root"), std::string::npos) << name.body;
  }
}

// The demo with a connection file of 20,000 records, followed while the model reads it: the
// file is open in the model while it is read.
struct LargeConnectionFileRun : HostRun {
  pid_t model = 0;
  std::string path;

  // Starts the run; true once the model reads the file.
  bool startLoading() {
    constexpr int kRecords = 20000;
    std::string file = "VEXA-1.0 Object\nList<SyncExchangerConnections> {\n";
    for (int i = 0; i < kRecords; ++i)
      file += "  item {\n    configFile=\n    id {\n      self\n      r" + std::to_string(i) +
              "\n    }\n    inputs {\n      item {\n        dataInExchanger=tmodel/out[" + std::to_string(i % 100) +
              "]\n        dataInProcess=tmodel/in[" + std::to_string(i % 100) + "]\n      }\n    }\n    outputs {\n    }\n  }\n";
    file += "}\n";
    write("connections.vexa", file);
    path = std::filesystem::canonical(dir + "/connections.vexa").string();
    start(5, {}, {"VX_TMODEL_EXCHANGE=100"});
    if (!pollUntil(kWait, [&] { return modelPid() > 0 || ended(); }) || (model = modelPid()) <= 0) return false;
    return pollUntil(kWait, [&] { return reading() || ended(); }) && reading();
  }
  bool reading() const {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(model) + "/fd", error))
      if (std::filesystem::read_symlink(fd.path(), error).string() == path) return true;
    return false;
  }
};

// The host's summary says no step ran: from the model's close report, or, where the stopping
// model's close cut its connections before the report left (seen on a loaded machine), from the
// last step the host saw.
bool noStepRan(const std::string& out) {
  return out.find("steps run:            0\n") != std::string::npos ||
         out.find("steps run:            0 (last step seen)\n") != std::string::npos;
}

// A stop while a large connection file loads: the model gives the load up and ends in order,
// without a step.
TEST(ExchangeInit, StopDuringTheLoadOfALargeConnectionFileEndsTheModelInOrder) {
  LargeConnectionFileRun run;
  ASSERT_TRUE(run.startLoading()) << run.out();
  ASSERT_EQ(::kill(run.model, SIGTERM), 0);
  // The host, whose child the model is, ends after it.
  EXPECT_NE(run.finish(), -1) << "the model did not end\n" << run.out();
  const std::string log = run.modelLog();
  EXPECT_NE(log.find("I/O Manager: loading of the connections stopped: the model is stopping"), std::string::npos)
      << log.substr(0, 4000);
  const std::string out = run.out();
  EXPECT_TRUE(noStepRan(out)) << out;
  EXPECT_NE(out.find("model exit status:    0"), std::string::npos) << out;
}

// The same stop while the host is held up (a loaded host machine): the model, stopped, still
// starts its loop and closes without a step. The host, going on, finds the loop started and sends
// its start command; a model whose request connection is still open then acknowledges it and
// never answers. The host must end with the model and say so, not wait out its wait for the
// answer; its summary is the same. Whether the close has cut the request connection off before
// the command comes is the model's race: the run is made again until the model took the command.
TEST(ExchangeInit, AHostHeldUpWhileTheModelStopsEndsWithTheModel) {
  const std::string modelEnded = "vx_hostpeer: the model ended (exit status 0) before the event the demo waited for\n";
  // Any of the host's clients may be the one whose request the close cuts off.
  const std::regex cutOff(
      "(^|\n)vx_hostpeer: node 1: request of client [0-9]+ not acknowledged \\(connection closed by the target\\)\n");
  constexpr int kAttempts = 8;
  bool taken = false;  // a run in which the model acknowledged the start command
  for (int attempt = 1; attempt <= kAttempts && !taken && !HasFailure(); ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    LargeConnectionFileRun run;
    ASSERT_TRUE(run.startLoading()) << run.out();
    struct HeldHost {
      pid_t pid;
      ~HeldHost() { ::kill(pid, SIGCONT); }
    } held{run.host};
    ASSERT_EQ(::kill(run.host, SIGSTOP), 0);
    ASSERT_EQ(::kill(run.model, SIGTERM), 0);
    // The model gave the load up: it closed the file.
    ASSERT_TRUE(pollUntil(kWait, [&] { return !run.reading(); }));
    ASSERT_EQ(::kill(run.host, SIGCONT), 0);
    EXPECT_NE(run.finish(), -1) << "the host did not end\n" << run.out();
    const std::string out = run.out();
    // The reason the host gives for its end: the model's end, or a request the model's close cut
    // off; a wait that ignored the model's end gives up on its time-out instead.
    taken = !std::regex_search(out, cutOff);
    if (taken) {
      EXPECT_NE(out.find(modelEnded), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("no reply to execute within"), std::string::npos) << out;
    EXPECT_TRUE(noStepRan(out)) << out;
    EXPECT_NE(out.find("model exit status:    0"), std::string::npos) << out;
  }
  if (!taken && !HasFailure())
    GTEST_SKIP() << "in " << kAttempts << " runs the model's close cut its request connection off before the start command";
}

// A port bound here and not listening: connections to it are refused, and it stays this test's.
struct RefusingPort {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  RefusingPort() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
      port = ntohs(at.sin_port);
  }
  ~RefusingPort() { ::close(fd); }
};

// A root named by its port (VX_NODE_ROOT_PORT) that does not answer at once: the wait says so at
// once, on one line of stderr; where nothing listens (a root that ended) it gives up within its
// short limit with the reason, and so it does where something accepts and never answers (no
// node root is that slow), naming the setting and what holds the port.
TEST(ExchangeInit, AWaitForANamedRootSaysWhatItWaitsForAndGivesUpWhereNothingListens) {
  RefusingPort refusing;
  nettest::SilentListener silent("127.0.0.1");
  ASSERT_GT(refusing.port, 0);
  ASSERT_GT(silent.port, 0);
  struct Case {
    const char* what;
    int port;
    const char* error;
  };
  for (const Case& c : {Case{"nothing listens", refusing.port, "no node root listens on port "},
                        Case{"a silent listener", silent.port, "VX_NODE_ROOT_PORT="}}) {
    SCOPED_TRACE(c.what);
    hostpeer::NodeRootPeer root;
    root.refusedLimitMs = 300;
    root.silentLimitMs = 300;
    std::string e;
    ::testing::internal::CaptureStderr();
    // The whole wait is far beyond either limit.
    const bool ok = root.ensure(e, 20000, c.port);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(e.rfind(c.error + std::to_string(c.port), 0), 0u) << e;
    if (c.port == silent.port) {
      EXPECT_NE(e.find(" names a port held by a program that accepts connections and gives no HTTP answer"),
                std::string::npos)
          << e;
    }
    EXPECT_EQ(said, "vx_hostpeer: waiting for the node root on port " + std::to_string(c.port) + " (VX_NODE_ROOT_PORT)\n");
  }
}

}  // namespace
