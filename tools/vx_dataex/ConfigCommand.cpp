// vx_dataex config FILE: reads an exchanger configuration (".json" or ".vexa") into a
// Vexa::SyncExchangerConfig and prints its JSON, its execution mode, its help path and the
// number of its errors.
#include <cstdio>

#include "exchange/ExchangeSerializers.h"
#include "exchange/SyncExchangerConfig.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/JsonFileFormat.h"
#include "framework/serialization/Serializer.h"
#include "framework/serialization/TextDecoder.h"
#include "system/core/CommandLine.h"
#include "vx_dataex/DataexCommands.h"
#include "vx_dataex/DataexLog.h"

namespace {

using Vexa::SyncExchangerConfig;

// The decoder by the extension, lower-cased; null for another one.
const SyncExchangerConfig* load(const Path& file, const String& extension) {
  if (extension == ".json") return InstanceLoader<SyncExchangerConfig>::loadFromFile<JsonDecoder>(file);
  if (extension == ".vexa") return InstanceLoader<SyncExchangerConfig>::loadFromFile<TextDecoder>(file);
  return nullptr;
}

// ".json" for "a/b.JSON"; "" when the file name has no '.'.
String lowerExtension(const String& file) {
  const int dot = file.findLast('.');
  if (dot < 0 || dot < file.findLast('/')) return String();
  String extension = file.getSubString(dot);
  extension.setLowerCase();
  return extension;
}

int run(int argc, char** argv) {
  if (argc != 1) return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex config: one FILE expected");
  vx_dataex::StderrLog log;
  const Path file(argv[0]);
  const String extension = lowerExtension(file);
  if (extension != ".json" && extension != ".vexa") {
    std::fprintf(stderr, "vx_dataex config: %s: not a configuration file (.json or .vexa expected)\n", argv[0]);
    return 1;
  }
  auto* config = const_cast<SyncExchangerConfig*>(load(file, extension));
  if (!config) {
    std::fprintf(stderr, "vx_dataex config: %s: no Vexa::SyncExchangerConfig could be read\n", argv[0]);
    return 1;
  }
  JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V2);
  String json;
  const Status encoded = instanceToString(Instance(config, config->getDescriptor()), json);
  const Vexa::ExecutionMode mode = config->getDesiredExecutionMode();
  String help;
  config->getHelpPath(&help);
  List<String> errors;
  config->getErrorList(&errors);
  config->getDescriptor()->deleteInstance(config);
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
