// vx_dataex config FILE: reads an exchanger configuration (".json" or ".vexa") into a
// Vexa::SyncExchangerConfig and prints its JSON, its execution mode, its help path and the
// number of its errors.
#include <cstdio>

#include "exchange/SyncExchangerConfig.h"
#include "framework/serialization/JsonFileFormat.h"
#include "framework/serialization/Serializer.h"
#include "system/core/CommandLine.h"
#include "vx_dataex/ConfigFile.h"
#include "vx_dataex/DataexCommands.h"
#include "vx_dataex/DataexLog.h"

namespace {

using Vexa::SyncExchangerConfig;

int run(int argc, char** argv) {
  if (argc != 1) return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex config: one FILE expected");
  vx_dataex::StderrLog log;
  SyncExchangerConfig* config = vx_dataex::readConfiguration("config", argv[0]);
  if (!config) return 1;
  JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V2);
  String json;
  const Status encoded = instanceToString(Instance(config, config->getDescriptor()), json);
  const Vexa::ExecutionMode mode = config->getDesiredExecutionMode();
  String help;
  config->getHelpPath(&help);
  List<String> errors;
  config->getErrorList(&errors);
  vx_dataex::deleteConfiguration(config);
  if (encoded != STATUS_SUCCESS) {
    std::fprintf(stderr, "vx_dataex config: %s: the record cannot be written as JSON\n", argv[0]);
    return 1;
  }
  std::printf("%s\nmode %u %u %u %u\nhelp %s\nerrors %d\n", json.get(), mode.mode, mode.slaveMode, mode.threadMode,
              mode.threadCpu, help.get(), errors.getCount());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const vx_dataex::DataexCommand command("config", "  vx_dataex config FILE   read an exchanger configuration (.json or .vexa)",
                                       run);

}  // namespace
