// The test model's executable with monitoring on: paused by its pause time, it sends the host
// the history of its last steps, probe by probe, with the statistics of those steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "RtTestSupport.h"
#include "rt/RodiZoSharedMem.h"

namespace {

// The numbers after `key` in every line of `text` that holds it.
std::vector<double> valuesAfter(const std::string& text, const std::string& key) {
  std::vector<double> v;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    v.push_back(std::strtod(text.c_str() + at + key.size(), nullptr));
  return v;
}

TEST(MonitoringProcess, PauseSendsTheLastTenStepsToTheHost) {
  rttest::HostPlan plan;
  plan.resumes = 2;  // on again after the pause, up to the stop time
  plan.resumeDelay = 0.05;
  rttest::Run r = rttest::runModelOn(
      "DISPLAY_PRINTF=ON MONITORING=ON MONITORING_DISPLAY=PAUSE MONITORING_LOGSTEP=10 MODEL_PAUSE_TIME=0.025 "
      "MODEL_STOP_TIME=0.04",
      "0.001 1 1 0 1 2 127.0.0.1:1", kRodiZoVersion, plan);
  const std::string& host = r.hostPrints;
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 0);
  const size_t paused = host.find("PAUSE mode, IO set to pause value.");
  ASSERT_NE(paused, std::string::npos);
  size_t at = paused;
  for (int step = 16; step <= 25; ++step) {
    const size_t next = host.find("========== Step [" + std::to_string(step) + "] ==========", at);
    ASSERT_NE(next, std::string::npos) << step;
    at = next;
  }
  EXPECT_EQ(rttest::countOf(host, "========== Step ["), 10u);
  const size_t last = host.find("========== Step [25]");
  const std::string entries = host.substr(paused), lastEntry = host.substr(last);
  for (const char* probe : {"Handle host requests:", "Idle wait for clock:", "Status Update:", "Major computation time:",
                            "Minor computation time:", "Execution Cycle:", "Total Step Size:", "Total idle:",
                            "Handle target requests:"})
    EXPECT_EQ(rttest::countOf(entries, probe), 10u) << probe;
  EXPECT_EQ(rttest::countOf(entries, "Number of Overruns:"), 10u);
  // The step loop is paced at 1 ms, so ten cycles cannot average much less than a step; a busy
  // machine may stretch them, so there is no upper bound.
  const std::vector<double> cycles = valuesAfter(lastEntry.substr(lastEntry.find("Execution Cycle:")), "mean = ");
  ASSERT_FALSE(cycles.empty());
  EXPECT_GT(cycles.front(), 700);
  // Statistics only on the last entry: one line for each probe listed there.
  EXPECT_EQ(host.find("\tmin = "), host.find("\tmin = ", last));
  EXPECT_EQ(rttest::countOf(lastEntry, "\tmin = "), rttest::countOf(lastEntry, ":\n\t\tstart = "));
  std::system(("rm -rf " + r.dir).c_str());
}

}  // namespace
