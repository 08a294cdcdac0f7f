// The log of a vx_dataex command on standard error, so that scripts can judge what the layer
// logged next to what the command printed.
#pragma once
#include <cstdio>
#include <cstdlib>

#include "system/core/Log.h"

namespace vx_dataex {

struct StderrLog : Log::DelegateRecord {
  StderrLog() {
    Log::delegateRegister("stderr", this);
    // Information, warnings and errors, or the levels VX_LOG_MASK names.
    const char* mask = std::getenv("VX_LOG_MASK");
    Log::enable("stderr", "", mask ? std::atoi(mask) : Log::INFO | Log::WARNING | Log::ERROR);
  }
  ~StderrLog() override { Log::delegateUnregister("stderr"); }
  Status write(int, unsigned, const char* text) override {
    // Entries come with their line end.
    std::fputs(text, stderr);
    return STATUS_SUCCESS;
  }
};

// A whole decimal argument within [low, high]; false for anything else.
inline bool parseArgument(const char* text, long low, long high, long& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end || value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace vx_dataex
