#pragma once
// Process-level helpers of the POSIX platform.
#include <vector>

#include "system/core/Types.h"
#include "system/text/Path.h"

namespace Posix {
ProcessId getProcessId();
// True while a process with this id exists (zombies included); false for ids <= 0.
bool isProcessAlive(ProcessId pid);
// True while the process exists and has not ended: a zombie (ended, not yet reaped by its
// parent) counts as ended. Read from /proc; false for ids <= 0.
bool isProcessRunning(ProcessId pid);
// The variable's text, "" when it is unset.
String getEnv(const char* name);

// The first call records the application's start; the uptime counts from it (from the
// process's start when it was never called).
void initApplicationTime();
U64 getApplicationUptime();
// The calendar time in whole seconds since the epoch.
I64 getCurrentTime();
// The folder of the running executable ("" when /proc/self/exe cannot be read).
Path getProcessModulePath();
bool isFolder(const Path& path);
// The working folder ("" when it cannot be read).
Path getCurrentFolder();
// The file ending of loadable libraries, ".so".
const char* getLibExtension();
// Flushes the log and ends the process with code.
[[noreturn]] void quitApplication(int code);
// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it starts from then
// on, and answers the signal the caller then takes with waitStopSignal. For a program's main
// before its first thread.
void blockStopSignals();
// Waits until SIGTERM or SIGINT arrives (blocked first with blockStopSignals); the signal.
int waitStopSignal();

// A loaded shared library. Loading binds every symbol at once and makes the library's
// symbols visible to libraries loaded later, so plug-ins meet the process's one copy of the
// framework. The library is never closed by the destructor (plug-ins' static objects live
// until exit); copies refer to the same loaded library.
struct Lib {
  Status load(const Path& path);
  bool isLoaded() const { return loaded; }
  // The address of an exported (unmangled) symbol, null when absent or nothing is loaded.
  void* getProc(const char* name) const;
  // Closes the library; only for libraries whose code and objects are no longer used.
  void unload();
  // Why the last load failed ("" after a success).
  const String& getError() const { return error; }

  Handle handle = nullptr;
  bool loaded = false;

 private:
  String error;
};
}  // namespace Posix

namespace Linux {
// The running executable's file (from /proc/self/exe) / its folder; -1 when it cannot be read.
Status getProcessFilename(Path& path);
Status getProcessFolder(Path& path);
}  // namespace Linux

namespace Vexa {
struct Folder {
  static Path getCurrent() { return Posix::getCurrentFolder(); }

  // The entries of one folder (not its sub-folders' entries), sorted by name; "." and ".."
  // never appear. An absent or unreadable folder gives an invalid iterator that is at its
  // end at once.
  class Iterator {
   public:
    enum Flags { FOLDERS = 1, FILES = 2 };
    explicit Iterator(const Path& folder, int flags = FILES);
    bool isValid() const { return valid; }
    bool isEnd() const { return at >= entries.size(); }
    // Whether the current entry is a file (a link is judged by what it points to).
    bool isFile() const { return !isEnd() && entries[at].file; }
    // The folder joined with the current entry's name ("" at the end).
    Path getPath() const;
    String getName() const { return isEnd() ? String() : entries[at].name; }
    void next() {
      if (!isEnd()) ++at;
    }

   private:
    struct Entry {
      String name;
      bool file;
    };
    Path folder;
    std::vector<Entry> entries;
    size_t at = 0;
    bool valid = false;
  };
};
}  // namespace Vexa
