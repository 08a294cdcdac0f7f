// bench_rt_links: one-way latency of the real-time links between two subsystem processes
// pinned to two CPUs, exchanging every step at 50 us, and the machine's own floor on the same
// two CPUs. One row per measurement, named by its first word:
//   shm-busy/<size>, shm-sem/<size>  the shared-memory link (CommRtShmem) in its busy-flag and
//                                    semaphore forms, 24 B, 1 KiB and 64 KiB
//   cacheline   a raw cache-line ping-pong between two processes
//   futex       a bare VexaSem16 ping-pong
//   svsematest  rt-tests' SysV semaphore ping-pong between processes
// Each row reports p50, p99 and max of the one-way latency (us), the 50 us periods the
// paced side missed, and the steps run; the shared-memory rows also their p50 over the floor
// of their form (busy: cacheline, semaphore: futex). A row's time column is its p50.
// --seconds S bounds each measurement (default: 10^5 steps, 5 s). The processes ask for
// SCHED_FIFO and go on without it when refused. Other media add their rows from files
// rt_links_<medium>.cpp of this program.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchArgs.h"
#include "RtLinkBench.h"
#include "comm/CommRt.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"
#include "system/threads/CpuPlacement.h"
#include "system/threads/VexaSem16.h"

namespace rtlinks {

std::map<std::string, double> gFloorP50;

long steps() {
  constexpr long kSteps = 100000;
  if (vxBenchSeconds <= 0) return kSteps;
  return std::max(100L, std::min(kSteps, static_cast<long>(vxBenchSeconds / (kPeriodNs * 1e-9))));
}

uint64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// The last two CPUs this process may use (the same one twice when it has only one).
std::pair<int, int> benchCpus() {
  const std::vector<int> cpus = Vexa::allowedCpuList();
  if (cpus.empty()) return {0, 0};
  if (cpus.size() == 1) return {cpus[0], cpus[0]};
  return {cpus[cpus.size() - 2], cpus.back()};
}

void pinAndRaise(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
  sched_param p{};
  p.sched_priority = 50;
  sched_setscheduler(0, SCHED_FIFO, &p);  // refused without the right: runs as it is
}

// Paces the caller every 50 us from `start`; counts the periods passed while it was busy.
void Pacer::wait() {
  next += kPeriodNs;
  const uint64_t now = nowNs();
  if (now > next + kPeriodNs) {
    missed += static_cast<long>((now - next) / kPeriodNs);
    next = now;  // late: start again from now rather than run a burst
  }
  timespec t{static_cast<time_t>(next / 1000000000ull), static_cast<long>(next % 1000000000ull)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

Result runPair(const std::function<bool(int side, Shared& shared)>& body) {
  auto* shared = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) return {};
  new (shared) Shared{};
  shared->steps = steps();
  const auto [cpuA, cpuB] = benchCpus();
  pid_t pids[2];
  for (int side = 0; side < 2; ++side) {
    pids[side] = fork();
    if (pids[side] == 0) {
      pinAndRaise(side == 0 ? cpuA : cpuB);
      alarm(static_cast<unsigned>(shared->steps * kPeriodNs / 1000000000ull + 30));  // a lost peer ends it
      _exit(body(side, *shared) ? 0 : 1);
    }
  }
  bool ok = true;
  for (pid_t p : pids) {
    int st = 0;
    waitpid(p, &st, 0);
    ok = ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  Result r;
  if (ok) {
    std::vector<uint32_t> v(shared->latencyNs, shared->latencyNs + std::min<long>(shared->count, kMaxSamples));
    if (!v.empty()) {
      std::sort(v.begin(), v.end());
      r.p50 = v[v.size() / 2] / 1000.0;
      r.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)] / 1000.0;
      r.max = v.back() / 1000.0;
      r.steps = static_cast<long>(v.size());
    }
    r.missed = shared->missed;
    r.ok = !v.empty();
  }
  munmap(shared, sizeof(Shared));
  return r;
}

void report(benchmark::State& state, const Result& r, const char* floor) {
  if (!r.ok) {
    state.SkipWithError("the pair did not complete");
    return;
  }
  state.SetIterationTime(r.p50 * 1e-6);
  state.counters["p50_us"] = r.p50;
  state.counters["p99_us"] = r.p99;
  state.counters["max_us"] = r.max;
  state.counters["missed"] = static_cast<double>(r.missed);
  state.counters["steps"] = static_cast<double>(r.steps);
  if (floor) {
    auto f = gFloorP50.find(floor);
    if (f != gFloorP50.end() && f->second > 0) state.counters["x_floor"] = r.p50 / f->second;
  }
}

void Row::add(const std::string& name, std::function<Result()> measure, const char* floor) {
  benchmark::RegisterBenchmark(name.c_str(), [measure, floor, name](benchmark::State& state) {
    Result r;
    for (auto _ : state) r = measure();
    report(state, r, floor);
    if (r.ok && !floor) gFloorP50[name] = r.p50;
  })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace rtlinks

namespace {

using namespace rtlinks;

// Side 0 paces and sends its stamp; side 1 takes the time on arrival and answers.
Result cacheline() {
  return runPair([](int side, Shared& s) {
    auto& ping = s.line.ping;
    auto& pong = s.line.pong;
    Pacer pace;
    for (long i = 1; i <= s.steps; ++i) {
      if (side == 0) {
        pace.wait();
        s.line.stamp.store(nowNs(), std::memory_order_relaxed);
        ping.store(i, std::memory_order_release);
        while (pong.load(std::memory_order_acquire) != i) {
        }
      } else {
        while (ping.load(std::memory_order_acquire) != i) {
        }
        s.record(nowNs() - s.line.stamp.load(std::memory_order_relaxed));
        pong.store(i, std::memory_order_release);
      }
    }
    if (side == 0) s.missed = pace.missed;
    return true;
  });
}

Result futexPingPong() {
  return runPair([](int side, Shared& s) {
    if (side == 0) {
      vx_sem_init(&s.sems[0], 1, 0);
      vx_sem_init(&s.sems[1], 1, 0);
      s.ready.store(1, std::memory_order_release);
    } else {
      while (s.ready.load(std::memory_order_acquire) == 0) {
      }
    }
    Pacer pace;
    for (long i = 1; i <= s.steps; ++i) {
      if (side == 0) {
        pace.wait();
        s.line.stamp.store(nowNs(), std::memory_order_relaxed);
        vx_sem_post(&s.sems[0]);
        while (vx_sem_wait(&s.sems[1]) != 0) {
        }
      } else {
        while (vx_sem_wait(&s.sems[0]) != 0) {
        }
        s.record(nowNs() - s.line.stamp.load(std::memory_order_relaxed));
        vx_sem_post(&s.sems[1]);
      }
    }
    if (side == 0) s.missed = pace.missed;
    return true;
  });
}

// The shared-memory link of two subsystem nodes: node 1 (side 0) paced, node 2 answering.
Result shmemLink(bool busy, uint32_t bytes) {
  static uint32_t load = static_cast<uint32_t>(getpid()) * 16;
  ++load;
  return runPair([busy, bytes](int side, Shared& s) {
    const int own = side + 1, peer = 2 - side;
    VexaLogicalNode = static_cast<uint16_t>(own);
    VexaFullModelId = 1;
    VexaLoadId = load;
    nbSubSys = 1;  // no host: the set-up exchanges are skipped
    logNodeMax = 2;
    subSysSampleTime = kPeriodNs * 1e-9;
    VexaCommrtPollingMode = busy;
    VexaShmemLinkWaitMs = 5000;
    VexaHostPrint_SetEcho(false);
    setenv("nODE_mAP_lOG_nAME", "1 here 2 here", 1);
    signal(SIGALRM, [](int) { GBLbuf[0] = 1; });
    std::vector<unsigned char> out(bytes), in(bytes);
    CommRtBlock ob{out.data(), bytes}, ib{in.data(), bytes};
    CommRtBlockList ol{1, bytes, &ob}, il{1, bytes, &ib};
    CommRtConn sc{}, rc{};
    CommRtSendInit(&sc, peer, &ol);
    CommRtRecvInit(&rc, peer, &il);
    if (CommRtInit(10, nullptr, nullptr) != 0) return false;
    VexaExecState = VEXA_STATE_RUN;
    // Both set up before the first step: the opener's set-up waits are not latency.
    s.ready.fetch_add(1);
    while (s.ready.load() < 2 && GBLbuf[0] == 0) {
    }
    Pacer pace;
    bool ok = true;
    for (long i = 1; i <= s.steps && ok; ++i) {
      if (side == 0) {
        pace.wait();
        const uint64_t t = nowNs();
        std::memcpy(out.data(), &t, sizeof t);
        ok = CommRtSend(&sc) == 0 && CommRtRecv(&rc) == 0;
      } else {
        ok = CommRtRecv(&rc) == 0;
        uint64_t t;
        std::memcpy(&t, in.data(), sizeof t);
        s.record(nowNs() - t);
        ok = ok && CommRtSend(&sc) == 0;
      }
    }
    if (side == 0) s.missed = pace.missed;
    CommRtCloseShmem();
    return ok;
  });
}

// rt-tests' svsematest between two processes on the same two CPUs: min, average and max as it
// reports them (it gives no percentiles; its average stands in the p50 column).
Result svsematest() {
  const auto [a, b] = benchCpus();
  char command[256];
  std::snprintf(command, sizeof command, "taskset -c %d,%d svsematest -f -i 50 -l %ld -q 2>/dev/null", a, b, steps());
  FILE* p = popen(command, "r");
  Result r;
  if (!p) return r;
  char line[512];
  double lo = 0, cur = 0, avg = 0, hi = 0;
  while (std::fgets(line, sizeof line, p))
    if (const char* m = std::strstr(line, "Min"))
      r.ok = std::sscanf(m, "Min %lf, Cur %lf, Avg %lf, Max %lf", &lo, &cur, &avg, &hi) == 4;
  pclose(p);
  r.p50 = avg;
  r.p99 = 0;
  r.max = hi;
  r.steps = steps();
  return r;
}

// In this order: the floors first, as the rows compared with them read their figures.
[[maybe_unused]] const bool registered = [] {
  Row::add("cacheline", cacheline, nullptr);
  Row::add("futex", futexPingPong, nullptr);
  Row::add("svsematest", svsematest, nullptr);
  for (bool busy : {true, false})
    for (auto [bytes, label] : {std::pair{24u, "24B"}, std::pair{1024u, "1KiB"}, std::pair{65536u, "64KiB"}})
      Row::add(std::string(busy ? "shm-busy/" : "shm-sem/") + label, [busy, bytes] { return shmemLink(busy, bytes); },
               busy ? "cacheline" : "futex");
  return true;
}();

}  // namespace
