#pragma once
// The machine's own timer latency from cyclictest (rt-tests): every wake's lateness in
// microseconds, read from its histogram, at a period, on a CPU and (where allowed) at a
// SCHED_FIFO priority with memory locked. Wakes beyond the histogram count at its end, so
// that the maximum and the overruns stay honest.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The CPU a benchmark and its cyclictest peer run on: the last one this process may use.
inline int benchCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  int last = 0;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) last = c;
  return last;
}

// Empty with `error` set when cyclictest could not run.
inline std::vector<double> runCyclictest(int periodUs, long loops, int cpu, int fifoPriority, std::string& error) {
  constexpr int kHistogramUs = 100000;
  const std::string cmd = "cyclictest -q -i " + std::to_string(periodUs) + " -l " + std::to_string(loops) + " -a " +
                          std::to_string(cpu) + " -h " + std::to_string(kHistogramUs) +
                          (fifoPriority > 0 ? " -m -p " + std::to_string(fifoPriority) : std::string()) + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    error = "cyclictest cannot be started";
    return {};
  }
  char line[512];
  while (fgets(line, sizeof line, p)) out += line;
  if (pclose(p) != 0 && out.find("# Min Latencies") == std::string::npos) {
    error = "cyclictest did not run here:\n" + out;
    return {};
  }
  // Histogram lines: "<us> <count>".
  std::vector<double> lat;
  long overflows = 0;
  const char* q = out.c_str();
  while (*q) {
    const char* eol = std::strchr(q, '\n');
    std::string l(q, eol ? static_cast<size_t>(eol - q) : std::strlen(q));
    unsigned us, count;
    if (!l.empty() && l[0] != '#' && std::sscanf(l.c_str(), "%u %u", &us, &count) == 2)
      lat.insert(lat.end(), count, double(us));
    else if (l.rfind("# Histogram Overflows:", 0) == 0)
      overflows = std::strtol(l.c_str() + 22, nullptr, 10);
    q = eol ? eol + 1 : q + l.size();
  }
  lat.insert(lat.end(), static_cast<size_t>(overflows), double(kHistogramUs));
  return lat;
}
