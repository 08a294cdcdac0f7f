#pragma once
// What the tracked allocation's dump says it handed out under a label.
#include <string>

#include "system/core/Memory.h"
#include "system/text/String.h"

namespace vxtest {

// The blocks the dump counts under label since the process started; 0 when it names no such
// label.
inline unsigned long long blocksUnder(const std::string& label) {
  const std::string text = "\n" + std::string(Memory::dumpTrackedAllocations().get());
  const std::string key = "\n" + label + ": ";
  const size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
}

}  // namespace vxtest
