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
#include "CpuSet.h"
#include "PeerRatio.h"
#include "Ratio.h"
#include "system/core/CommandLine.h"

uint64_t vxbench::programCpuMask() {
  static const uint64_t mask = vxbench::allowedCpus();
  return mask;
}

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

// One side of a pair: seconds per iteration of each finished repetition, in the order they
// ran, and the repetitions that ended in an error (with the first one's message).
struct Side {
  std::vector<double> seconds;
  int failed = 0;
  std::string why;
};

// Every run's side by function name and argument suffix, and by its full name; the label of
// each run, by its full name.
struct Times {
  std::map<std::string, std::map<std::string, Side>> byFunction;
  std::map<std::string, Side> byName;
  std::map<std::string, std::string> labels;
  // Runs of any benchmark, paired or not, that ended in an error; the first one's name and why.
  int failedRuns = 0;
  std::string firstFailure;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(Times& times, bool colour)
      : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular), times(times) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string& function = run.run_name.function_name;
      std::string suffix = run.benchmark_name().substr(std::min(function.size(), run.benchmark_name().size()));
      Side& byFunction = times.byFunction[function][suffix];
      Side& byName = times.byName[run.benchmark_name()];
      if (run.error_occurred || run.iterations == 0) {
        if (times.failedRuns++ == 0)
          times.firstFailure = run.benchmark_name() + ": " + (run.error_message.empty() ? "no iteration" : run.error_message);
        for (Side* side : {&byFunction, &byName}) {
          if (side->failed++ == 0) side->why = run.error_message.empty() ? "no iteration" : run.error_message;
        }
        continue;
      }
      const double perIteration = run.real_accumulated_time / double(run.iterations);
      byFunction.seconds.push_back(perIteration);
      byName.seconds.push_back(perIteration);
      if (!run.report_label.empty()) times.labels[run.benchmark_name()] = run.report_label;
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Times& times;
};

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

// Whether any run of the program was repeated: the spread column is printed only then, so
// that a program run once prints as before.
bool anyRepeated(const Times& times) {
  for (const auto& [name, side] : times.byName)
    if (side.seconds.size() + size_t(side.failed) > 1) return true;
  return false;
}

// Why a side has no ratio: "X failed in 2 of 3 repetitions (its message)".
std::string failureOf(const std::string& name, const Side& side) {
  const int all = int(side.seconds.size()) + side.failed;
  return name + " failed in " + std::to_string(side.failed) + " of " + std::to_string(all) +
         (all == 1 ? " run" : " repetitions") + " (" + side.why + ")";
}

void printRatios(const Times& times) {
  bool header = false, anyFloor = false;
  // The target column only in programs where a pair has one, the spread column only in runs
  // with repetitions, so that the others print as before.
  const bool targetColumn = anyTarget();
  const bool spreadColumn = anyRepeated(times);
  auto line = [&](const std::string& ours, const Side& mine, const std::string& peer, const Side& theirs,
                  PeerKind kind, double atMost) {
    if (!header) {
      std::printf("\n%-44s %12s   %-5s %-36s %12s %8s%s%s\n", "ours", "time", "vs", "peer or floor", "time", "ratio",
                  spreadColumn ? "  spread         " : "", targetColumn ? "  target" : "");
      header = true;
    }
    anyFloor |= kind == PeerKind::Floor;
    const char* vs = kind == PeerKind::Floor ? "floor" : "peer";
    auto time = [](const Side& side) {
      return side.seconds.empty() ? std::string("-") : human(vxbench::median(side.seconds));
    };
    // A side that failed in some repetition leaves the ratio of the others meaningless.
    if (mine.failed > 0 || theirs.failed > 0) {
      const std::string why = mine.failed > 0 ? failureOf(ours, mine) : failureOf(peer, theirs);
      char target[48] = "";
      if (atMost > 0) std::snprintf(target, sizeof target, "; target <=%g not judged", atMost);
      std::printf("%-44s %12s   %-5s %-36s %12s   no ratio: %s%s\n", ours.c_str(), time(mine).c_str(), vs,
                  peer.c_str(), time(theirs).c_str(), why.c_str(), target);
      return;
    }
    const vxbench::Ratio r = vxbench::ratioOf(mine.seconds, theirs.seconds);
    std::string verdict;
    if (atMost > 0) {
      char text[40];
      std::snprintf(text, sizeof text, "<=%g %s", atMost, r.valid && r.median <= atMost ? "met" : "missed");
      verdict = text;
    }
    const std::string labels = labelsOf(times, ours, peer);
    std::string spread;
    if (spreadColumn) {
      spread = "  " + vxbench::spreadText(r);
      spread.resize(17, ' ');
    }
    std::string column;
    if (targetColumn) {
      column = "  " + verdict;
      if (!labels.empty()) column.resize(16, ' ');
    }
    std::printf("%-44s %12s   %-5s %-36s %12s %7.2fx%s%s%s\n", ours.c_str(), time(mine).c_str(), vs, peer.c_str(),
                time(theirs).c_str(), r.median, spread.c_str(), column.c_str(), labels.c_str());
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
  if (!header) return;
  if (spreadColumn)
    std::printf("ratio: of the two sides' medians; spread: the lowest and highest ratio of one repetition of ours to "
                "the same repetition of theirs\n");
  if (anyFloor)
    std::printf("floor: a lower bound that does less work than ours, not a peer; its ratio is ours' distance from "
                "the least possible\n");
  const std::string cpus = vxbench::cpuList(vxbench::programCpuMask());
  std::printf("CPUs: each row's benchmark thread could run on %s %s (the program's own); a bracket names the CPUs of "
              "threads placed otherwise\n",
              cpus.find_first_of(",-") == std::string::npos ? "CPU" : "CPUs", cpus.c_str());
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

namespace {

// The usage of every benchmark program: our option and the library's, which its own --help
// would print in another form, on standard output only.
std::string usageOf(const char* program) {
  return std::string("usage: ") + program +
         " [--seconds S] [--benchmark_OPTION=VALUE]...\n"
         "  Runs the program's benchmarks, prints their table, then each benchmark's ratio to its\n"
         "  peer or floor.\n"
         "  --seconds S   the bound of each measurement, in seconds above 0, for the benchmarks that\n"
         "                measure for a time of their own\n"
         "  Google Benchmark's options:\n"
         "  --benchmark_list_tests={true|false}           the names only, nothing run\n"
         "  --benchmark_filter=REGEX                      the benchmarks whose names match\n"
         "  --benchmark_min_time=SECONDS                  the least time each runs\n"
         "  --benchmark_min_warmup_time=SECONDS\n"
         "  --benchmark_repetitions=N                     each run N times, with medians and spread\n"
         "  --benchmark_enable_random_interleaving={true|false}\n"
         "  --benchmark_report_aggregates_only={true|false}\n"
         "  --benchmark_display_aggregates_only={true|false}\n"
         "  --benchmark_format={console|json|csv}\n"
         "  --benchmark_out=FILE, --benchmark_out_format={json|console|csv}\n"
         "  --benchmark_color={auto|true|false}\n"
         "  --benchmark_counters_tabular={true|false}\n"
         "  --benchmark_context=KEY=VALUE,...\n"
         "  --benchmark_time_unit={ns|us|ms|s}\n"
         "  --v=VERBOSITY\n";
}

bool seconds(const char* text, double& out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (!*text || *end || !(v > 0) || v > 1e6) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "bench";
  if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
  const std::string usage = usageOf(program);
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(usage.c_str());
  // --seconds S is ours; everything else goes to Google Benchmark. Its colours go only to a
  // terminal, and --benchmark_color=false (or no) turns them off there too.
  int kept = 0;
  bool colour = ::isatty(STDOUT_FILENO) == 1;
  for (int i = 0; i < argc; ++i) {
    const bool separate = std::strcmp(argv[i], "--seconds") == 0;
    if (separate || std::strncmp(argv[i], "--seconds=", 10) == 0) {
      const char* value = separate ? (i + 1 < argc ? argv[++i] : "") : argv[i] + 10;
      if (!seconds(value, vxBenchSeconds))
        return Vexa::commandLineError(usage.c_str(), "%s: --seconds needs seconds above 0, not \"%s\"", program, value);
    } else {
      if (std::strcmp(argv[i], "--benchmark_color=false") == 0 || std::strcmp(argv[i], "--benchmark_color=no") == 0)
        colour = false;
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  // The program's CPUs, read before any benchmark moves its thread.
  (void)vxbench::programCpuMask();
  // The library says itself why it cannot read a value, on a line of its own: caught here, so
  // that the reason comes as this program's one line before the usage.
  std::string said;
  {
    std::fflush(stderr);
    std::FILE* caught = std::tmpfile();
    const int saved = caught ? ::dup(STDERR_FILENO) : -1;
    if (saved >= 0) ::dup2(::fileno(caught), STDERR_FILENO);
    benchmark::Initialize(&argc, argv);
    if (saved >= 0) {
      std::fflush(stderr);
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
      std::rewind(caught);
      char line[512];
      while (std::fgets(line, sizeof line, caught)) said += line;
    }
    if (caught) std::fclose(caught);
  }
  // What the library did not take is not one of its options, or has a value it cannot read.
  if (argc > 1) {
    const std::string reason = said.substr(0, said.find('\n'));
    return Vexa::commandLineError(usage.c_str(), "%s: %s%s", program,
                                  reason.empty() ? "unknown option: " : "", reason.empty() ? argv[1] : reason.c_str());
  }
  std::fputs(said.c_str(), stderr);
  Times times;
  RatioReporter reporter(times, colour);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(times);
  benchmark::Shutdown();
  // A run that failed is a failed program, whatever the others measured.
  if (times.failedRuns > 0) {
    std::fprintf(stderr, "%s: %d benchmark run%s failed; the first: %s\n", argc > 0 ? argv[0] : "benchmark",
                 times.failedRuns, times.failedRuns == 1 ? "" : "s", times.firstFailure.c_str());
    return 1;
  }
  return 0;
}
