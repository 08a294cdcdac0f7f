// Cost of one runtime print line (format, source column, queueing) against snprintf alone,
// and of the one-step function's overhead around an empty model step.
#include <benchmark/benchmark.h>
#include "PeerRatio.h"

#include <cstdio>

#include "rtbase/HostPrintPath.h"
#include "rtbase/VexaPrint.h"

static void BM_SnprintfAlone(benchmark::State& state) {
  char line[512];
  int i = 0;
  for (auto _ : state) {
    std::snprintf(line, sizeof line, "%s%-20.20s : step %d done\n", VEXA_PREFIX_NONE, "RodiZoMain.cpp", ++i);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_SnprintfAlone);

static void BM_VexaPrintDebugLine(benchmark::State& state) {
  VexaHostPrint_SetEcho(false);
  global_print_level = static_cast<int>(state.range(0));
  int i = 0;
  for (auto _ : state) VexaPrintDebug(VEXA_PREFIX_NONE, "RodiZoMain.cpp", "step %d done", ++i);
  global_print_level = 4;
}
BENCHMARK(BM_VexaPrintDebugLine)->Arg(4)->Arg(3);

static void BM_DroppedTraceLine(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) VEXA_TRACE("step %d done", ++i);
}
BENCHMARK(BM_DroppedTraceLine);

VX_FLOOR("BM_VexaPrintDebugLine/4", "BM_SnprintfAlone");
