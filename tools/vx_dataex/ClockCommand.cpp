// vx_dataex clock [--type any|shared|system|N] [--shm-name NAME] [--reads K]: asks the
// process's clock factory for a clock and prints its kind and K readings.
#include <cstdio>
#include <cstring>

#include "exchange/AbsTimeStamp.h"
#include "system/core/CommandLine.h"
#include "vx_dataex/DataexCommands.h"
#include "vx_dataex/DataexLog.h"

namespace {

int usageError(const char* what, const char* value) {
  return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex clock: %s \"%s\"", what, value ? value : "");
}

int run(int argc, char** argv) {
  long type = Vexa::ANY_CLOCK;
  long reads = 1;
  String name = Vexa::VEXA_SHARED_SYNCHRONIZATION_NAME;
  for (int i = 0; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argv[i], "--type") == 0 && value) {
      if (std::strcmp(value, "any") == 0) type = Vexa::ANY_CLOCK;
      else if (std::strcmp(value, "shared") == 0) type = Vexa::SHARED_SYNCHRO_CLOCK;
      else if (std::strcmp(value, "system") == 0) type = Vexa::SYSTEM_CLOCK;
      else if (!vx_dataex::parseArgument(value, -2147483647L - 1, 2147483647L, type)) return usageError("bad --type", value);
    } else if (std::strcmp(argv[i], "--shm-name") == 0 && value && *value) {
      name = value;
    } else if (std::strcmp(argv[i], "--reads") == 0 && value) {
      if (!vx_dataex::parseArgument(value, 1, 1000000, reads)) return usageError("bad --reads", value);
    } else {
      return usageError("unknown or incomplete argument", argv[i]);
    }
    ++i;
  }
  vx_dataex::StderrLog log;
  Vexa::AbsTimeStamp* clock = Vexa::AbsTimeStampFactory::Get(Vexa::ClockType(type), name);
  if (!clock) {
    std::printf("clock none\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const bool shared = clock == Vexa::AbsTimeStampFactory::getFactory()->find(Vexa::SHARED_SYNCHRO_CLOCK);
  std::printf("clock %s", shared ? "shared" : "system");
  for (long k = 0; k < reads; ++k) std::printf(" %llu", static_cast<unsigned long long>(clock->get_safe_clock()));
  std::printf("\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const vx_dataex::DataexCommand command(
    "clock", "  vx_dataex clock [--type any|shared|system|N] [--shm-name NAME] [--reads K]   read the clock factory's clock",
    run);

}  // namespace
