#include "vx_dataex/ConfigFile.h"

#include <cstdio>

#include "exchange/ExchangeSerializers.h"
#include "exchange/SyncExchangerConfig.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/TextDecoder.h"

namespace vx_dataex {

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

}  // namespace

SyncExchangerConfig* readConfiguration(const char* command, const char* file) {
  const Path path(file);
  const String extension = lowerExtension(path);
  if (extension != ".json" && extension != ".vexa") {
    std::fprintf(stderr, "vx_dataex %s: %s: not a configuration file (.json or .vexa expected)\n", command, file);
    return nullptr;
  }
  auto* config = const_cast<SyncExchangerConfig*>(load(path, extension));
  if (!config) std::fprintf(stderr, "vx_dataex %s: %s: no Vexa::SyncExchangerConfig could be read\n", command, file);
  return config;
}

void deleteConfiguration(SyncExchangerConfig* config) {
  if (config) config->getDescriptor()->deleteInstance(config);
}

}  // namespace vx_dataex
