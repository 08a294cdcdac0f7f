// The first model's executable in real time: 10 s of model time at its 50 us step under the
// host program's demo, its step thread at SCHED_FIFO 80 pinned to the second of this process's
// CPUs (everything else of the model, its asynchronous process included, on the others), with
// the overruns and the step interval and compute times it reports; right after it, in the same
// benchmark run, on the same CPU at the same policy, cyclictest at a 50 us interval for as many
// wakes: the machine's own timer latency, with its share of wakes later than 35 us. Where
// SCHED_FIFO is not allowed both run at the normal policy, said once. Run it under the CPUs
// meant for real time, e.g. `taskset -c 12-14`.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BinDir.h"
#include "Cyclictest.h"
#include "RtPlacement.h"

extern char** environ;

namespace {

constexpr int kPriority = 80;
constexpr int kPeriodUs = 50;
constexpr double kModelSeconds = 10.0;
// A wake this late leaves no room in the 50 us for a step of 15 us (the model's p50): the
// share of such wakes is the floor of the overruns this machine allows.
constexpr double kLateUs = 35.0;

// The step's CPU: the process's CPU of rank 1, where the executive's default assignment puts
// it (13 under `taskset -c 12-14`), so that the other two are left to the rest of the model;
// the only CPU when there is one.
int stepCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  int rank = 0, first = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    if (rank++ == 1) return c;
    first = c;
  }
  return first < 0 ? 0 : first;
}

bool realTimeAllowed() {
  static const bool allowed = vxbench::probeFifo(kPriority,
                                                 "the model and cyclictest run at the normal policy, and their "
                                                 "figures show this machine's scheduling, not a real-time target's");
  return allowed;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The CPU the model's log of this run says its step thread was put on ("Assigned main thread
// to CPU N"); -1 when no log of the run says so. The folder holds only this run's logs.
int modelCpu(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int cpu = -1;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    const std::string log = readFile(dir + "/" + name);
    const auto at = log.find("Assigned main thread to CPU ");
    if (at != std::string::npos) cpu = std::atoi(log.c_str() + at + 28);
  }
  closedir(d);
  return cpu;
}

// The three figures after `label` in the host's summary: "label (us):   p50 A, p99 B, max C
// over N steps".
bool stepFigures(const std::string& summary, const std::string& label, double out[3], long& steps) {
  const auto at = summary.find(label + " (us):");
  return at != std::string::npos &&
         std::sscanf(summary.c_str() + at + label.size() + 6, " p50 %lf, p99 %lf, max %lf over %ld steps", &out[0],
                     &out[1], &out[2], &steps) == 4;
}

void BM_KarvelRealTime(benchmark::State& state) {
  const std::string bin = benchBinDir();
  char tmpl[] = "/tmp/vx_karvel_bench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // The run's folder goes whichever way the benchmark ends.
  struct Remove {
    const std::string& dir;
    ~Remove() { std::system(("rm -rf " + dir).c_str()); }
  } remove{dir};
  std::string summary;
  int ranOn = -1;
  for (auto _ : state) {
    if (std::system(("cp -r " + bin + "/karvel_1_sm_master.run/. " + dir + "/").c_str()) != 0) {
      state.SkipWithError("the model's working files are not built");
      return;
    }
    // The build's run folder keeps the logs of earlier runs: none of them is this run's.
    std::system(("rm -f " + dir + "/*.log").c_str());
    // A node memory of this run's own, as the node daemon makes it.
    const std::string node = "RODIZO_karvel_bench_" + std::to_string(getpid()), noded = bin + "/vx_noded";
    if (std::system((noded + " create --name " + node + " >/dev/null").c_str()) != 0) {
      state.SkipWithError("the node daemon cannot create the node memory");
      return;
    }
    // The model reads these from the environment its host program passes on. Its CPU
    // assignment is read only with NO_MULTIPLE_CORE_ASSIGNATION set: without it the model
    // takes the node's own assignment and runs elsewhere than cyclictest.
    const std::string cpu = "sm_master " + std::to_string(stepCpu());
    setenv("NO_MULTIPLE_CORE_ASSIGNATION", "1", 1);
    setenv("CPU_ASSIGNMENT", cpu.c_str(), 1);
    setenv("VX_RODIZO_NAME", node.c_str(), 1);
    if (realTimeAllowed()) {
      setenv("DEBUG_MAIN_PROC", "OFF", 1);
      setenv("USER_MAIN_PRIORITY", std::to_string(kPriority).c_str(), 1);
    } else {
      setenv("DEBUG_MAIN_PROC", "ON", 1);
    }
    const std::string host = bin + "/vx_hostpeer", exe = bin + "/karvel_1_sm_master", out = dir + "/console.txt",
                      seconds = std::to_string(kModelSeconds);
    const char* argv[] = {host.c_str(), "--run-demo", exe.c_str(), "--demo-time", seconds.c_str(), "--cwd", dir.c_str(),
                          "--output", out.c_str(), "--acq-out", dir.c_str(), "--quiet", nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, (dir + "/host.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, host.c_str(), &quiet, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    for (const char* v : {"NO_MULTIPLE_CORE_ASSIGNATION", "CPU_ASSIGNMENT", "DEBUG_MAIN_PROC", "USER_MAIN_PRIORITY",
                          "VX_RODIZO_NAME"})
      unsetenv(v);
    int status = -1;
    const bool ran = spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::system((noded + " remove --name " + node + " >/dev/null 2>&1").c_str());
    if (!ran) {
      std::printf("\nthe model's real-time run failed:\n%s\n", readFile(dir + "/host.txt").c_str());
      state.SkipWithError("the model's run failed");
      return;
    }
    summary = readFile(dir + "/host.txt");
    ranOn = modelCpu(dir);
  }
  double interval[3], compute[3];
  long steps = 0, computed = 0;
  if (!stepFigures(summary, "step interval", interval, steps) || !stepFigures(summary, "step compute", compute, computed)) {
    std::printf("\nno step times in the host's summary:\n%s\n", summary.c_str());
    state.SkipWithError("no step times");
    return;
  }
  long overruns = 0;
  if (const auto at = summary.find("overruns:"); at != std::string::npos)
    overruns = std::strtol(summary.c_str() + at + 9, nullptr, 10);
  state.counters["steps"] = double(computed);
  state.counters["overruns"] = double(overruns);
  state.counters["interval_p99_us"] = interval[1];
  state.counters["compute_p99_us"] = compute[1];
  state.counters["compute_max_us"] = compute[2];
  state.SetLabel("cpu " + std::to_string(ranOn));
  std::printf("\nkarvel_1_sm_master at %d us, step thread on CPU %d (asked: %d), %ld steps, %ld overruns (%.3f %%)\n"
              "  step interval (us): p50 %8.3f  p99 %8.3f  max %9.3f\n"
              "  step compute  (us): p50 %8.3f  p99 %8.3f  max %9.3f  (budget %d us)\n",
              kPeriodUs, ranOn, stepCpu(), computed, overruns, computed ? 100.0 * double(overruns) / double(computed) : 0.0,
              interval[0], interval[1], interval[2], compute[0], compute[1], compute[2], kPeriodUs);
  // The machine's timer alone, on the same CPU at the same policy, right after the model.
  std::string error;
  std::vector<double> lat =
      runCyclictest(kPeriodUs, computed > 0 ? computed : static_cast<long>(kModelSeconds * 1e6 / kPeriodUs), stepCpu(),
                    realTimeAllowed() ? kPriority : 0, error);
  if (lat.empty()) {
    std::printf("\n%s\n", error.c_str());
    state.SkipWithError("cyclictest failed");
    return;
  }
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) { return lat[std::min(lat.size() - 1, static_cast<size_t>(p * double(lat.size())))]; };
  auto later = [&](double us) { return static_cast<long>(lat.end() - std::upper_bound(lat.begin(), lat.end(), us)); };
  const long late35 = later(kLateUs);
  state.counters["cyclictest_p99_us"] = pct(0.99);
  state.counters["cyclictest_late35_pct"] = 100.0 * double(late35) / double(lat.size());
  std::printf("cyclictest at %d us on CPU %d, %zu wakes: %ld later than %.0f us (%.3f %%), %ld a period or more late\n"
              "  wake latency (us): p50 %6.1f  p99 %6.1f  p99.9 %7.1f  max %8.1f\n",
              kPeriodUs, stepCpu(), lat.size(), late35, kLateUs, 100.0 * double(late35) / double(lat.size()),
              later(kPeriodUs - 1), pct(0.5), pct(0.99), pct(0.999), lat.back());
}
BENCHMARK(BM_KarvelRealTime)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
