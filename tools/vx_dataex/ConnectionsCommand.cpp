// vx_dataex connections FILE [--format text|json]: reads one List<SyncExchangerConnections>
// from a connection file (".vexa" as text and ".json" as JSON unless --format says) and prints
// it as JSON (version 2) on one line, then "records <n> inputs <i> outputs <o>".
#include <cstdio>
#include <cstring>

#include "exchange/ExchangeSerializers.h"
#include "exchange/SyncExchangerConnections.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/serialization/JsonFileFormat.h"
#include "framework/serialization/Serializer.h"
#include "system/core/CommandLine.h"
#include "vx_dataex/DataexCommands.h"
#include "vx_dataex/DataexLog.h"

namespace {

using Records = List<SyncExchangerConnections>;

// "text" for ".vexa", "json" for ".json", else empty.
String formatOf(const String& file) {
  if (file.endsWith(".vexa")) return "text";
  if (file.endsWith(".json")) return "json";
  return String();
}

int run(int argc, char** argv) {
  String format;
  if (argc == 3 && std::strcmp(argv[1], "--format") == 0) {
    format = argv[2];
    if (format != "text" && format != "json")
      return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex connections: --format text or json");
  } else if (argc != 1) {
    return Vexa::commandLineError(vx_dataex::programUsage(), "vx_dataex connections: FILE [--format text|json] expected");
  }
  vx_dataex::StderrLog log;
  const Path file(argv[0]);
  if (format.isEmpty()) format = formatOf(file);
  if (format.isEmpty()) {
    std::fprintf(stderr, "vx_dataex connections: %s: give --format for a file not named .vexa or .json\n", argv[0]);
    return 1;
  }
  const Descriptor* type = DescriptorHelper<Records>::getDescriptor();
  auto* records = const_cast<Records*>(InstanceLoader<Records>::loadFromFile(file, format));
  if (!records) {
    std::fprintf(stderr, "vx_dataex connections: %s: no List<SyncExchangerConnections> could be read as %s\n", argv[0],
                 format.get());
    return 1;
  }
  JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V2);
  String json;
  const Status encoded = instanceToString(Instance(records, type), json);
  Integer inputs = 0, outputs = 0;
  for (const SyncExchangerConnections& record : *records) {
    inputs += record.inputs.getCount();
    outputs += record.outputs.getCount();
  }
  const Integer count = records->getCount();
  type->deleteInstance(records);
  if (encoded != STATUS_SUCCESS) {
    std::fprintf(stderr, "vx_dataex connections: %s: the records cannot be written as JSON\n", argv[0]);
    return 1;
  }
  std::printf("%s\nrecords %d inputs %d outputs %d\n", json.get(), int(count), int(inputs), int(outputs));
  return 0;
}

const vx_dataex::DataexCommand command("connections", "  vx_dataex connections FILE [--format text|json]", run);

}  // namespace
