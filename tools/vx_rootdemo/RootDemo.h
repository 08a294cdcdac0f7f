#pragma once
// The demos of vx_rootdemo; each gets the arguments after its word (the shared-values one, its
// first word included) and returns the program's exit code.
#include <cstdio>
#include <cstring>

#include "system/core/Log.h"

int runSessionsDemo(int argc, char** argv);
int runServicesDemo(int argc, char** argv);
int runLaunchDemo(int argc, char** argv);
int runChildDemo(int argc, char** argv);
bool isDebuggerForm(const char* word);
int runDebuggerDemo(int argc, char** argv);
// A wrong command line: "vx_rootdemo: WHAT", then the usage, on standard error; returns 2.
int demoUsage(const char* what);

// Every log entry of the framework on standard error, one line each, for the scope.
struct DemoLog : Log::DelegateRecord {
  DemoLog() {
    Log::delegateRegister("stderr", this);
    Log::enable("stderr", "", Log::DEBUG | Log::INFO | Log::WARNING | Log::ERROR);
  }
  ~DemoLog() override {
    Log::flush();
    Log::delegateUnregister("stderr");
  }
  Status write(int, unsigned, const char* text) override {
    std::fputs(text, stderr);
    if (*text && text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
    return STATUS_SUCCESS;
  }
};
