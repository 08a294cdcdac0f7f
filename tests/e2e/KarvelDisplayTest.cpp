// A display over HTTP on a signal of the first model while it steps at 50 us: vx_display asks
// the model's acquisition service for a connection of one of the sources its creator files
// publish, receives decimated (min, max) pairs while the model runs, and is killed with
// SIGKILL; the model keeps stepping, drops the display's sink once, and its overrun count is
// read before the display connects, after it ran and after its kill.
//
// The model's HTTP address is its node session's port: the run has a node root of its own, and
// the test declares the model's exchangers initialised itself once it has found the session.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ModelRun.h"
#include "ObjServerRun.h"
#include "RunTeardown.h"
#include "TwoNodeRun.h"
#include "hostpeer/NodeRootPeer.h"

using namespace e2e;

namespace {

const char* const kSource = "karvel_1_sm/signals/0";
// 1 ms per pixel over 100 pixels: a pair of values for 20 steps of 50 us.
const char* const kTimePerPixelUs = "1000";

std::string binDir() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/bin";
}

// The step and the "Total of N Overrun" of the first pause past step `after` the model printed
// in `prints` ("[step]: PAUSE mode" then the total); false before both came. The prints come
// apart from the frames: those of an earlier pause may follow a later mark.
bool pauseInPrints(const std::string& prints, std::uint32_t after, std::uint32_t& step, long& overruns) {
  static const std::regex pause(R"(\[(\d+)\]: PAUSE mode[^]*?Total of (\d+) Overrun)");
  for (std::sregex_iterator it(prints.begin(), prints.end(), pause), end; it != end; ++it) {
    if (std::stoul((*it)[1]) <= after) continue;
    step = std::uint32_t(std::stoul((*it)[1]));
    overruns = std::stol((*it)[2]);
    return true;
  }
  return false;
}

// The pairs the display printed after its deltaT line: {time us, value}.
std::vector<std::pair<long, double>> pairsAfterDeltaT(const std::string& out) {
  std::vector<std::pair<long, double>> pairs;
  std::istringstream in(out);
  bool configured = false;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("deltaT ", 0) == 0) configured = true;
    long t = 0;
    double v = 0;
    if (configured && std::sscanf(l.c_str(), "pair %ld %lf", &t, &v) == 2) pairs.emplace_back(t, v);
  }
  return pairs;
}

struct DisplayedRun {
  hostpeer::NodeRootPeer root;
  std::unique_ptr<ModelRun> run;
  std::unique_ptr<hostpeer::ExchangeDeclarer> declarer;
  int modelPort = 0;
  pid_t display = -1;

  // more: further variables of the model's environment.
  explicit DisplayedRun(const Env& more = {}) {
    std::string e;
    if (!root.ensure(e)) {
      ADD_FAILURE() << e;
      return;
    }
    PeerConfig cfg;
    cfg.declareExchangers = false;
    Env env{{"VX_NODE_ROOT_PORT", std::to_string(root.port())}, {"WATCHDOG", "OFF"}};
    env.insert(env.end(), more.begin(), more.end());
    run = std::make_unique<ModelRun>(env, cfg,
                                     std::vector<std::string>{"5e-05", "1", "1", "0", "1", "2", "{host}"},
                                     "karvel_1_sm_master");
  }
  ~DisplayedRun() {
    if (display > 0) {
      ::kill(display, SIGKILL);
      ::waitpid(display, nullptr, 0);
    }
    declarer.reset();
    run.reset();
  }
  // Connected, its session found, its exchangers declared initialised, its loop started.
  bool start() {
    if (!run || !run->connect()) return false;
    for (int i = 0; i < kWait / 20 && modelPort == 0; ++i) {
      modelPort = root.sessionPort(run->pid);
      if (modelPort == 0) usleep(20000);
    }
    if (modelPort == 0) {
      ADD_FAILURE() << "the model has no node session";
      return false;
    }
    declarer = std::make_unique<hostpeer::ExchangeDeclarer>(
        root, run->pid, "karvel", true, [](const std::string&) {}, [] { return false; });
    for (int i = 0; i < kWait / 20 && !declarer->declared(); ++i) usleep(20000);
    if (!declarer->declared()) {
      ADD_FAILURE() << "exchangers not declared initialised";
      return false;
    }
    return run->waitFor(kLoopStarted, -1, 0).has_value();
  }
  // Runs the model to a pause at `pauseTime` s of model time, or with `meanwhile` until that
  // returned and the host paused it; the model's overrun count then, and in `step` the step it
  // paused at (on entry: the step of the pause before).
  long pauseOf(double pauseTime, std::uint32_t& step, const std::function<void()>& meanwhile = {}) {
    SystemCommandArgs go;
    go.pauseTime = pauseTime;
    std::size_t paused = run->command(kCmdExecute, go);
    if (meanwhile) {
      meanwhile();
      paused = run->command(kCmdPause);
    }
    if (!run->waitFor(kPaused, -1, paused)) {
      ADD_FAILURE() << "no pause";
      return -1;
    }
    // The step and the count come with the pause's prints, which may follow its frame.
    long overruns = -1;
    const std::uint32_t after = step;
    for (int i = 0; i < kWait / 20 && !pauseInPrints(run->printsSince(paused), after, step, overruns); ++i)
      usleep(20000);
    if (overruns < 0) ADD_FAILURE() << "no overrun count with the pause: " << run->printsSince(paused);
    return overruns;
  }
  // vx_display on kSource, configured for 100 pixels of kTimePerPixelUs; true once it listens.
  bool startDisplay() {
    display = spawnHostProgram({binDir() + "/vx_display", "--port", std::to_string(hostpeer::freeWindow(1)), "--source",
                                "127.0.0.1:" + std::to_string(modelPort), kSource, "--configure", kTimePerPixelUs, "100"},
                               run->dir + "/display.txt");
    return display > 0 && displayShows([](const std::string& out) { return out.rfind("port ", 0) == 0; });
  }
  std::string displayOut() const { return readFile(run->dir + "/display.txt"); }
  bool displayShows(const std::function<bool(const std::string&)>& seen) {
    for (int i = 0; i < kWait / 20; ++i) {
      if (seen(displayOut())) return true;
      usleep(20000);
    }
    return false;
  }
};

// A holder of tests/e2e/http_holders.py (clients and peers that hold a server), its output in a
// file of the run's folder; killed at the end.
struct Holder {
  std::string log;
  pid_t pid = -1;
  Holder(const std::string& dir, const std::string& name, const std::vector<std::string>& args) : log(dir + "/" + name) {
    const char* src = std::getenv("VX_SOURCE_DIR");
    std::vector<std::string> all = {"/usr/bin/python3", std::string(src ? src : ".") + "/tests/e2e/http_holders.py"};
    all.insert(all.end(), args.begin(), args.end());
    pid = spawnHostProgram(all, log);
  }
  ~Holder() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::string output() const { return readFile(log); }
  // The first line of its output that starts with `start`; "" when it ended without one.
  std::string lineStarting(const std::string& start) {
    for (int i = 0; i < 2 * kWait / 20; ++i) {
      std::istringstream in(output());
      for (std::string l; std::getline(in, l);)
        if (l.rfind(start, 0) == 0) return l;
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return "";
      }
      usleep(20000);
    }
    return "";
  }
};

// A display's process for connectDisplay: an object server with a push peer in front of it,
// silent, accepting or gated (http_holders.py display, `more` its further arguments); receiver
// names an object of it, "" when the peer did not start. Its output goes to the run's folder
// under `mode` and `name`.
struct DisplayPeer {
  e2e::ObjServerRun backend;
  Holder holder;
  std::string receiver;
  DisplayPeer(const std::string& dir, const std::string& mode, const std::vector<std::string>& more = {},
              const std::string& name = "")
      : holder(dir, mode + name + "-display.txt", arguments(mode, more)) {
    const std::string port = backend.port() > 0 ? holder.lineStarting("port ") : "";
    if (!port.empty()) receiver = "127.0.0.1:" + port.substr(5) + "/resources/root/calc";
  }
  std::vector<std::string> arguments(const std::string& mode, const std::vector<std::string>& more) {
    std::vector<std::string> all = {"display", std::to_string(backend.port()), mode};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  // The display's process goes, as a killed display's does: its push connections break.
  void kill() {
    if (holder.pid <= 0) return;
    ::kill(holder.pid, SIGKILL);
    ::waitpid(holder.pid, nullptr, 0);
    holder.pid = -1;
  }
};

const char* const kService = "/resources/root/services/DataAcquisition/DataAcquisition";

// A call of the acquisition service's connectDisplay over HTTP for a display whose receiver is
// `receiver` (host:port/path): the reply's status and body.
std::pair<int, std::string> connectDisplay(int modelPort, const std::string& receiver) {
  const std::string body = std::string("json:{\"List<String>\":[\"") + kSource + "\",\"" + receiver +
                           "\",\"samples\",\"" + receiver + "\",\"1\",\"__output__\"]}";
  const std::string out = commandOutput("curl -s -g --max-time 120 -X PATCH -o - -w '\\n%{http_code}' "
                                        "-H 'Requested-Format: json_noversion' --data-binary '" +
                                        body + "' 'http://127.0.0.1:" + std::to_string(modelPort) + kService +
                                        "!connectDisplay'");
  const std::size_t cut = out.rfind('\n');
  if (cut == std::string::npos) return {0, out};
  return {std::atoi(out.c_str() + cut + 1), out.substr(0, cut)};
}

// n connections of kSource to the display `receiver`, each of which must be made.
::testing::AssertionResult connectEach(int modelPort, const std::string& receiver, long n) {
  for (long i = 0; i < n; ++i) {
    auto [code, body] = connectDisplay(modelPort, receiver);
    if (code != 200 || body.rfind("0\n", 0) != 0)
      return ::testing::AssertionFailure() << "call " << i << ": " << code << " " << body;
  }
  return ::testing::AssertionSuccess();
}

// The integer field of the acquisition service ({"I32":N}); -1 when none came.
long serviceNumber(int modelPort, const std::string& field) {
  const std::string out = commandOutput("curl -s --max-time 120 'http://127.0.0.1:" + std::to_string(modelPort) +
                                        kService + "&" + field + "?format=json_noversion' | jq '.I32'");
  return out.empty() || out.rfind("null", 0) == 0 ? -1 : std::atol(out.c_str());
}

// The sinks the model's tree holds, as its object server lists the objects of their class.
long sinksInTree(int modelPort) {
  const std::string out = commandOutput("curl -s --max-time 120 -w '\\n%{http_code}' 'http://127.0.0.1:" +
                                        std::to_string(modelPort) +
                                        "/commands/linkcandidates/Vexa::AcquisitionSink'");
  if (out.size() < 4 || out.compare(out.size() - 4, 4, "\n200") != 0) return -1;
  return long(countOf(out, "<OPTION>"));
}

// The status of a GET of the model's root.
int rootStatus(int modelPort) {
  return std::atoi(commandOutput("curl -s --max-time 120 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                                 std::to_string(modelPort) + "/resources/root")
                       .c_str());
}

}  // namespace

TEST(KarvelDisplay, PairsWhileTheModelStepsAndAKilledDisplayLeavesTheStepsAlone) {
  DisplayedRun d;
  ASSERT_TRUE(d.start());
  constexpr double kStep = 5e-05;
  // 0.1 s of model time (2000 steps) without a display.
  std::uint32_t first = 0, second = 0, third = 0;
  const long before = d.pauseOf(0.1, first);
  ASSERT_GE(before, 0);

  // Started while the model pauses; the model runs until the display has its configuration
  // (the sink's first message) and two pairs, then the host pauses it.
  ASSERT_TRUE(d.startDisplay()) << d.displayOut();
  bool displayed = false;
  second = first;
  const long ran = d.pauseOf(1000, second, [&] {
    displayed = d.displayShows([](const std::string& out) { return pairsAfterDeltaT(out).size() >= 2; });
  });
  ASSERT_TRUE(displayed) << d.displayOut();
  ASSERT_GE(ran, 0);
  EXPECT_NE(d.displayOut().find("deltaT 1000\n"), std::string::npos) << d.displayOut();
  // Every pair from the steps the display saw: after the first pause, before the second (a
  // group is stamped with its first step's time).
  for (const auto& [time, value] : pairsAfterDeltaT(d.displayOut())) {
    EXPECT_GT(time, long(first) * 50) << "a pair from before the display connected";
    EXPECT_LE(time, long(second) * 50) << "a pair from after the pause";
  }

  ::kill(d.display, SIGKILL);
  ::waitpid(d.display, nullptr, 0);
  d.display = -1;
  // 2000 more steps once it is gone.
  third = second;
  const long afterKill = d.pauseOf((second + 2000) * kStep, third);
  ASSERT_GE(afterKill, 0);
  // The sink goes once: one failed send, one disconnection asked of the service.
  EXPECT_TRUE(d.run->consoleShows("Unable to send data to acquisition sink. Disconnecting the source."));
  EXPECT_TRUE(d.run->consoleShows(std::string("disconnecting the display of /resources/root/acquisitionSources/") +
                                  kSource + "/sink_"));
  EXPECT_EQ(countOf(readFile(d.run->dir + "/console.txt"), "Unable to send data to acquisition sink."), 1u);

  // The overruns: where the model holds its 50 us without a display, the display adds none;
  // where it does not (a sanitized build, a loaded machine), the counts are only reported.
  if (before == 0) {
    EXPECT_EQ(ran, before) << "overruns while the display ran";
    EXPECT_EQ(afterKill, ran) << "overruns after the display was killed";
  } else {
    std::printf("overruns not judged, the model does not hold 50 us here: %ld in steps 1-%u without the display, "
                "%ld by step %u with it, %ld by step %u after its kill\n",
                before, first, ran, second, afterKill, third);
  }
  d.run->command(kCmdReset);
  EXPECT_EQ(d.run->exitStatus(), 0);
  // The summary counts what the last pause counted: nothing stepped after it.
  const std::string summary = d.run->peer->summary();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(summary, m, std::regex(R"(overruns:\s+(\d+))"))) << summary;
  EXPECT_EQ(std::stol(m[1]), afterKill) << summary;
}

// Commands from outside against the running model: every object of its tree deleted through
// every link that names it, connections to a display nobody serves, a call whose arguments do
// not convert and the consumer's hold written over HTTP (tests/e2e/delete_links_judge.py, with
// curl). The model keeps stepping through all of it, and a display connected afterwards still
// receives its pairs.
TEST(KarvelDisplay, CommandsFromOutsideDestroyNothingTheModelHolds) {
  DisplayedRun d;
  ASSERT_TRUE(d.start());
  const char* src = std::getenv("VX_SOURCE_DIR");
  const std::string judge = std::string(src ? src : ".") + "/tests/e2e/delete_links_judge.py";
  std::string verdict;
  int judged = -1;
  std::uint32_t step = 0;
  ASSERT_GE(d.pauseOf(1000, step, [&] {
    const std::string line = "python3 " + judge + " http://127.0.0.1:" + std::to_string(d.modelPort) + " " + kSource +
                             " 2>&1";
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) verdict.append(buffer, n);
      judged = ::pclose(pipe);
    }
  }),
            0);
  EXPECT_EQ(judged, 0) << verdict;
  EXPECT_NE(verdict.find("\n0 failures"), std::string::npos) << verdict;

  // The acquisition still works: a display connected now receives pairs while the model runs.
  ASSERT_TRUE(d.startDisplay()) << d.displayOut();
  bool displayed = false;
  ASSERT_GE(d.pauseOf(1000, step, [&] {
    displayed = d.displayShows([](const std::string& out) { return pairsAfterDeltaT(out).size() >= 2; });
  }),
            0);
  EXPECT_TRUE(displayed) << d.displayOut();
  d.run->command(kCmdReset);
  EXPECT_EQ(d.run->exitStatus(), 0);
}

// A write of 2 into the running model's root "state" from this machine ends the model in order,
// as SIGTERM does: its tree is shut down once, at its end. Deleting the tree under the stepping
// model would leave its executive with a deleted sync exchanger manager. The root's log lines
// reach the console (VX_LOG_MASK).
TEST(KarvelDisplay, TheRootShutDownFromThisMachineEndsTheModelInOrder) {
  DisplayedRun d(Env{{"VX_LOG_MASK", "15"}});
  ASSERT_TRUE(d.start());
  std::uint32_t step = 0;
  ASSERT_GE(d.pauseOf(0.05, step), 0);
  std::size_t m = d.run->command(kCmdExecute);
  ASSERT_TRUE(d.run->waitFor(kCmdExecute, 0, m));
  m = d.run->peer->mark();
  const std::string reply = trimmed(commandOutput("curl -s -m 20 -o /dev/null -w '%{http_code}' -X PUT --data-binary 2 "
                                                  "'http://127.0.0.1:" + std::to_string(d.modelPort) +
                                                  "/resources/root&state'"));
  EXPECT_EQ(reply, "200");
  EXPECT_TRUE(d.run->waitFor(kClosingDone, -1, m)) << "the model did not close";
  EXPECT_EQ(d.run->exitStatus(), 0);
  const std::string console = readFile(d.run->dir + "/console.txt");
  EXPECT_EQ(countOf(console, "Sanitizer"), 0u) << console;
  EXPECT_EQ(countOf(console, "the running model ends first"), 1u) << console;
  EXPECT_EQ(countOf(console, "MasterRoot shutdown!"), 1u) << console;
  EXPECT_EQ(countOf(console, "Nothing should happen after this action"), 1u) << console;
  EXPECT_TRUE(hostpeer::free_ports::portFree(d.modelPort)) << "the root still serves on " << d.modelPort;
}

// The acquisition service's own stream source, fed by the service with the steps lost so far
// for every step it takes: a display connected over HTTP receives it while the model steps,
// stamped with the steps' times, counts that never go down.
TEST(KarvelDisplay, TheServicesOwnStreamSourceReachesADisplay) {
  DisplayedRun d;
  ASSERT_TRUE(d.start());
  std::uint32_t first = 0, second = 0;
  ASSERT_GE(d.pauseOf(0.05, first), 0);
  // 100 us per pixel: two steps a pixel, fewer than the reduction needs, so every sample comes.
  d.display = spawnHostProgram({binDir() + "/vx_display", "--port", std::to_string(hostpeer::freeWindow(1)), "--source",
                                "127.0.0.1:" + std::to_string(d.modelPort), "DataAcquisition/lostSteps", "--configure",
                                "100", "100"},
                               d.run->dir + "/display.txt");
  ASSERT_GT(d.display, 0);
  ASSERT_TRUE(d.displayShows([](const std::string& out) { return out.rfind("port ", 0) == 0; })) << d.displayOut();
  bool displayed = false;
  second = first;
  ASSERT_GE(d.pauseOf(1000, second, [&] {
    displayed = d.displayShows([](const std::string& out) { return pairsAfterDeltaT(out).size() >= 10; });
  }),
            0);
  ASSERT_TRUE(displayed) << d.displayOut();
  double previous = 0;
  long previousTime = 0;
  for (const auto& [time, value] : pairsAfterDeltaT(d.displayOut())) {
    EXPECT_GT(time, long(first) * 50) << "a sample from before the display connected";
    EXPECT_LE(time, long(second) * 50) << "a sample from after the pause";
    EXPECT_GT(time, previousTime);
    EXPECT_GE(value, previous) << "the lost steps went down";
    EXPECT_EQ(value, double(long(value))) << "not a count";
    previous = value;
    previousTime = time;
  }
  d.run->command(kCmdReset);
  EXPECT_EQ(d.run->exitStatus(), 0);
}

// Eight clients pipeline 4,000 GETs each of the model's root with a 4 KiB receive buffer and
// read none of the replies, until the root's side of every connection waits for its client.
// SIGTERM then closes the running model in order all the same.
TEST(KarvelDisplay, ClientsThatNeverReadDoNotKeepTheRunningModelFromEnding) {
  DisplayedRun d;
  ASSERT_TRUE(d.start());
  std::size_t m = d.run->command(kCmdExecute);
  ASSERT_TRUE(d.run->waitFor(kCmdExecute, 0, m));
  Holder holder(d.run->dir, "nonreading.txt",
                {"nonreading", "127.0.0.1", std::to_string(d.modelPort), "8", "4000", "/resources/root?format=json"});
  ASSERT_EQ(holder.lineStarting("holding"), "holding") << holder.output();
  m = d.run->peer->mark();
  ::kill(d.run->pid, SIGTERM);
  EXPECT_TRUE(d.run->waitFor(kClosingDone, -1, m));
  EXPECT_EQ(d.run->exitStatus(), 0);
}

// 256 clients hold every place of the running model's root while sending little: each the
// head of a switch to push mode and nothing more, or one GET every 20 s (under the idle time of
// 30 s) of the root's name: the root's whole page, 256 times in a row, took minutes under the
// sanitizers on a loaded machine. At the cap the root closes the connection idle the longest for a new client: each of
// 20 new clients gets the root; SIGTERM during the second attack closes the model in order.
TEST(KarvelDisplay, NewClientsReachTheRootWhileLittleTalkersHoldEveryPlace) {
  DisplayedRun d;
  ASSERT_TRUE(d.start());
  std::size_t m = d.run->command(kCmdExecute);
  ASSERT_TRUE(d.run->waitFor(kCmdExecute, 0, m));
  const std::string port = std::to_string(d.modelPort);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } attacks[] = {{"pushheads", {"pushheads", "127.0.0.1", port, "256"}},
                 {"sparse", {"sparse", "127.0.0.1", port, "256", "/resources/root&name", "20000"}}};
  for (const auto& a : attacks) {
    Holder holder(d.run->dir, std::string(a.name) + ".txt", a.args);
    const std::string held = holder.lineStarting(std::string(a.name) + " ");
    ASSERT_FALSE(held.empty()) << holder.output();
    int served = 0;
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
      const auto began = std::chrono::steady_clock::now();
      if (rootStatus(d.modelPort) == 200) ++served;
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    std::printf("%s: holder \"%s\"; %d of 20 new clients served by the root, slowest %.3f s\n", a.name,
                held.c_str(), served, slowest);
    EXPECT_EQ(served, 20) << a.name;
    if (&a != &attacks[1]) continue;
    m = d.run->peer->mark();
    const auto term = std::chrono::steady_clock::now();
    ::kill(d.run->pid, SIGTERM);
    EXPECT_TRUE(d.run->waitFor(kClosingDone, -1, m));
    EXPECT_EQ(d.run->exitStatus(), 0);
    std::printf("SIGTERM during the attack: the model closed and ended in %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - term).count());
  }
}

// A display whose process accepts the push connection of connectDisplay and never answers its
// switch into push mode: while the call waits for it, the root still answers a GET, and the
// call then fails.
TEST(KarvelDisplay, ASilentDisplayDoesNotKeepTheRootDeaf) {
  DisplayedRun d;
  ASSERT_TRUE(d.start());
  DisplayPeer display(d.run->dir, "silent");
  ASSERT_FALSE(display.receiver.empty()) << display.holder.output();
  const std::string& receiver = display.receiver;
  Holder& silent = display.holder;
  std::atomic<bool> called{false};
  std::pair<int, std::string> reply;
  std::thread call([&] {
    reply = connectDisplay(d.modelPort, receiver);
    called = true;
  });
  const bool held = silent.lineStarting("push 1") == "push 1";
  const int root = held ? rootStatus(d.modelPort) : 0;
  const bool answeredDuringTheCall = !called;
  call.join();
  ASSERT_TRUE(held) << silent.output();
  EXPECT_EQ(root, 200);
  EXPECT_TRUE(answeredDuringTheCall) << "the root answered only once the call was over";
  EXPECT_FALSE(reply.first == 200 && reply.second.rfind("0\n", 0) == 0) << reply.second;
  d.run->command(kCmdReset);
  EXPECT_EQ(d.run->exitStatus(), 0);
}

// A client that asks for display connections without end: past the service's bound each call is
// refused with the reason, the connections made stay at the bound, and the model steps on.
TEST(KarvelDisplay, DisplayConnectionsHaveABound) {
  DisplayedRun d;
  ASSERT_TRUE(d.start());
  DisplayPeer display(d.run->dir, "accepting");
  ASSERT_FALSE(display.receiver.empty()) << display.holder.output();
  const std::string& receiver = display.receiver;
  const long most = serviceNumber(d.modelPort, "maxConnections");
  ASSERT_GT(most, 0);
  // Made while the model pauses: no connection sends, so none drops out meanwhile.
  ASSERT_TRUE(connectEach(d.modelPort, receiver, most));
  for (int i = 0; i < 3; ++i) {
    auto [code, body] = connectDisplay(d.modelPort, receiver);
    EXPECT_FALSE(code == 200 && body.rfind("0\n", 0) == 0) << "call past the bound: " << body;
    EXPECT_NE(body.find("too many display connections (at most " + std::to_string(most) + ")"), std::string::npos)
        << body;
  }
  EXPECT_EQ(serviceNumber(d.modelPort, "connectionCount"), most);
  // The model steps on with its connections.
  std::uint32_t step = 0;
  EXPECT_GE(d.pauseOf(0.05, step), 0);
  d.run->command(kCmdReset);
  EXPECT_EQ(d.run->exitStatus(), 0);
}

// Rounds of as many display connections as the service serves, to one display's process that
// is then killed: once the running model has dropped the connections, none of their sinks is
// left in its tree, round after round (each sink left would hold its memory for the run).
TEST(KarvelDisplay, DisplaysThatComeAndGoLeaveNoSinkBehind) {
  DisplayedRun d;
  ASSERT_TRUE(d.start());
  const long most = serviceNumber(d.modelPort, "maxConnections");
  ASSERT_GT(most, 0);
  std::uint32_t step = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DisplayPeer display(d.run->dir, "accepting", {}, std::to_string(round));
    ASSERT_FALSE(display.receiver.empty()) << display.holder.output();
    // Made while the model pauses: no connection sends, so none drops out meanwhile.
    ASSERT_TRUE(connectEach(d.modelPort, display.receiver, most));
    EXPECT_EQ(sinksInTree(d.modelPort), most);
    display.kill();
    // The model runs until its sends have found every connection broken.
    long left = -1;
    ASSERT_GE(d.pauseOf(1000, step, [&] {
      for (int i = 0; i < kWait / 20 && (left = serviceNumber(d.modelPort, "connectionCount")) != 0; ++i) usleep(20000);
    }),
              0);
    ASSERT_EQ(left, 0) << "connections still served after the display's kill";
    EXPECT_EQ(sinksInTree(d.modelPort), 0);
  }
  d.run->command(kCmdReset);
  EXPECT_EQ(d.run->exitStatus(), 0);
}

// Two calls of connectDisplay at once with one place left under the bound, both for a display
// whose process holds its push switch (a process's connections share one push channel, opened
// by the first): a call that reaches it waits there while the other is served. Exactly one of
// the two is refused, with the reason, and the connections stay at the bound.
TEST(KarvelDisplay, TheDisplayBoundHoldsAgainstTwoCallsAtOnce) {
  DisplayedRun d;
  ASSERT_TRUE(d.start());
  const long most = serviceNumber(d.modelPort, "maxConnections");
  ASSERT_GT(most, 1);
  DisplayPeer first(d.run->dir, "accepting");
  DisplayPeer gated(d.run->dir, "gated", {"0"});
  ASSERT_FALSE(first.receiver.empty()) << first.holder.output();
  ASSERT_FALSE(gated.receiver.empty()) << gated.holder.output();
  ASSERT_TRUE(connectEach(d.modelPort, first.receiver, most - 1));
  std::pair<int, std::string> replies[2];
  std::atomic<int> returned{0};
  std::thread calls[2];
  for (int k = 0; k < 2; ++k)
    calls[k] = std::thread([&, k] {
      replies[k] = connectDisplay(d.modelPort, gated.receiver);
      ++returned;
    });
  // One call is refused at once while the other waits at the gate; were both let past the
  // bound, the second would wait or fail there.
  for (int i = 0; i < kWait / 20 && returned == 0; ++i) usleep(20000);
  ::kill(gated.holder.pid, SIGUSR1);
  for (std::thread& call : calls) call.join();
  int made = 0;
  for (const auto& [code, body] : replies) {
    if (code == 200 && body.rfind("0\n", 0) == 0) {
      ++made;
      continue;
    }
    EXPECT_NE(body.find("too many display connections (at most " + std::to_string(most) + ")"), std::string::npos)
        << code << " " << body;
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(serviceNumber(d.modelPort, "connectionCount"), most);
  d.run->command(kCmdReset);
  EXPECT_EQ(d.run->exitStatus(), 0);
}
