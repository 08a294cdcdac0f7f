// The monitoring analyzer: one step's stamps become durations and times on the machine's time
// base, the composite probes are derived, and minimum, maximum and mean are kept; the display
// prints the history step by step through the host prints.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "comm/TargetRequest.h"
#include "comm/VexaMonitoring.h"
#include "comm/VexaMonitoringStamps.h"
#include "rtbase/VexaPrint.h"

namespace {

mon_logger* pLogger = nullptr;

constexpr double kResetMin = 4294967295.0;
constexpr double kCompositeMark = 1e-6;  // start and stop of a composite probe: listed, no time

double ticksToUs(double ticks, double mhz) { return mhz > 0 ? ticks / mhz : 0; }

uint64_t counter(double stamp) { return stamp > 0 && stamp < 18446744073709551616.0 ? static_cast<uint64_t>(stamp) : 0; }

// A stamp on the machine's time base, in microseconds; 0 for a stamp that was not taken.
double onTimeBase(const mon_logger* m, double stamp) {
  uint64_t c = counter(stamp);
  if (c == 0) return 0;
  double ticks = c >= m->tscRef ? static_cast<double>(c - m->tscRef) : -static_cast<double>(m->tscRef - c);
  return ticksToUs(ticks, m->cpuMHz) + m->startTimeUs;
}

// The overrun count the step loop left in a stop stamp, as an integer.
int overrunCount(double v) { return std::isfinite(v) && v > -2147483648.0 && v < 2147483647.0 ? static_cast<int>(v) : 0; }

bool analysed(const mon_logger* m, int j) { return m->fullAnalysis || (m->probeSelected && m->probeSelected[j]); }

void resetStats(mon_logger* m) {
  m->resetStats = 0;
  m->nbAnalyzed = 0;
  for (int j = 0; j < m->nbProbes; ++j) {
    m->stats[j].sum = 0;
    m->stats[j].min = kResetMin;
    m->stats[j].max = -kResetMin;
  }
}

void listProbes(const mon_logger* m, int first, int last, bool withStats) {
  for (int j = first; j <= last && j < m->nbProbes; ++j) {
    if (j == kMonOverruns) continue;
    const mon_stats& s = m->stats[j];
    if (!(s.start > 0)) continue;
    VEXA_NOTICE("%s:\n\t\tstart = %.9f, stop = %.9f, duration = %.3f", m->names + static_cast<size_t>(j) * kMonNameBytes,
                s.start / 1e6, s.stop / 1e6, s.duration);
    if (withStats) VEXA_NOTICE("\tmin = %.3f, max = %.3f, mean = %.3f", s.min, s.max, s.mean);
  }
}

}  // namespace

extern "C" {

int VexaMonitoring_InitAnalyzer(mon_logger* record) {
  pLogger = record;
  return 0;
}

int VexaMonitoring_Analyze(mon_logger* record) {
  if (record) pLogger = record;
  mon_logger* m = pLogger;
  if (!m || !m->times || !m->stats) return -1;
  if (m->fullAnalysis && m->resetStats) resetStats(m);
  m->nbAnalyzed++;
  mon_stats* s = m->stats;
  double* t = m->times;
  const int linkEnd = kMonInternalProbes + m->nbLinkProbes;
  double comm = 0, io = 0;
  for (int j = 0; j < m->nbProbes; ++j) {
    if (j == kMonIdleIo || j == kMonTotalIdle || j == kMonOverruns || !analysed(m, j)) continue;
    const double a = vexa_mon::read(t + 2 * j), b = vexa_mon::read(t + 2 * j + 1);
    // A probe without both stamps did not run this step: no duration (a lone start would
    // otherwise count the counter's whole value).
    const uint64_t ca = counter(a), cb = counter(b);
    s[j].duration = ca && cb ? ticksToUs(static_cast<double>(cb - ca), m->cpuMHz) : 0;
    if (m->fullAnalysis) {
      s[j].stop = onTimeBase(m, b);
      s[j].start = onTimeBase(m, a);
    }
    if (j >= kMonInternalProbes && j < linkEnd) comm += s[j].duration;
  }
  for (int k = 0; k < m->nbIoWaitProbes && k < kMonMaxIoWaitProbes; ++k) {
    const int j = m->ioWaitProbes[k];
    if (j < m->nbProbes && analysed(m, j)) io += s[j].duration;
  }
  if (kMonOverruns < m->nbProbes) {
    s[kMonIdleIo].duration = io;
    s[kMonIdleIo].start = s[kMonIdleIo].stop = kCompositeMark;
    s[kMonMajorComputation].duration -= comm + io;
    const double overrunStamp = vexa_mon::read(t + 2 * kMonOverruns + 1);
    const int overruns = overrunCount(overrunStamp);
    s[kMonOverruns].duration = overrunStamp;
    if (overruns > m->lastOverruns) {
      const double stepUs = 1e6 * vexa_mon::read(t + 2 * kMonOverruns);
      s[kMonTotalIdle].duration = stepUs + s[kMonSyncJitter].duration - s[kMonTotalStepSize].duration;
    } else {
      s[kMonTotalIdle].duration = s[kMonIdleClock].duration + s[kMonIdleComm].duration + s[kMonIdleIo].duration;
    }
    s[kMonTotalIdle].start = s[kMonTotalIdle].stop = kCompositeMark;
    m->lastOverruns = overruns;
    s[kMonOverruns].start = s[kMonOverruns].stop = 0;
    if (overruns == -1) s[kMonExecutionCycle].duration -= s[kMonTotalIdle].duration;
  }
  if (!m->fullAnalysis) return 0;
  for (int j = 0; j < m->nbProbes; ++j) {
    mon_stats& p = s[j];
    p.sum += p.duration;
    p.mean = p.sum / m->nbAnalyzed;
    if (p.duration > p.max) {
      p.max = p.duration;
      p.maxMark = 0;
    }
    if (p.duration < p.min) {
      p.min = p.duration;
      p.minMark = 0;
    }
  }
  return 0;
}

int VexaMonitoring_DisplayBuffer(mon_logger* record) {
  if (!record) return -1;
  mon_logger* m = record;
  m->displayEnabled = m->fullAnalysis = 1;
  m->resetStats = 1;
  if (m->historyDepth <= 0 || !m->history || !m->historySteps || !m->times) return 0;
  const int n = 2 * m->nbProbes;
  for (int rep = 0; rep < m->historyDepth; ++rep) {
    if (m->historyIndex >= m->historyDepth || m->historyIndex < 0) m->historyIndex = 0;
    const double* entry = m->history[m->historyIndex];
    for (int i = 0; i < n; ++i) vexa_mon::stamp(m->times + i, entry[i]);
    if (m->enabled && m->displayEnabled) {
      if (!m->stats) m->stats = static_cast<mon_stats*>(std::calloc(m->nbProbes, sizeof(mon_stats)));
      if (!m->stats) {
        VEXA_ERROR("ZqMonitor: memory allocation error.");
        VEXA_ERROR("ZqMonitor: the block will be disabled.");
        m->displayEnabled = 0;
      } else if (int r = VexaMonitoring_Analyze(m)) {
        VEXA_ERROR("ZqMonitor: error %d analyzing monitoring values.", r);
        VEXA_ERROR("ZqMonitor: the block will be disabled.");
      }
    }
    VEXA_NOTICE("========== Step [%.0f] ==========", m->historySteps[m->historyIndex]);
    const bool last = rep == m->historyDepth - 1;
    if (m->stats) {
      if (m->displayMode == 1 || m->displayMode == 3) listProbes(m, 0, kMonPanels + m->nbLinkProbes, last);
      if (m->displayMode == 2 || m->displayMode == 3) listProbes(m, kMonInternalProbes + m->nbLinkProbes, m->nbProbes - 1, last);
    }
    VEXA_NOTICE(" %s: %d\n", "Number of Overruns", m->lastOverruns);
    VexaTargetRequest_Handle(-1, nullptr);
    m->historyIndex++;
  }
  return 0;
}

}  // extern "C"
