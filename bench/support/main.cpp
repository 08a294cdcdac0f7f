// main of every benchmark program: the usual console table, then the ratio of each of our
// benchmarks to its peer or floor, from the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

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

struct Pair {
  std::string ours, theirs;
  PeerKind kind;
};

std::vector<Pair>& pairs() {
  static std::vector<Pair> list;
  return list;
}

// The highest ratio a pair's runs should reach; `args` empty for every run of the pair.
struct Target {
  std::string ours, theirs, args;
  double atMost;
};

std::vector<Target>& targets() {
  static std::vector<Target> list;
  return list;
}

// Whether a run's argument suffix ("/100/real_time") begins with the arguments `args`, whole
// ones only: "100" is not "1000".
bool argumentsBeginWith(const std::string& suffix, const std::string& args) {
  if (args.empty()) return true;
  const std::string head = "/" + args;
  return suffix.compare(0, head.size(), head) == 0 && (suffix.size() == head.size() || suffix[head.size()] == '/');
}

// The target of a pair's run: one for its arguments before one for every run; 0 when none.
double targetOf(const Pair& pair, const std::string& suffix) {
  double any = 0, forArgs = 0;
  for (const Target& t : targets()) {
    if (t.ours != pair.ours || t.theirs != pair.theirs || !argumentsBeginWith(suffix, t.args)) continue;
    (t.args.empty() ? any : forArgs) = t.atMost;
  }
  return forArgs > 0 ? forArgs : any;
}

bool anyTarget() {
  for (const Pair& pair : pairs())
    for (const Target& t : targets())
      if (t.ours == pair.ours && t.theirs == pair.theirs) return true;
  return false;
}

// Seconds per iteration of every finished repetition, by function name and argument suffix;
// the label of each run, by its full name.
struct Times {
  std::map<std::string, std::map<std::string, std::vector<double>>> byFunction;
  std::map<std::string, std::vector<double>> byName;
  std::map<std::string, std::string> labels;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(Times& times, bool colour)
      : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular), times(times) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string& function = run.run_name.function_name;
      std::string suffix = run.benchmark_name().substr(std::min(function.size(), run.benchmark_name().size()));
      double perIteration = run.real_accumulated_time / double(run.iterations);
      times.byFunction[function][suffix].push_back(perIteration);
      times.byName[run.benchmark_name()].push_back(perIteration);
      if (!run.report_label.empty()) times.labels[run.benchmark_name()] = run.report_label;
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

// What the two runs' labels say, when they say anything: once when alike, else each side's.
std::string labelsOf(const Times& times, const std::string& ours, const std::string& theirs) {
  auto find = [&](const std::string& name) {
    auto at = times.labels.find(name);
    return at == times.labels.end() ? std::string() : at->second;
  };
  const std::string mine = find(ours), other = find(theirs);
  if (mine.empty() && other.empty()) return {};
  if (mine == other) return "  [" + mine + "]";
  return "  [ours: " + (mine.empty() ? "-" : mine) + " | " + (other.empty() ? "-" : other) + "]";
}

void printRatios(const Times& times) {
  bool header = false, anyFloor = false;
  // The target column only in programs where a pair has one, so that the others print as before.
  const bool targetColumn = anyTarget();
  auto line = [&](const std::string& ours, const std::vector<double>& mine, const std::string& peer,
                  const std::vector<double>& theirs, PeerKind kind, double atMost) {
    if (!header) {
      std::printf("\n%-44s %12s   %-5s %-36s %12s %8s%s\n", "ours", "time", "vs", "peer or floor", "time", "ratio",
                  targetColumn ? "  target" : "");
      header = true;
    }
    anyFloor |= kind == PeerKind::Floor;
    double x = median(mine), y = median(theirs);
    const double ratio = y > 0 ? x / y : 0.0;
    std::string verdict;
    if (atMost > 0) {
      char text[40];
      std::snprintf(text, sizeof text, "<=%g %s", atMost, y > 0 && ratio <= atMost ? "met" : "missed");
      verdict = text;
    }
    const std::string labels = labelsOf(times, ours, peer);
    std::string column;
    if (targetColumn) {
      column = "  " + verdict;
      if (!labels.empty()) column.resize(16, ' ');
    }
    std::printf("%-44s %12s   %-5s %-36s %12s %7.2fx%s%s\n", ours.c_str(), human(x).c_str(),
                kind == PeerKind::Floor ? "floor" : "peer", peer.c_str(), human(y).c_str(), ratio, column.c_str(),
                labels.c_str());
  };
  for (const Pair& pair : pairs()) {
    const std::string& ours = pair.ours;
    const std::string& peer = pair.theirs;
    // Names with arguments pair two single runs.
    if (ours.find('/') != std::string::npos || peer.find('/') != std::string::npos) {
      auto a = times.byName.find(ours), b = times.byName.find(peer);
      if (a != times.byName.end() && b != times.byName.end())
        line(ours, a->second, peer, b->second, pair.kind, targetOf(pair, ""));
      continue;
    }
    auto a = times.byFunction.find(ours), b = times.byFunction.find(peer);
    if (a == times.byFunction.end() || b == times.byFunction.end()) continue;
    for (const auto& [suffix, mine] : a->second) {
      auto other = b->second.find(suffix);
      if (other != b->second.end())
        line(ours + suffix, mine, peer + suffix, other->second, pair.kind, targetOf(pair, suffix));
    }
  }
  if (anyFloor)
    std::printf("floor: a lower bound that does less work than ours, not a peer; its ratio is ours' distance from "
                "the least possible\n");
}

}  // namespace

int addPeer(const char* ours, const char* peer, PeerKind kind, double atMost) {
  pairs().push_back(Pair{ours, peer, kind});
  if (atMost > 0) targets().push_back(Target{ours, peer, "", atMost});
  return 0;
}

int addTarget(const char* ours, const char* peer, const char* args, double atMost) {
  targets().push_back(Target{ours, peer, args, atMost});
  return 0;
}

double vxBenchSeconds = 0;

int main(int argc, char** argv) {
  // --seconds S is ours; everything else goes to Google Benchmark. Its colours go only to a
  // terminal, and --benchmark_color=false (or no) turns them off there too.
  int kept = 0;
  bool colour = ::isatty(STDOUT_FILENO) == 1;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) vxBenchSeconds = std::atof(argv[++i]);
    else if (std::strncmp(argv[i], "--seconds=", 10) == 0) vxBenchSeconds = std::atof(argv[i] + 10);
    else {
      if (std::strcmp(argv[i], "--benchmark_color=false") == 0 || std::strcmp(argv[i], "--benchmark_color=no") == 0)
        colour = false;
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Times times;
  RatioReporter reporter(times, colour);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(times);
  benchmark::Shutdown();
  return 0;
}
