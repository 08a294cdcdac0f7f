// Adding a data-log entry on the step thread against snprintf of the same message into a
// fixed buffer; allocations during the loop are counted (there must be none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "comm/VexaDataLog.h"

// Counting allocator: every allocation of the program passes here.
#include "CountingMalloc.h"

namespace {

// Nanoseconds per iteration of the last run of each side; the ratio is printed at exit.
struct Ratio {
  double entry = 0, snprintfNs = 0;
  ~Ratio() {
    if (entry > 0 && snprintfNs > 0)
      std::printf("data log entry / snprintf: %.2f (%.1f ns against %.1f ns)\n", entry / snprintfNs, entry, snprintfNs);
  }
} ratio;

template <class Body>
double timed(benchmark::State& state, Body body) {
  long before = allocations.load();
  auto start = std::chrono::steady_clock::now();
  int i = 0;
  for (auto _ : state) body(++i);
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  long allocated = allocations.load() - before;
  state.counters["allocations"] = static_cast<double>(allocated);
  if (allocated != 0) state.SkipWithError("allocated in the loop");
  return state.iterations() ? ns / static_cast<double>(state.iterations()) : 0;
}

void BM_DataLogAddEntry(benchmark::State& state) {
  VexaDataLogReset();
  int index = VexaInitDataLog(4096, "bench");
  ratio.entry = timed(state, [&](int i) { benchmark::DoNotOptimize(VexaAddDataLog(index, "step %d value %d", 2, i, i * 3)); });
  VexaCloseDataLog(index);
}
BENCHMARK(BM_DataLogAddEntry);

void BM_SnprintfSameMessage(benchmark::State& state) {
  char line[200];
  ratio.snprintfNs = timed(state, [&](int i) {
    std::snprintf(line, sizeof line, "step %d value %d", i, i * 3);
    benchmark::DoNotOptimize(line);
  });
}
BENCHMARK(BM_SnprintfSameMessage);

}  // namespace
