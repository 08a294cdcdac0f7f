#pragma once
// What the solver uses of its neighbours: the executive's print routine, the block's error
// status and the snapshot registry. Each goes through a replaceable sink so that the solver
// builds and is tested on its own; the model executable installs the real services.
#include <cstdarg>

// Prefixes and source names of the solver's lines.
inline constexpr const char* SSN_PREFIX_ERROR = "ERROR: ";
inline constexpr const char* SSN_PREFIX_INFO = "         ";
inline constexpr const char* SSN_SOURCE = "ssn_sfun_v1";

// Receives one formatted message (at most 511 characters) with its prefix and source.
using SsnPrintSink = void (*)(const char* prefix, const char* source, const char* message);
// Installs the sink (null: the default, which writes the executive's line format to stdout).
void ssnSetPrintSink(SsnPrintSink sink);
SsnPrintSink ssnGetPrintSink();

// printf-style message, cut at 512 characters, sent to the sink. A null format prints nothing.
void ssnPrintDebug(const char* prefix, const char* source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ssnPrintDebugV(const char* prefix, const char* source, const char* format, va_list args);

// The error status keeps the pointer it is given; this returns a copy of `text` that stays
// valid for the whole process (equal texts share one copy, so repeated errors do not grow it).
const char* ssnPersistentText(const char* text);

// Snapshot registration: {address, bytes, tag} to the installed sink, else to the executive's
// snapshot service when the program has one; its result, or -1 (snapshots disabled).
using SsnSnapshotSink = int (*)(void* address, int size, const char* tag);
void ssnSetSnapshotSink(SsnSnapshotSink sink);
int ssnSnapshotRegister(void* address, int size, const char* tag);
// Called by the snapshot service once it has written registered regions back: every solver
// checks its restored state before its next step.
void ssnSnapshotRestored();
// Counts the restores; a solver compares it with the count it last checked.
unsigned ssnSnapshotRestoreCount();

// Where a loader or the pre-computation reports: the block's path and its error status.
struct SsnContext {
  const char* path = nullptr;
  void* owner = nullptr;
  void (*setErrorStatus)(void* owner, const char* text) = nullptr;
};

// Prints "ERROR: ssn_sfun_v1 : <message>" and sets the context's error status to the message.
void ssnReportError(const SsnContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Monitoring probes: registers a probe name, returning its handle (>= 0) or a negative value
// when refused. Without a sink (until the monitoring logger is installed) every registration
// is refused, so the solver runs without probes.
using SsnMonitoringSink = int (*)(const char* name, int flag);
void ssnSetMonitoringSink(SsnMonitoringSink sink);
int ssnMonitoringRegister(const char* name, int flag);
// Start and stop of a registered probe, on the thread that runs the measured work. Without
// sinks nothing is logged (no probe can have been registered then).
using SsnProbeSink = void (*)(int handle);
void ssnSetProbeSinks(SsnProbeSink start, SsnProbeSink stop);
void ssnProbeStart(int handle);
void ssnProbeStop(int handle);

// Times the enclosing scope on a probe: started at construction, stopped when the scope ends
// by whatever path. Handle 0 (monitoring off, or a refused registration) is never stamped.
class ProbeScope {
 public:
  explicit ProbeScope(int handle) : handle_(handle) {
    if (handle_) ssnProbeStart(handle_);
  }
  ~ProbeScope() {
    if (handle_) ssnProbeStop(handle_);
  }
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;

 private:
  const int handle_;
};
