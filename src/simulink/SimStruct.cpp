#include "simulink/SimStruct.h"

#include <atomic>
#include <cstdio>

namespace {
int defaultPrintf(const char_T* format, va_list args) { return std::vprintf(format, args); }
std::atomic<ssPrintfHook_T> printfHook{&defaultPrintf};
}  // namespace

extern "C" {

void rt_InitDataLoggingInfo(rt_DataLoggingInfo* info) {
  if (!info) return;
  *info = rt_DataLoggingInfo{};
  info->format = 0;
  info->maxRows = 1000;
  info->decimation = 1;
  info->logVarNameModifier = "rt_";
  info->timeName = "";
  info->stateName = "";
  info->finalStateName = "";
  info->outputName = "";
}

void ssSetPrintfHook(ssPrintfHook_T hook) { printfHook.store(hook ? hook : &defaultPrintf); }

int ssPrintf(const char_T* format, ...) {
  if (!format) return 0;
  va_list args;
  va_start(args, format);
  int n = printfHook.load()(format, args);
  va_end(args);
  return n;
}

void ssWarning(SimStruct* S, const char_T* msg) {
  ssPrintf("WARNING: %s: %s\n", (S && S->path) ? S->path : "", msg ? msg : "");
}

size_t ssGetDataTypeSize(int_T id) {
  switch (id) {
    case SS_DOUBLE: return sizeof(real_T);
    case SS_SINGLE: return sizeof(real32_T);
    case SS_INT8:
    case SS_UINT8:
    case SS_BOOLEAN: return 1;
    case SS_INT16:
    case SS_UINT16: return 2;
    case SS_INT32:
    case SS_UINT32:
    case SS_INT32_WORK: return 4;
    case SS_POINTER_WORK: return sizeof(void*);
    default: return 0;
  }
}

}  // extern "C"
