#pragma once
// What the tracked allocation's dump says it handed out under a label, and failures of it
// made on purpose.
#include <string>

#include "system/core/Memory.h"
#include "system/text/String.h"

// Defined with the tracked allocation: the next `after` calls of createNew succeed, the n
// after them fail (setCreateNewFailures(n) is setCreateNewFailuresAfter(0, n)).
void setCreateNewFailuresAfter(int after, int n);

namespace vxtest {

// The blocks the dump counts under label since the process started; 0 when it names no such
// label.
inline unsigned long long blocksUnder(const std::string& label) {
  const std::string text = "\n" + std::string(Memory::dumpTrackedAllocations().get());
  const std::string key = "\n" + label + ": ";
  const size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
}

// The blocks the dump counts under every label since the process started: the difference
// over a piece of code is the number of createNew calls it made that succeeded.
inline unsigned long long allBlocks() {
  const std::string text(Memory::dumpTrackedAllocations().get());
  unsigned long long blocks = 0;
  for (size_t end = text.find(" blocks,"); end != std::string::npos; end = text.find(" blocks,", end + 1)) {
    const size_t at = text.rfind(": ", end);
    if (at != std::string::npos) blocks += std::stoull(text.substr(at + 2, end - at - 2));
  }
  return blocks;
}

}  // namespace vxtest
