// The first model's executable with step monitoring and the network solvers' probes on: the
// history the model prints when it pauses lists the solver's phases, each stamped inside
// the solver's total, beside the executive's own probes. The two networks register the same
// names, so the first network's probes are the ones listed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ModelRun.h"

using namespace e2e;

namespace {

struct Listed {
  bool found = false;
  double start = 0, stop = 0, duration = -1;
};

// The last listing of a probe in the display: " <name>:\n\t\tstart = S, stop = T, duration = D".
Listed lastListing(const std::string& console, const std::string& name) {
  Listed l;
  const std::string key = " " + name + ":\n\t\tstart = ";
  const auto at = console.rfind(key);
  if (at == std::string::npos) return l;
  const char* p = console.c_str() + at + key.size();
  char* end = nullptr;
  l.start = std::strtod(p, &end);
  const auto stop = console.find("stop = ", at), duration = console.find("duration = ", at);
  if (stop == std::string::npos || duration == std::string::npos) return l;
  l.stop = std::strtod(console.c_str() + stop + 7, nullptr);
  l.duration = std::strtod(console.c_str() + duration + 11, nullptr);
  l.found = true;
  return l;
}

TEST(KarvelMonitoring, PauseDisplayListsTheSolverProbes) {
  ModelRun run({{"MONITORING", "ON"},
                {"MONITORING_DISPLAY", "PAUSE"},
                {"MONITORING_LOGSTEP", "2"},
                {"SSN_MONITORING", "1"},
                {"WATCHDOG", "OFF"}},
               {}, {"5e-05", "1", "1", "0", "1", "2", "{host}"}, "karvel_1_sm_master");
  ASSERT_TRUE(run.startLoop()) << readFile(run.dir + "/console.txt");
  SystemCommandArgs go;
  go.pauseTime = 0.01;
  const std::size_t m = run.command(kCmdExecute, go);
  ASSERT_TRUE(run.peer->waitForSystem(kPaused, -1, m, 120000)) << readFile(run.dir + "/console.txt");
  // Two listed steps, each ending with the overrun count (a loaded machine prints slowly: the
  // bound only guards against a hang).
  std::string console;
  for (int i = 0; i < 12000 && countOf(console, "Number of Overruns:") < 2; ++i) {
    usleep(10000);
    console = readFile(run.dir + "/console.txt");
  }
  ASSERT_GE(countOf(console, "Number of Overruns:"), 2u) << console;

  const Listed total = lastListing(console, "SSN total");
  ASSERT_TRUE(total.found) << console;
  EXPECT_GT(total.duration, 0.0);
  // Each of the model's networks is a single group, which has no nodal solve ("SSN solver" is
  // registered but never stamped, so not listed).
  for (const char* name : {"SSN preprocess", "SSN postprocess", "SSN groups #0 preprocess",
                           "SSN groups #0 postprocess", "SSN group #0 preprocess", "SSN group #0 postprocess"}) {
    SCOPED_TRACE(name);
    const Listed phase = lastListing(console, name);
    ASSERT_TRUE(phase.found) << console;
    EXPECT_GE(phase.duration, 0.0);
    EXPECT_LE(phase.start, phase.stop);
    EXPECT_GE(phase.start, total.start);
    EXPECT_LE(phase.stop, total.stop);
  }
  EXPECT_LE(lastListing(console, "SSN preprocess").stop, lastListing(console, "SSN postprocess").start);
  EXPECT_FALSE(lastListing(console, "SSN solver").found);
}

}  // namespace
