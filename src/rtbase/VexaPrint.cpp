#include "rtbase/VexaPrint.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtbase/Clock.h"
#include "rtbase/HostPrintPath.h"

// Lines are cut at one print record on purpose.
#pragma GCC diagnostic ignored "-Wformat-truncation"

namespace {

constexpr int kLine = 512;  // one print record's text, NUL included

double stepZero = 0;

// Each text ends with one blank except code 24; 34 ends with two. 37 and 50 are reserved.
const char* const kErrorTexts[51] = {
    "Must not be used ",
    "Shared-memory error ",
    "Invalid parameters or configuration ",
    "Cannot initialize I/O card ",
    "Port width does not match definition ",
    "Problem with real-time simulation mode settings ",
    "Cannot associate logical node with a physical node ",
    "Cannot establish contact with Master node ",
    "Cannot establish contact with Slave nodes ",
    "Cannot create name for attachment ",
    "FireWire initialization error ",
    "VME card communication error ",
    "Error receiving a packet ",
    "Error sending a packet ",
    "Invalid physical node ",
    "Output vector has changed ",
    "Acquisition group number error ",
    "Error receiving a packet ",
    "Cannot register ExecuteIO event ",
    "Cannot register WaitForTimer event ",
    "Overruns detected ",
    "Invalid filename ",
    "Error sending a message ",
    "Memory allocation error ",
    "Cannot register function",
    "Invalid name ",
    "BEGIN_THREAD error ",
    "Cannot establish contact with controller ",
    "Error sending data over IP ",
    "Error receiving data over IP ",
    "Invalid group or acq mem size ",
    "Real-time communications timeout ",
    "OHCI initialization error - DEPRECATED ",
    "Timeout expired ",
    "Cannot find/invalid structure of *.io and *.states files  ",
    "This mode is not supported ",
    "Resource unavailable; please try again ",
    "",
    "Invalid time while running maneuver in Harvo ",
    "Error initializing Non-Realtime Mode ",
    "The NRT Server is no longer active. ",
    "Error waiting for semaphore. ",
    "Error in model configuration. ",
    "Error during execution of an IO block. ",
    "Korrlink commrt initialization error. ",
    "Infiniband commrt initialization error. ",
    "Block set error status. ",
    "MPI commrt initialization error. ",
    "Dolphin commrt initialization error. ",
    "SNAPSHOT initialization error. ",
    "",
};

// First error wins: a thread claims the record, fills source and message, then publishes
// the code, so a reader that sees a code sees its source and message too.
std::atomic<int> errorClaimed{0};
std::atomic<int> errorCode{0};
std::atomic<const char*> errorSource{nullptr};
char errorMsg[1024];

double currentStep() {
  double s = VexaStepCount();
  return s > 0 ? s : 0.0;
}

double elapsedSeconds() {
  if (VexaPrintCpuMHz < 1) return 0.0;
  return static_cast<double>(ClockCycles() - VexaPrintStartCycles) / VexaPrintCpuMHz * 1e-6;
}

bool sameAsBlankPrefix(const char* prefix) { return prefix && std::strcmp(prefix, VEXA_PREFIX_NONE) == 0; }

int queueLine(const char* line) {
  int n = static_cast<int>(std::strlen(line));
  if (n > kLine - 1) n = kLine - 1;
  return VexaHostPrint_QueueLine(line, n);
}

bool recordError(int code, const char* source, const char* message) {
  if (code == 0) return false;  // 0 means "no error" and must never be recorded
  int expected = 0;
  if (!errorClaimed.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  errorSource.store(source, std::memory_order_relaxed);
  errorMsg[0] = '\0';
  if (message) {
    std::strncpy(errorMsg, message, sizeof errorMsg - 1);
    errorMsg[sizeof errorMsg - 1] = '\0';
  }
  errorCode.store(code, std::memory_order_release);
  return true;
}

}  // namespace

extern "C" {

int32_t global_print_level = VEXA_PRINT_ALWAYS;
std::atomic<int32_t> VexaIntDisabled{0};
std::atomic<int32_t> VexaPrintHandleRequestImmediately{0};
std::atomic<uint8_t> bFromModelExec{0};
int16_t displayPrintfEnabled = 1;
double* VexaActualStep = &stepZero;
std::uint64_t VexaPrintStartCycles = ClockCycles();
std::uint32_t VexaPrintCpuMHz = 0;

int VexaPrintDebugV(const char* prefix, const char* source, const char* format, va_list args) {
  if (!format) return 0;
  if (VexaIntDisabled && sameAsBlankPrefix(prefix)) return 0;
  if (!prefix) prefix = "";
  if (!source) source = "";
  char message[kLine];
  std::vsnprintf(message, sizeof message, format, args);
  char line[kLine];
  bool noSource = source[0] == '\0';
  if (global_print_level >= VEXA_PRINT_ALWAYS) {
    if (noSource) std::snprintf(line, sizeof line, "%s %s\n", prefix, message);
    else std::snprintf(line, sizeof line, "%s%-20.20s : %s\n", prefix, source, message);
  } else {
    double seconds = elapsedSeconds();
    if (noSource) std::snprintf(line, sizeof line, "[ %10.3f ] %s %s\n", seconds, prefix, message);
    else std::snprintf(line, sizeof line, "[ %10.3f ] %s%-20.20s : %s\n", seconds, prefix, source, message);
  }
  if (queueLine(line) == 0 && bFromModelExec == 1) {
    bool staysQueued = global_print_level >= VEXA_PRINT_ALWAYS && sameAsBlankPrefix(prefix) &&
                       VexaPrintHandleRequestImmediately == 0;
    if (!staysQueued && VexaHostPrint_ImmediateEnabled() == 1) VexaHostPrint_SendNow();
  }
  return 0;
}

int VexaPrintDebug(const char* prefix, const char* source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VexaPrintDebugV(prefix, source, format, args);
  va_end(args);
  return 0;
}

void VexaPrintV(const char* format, va_list args) {
  if (VexaIntDisabled || !format) return;
  char line[kLine];
  std::vsnprintf(line, sizeof line, format, args);
  if (queueLine(line) == 0 && bFromModelExec == 1 &&
      (global_print_level != VEXA_PRINT_ALWAYS || VexaPrintHandleRequestImmediately) &&
      VexaHostPrint_ImmediateEnabled() == 1)
    VexaHostPrint_SendNow();
}

void VexaPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VexaPrintV(format, args);
  va_end(args);
}

void VexaSetErrorStatus(int code, const char* source) {
  recordError(code, source, nullptr);
  VexaPrint("ERROR:    [%.f] ERROR_STATUS\n", currentStep());
}

void VexaSetErrorStatusMsg(int code, const char* source, const char* message) {
  if (errorClaimed.load(std::memory_order_acquire)) return;
  recordError(code, source, message);
  VexaPrint("ERROR:    [%.f] ERROR_STATUS\n", currentStep());
}

int VexaGetErrorStatus(void) { return errorCode.load(std::memory_order_acquire); }

const char* VexaGetSourceError(void) {
  return errorCode.load(std::memory_order_acquire) ? errorSource.load(std::memory_order_relaxed) : nullptr;
}

const char* VexaGetErrorMsg(void) { return errorCode.load(std::memory_order_acquire) ? errorMsg : ""; }

int FindErrorString(int code, char* buffer, int size) {
  if (!buffer || size < 1) return 1;
  const char* text;
  if (code < 1 || code > 50) text = "Invalid error code was provided to ERROR_STATUS";
  else if (errorCode.load(std::memory_order_acquire) && errorMsg[0] != '\0') text = errorMsg;
  else text = kErrorTexts[code];
  std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
  return 1;
}

void VexaPrintErrorStatus(void) {
  int code = VexaGetErrorStatus();
  if (!code) return;
  char text[1024];
  FindErrorString(code, text, sizeof text);
  const char* source = VexaGetSourceError();
  VexaPrint("ERROR:    [%.f] Error code %d from %s.  %s\n", currentStep(), code, source ? source : "", text);
}

void VexaEnableDisablePrintf(char silentByDefault) {
  const char* setting = std::getenv("DISPLAY_PRINTF");
  bool silence = setting ? strcasecmp(setting, "OFF") == 0 : silentByDefault != 0;
  if (!silence) {
    VEXA_NOTICE("Display of standard output is enabled");
    displayPrintfEnabled = 1;
    return;
  }
  VEXA_NOTICE("Display of standard output will be disabled");
  displayPrintfEnabled = 0;
  if (std::freopen("/dev/null", "w", stdout)) VEXA_TRACE("Standard output has been redirected to /dev/null");
  else VEXA_ERROR("Cannot redirect standard output to /dev/null");
  if (std::freopen("/dev/null", "w", stderr)) VEXA_TRACE("Standard error has been redirected to /dev/null");
  else VEXA_ERROR("Cannot redirect standard error to /dev/null");
  if (std::freopen("/dev/null", "r", stdin)) VEXA_TRACE("Standard input has been redirected to /dev/null");
  else VEXA_ERROR("Cannot redirect standard input to /dev/null");
}

}  // extern "C"

const char* VexaShortName(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void VexaPrintClass(int level, const char* prefix, const char* file, const char* format, ...) {
  if (global_print_level > level) return;
  const char* source = global_print_level <= VEXA_PRINT_DEBUG_INIT ? VexaShortName(file) : "";
  va_list args;
  va_start(args, format);
  VexaPrintDebugV(prefix, source, format, args);
  va_end(args);
}

void VexaClearErrorStatus() {
  errorCode.store(0, std::memory_order_release);
  errorClaimed.store(0, std::memory_order_release);
}
