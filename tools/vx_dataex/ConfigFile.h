// Reading an exchanger configuration file, shared by the commands that take one.
#pragma once

namespace Vexa {
class SyncExchangerConfig;
}

namespace vx_dataex {

// The configuration of file (".json" or ".vexa", extension in any case), decoded into a new
// record the caller deletes through its descriptor; null after one line on standard error
// that starts with "vx_dataex <command>: <file>: ".
Vexa::SyncExchangerConfig* readConfiguration(const char* command, const char* file);

// Deletes a record of readConfiguration.
void deleteConfiguration(Vexa::SyncExchangerConfig* config);

}  // namespace vx_dataex
