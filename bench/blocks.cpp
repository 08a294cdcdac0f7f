// The first model's blocks per step: the SVPWM modulator with its conversion block (3 phases,
// against the 50 us step budget), and the asynchronous exchange round trip model -> async_echo
// -> model, by the send block's default and optimized paths, next to a bare VexaSem16 ping-pong
// between two processes that wait as the exchange does, its floor, and a pipe ping-pong with
// the same waiting, shown beside.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "BinDir.h"
#include "PeerRatio.h"
#include "block_harness/BlockHarness.h"
#include "blocks/AsyncPeer.h"
#include "blocks/genAsyncCtrl.h"
#include "blocks/sfun_async_blocks.h"
#include "rtbase/VexaPrint.h"
#include "system/threads/VexaSem16.h"

namespace {

constexpr double kBudgetNs = 50000.0;

void percentiles(benchmark::State& state, std::vector<double>& ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  const double p50 = ns[ns.size() / 2];
  const double p99 = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
  state.counters["p50_ns"] = p50;
  state.counters["p99_ns"] = p99;
  state.counters["p99_of_budget"] = p99 / kBudgetNs;
}

void SvpwmConversionStep(benchmark::State& state) {
  blockharness::QevPair pair;
  pair.setCarrier(5760);
  double d[3] = {0.5, 0.5, 0.5};
  pair.setDuties(d);
  if (pair.start() != -1) {
    state.SkipWithError("start failed");
    return;
  }
  std::vector<double> ns;
  ns.reserve(1 << 20);
  long k = 0;
  for (auto _ : state) {
    const double t = k++ * 5e-05;
    for (int p = 0; p < 3; ++p) d[p] = 0.5 + 0.4 * std::sin(2 * M_PI * 60 * t - p * 2 * M_PI / 3);
    const auto t0 = std::chrono::steady_clock::now();
    pair.setDuties(d);
    pair.step();
    benchmark::DoNotOptimize(pair.gates()[0]);
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
    if (ns.size() == ns.capacity()) ns.clear();
  }
  percentiles(state, ns);
}
BENCHMARK(SvpwmConversionStep);

// The ping-pongs hand one token between two processes as the exchange does, with its waiting
// discipline and nothing more: the model's side takes it through the peer wait itself (a
// spin of kAsyncPeerSpinUs, then asleep); the process's side polls while tokens came within
// async_echo's poll time of each other (its default ASYNC_ECHO_POLL_US), then sleeps.
constexpr long long kEchoPollNs = 2000 * 1000LL;

long long nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Tries until spinUntil (the clock read every 16 tries), then waits asleep.
template <class TryNow, class Sleep>
bool takeToken(long long spinUntil, TryNow tryNow, Sleep sleep) {
  for (unsigned n = 1;; ++n) {
    if (tryNow()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (n % 16 == 0 && nowNs() >= spinUntil) return sleep();
  }
}

// The two sides of a round trip on CPUs of their own, the same for the exchange and its floors:
// this thread on the first CPU the program may use, the other process on the second (both
// where they are when the program has one only). Where the two would land otherwise moves the
// round trip by several times.
class TwoSides {
 public:
  TwoSides() {
    CPU_ZERO(&own);
    if (pthread_getaffinity_np(pthread_self(), sizeof own, &own) != 0) return;
    for (int c = 0; c < CPU_SETSIZE && other < 0; ++c)
      if (CPU_ISSET(c, &own)) (mine < 0 ? mine : other) = c;
    if (other < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(mine, &one);
    pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  }
  ~TwoSides() {
    if (pinned) pthread_setaffinity_np(pthread_self(), sizeof own, &own);
  }
  TwoSides(const TwoSides&) = delete;
  TwoSides& operator=(const TwoSides&) = delete;
  // The other side's CPU, -1 for anywhere.
  int otherCpu() const { return pinned ? other : -1; }
  // In a child: onto the other side's CPU.
  void moveChild() const {
    if (!pinned) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(other, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  void label(benchmark::State& state) const {
    if (pinned) state.SetLabel("CPU " + std::to_string(mine) + " and " + std::to_string(other));
  }

 private:
  cpu_set_t own;
  int mine = -1, other = -1;
  bool pinned = false;
};

// Through two semaphores in shared memory.
void Sem16PingPong(benchmark::State& state) {
  const TwoSides sides;
  auto* sems = static_cast<VexaSem16*>(
      mmap(nullptr, 2 * sizeof(VexaSem16), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  vx_sem_init(&sems[0], 1, 0);
  vx_sem_init(&sems[1], 1, 0);
  const pid_t child = fork();
  if (child == 0) {
    sides.moveChild();
    for (long long last = 0;;) {
      takeToken(last + kEchoPollNs, [&] { return vx_sem_trywait(&sems[0]) == 0; },
                [&] { return vx_sem_wait(&sems[0]) == 0; });
      last = nowNs();
      vx_sem_post(&sems[1]);
    }
  }
  AsyncPeer peer;
  peer.mode.store(int(AsyncPeerMode::Manual));  // no time limit, as the other side never dies here
  for (auto _ : state) {
    vx_sem_post(&sems[0]);
    if (AsyncPeerWait(&peer, &sems[1]) != 0) {
      state.SkipWithError("the peer wait gave up");
      break;
    }
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  munmap(sems, 2 * sizeof(VexaSem16));
  sides.label(state);
}

// Through two pipes, read without blocking while the side spins.
void PipePingPong(benchmark::State& state) {
  const TwoSides sides;
  int there[2], back[2];
  if (pipe2(there, O_NONBLOCK) != 0 || pipe2(back, O_NONBLOCK) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  auto readByte = [](int fd) {
    char c;
    return read(fd, &c, 1) == 1;
  };
  auto sleepForByte = [](int fd) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      char c;
      const ssize_t n = read(fd, &c, 1);
      if (n == 1) return true;
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
  };
  const pid_t child = fork();
  if (child == 0) {
    sides.moveChild();
    const char c = 'x';
    for (long long last = 0;;) {
      if (!takeToken(last + kEchoPollNs, [&] { return readByte(there[0]); }, [&] { return sleepForByte(there[0]); }))
        _exit(0);
      last = nowNs();
      if (write(back[1], &c, 1) != 1) _exit(0);
    }
  }
  const char c = 'x';
  for (auto _ : state) {
    if (write(there[1], &c, 1) != 1 ||
        !takeToken(nowNs() + kAsyncPeerSpinUs * 1000LL, [&] { return readByte(back[0]); },
                   [&] { return sleepForByte(back[0]); })) {
      state.SkipWithError("the pipe broke");
      break;
    }
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
  sides.label(state);
}

// One model step of the first model's receive, send (waiting for the process after each write)
// and controller: the send's write, the process's echo and the ready post make the round trip.
// The send block guards its data with the semaphore, or with the mutex when optimized.
void roundTrip(benchmark::State& state, bool optimized) {
  const std::string bin = benchBinDir();
  setenv("REDHAWK_RODIZO_ROOT", (bin.substr(0, bin.rfind('/')) + "/rodizo_root").c_str(), 1);
  global_print_level = 5;  // quiet
  blockharness::AsyncTrio trio("bench_async");
  trio.addModelChildren(benchBinDir() + "/async_echo");
  const TwoSides sides;
  if (optimized) setenv("ASYNC_SEND_OPTIMIZE", "1", 1);
  if (sides.otherCpu() >= 0) setenv("ASYNC_ECHO_CPU", std::to_string(sides.otherCpu()).c_str(), 1);
  const int started = trio.start();
  unsetenv("ASYNC_SEND_OPTIMIZE");
  unsetenv("ASYNC_ECHO_CPU");
  if (started != -1) {
    state.SkipWithError("start failed");
    return;
  }
  trio.host.input(1, 0)[0] = 1.0;
  double* data = trio.host.input(1, 1);
  long k = 0;
  for (auto _ : state) {
    data[0] = static_cast<double>(++k);
    trio.step();
    benchmark::DoNotOptimize(trio.host.output(0, 2)[0]);
  }
  trio.terminate();
  sides.label(state);
}

void AsyncExchangeRoundTrip(benchmark::State& state) { roundTrip(state, false); }
void AsyncExchangeRoundTripOptimized(benchmark::State& state) { roundTrip(state, true); }

}  // namespace

BENCHMARK(Sem16PingPong)->UseRealTime();
BENCHMARK(PipePingPong)->UseRealTime();
BENCHMARK(AsyncExchangeRoundTrip)->UseRealTime();
BENCHMARK(AsyncExchangeRoundTripOptimized)->UseRealTime();

// The exchange against the bare primitive it is built on; with repetitions, the medians. The
// pipe is no floor of it: each of its hand-overs costs a system call on each side, which the
// exchange's semaphores in shared memory do not make while they spin. Its row stays beside
// as the round trip that two processes get from the kernel with the same waiting.
VX_FLOOR("AsyncExchangeRoundTrip/real_time", "Sem16PingPong/real_time");
VX_FLOOR("AsyncExchangeRoundTripOptimized/real_time", "Sem16PingPong/real_time");
// The send block's optimized path against its default one: the same exchange, the data
// guarded by the mutex rather than the semaphore.
VX_PEER("AsyncExchangeRoundTripOptimized/real_time", "AsyncExchangeRoundTrip/real_time");
