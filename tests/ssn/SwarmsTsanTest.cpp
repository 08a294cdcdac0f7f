// Swarms on worker tasks compute what the step thread alone computes, bit for bit, whichever
// placement and whether or not starting a task fails; the hand-offs are race-free.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SwarmTestSupport.h"
#include "ssn_tool/NodalPrecompute.h"
#include "system/threads/VexaTasks.h"

using namespace ssntest;

namespace {

class ParallelSwarms : public TwoSwarmBlock {
 protected:
  struct Run {
    std::vector<double> outputs;  // every output port of every step
    int swarm1Groups = 0;
    bool parallel = false;
    long tasks = 0;  // posted to workers
  };

  // Runs the five-group network (ordinary, switching, external, iterative switch, varistor)
  // for `steps` steps under gates and sine inputs on every port.
  Run run(int steps) {
    ssntool::Network net = fiveGroups();
    std::string error;
    EXPECT_TRUE(ssntool::completeNodalTables(net, error)) << error;
    Run r;
    SSN* ssn = build(net);
    EXPECT_NE(ssn, nullptr) << status;
    if (!ssn) return r;
    r.parallel = ssn->isParallel();
    r.swarm1Groups = ssn->getSwarmCount() > 1 ? int(ssn->getSwarm(1).getGroups().size()) : 0;
    const int inputs = ssGetNumInputPorts(S), outputs = ssGetNumOutputPorts(S);
    const long posted = Vexa::VexaTasksPosted();
    for (int k = 0; k < steps; ++k) {
      for (int p = 0; p < inputs; ++p) {
        double* in = host->input(0, p);
        for (int i = 0; i < ssGetInputPortWidth(S, p); ++i)
          in[i] = p == 1 ? double((k / (7 + 3 * i)) % 2) : (5.0 + i) * std::sin(1e-3 * (k + 1) * (p + 1) + i);
      }
      host->outputs();
      for (int p = 0; p < outputs; ++p) {
        const double* y = ssGetOutputPortRealSignal(S, p);
        r.outputs.insert(r.outputs.end(), y, y + ssGetOutputPortWidth(S, p));
      }
      host->update();
    }
    r.tasks = Vexa::VexaTasksPosted() - posted;
    host->terminate();
    host.reset();
    return r;
  }
};

int steps() { return 10000; }

TEST_F(ParallelSwarms, PlacementsAndFailingStartsGiveBitIdenticalOutputs) {
  Run serial;
  {
    ScopedEnv no("SSN_NO_PARALLEL", "1");
    serial = run(steps());
  }
  ASSERT_FALSE(serial.parallel);
  ASSERT_EQ(serial.swarm1Groups, 0);
  ASSERT_EQ(serial.tasks, 0);
  ASSERT_FALSE(serial.outputs.empty());
  for (double v : serial.outputs) ASSERT_TRUE(std::isfinite(v));
  struct Case {
    const char* what;
    const char* tasks;
    int failEvery;
  };
  // Every other start failing alternates inline and worker steps: a release left over from an
  // inline step would let the next step's worker complete its groups before the solve.
  const Case cases[] = {
      {"automatic", nullptr, 0},
      {"SSN_TASKS: the varistor and the switching group on the worker", "4,1;1,1", 0},
      {"automatic, every other start fails", nullptr, 2},
      {"SSN_TASKS, every third start fails", "4,1;1,1", 3},
  };
  ScopedEnv minimum("SSN_MINIMUM_THREADED_GROUP_COST", "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv tasks("SSN_TASKS", c.tasks);
    Vexa::VexaTasksSetFailEvery(c.failEvery);
    const Run r = run(steps());
    Vexa::VexaTasksSetFailEvery(0);
    EXPECT_TRUE(r.parallel);
    EXPECT_GT(r.swarm1Groups, 0);
    // At most one task a step (mdlOutputs steps the solver) less the refused starts; fewer
    // when the step thread sat on the one worker's CPU at a start.
    const long most = c.failEvery ? steps() - steps() / c.failEvery : steps();
    EXPECT_GT(r.tasks, 0);
    EXPECT_LE(r.tasks, most);
    ASSERT_EQ(r.outputs.size(), serial.outputs.size());
    EXPECT_EQ(std::memcmp(r.outputs.data(), serial.outputs.data(), r.outputs.size() * sizeof(double)), 0);
  }
}

// With monitoring on, each swarm has its two probes, and a swarm's probes run on the thread
// that computes it: swarm 1's on the worker whenever its task started.
TEST_F(ParallelSwarms, SwarmProbesRunOnTheSwarmsThread) {
  static std::vector<std::string> names;
  static std::thread::id stepThread;
  static std::atomic<int> onStep[64], offStep[64], stops[64];
  names.clear();
  stepThread = std::this_thread::get_id();
  for (int i = 0; i < 64; ++i) onStep[i] = offStep[i] = stops[i] = 0;
  ssnSetMonitoringSink([](const char* name, int flag) {
    names.push_back(std::string(name) + "/" + std::to_string(flag));
    return names.size() < 64 ? int(names.size()) : -1;
  });
  ssnSetProbeSinks(
      [](int h) { (std::this_thread::get_id() == stepThread ? onStep : offStep)[h].fetch_add(1); },
      [](int h) { stops[h].fetch_add(1); });
  ScopedEnv monitoring("SSN_MONITORING", "1"), minimum("SSN_MINIMUM_THREADED_GROUP_COST", "0");
  ssntool::Network net = fiveGroups();
  std::string error;
  ASSERT_TRUE(ssntool::completeNodalTables(net, error)) << error;
  SSN* ssn = build(net);
  ssnSetMonitoringSink(nullptr);
  ASSERT_NE(ssn, nullptr) << status;
  ASSERT_TRUE(ssn->isParallel());
  const long posted = Vexa::VexaTasksPosted();
  for (int k = 0; k < 200; ++k) {
    host->outputs();
    host->update();
  }
  const bool workerRan = Vexa::VexaTasksPosted() > posted;
  host->terminate();
  host.reset();
  ssnSetProbeSinks(nullptr, nullptr);
  auto handle = [&](const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name + "/1") return int(i) + 1;
    return 0;
  };
  for (int swarm = 0; swarm < 2; ++swarm)
    for (const char* phase : {"preprocess", "postprocess"}) {
      const std::string name = "SSN groups #" + std::to_string(swarm) + " " + phase;
      SCOPED_TRACE(name);
      const int h = handle(name);
      ASSERT_GT(h, 0);
      EXPECT_EQ(onStep[h] + offStep[h], 200);
      EXPECT_EQ(stops[h], 200);
      if (swarm == 0) {
        EXPECT_EQ(offStep[h], 0);
      } else if (workerRan) {
        EXPECT_GT(offStep[h], 0);
      }
    }
}

}  // namespace
