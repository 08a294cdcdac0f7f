#pragma once
// Starting another program: exactly the given path with an argument vector (no shell, no
// PATH search), optionally with its standard output and error captured through pipes. A
// Process can also watch a program it did not start, opened by its process id.
#include <memory>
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
  ~Process();  // drops its share of the pipes; neither kills nor waits for the program
  // A copy watches the same program and shares the captured streams (a pipe closes when
  // its last holder lets go); it starts nothing.
  Process(const Process& other);
  Process& operator=(const Process& other);

  // STATUS_FAILURE with errno set when the program could not be started (including a file
  // that cannot be executed).
  Status start(const ProcessStartArgs& args);
  // Watches the running process pid (not started here). STATUS_FAILURE, errno ESRCH, when
  // there is no such process; a process that has already ended (a zombie) opens, and counts
  // as ended at once.
  Status open(Posix::ProcessId pid);
  int getProcessId() const { return pid; }
  // Whether start or open ever succeeded.
  bool hasRun() const { return mHasRun; }
  // Read ends of the captured streams, -1 when not captured or closed.
  int getStdOutStream() const { return out ? out->fd : -1; }
  int getStdErrStream() const { return err ? err->fd : -1; }
  void closeStdOut();
  void closeStdErr();
  // False once the program has ended; a program started here is reaped, so one that exited
  // never counts as alive. Its exit status is kept for waitForExit and getExitStatus.
  bool isRunning();
  // The same for every kind of Process: an opened process that has ended but not been
  // reaped by its parent (a zombie) counts as ended; it is never reaped here, since its
  // exit status belongs to its parent.
  bool getIsRunning();
  // Waits for the end of a program started here without limit; the exit status as waitpid
  // gives it, -1 when none (also for an opened process). Once reaped, the kept status again.
  int waitForExit();
  // The exit status of a program started here that has been reaped, -1 before (or when it
  // was reaped elsewhere).
  int getExitStatus() const { return exitStatus; }

 private:
  // A file descriptor shared by copies, closed with its last holder.
  struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
  };
  bool openedRunning();

  int pid = -1;
  std::shared_ptr<Descriptor> out;
  std::shared_ptr<Descriptor> err;
  // A process handle of an opened process (immune to the reuse of its id), when the kernel
  // gives one.
  std::shared_ptr<Descriptor> handle;
  bool opened = false;
  bool reaped = false;
  int exitStatus = -1;
  bool mHasRun = false;
};
