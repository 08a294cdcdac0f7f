#pragma once
// Collects the log entries of the given levels while it lives.
#include <string>
#include <vector>

#include "system/core/Log.h"

struct LogCapture : Log::DelegateRecord {
  std::vector<std::string> lines;
  explicit LogCapture(int levels = Log::ERROR) {
    Log::delegateRegister("test-capture", this);
    Log::enable("test-capture", "*", levels);
  }
  ~LogCapture() override { Log::delegateUnregister("test-capture"); }
  Status write(int, unsigned, const char* text) override {
    lines.emplace_back(text);
    return STATUS_SUCCESS;
  }
  int count(const char* part) const {
    int n = 0;
    for (auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};
