// Lateness of the sim core's software clocks, next to the plain loop each one stands for:
// - the NonVyn HardSync clock (one sleep per step) at 1 ms over 2,000 steps, next to a
//   clock_nanosleep(TIMER_ABSTIME) loop on the same grid;
// - the Vyn HardSync clock (busy poll) at 50 us over 5,000 steps, next to a busy poll on
//   clock_gettime. 5,000 steps a side keep the pair's polling (0.5 s) below the kernel's
//   real-time throttling (0.95 s a second), which would stall one side and not the other.
// Each clock is made by its factory from ["softwareclock", CLOCK, SYNC], initialised on a
// manager whose step time is the period and started, as the sim core does; the loop calls
// waitUntilNextStep and reads the counter when it returns. Lateness = that read - the grid
// point the clock released the step for (its own grid: start + k x period). The peers run the
// same loop on the grid of their own start and read the same counter (CLOCK_MONOTONIC).
// A wait entered after its grid point has passed serves the next grid point on both sides.
// The two sides run in alternate rounds of one measurement (the clock's benchmark runs it,
// the peer's reports the peer's side), so that a burst of load on a busy machine falls on
// both alike rather than on whichever ran first.
// Both sides run on the same CPU at the same policy: SCHED_FIFO 80 with memory locked where
// the machine allows it; where it refuses, both run at the normal policy and the figures are
// reported, not held to the targets. Time per iteration is the p99 lateness, so that the
// ratio the program prints is the p99 ratio; p50 and max are counters and printed per pair.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Cyclictest.h"
#include "PeerRatio.h"
#include "RtPlacement.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/clocks/SoftwareClock.h"

namespace {

constexpr int kPriority = 80;
constexpr double kTargetP99 = 1.5;

int64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether this process may run at the real-time policy; decided once, said once.
bool realTimeAllowed() {
  static const bool allowed = vxbench::probeFifo(
      kPriority, "both sides run at the normal policy; the figures are reported, not held to the targets");
  return allowed;
}

// Both sides' placement: the bench CPU at the policy of the comparison.
class Placement : public vxbench::Placement {
 public:
  Placement() : vxbench::Placement(benchCpu(), realTimeAllowed(), kPriority) {}
};

std::string placementLabel() {
  return "cpu " + std::to_string(benchCpu()) +
         (realTimeAllowed() ? ", SCHED_FIFO " + std::to_string(kPriority) : ", normal policy (not gating)");
}

struct Lateness {
  double p50 = 0, p99 = 0, max = 0;  // microseconds
  long early = 0;                     // releases before their grid point
};

// Signed lateness in nanoseconds -> percentiles in microseconds.
Lateness summarize(std::vector<int64_t>& ns) {
  Lateness l;
  if (ns.empty()) return l;
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return double(ns[std::min(ns.size() - 1, size_t(q * double(ns.size())))]) / 1e3; };
  l.p50 = at(0.50);
  l.p99 = at(0.99);
  l.max = double(ns.back()) / 1e3;
  l.early = long(std::lower_bound(ns.begin(), ns.end(), int64_t(0)) - ns.begin());
  return l;
}

// The peers: each waits for the grid points of its own start with `wait`, then reads the time.
struct Peer {
  virtual ~Peer() = default;
  virtual void wait(int64_t due) const = 0;
};
struct NanosleepPeer : Peer {
  void wait(int64_t due) const override {
    const timespec t{time_t(due / 1000000000), long(due % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
  }
};
struct BusyPollPeer : Peer {
  void wait(int64_t due) const override {
    while (nowNs() < due) {
    }
  }
};

void runPeer(const Peer& peer, int64_t periodNs, int steps, std::vector<int64_t>& lateness) {
  int64_t due = nowNs();
  for (int i = 0; i < steps; ++i) {
    due += periodNs;
    const int64_t entry = nowNs();
    if (entry > due) due += (entry - due + periodNs - 1) / periodNs * periodNs;  // the next grid point
    peer.wait(due);
    lateness.push_back(nowNs() - due);
  }
}

// The clock and its peer in alternate rounds, so that both meet the same load on a busy
// machine: each round restarts the clock's schedule (as a resume does) and the peer's grid.
constexpr int kRounds = 10;

struct PairRun {
  std::vector<int64_t> ours, peer;
  bool made = false;
};

PairRun runPair(const char* waiting, const Peer& peer, unsigned periodNs, int steps) {
  PairRun run;
  run.ours.reserve(size_t(steps));
  run.peer.reserve(size_t(steps));
  SyncExchangerManager manager;
  manager.setStepTime(periodNs);
  List<String> id;
  id.pushBackItem("softwareclock");
  id.pushBackItem(waiting);
  id.pushBackItem("hardsync");
  Vexa::Clocks::BaseSoftwareClock* clock = SotfwareClockFactory::createClock(id);
  if (!clock) return run;
  run.made = true;
  clock->initialize(&manager, nullptr);
  const int perRound = steps / kRounds;
  for (int round = 0; round < kRounds; ++round) {
    clock->start();
    clock->waitUntilNextStep();  // the first wait after a start releases at once: no grid point
    for (int i = 0; i < perRound; ++i) {
      clock->waitUntilNextStep();
      const U64 released = clock->getData().getCurrent();
      run.ours.push_back(int64_t(released) - int64_t(clock->getLastRelease()));
    }
    runPeer(peer, periodNs, perRound, run.peer);
  }
  clock->uninitialize();
  manager.setRunning(false, 0);
  delete clock;
  return run;
}

void report(benchmark::State& state, const std::string& name, const Lateness& l, int periodUs, size_t steps) {
  state.SetIterationTime(l.p99 * 1e-6);
  state.counters["p50_us"] = l.p50;
  state.counters["p99_us"] = l.p99;
  state.counters["max_us"] = l.max;
  state.counters["early"] = double(l.early);
  state.SetLabel(placementLabel());
  std::printf("\n%-28s period %4d us, %5zu steps: lateness p50 %7.2f  p99 %7.2f  max %8.2f us, %ld early\n",
              name.c_str(), periodUs, steps, l.p50, l.p99, l.max, l.early);
}

// The three ratios of one pair run, and the p99 verdict.
void compare(const std::string& ours, const Lateness& a, const std::string& peer, const Lateness& b) {
  auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
  const double p99 = ratio(a.p99, b.p99);
  std::printf("%s / %s: p50 %.2fx  p99 %.2fx  max %.2fx; p99 target <= %.1fx: %s\n", ours.c_str(), peer.c_str(),
              ratio(a.p50, b.p50), p99, ratio(a.max, b.max), kTargetP99,
              !realTimeAllowed() ? "reported, not gating (no real-time scheduling)"
                                 : (p99 <= kTargetP99 ? "met" : "MISSED"));
}

constexpr int kSleepPeriodUs = 1000;
constexpr int kSleepSteps = 2000;
constexpr int kPollPeriodUs = 50;
constexpr int kPollSteps = 5000;

// The pair runs whose peer side is not reported yet, oldest first, by the peer's benchmark
// name: ours' figures and the peer's samples. With repetitions every run of ours comes before
// the peer's first (the library repeats one benchmark before the next), and each repetition of
// the peer reports one of them, so that every repetition's ratio is of one pair run.
struct Pending {
  Lateness ours;
  std::vector<int64_t> peer;
};
std::map<std::string, std::deque<Pending>> gPending;

// Ours runs the pair; the peer's benchmark reports its side of the same run.
void runOurs(benchmark::State& state, const char* name, const char* waiting, const Peer& peer, const char* peerName,
             int periodUs, int steps) {
  PairRun run;
  for (auto _ : state) {
    Placement here;
    run = runPair(waiting, peer, unsigned(periodUs) * 1000u, steps);
  }
  if (!run.made) {
    state.SkipWithError("the factory made no clock");
    return;
  }
  const Lateness ours = summarize(run.ours);
  gPending[peerName].push_back(Pending{ours, std::move(run.peer)});
  report(state, name, ours, periodUs, run.ours.size());
}

void reportPeer(benchmark::State& state, const char* name, const char* ours, int periodUs) {
  for (auto _ : state) {
  }
  std::deque<Pending>& pending = gPending[name];
  if (pending.empty() || pending.front().peer.empty()) {
    if (!pending.empty()) pending.pop_front();
    state.SkipWithError("its pair did not run");
    return;
  }
  Pending run = std::move(pending.front());
  pending.pop_front();
  const Lateness peer = summarize(run.peer);
  report(state, name, peer, periodUs, run.peer.size());
  compare(ours, run.ours, name, peer);
}

void BM_NonVynHardSyncClock(benchmark::State& state) {
  runOurs(state, "BM_NonVynHardSyncClock", "non-vyn", NanosleepPeer(), "BM_NanosleepAbsLoop", kSleepPeriodUs, kSleepSteps);
}
BENCHMARK(BM_NonVynHardSyncClock)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_NanosleepAbsLoop(benchmark::State& state) {
  reportPeer(state, "BM_NanosleepAbsLoop", "BM_NonVynHardSyncClock", kSleepPeriodUs);
}
BENCHMARK(BM_NanosleepAbsLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
VX_PEER_TARGET("BM_NonVynHardSyncClock", "BM_NanosleepAbsLoop", kTargetP99);

void BM_VynHardSyncClock(benchmark::State& state) {
  runOurs(state, "BM_VynHardSyncClock", "vyn", BusyPollPeer(), "BM_BusyPollClockGettime", kPollPeriodUs, kPollSteps);
}
BENCHMARK(BM_VynHardSyncClock)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BusyPollClockGettime(benchmark::State& state) {
  reportPeer(state, "BM_BusyPollClockGettime", "BM_VynHardSyncClock", kPollPeriodUs);
}
BENCHMARK(BM_BusyPollClockGettime)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
VX_PEER_TARGET("BM_VynHardSyncClock", "BM_BusyPollClockGettime", kTargetP99);

}  // namespace
