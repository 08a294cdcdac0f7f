#pragma once
// The companion executable some drivers run beside the model process: started from an
// argument vector (never through a shell), checked to run, its standard output copied into the
// log line by line. Used from a thread that may wait, never the step thread.
#include "system/containers/List.h"
#include "system/core/Process.h"
#include "system/text/Path.h"
#include "system/text/String.h"

namespace Vexa {
class SyncExchangerConfig;
}

namespace Driver {

class AsyncProcess : public Process {
 public:
  // Longer output lines are cut into pieces of this many characters.
  static constexpr int kMaxLineLength = 4096;

  void init(const String& name) { processName = name; }
  // Also appends the configuration's own name (the last part of its object name) to arguments.
  void init(const String& name, const Vexa::SyncExchangerConfig& config, List<String>& arguments);
  // executable under the root folder, else under <root>/../bin. A companion that already
  // ended by the running check counts as started (its output is still there to copy).
  Status startProcess(const List<String>& arguments, const String& executable);
  // Blocks until the companion closes its output.
  void printProcessStdOut();

  String processName;
};

}  // namespace Driver
