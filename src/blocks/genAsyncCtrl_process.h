#pragma once
// Starting the asynchronous process, forwarding its standard output and error into the log,
// and running the serial driver's module scripts. None of these goes through a shell: the
// programs run exactly at the checked paths with argument vectors.
#include <atomic>

#include "system/core/Process.h"
#include "system/threads/Thread.h"

struct ProcessLauncher;

class StreamReader : public Thread {
 public:
  StreamReader(ProcessLauncher* owner, int kind) : kind(kind), owner(owner) {}
  void requestStop() { stop.store(true, std::memory_order_release); }

 protected:
  Status body() override;

 private:
  int stream = -1;
  int kind;  // 0 standard output, 1 standard error
  std::atomic<bool> stop{false};
  ProcessLauncher* owner;
};

struct ProcessLauncher {
  Process mProcess;
  StreamReader* stdOutReader = nullptr;
  StreamReader* stdErrReader = nullptr;
};

// 0 and the launcher and process id, or the errno of the failure with null and -1.
int launchProcess(const char* path, const char* arg1, const char* arg2, const char* arg3, ProcessLauncher** launcher,
                  int* pid);
// Stops the readers: each ends, is joined and its stream closed. Null: nothing.
void waitProcess(ProcessLauncher* launcher);
// waitProcess, then frees the launcher (the process itself is left alone).
void releaseProcessLauncher(ProcessLauncher* launcher);

extern "C" {
void load_driver(void);
void unload_driver(void);
int launchScript(const char* name);
}
