#pragma once
// Console printing and the process error status of the real-time runtime.
// Every line becomes a system print record for the host (through the host print path);
// the first error reported by any thread is kept for the life of the process.
#include <cstdarg>
#include <atomic>
#include <cstdint>

extern "C" {

// Print threshold: 4 ALWAYS, 3 DEBUG_INIT, 2 DEBUG_RUN, 1 DEBUG_ALL. A class of level L prints
// when the threshold is at most L.
extern int32_t global_print_level;
// 1 while the step CPU runs with interrupts disabled: information lines are dropped.
extern std::atomic<int32_t> VexaIntDisabled;
// 1 when prints must reach the host at once even at threshold 4.
extern std::atomic<int32_t> VexaPrintHandleRequestImmediately;
// 1 once the model executable registered with the real-time log system.
extern std::atomic<uint8_t> bFromModelExec;
// 1 while standard output, error and input stay connected.
extern int16_t displayPrintfEnabled;
// Current step number (lives in the RT memory once it exists).
extern double* VexaActualStep;

int VexaPrintDebug(const char* prefix, const char* source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int VexaPrintDebugV(const char* prefix, const char* source, const char* format, va_list args);
void VexaPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VexaPrintV(const char* format, va_list args);

void VexaSetErrorStatus(int code, const char* source);
void VexaSetErrorStatusMsg(int code, const char* source, const char* message);
int VexaGetErrorStatus(void);
const char* VexaGetSourceError(void);
// The message given with the recorded error ("" when none).
const char* VexaGetErrorMsg(void);
int FindErrorString(int code, char* buffer, int size);
void VexaPrintErrorStatus(void);
void VexaEnableDisablePrintf(char silentByDefault);

}  // extern "C"

// Forgets the recorded error, so that one process can run several start-ups (tests).
void VexaClearErrorStatus();

// Message classes: each caller tests the threshold and passes its source file.
enum VexaPrintLevel { VEXA_PRINT_ALWAYS = 4, VEXA_PRINT_DEBUG_INIT = 3, VEXA_PRINT_DEBUG_RUN = 2, VEXA_PRINT_DEBUG_ALL = 1 };
inline constexpr const char* VEXA_PREFIX_ERROR = "ERROR:   ";
inline constexpr const char* VEXA_PREFIX_WARNING = "WARNING: ";
inline constexpr const char* VEXA_PREFIX_NONE = "         ";

// Prints one line of a class: nothing above the threshold; the source column holds the
// file's short name at thresholds 3 and below, "" at 4.
void VexaPrintClass(int level, const char* prefix, const char* file, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The text after the last '/', or the whole path.
const char* VexaShortName(const char* path);

#define VEXA_ERROR(...) VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_ERROR, __FILE__, __VA_ARGS__)
#define VEXA_WARNING(...) VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_WARNING, __FILE__, __VA_ARGS__)
#define VEXA_NOTICE(...) VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_NONE, __FILE__, __VA_ARGS__)
#define VEXA_INFO_INIT(...) VexaPrintClass(VEXA_PRINT_DEBUG_INIT, VEXA_PREFIX_NONE, __FILE__, __VA_ARGS__)
#define VEXA_INFO_RUN(...) VexaPrintClass(VEXA_PRINT_DEBUG_RUN, VEXA_PREFIX_NONE, __FILE__, __VA_ARGS__)
#define VEXA_TRACE(...) VexaPrintClass(VEXA_PRINT_DEBUG_ALL, VEXA_PREFIX_NONE, __FILE__, __VA_ARGS__)

// The step counter is advanced by the base-rate thread and read by the others (status, frames,
// prints): one relaxed atomic access on each side keeps the reads whole without a lock.
inline double VexaStepCount() {
  double* at = VexaActualStep;
  return at ? std::atomic_ref<double>(*at).load(std::memory_order_relaxed) : 0.0;
}
inline void VexaAdvanceStepCount() {
  std::atomic_ref<double> step(*VexaActualStep);
  step.store(step.load(std::memory_order_relaxed) + 1.0, std::memory_order_relaxed);
}
