#pragma once
// What the files of bench_rt_links share (bench/rt_links*.cpp): the pair of pinned processes
// paced every 50 us, the latency samples they leave in a shared mapping, and the rows.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "system/threads/VexaSem16.h"

namespace rtlinks {

constexpr uint64_t kPeriodNs = 50000;
constexpr long kMaxSamples = 100000;

uint64_t nowNs();
// Steps of one measurement: 10^5, or fewer under --seconds.
long steps();

// Waits for the next 50 us period; periods that passed while the caller was busy are missed.
struct Pacer {
  uint64_t next = nowNs();
  long missed = 0;
  void wait();
};

// The mapping both processes of a pair share (made before they are forked).
struct Shared {
  long steps = 0;
  long missed = 0;
  std::atomic<long> count{0};
  std::atomic<int> ready{0};
  struct alignas(64) Line {
    std::atomic<long> ping{0};
    std::atomic<long> pong{0};
    std::atomic<uint64_t> stamp{0};
  } line;
  VexaSem16 sems[2];
  uint32_t latencyNs[kMaxSamples];
  void record(uint64_t ns) {
    long i = count.fetch_add(1, std::memory_order_relaxed);
    if (i < kMaxSamples) latencyNs[i] = ns > 0xffffffffull ? 0xffffffffu : static_cast<uint32_t>(ns);
  }
};

struct Result {
  bool ok = false;
  double p50 = 0, p99 = 0, max = 0;  // microseconds
  long missed = 0, steps = 0;
};

// Forks the two sides (side 0 on the first CPU, side 1 on the second), runs body in each and
// gathers the samples; ok when both sides returned true.
Result runPair(const std::function<bool(int side, Shared& shared)>& body);

struct Row {
  // A row named `name`; `floor` names the row whose p50 it is compared with (null: it is a
  // floor itself, and must be added before the rows that use it).
  static void add(const std::string& name, std::function<Result()> measure, const char* floor);
};

}  // namespace rtlinks
