#pragma once
// Starting another program: exactly the given path with an argument vector (no shell, no
// PATH search), optionally with its standard output and error captured through pipes.
#include <string>
#include <vector>

#include "system/core/Types.h"

struct ProcessStartArgs {
  // The third argument, asking to wait for the program, has no effect: start never waits.
  ProcessStartArgs(std::string path, std::vector<std::string> arguments, bool wait = true)
      : path(std::move(path)), arguments(std::move(arguments)), waitForExit(wait) {}
  bool captureStdOut = false;
  bool captureStdErr = false;
  std::string path;
  std::vector<std::string> arguments;  // after the program name
  bool waitForExit;
};

class Process {
 public:
  Process() = default;
  ~Process();  // closes the pipes; neither kills nor waits for the program
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // STATUS_FAILURE with errno set when the program could not be started (including a file
  // that cannot be executed).
  Status start(const ProcessStartArgs& args);
  int getProcessId() const { return pid; }
  // Read ends of the captured streams, -1 when not captured or closed.
  int getStdOutStream() const { return outFd; }
  int getStdErrStream() const { return errFd; }
  void closeStdOut();
  void closeStdErr();
  // False once the program has ended; the ended program is reaped here, so a program that
  // exited never counts as alive.
  bool isRunning();
  // Waits for the end without limit; the exit status as waitpid gives it, -1 when none.
  int waitForExit();

 private:
  int pid = -1;
  int outFd = -1;
  int errFd = -1;
  bool reaped = false;
};
