// vx_simcore: runs a sim core over a model that counts its steps, paced by a software clock
// made by the "softwareclock" factory, and prints the monitoring report through the log.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SlaveDemo.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/sim/SimCore.h"
#include "system/core/CommandLine.h"
#include "system/core/Log.h"
#include "system/threads/PerformanceCounter.h"

namespace {

const char* const kUsage =
    "usage: vx_simcore --clock vyn|non-vyn --sync hardsync|softsync --period-us P --steps N\n"
    "                  [--monitoring] [--overrun-start S] [--stall-at K --stall-periods X]\n"
    "                  [--slave sync|async]\n"
    "  Runs N steps of a counting model paced by the software clock [\"softwareclock\", CLOCK, SYNC]\n"
    "  at a period of P microseconds, then prints the monitoring report on standard output.\n"
    "  --monitoring       times the phases of every step\n"
    "  --overrun-start S  overruns count from step S on\n"
    "  --stall-at K       step K of the model (from 1) lasts X periods (--stall-periods)\n"
    "  --slave MODE       a counter goes to an exchanger on a slave thread and back, linked\n"
    "                     lock-step (sync) or asynchronously (async); prints the tally\n";

// Information to standard output, warnings and errors to standard error, each entry as logged.
struct ConsoleLog : Log::DelegateRecord {
  Status write(int level, unsigned, const char* text) override {
    std::FILE* out = level == Log::INFO ? stdout : stderr;
    std::fputs(text, out);
    return STATUS_SUCCESS;
  }
};

// Counts its steps; one of them may stall for a while.
struct CountingModel : Sim::Model {
  void step() override {
    ++steps;
    if (slave) slave->onStep(steps);
    if (steps != stallAt || stallCycles == 0) return;
    const U64 until = PerformanceCounter::getCurrent() + stallCycles;
    while (PerformanceCounter::getCurrent() < until) {
    }
  }
  U64 steps = 0;
  U64 stallAt = 0;
  U64 stallCycles = 0;
  SlaveDemo* slave = nullptr;

  Vexa::DataPoint::QueryResult getDataPoint(const String& name, Vexa::InOrOut::Type direction) override {
    return slave ? slave->find(name, direction) : Vexa::DataPoint::QueryResult();
  }
};

// The clock's configuration: it drives the step thread.
class ClockConfig : public Vexa::SyncExchangerConfig {
 public:
  Vexa::ExecutionMode getDesiredExecutionMode() const override {
    return Vexa::ExecutionMode{Vexa::ExecutionMode::DRIVE_PROCESS_THREAD, 0, 0, 0};
  }
};

bool parseUnsigned(const char* text, unsigned long long max, unsigned long long& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno || *end || text[0] == '-' || value > max) return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Vexa;
  if (commandLineAsksHelp(argc, argv)) return commandLineHelp(kUsage);
  std::string clock, sync, slaveMode;
  unsigned long long periodUs = 0, steps = 0, overrunStart = 0, stallAt = 0;
  double stallPeriods = 0;
  bool monitoring = false, haveOverrunStart = false, havePeriod = false, haveSteps = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--monitoring") {
      monitoring = true;
      continue;
    }
    static const char* const kValued[] = {"--clock", "--sync", "--period-us", "--steps", "--overrun-start",
                                          "--stall-at", "--slave", "--stall-periods"};
    if (std::none_of(std::begin(kValued), std::end(kValued), [&](const char* o) { return arg == o; }))
      return commandLineError(kUsage, "vx_simcore: unknown option %s", arg.c_str());
    if (!value) return commandLineError(kUsage, "vx_simcore: %s needs a value", arg.c_str());
    ++i;
    if (arg == "--clock") {
      clock = value;
      if (clock != "vyn" && clock != "non-vyn") return commandLineError(kUsage, "vx_simcore: --clock: vyn or non-vyn, not '%s'", value);
    } else if (arg == "--sync") {
      sync = value;
      if (sync != "hardsync" && sync != "softsync")
        return commandLineError(kUsage, "vx_simcore: --sync: hardsync or softsync, not '%s'", value);
    } else if (arg == "--period-us") {
      if (!parseUnsigned(value, 4000000, periodUs) || periodUs == 0)
        return commandLineError(kUsage, "vx_simcore: --period-us: a period from 1 to 4000000, not '%s'", value);
      havePeriod = true;
    } else if (arg == "--steps") {
      if (!parseUnsigned(value, 1ull << 40, steps)) return commandLineError(kUsage, "vx_simcore: --steps: a count, not '%s'", value);
      haveSteps = true;
    } else if (arg == "--overrun-start") {
      if (!parseUnsigned(value, 1ull << 40, overrunStart))
        return commandLineError(kUsage, "vx_simcore: --overrun-start: a step, not '%s'", value);
      haveOverrunStart = true;
    } else if (arg == "--stall-at") {
      if (!parseUnsigned(value, 1ull << 40, stallAt) || stallAt == 0)
        return commandLineError(kUsage, "vx_simcore: --stall-at: a step from 1, not '%s'", value);
    } else if (arg == "--slave") {
      slaveMode = value;
      if (slaveMode != "sync" && slaveMode != "async")
        return commandLineError(kUsage, "vx_simcore: --slave: sync or async, not '%s'", value);
    } else if (arg == "--stall-periods") {
      char* end = nullptr;
      stallPeriods = std::strtod(value, &end);
      if (*end || !std::isfinite(stallPeriods) || stallPeriods < 0 || stallPeriods > 1000)
        return commandLineError(kUsage, "vx_simcore: --stall-periods: a number of periods from 0 to 1000, not '%s'", value);
    } else {
      return commandLineError(kUsage, "vx_simcore: unknown argument '%s'", arg.c_str());
    }
  }
  if (clock.empty() || sync.empty() || !havePeriod || !haveSteps)
    return commandLineError(kUsage, "vx_simcore: --clock, --sync, --period-us and --steps are required");

  ConsoleLog console;
  Log::delegateRegister("vx_simcore", &console);
  Log::enable("vx_simcore", "*", Log::INFO | Log::WARNING | Log::ERROR);

  CountingModel model;
  model.mModelTimeStep = unsigned(periodUs * 1000);
  model.stallAt = stallAt;
  model.stallCycles = PerformanceCounter::getCyclesFromNanoseconds(U64(stallPeriods * double(periodUs) * 1000.0));
  int status = 0;
  SlaveDemo slaveDemo;
  {
    SimCore core;
    core.initialize(&model, ThreadMode(), "vx_simcore");
    ::SyncExchangerManager& manager = *core.getManager();
    List<String> id;
    id.pushBackItem("softwareclock");
    id.pushBackItem(clock.c_str());
    id.pushBackItem(sync.c_str());
    Vexa::SyncExchanger* pace = manager.createSyncExchanger(id);
    ClockConfig config;
    if (!pace || manager.initializeSyncExchanger(pace, &config) == STATUS_FAILURE) {
      std::fprintf(stderr, "vx_simcore: no software clock for %s %s\n", clock.c_str(), sync.c_str());
      status = 1;
    } else if (!slaveMode.empty() && !(model.slave = &slaveDemo)->setUp(manager, slaveMode == "async")) {
      status = 1;
    } else {
      if (monitoring) core.enableMonitoring();
      if (haveOverrunStart) core.setOverrunDetectionStartStep(overrunStart);
      core.initializeRun();
      for (unsigned long long n = 0; n < steps; ++n) {
        if (monitoring) core.executeMonitoredLoop();
        else core.executeLoop();
      }
      core.uninitializeRun();
      core.displayResults();
      manager.endSimulation();
      if (model.slave) slaveDemo.report();
    }
    if (!slaveMode.empty()) slaveDemo.tearDown(manager);
  }
  Log::delegateUnregister("vx_simcore");
  std::fflush(stdout);
  return status;
}
