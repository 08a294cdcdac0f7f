#pragma once
// The framework's log. Levels are bits (1 debug, 2 information, 4 warning, 8 error,
// 16 development); messages use %0..%9 placeholders. Entries go to registered delegates,
// to an in-memory ring kept for dumps, and, with neither, to stderr: warnings and errors, or the
// levels that VX_LOG_MASK names (a sum of the level bits). The trace lines of report() reach
// stderr only when VX_LOG_MASK names their level.
#include "system/threads/Lock.h"
#include "system/text/String.h"

class Log {
 public:
  enum Level { DEBUG = 1, INFO = 2, WARNING = 4, ERROR = 8, DEV = 16 };

  struct DelegateRecord {
    virtual ~DelegateRecord() = default;
    virtual Status write(int level, unsigned flags, const char* text) = 0;
    virtual Status date(int, unsigned) { return STATUS_SUCCESS; }
    virtual Status flush() { return STATUS_SUCCESS; }
  };

  template <class... A>
  static void debug(const char* fmt, const A&... a) { logVariadic(DEBUG, fmt, a...); }
  template <class... A>
  static void info(const char* fmt, const A&... a) { logVariadic(INFO, fmt, a...); }
  template <class... A>
  static void warning(const char* fmt, const A&... a) { logVariadic(WARNING, fmt, a...); }
  template <class... A>
  static void error(const char* fmt, const A&... a) { logVariadic(ERROR, fmt, a...); }
  template <class... A>
  static void dev(const char* fmt, const A&... a) { logVariadic(DEV, fmt, a...); }

  static void logFormat(int level, const char* fmt, int count, const Stringizer* const* args);
  template <class... A>
  static void logFormat(int level, const char* fmt, const A&... a) { logVariadic(level, fmt, a...); }

  // "file(line): signature: expression failed" at the error level; returns s. Delegates and the
  // ring receive it always, stderr only when VX_LOG_MASK asks for errors.
  static Status report(Status s, const char* expression, const char* signature, const char* file, int line,
                       const char* extra = nullptr);
  static void errorNoEnter(const char* text);
  static void infoNoEnter(const char* text);

  // The delegate (not owned) replaces any of the same name; it receives nothing until enabled.
  static void delegateRegister(const String& name, DelegateRecord* record);
  static void delegateUnregister(const String& name);
  static void enable(const String& name, const String& filter, int levelMask);
  static void removeAllDelegates();
  static void flush();
  static void setSuspended(bool suspended);
  // The levels that reach stderr with no delegate, unless VX_LOG_MASK names them: a program
  // that reports failures in its own words passes 0, keeping the trace for those who ask.
  static void setDefaultStderrLevels(int levelMask);

  // The in-memory ring of the last 4096 entries, for the system-log dump.
  struct KeptEntry {
    String text;
    int level;
    unsigned long long uptimeMs;
  };
  static void initializeMemDumpLogger();
  static void stopMemDumpLogger();
  // Calls f(entry) for each kept entry, oldest first.
  template <class F>
  static void forEachKept(F f);
  static int getKeptCount();
  static const KeptEntry* getKept(int i);  // i from oldest; valid under the caller's care

 private:
  template <class... A>
  static void logVariadic(int level, const char* fmt, const A&... a) {
    if constexpr (sizeof...(A) == 0) {
      logFormat(level, fmt, 0, nullptr);
    } else {
      withStringizers([&](const Stringizer* const* arr, int n) { logFormat(level, fmt, n, arr); }, a...);
    }
  }
  static void emit(int level, const String& text, bool trace = false);
};

template <class F>
void Log::forEachKept(F f) {
  int n = getKeptCount();
  for (int i = 0; i < n; ++i) f(*getKept(i));
}

// Reports a failing step with its expression, signature, file and line; yields the status.
#define VX_REPORT(status, expr) Log::report((status), (expr), __PRETTY_FUNCTION__, __FILE__, __LINE__)
