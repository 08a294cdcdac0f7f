#include "ssn/SsnServices.h"

#include <atomic>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {
void defaultPrint(const char* prefix, const char* source, const char* message) {
  if (source && source[0])
    std::printf("%s%-20.20s : %s", prefix, source, message);
  else
    std::printf("%s %s", prefix, message);
  std::fflush(stdout);
}

SsnPrintSink printSink = nullptr;
SsnSnapshotSink snapshotSink = nullptr;
}  // namespace

void ssnSetPrintSink(SsnPrintSink sink) { printSink = sink; }

SsnPrintSink ssnGetPrintSink() { return printSink; }

void ssnPrintDebugV(const char* prefix, const char* source, const char* format, va_list args) {
  if (!format) return;
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  (printSink ? printSink : defaultPrint)(prefix ? prefix : "", source ? source : "", buffer);
}

void ssnPrintDebug(const char* prefix, const char* source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ssnPrintDebugV(prefix, source, format, args);
  va_end(args);
}

const char* ssnPersistentText(const char* text) {
  // Node-based set: the c_str of an element never moves. Only initialisation reports errors.
  static std::mutex lock;
  static std::set<std::string> texts;
  std::lock_guard<std::mutex> guard(lock);
  return texts.insert(text ? text : "").first->c_str();
}

void ssnSetSnapshotSink(SsnSnapshotSink sink) { snapshotSink = sink; }

namespace {
std::atomic<unsigned> restoreCount{0};
}  // namespace

void ssnSnapshotRestored() { restoreCount.fetch_add(1, std::memory_order_release); }
unsigned ssnSnapshotRestoreCount() { return restoreCount.load(std::memory_order_acquire); }

// The executive's snapshot service, when the program has one (the model executable).
extern "C" int VexaSnapshotRegister(void* address, int size, const char* tag) __attribute__((weak));

int ssnSnapshotRegister(void* address, int size, const char* tag) {
  if (snapshotSink) return snapshotSink(address, size, tag);
  return VexaSnapshotRegister ? VexaSnapshotRegister(address, size, tag) : -1;
}

void ssnReportError(const SsnContext* ctx, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  ssnPrintDebug(SSN_PREFIX_ERROR, SSN_SOURCE, "%s", buffer);
  if (ctx && ctx->setErrorStatus) ctx->setErrorStatus(ctx->owner, ssnPersistentText(buffer));
}

namespace {
SsnMonitoringSink monitoringSink = nullptr;
SsnProbeSink probeStartSink = nullptr;
SsnProbeSink probeStopSink = nullptr;
}  // namespace

void ssnSetProbeSinks(SsnProbeSink start, SsnProbeSink stop) {
  probeStartSink = start;
  probeStopSink = stop;
}

void ssnProbeStart(int handle) {
  if (probeStartSink) probeStartSink(handle);
}

void ssnProbeStop(int handle) {
  if (probeStopSink) probeStopSink(handle);
}

void ssnSetMonitoringSink(SsnMonitoringSink sink) { monitoringSink = sink; }

int ssnMonitoringRegister(const char* name, int flag) { return monitoringSink ? monitoringSink(name, flag) : -1; }
