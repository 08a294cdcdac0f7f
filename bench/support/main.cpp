// main of every benchmark program: the usual console table, then the ratio of each of our
// benchmarks to its peer, from the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BenchArgs.h"
#include "PeerRatio.h"

namespace {

std::vector<std::pair<std::string, std::string>>& pairs() {
  static std::vector<std::pair<std::string, std::string>> list;
  return list;
}

// Seconds per iteration of every finished repetition, by function name and argument suffix.
struct Times {
  std::map<std::string, std::map<std::string, std::vector<double>>> byFunction;
  std::map<std::string, std::vector<double>> byName;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(Times& times) : times(times) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string& function = run.run_name.function_name;
      std::string suffix = run.benchmark_name().substr(std::min(function.size(), run.benchmark_name().size()));
      double perIteration = run.real_accumulated_time / double(run.iterations);
      times.byFunction[function][suffix].push_back(perIteration);
      times.byName[run.benchmark_name()].push_back(perIteration);
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Times& times;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string human(double seconds) {
  char text[32];
  if (seconds >= 1e-3) std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  else if (seconds >= 1e-6) std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
  else std::snprintf(text, sizeof text, "%.2f ns", seconds * 1e9);
  return text;
}

void printRatios(const Times& times) {
  bool header = false;
  auto line = [&](const std::string& ours, const std::vector<double>& mine, const std::string& peer,
                  const std::vector<double>& theirs) {
    if (!header) {
      std::printf("\n%-44s %12s   %-36s %12s %8s\n", "ours", "time", "peer", "time", "ratio");
      header = true;
    }
    double x = median(mine), y = median(theirs);
    std::printf("%-44s %12s   %-36s %12s %7.2fx\n", ours.c_str(), human(x).c_str(), peer.c_str(), human(y).c_str(),
                y > 0 ? x / y : 0.0);
  };
  for (const auto& [ours, peer] : pairs()) {
    // Names with arguments pair two single runs.
    if (ours.find('/') != std::string::npos || peer.find('/') != std::string::npos) {
      auto a = times.byName.find(ours), b = times.byName.find(peer);
      if (a != times.byName.end() && b != times.byName.end()) line(ours, a->second, peer, b->second);
      continue;
    }
    auto a = times.byFunction.find(ours), b = times.byFunction.find(peer);
    if (a == times.byFunction.end() || b == times.byFunction.end()) continue;
    for (const auto& [suffix, mine] : a->second) {
      auto other = b->second.find(suffix);
      if (other != b->second.end()) line(ours + suffix, mine, peer + suffix, other->second);
    }
  }
}

}  // namespace

int addPeer(const char* ours, const char* peer) {
  pairs().emplace_back(ours, peer);
  return 0;
}

double vxBenchSeconds = 0;

int main(int argc, char** argv) {
  // --seconds S is ours; everything else goes to Google Benchmark.
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) vxBenchSeconds = std::atof(argv[++i]);
    else if (std::strncmp(argv[i], "--seconds=", 10) == 0) vxBenchSeconds = std::atof(argv[i] + 10);
    else argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Times times;
  RatioReporter reporter(times);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(times);
  benchmark::Shutdown();
  return 0;
}
