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

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ModelRun.h"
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

  DisplayedRun() {
    std::string e;
    if (!root.ensure(e)) {
      ADD_FAILURE() << e;
      return;
    }
    PeerConfig cfg;
    cfg.declareExchangers = false;
    run = std::make_unique<ModelRun>(Env{{"VX_NODE_ROOT_PORT", std::to_string(root.port())}, {"WATCHDOG", "OFF"}}, cfg,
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
