#include "system/core/Process.h"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "system/core/Posix.h"
#include "system/threads/Thread.h"

extern char** environ;

namespace {
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}
}  // namespace

Process::Descriptor::~Descriptor() {
  if (fd >= 0) close(fd);
}

Process::~Process() = default;

Process::Process(const Process& other) { *this = other; }

Process& Process::operator=(const Process& other) {
  if (this == &other) return *this;
  pid = other.pid;
  out = other.out;
  err = other.err;
  handle = other.handle;
  opened = other.opened;
  reaped = other.reaped;
  exitStatus = other.exitStatus;
  mHasRun = other.mHasRun;
  return *this;
}

void Process::closeStdOut() { out.reset(); }
void Process::closeStdErr() { err.reset(); }

Status Process::start(const ProcessStartArgs& args) {
  if (mHasRun || args.path.empty()) {
    errno = EINVAL;
    return STATUS_FAILURE;
  }
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  auto fail = [&](int e) {
    for (int* p : {outPipe, errPipe}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
    errno = e;
    return STATUS_FAILURE;
  };
  if (args.captureStdOut && pipe2(outPipe, O_CLOEXEC) != 0) return fail(errno);
  if (args.captureStdErr && pipe2(errPipe, O_CLOEXEC) != 0) return fail(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (args.captureStdOut) posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  if (args.captureStdErr) posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(args.path.c_str()));
  for (const std::string& a : args.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  // posix_spawn, not posix_spawnp: the path runs as given, never looked up or handed to a shell.
  const int rc = posix_spawn(&child, args.path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(rc);
  // Off the real-time CPUs: the child would inherit the spawning thread's, which may be the
  // step thread's own. Set at once, while the child is still starting.
  cpu_set_t cpus;
  if (Thread::getProcessCpus(cpus)) sched_setaffinity(child, sizeof cpus, &cpus);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (outPipe[0] >= 0) out = std::make_shared<Descriptor>(outPipe[0]);
  if (errPipe[0] >= 0) err = std::make_shared<Descriptor>(errPipe[0]);
  pid = child;
  reaped = false;
  exitStatus = -1;
  opened = false;
  mHasRun = true;
  return STATUS_SUCCESS;
}

Status Process::open(Posix::ProcessId id) {
  if (mHasRun || id <= 0) {
    errno = mHasRun ? EINVAL : ESRCH;
    return STATUS_FAILURE;
  }
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid_t(id), 0);
  if (fd >= 0) {
    handle = std::make_shared<Descriptor>(int(fd));
  } else if (errno == ESRCH) {
    return STATUS_FAILURE;
  }
#endif
  // Without a process handle (an older kernel, or one that refuses the call), the id is
  // checked now and the process's state is read from /proc later.
  if (!handle && ::kill(pid_t(id), 0) != 0 && errno != EPERM) return STATUS_FAILURE;
  pid = id;
  opened = true;
  reaped = false;
  mHasRun = true;
  return STATUS_SUCCESS;
}

bool Process::openedRunning() {
  if (handle) {
    // The handle turns readable when the process ends, zombie or reaped.
    pollfd p{handle->fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r == 0;
  }
  return Posix::isProcessRunning(pid);
}

bool Process::getIsRunning() {
  if (pid <= 0) return false;
  return opened ? openedRunning() : isRunning();
}

bool Process::isRunning() {
  if (opened) return openedRunning();
  if (pid <= 0 || reaped) return false;
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid || (r < 0 && errno == ECHILD)) {
    // The status is kept: a short program may have ended before anyone asked for it.
    if (r == pid) exitStatus = status;
    reaped = true;
    return false;
  }
  return true;
}

int Process::waitForExit() {
  if (pid <= 0 || opened) return -1;
  if (reaped) return exitStatus;
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  reaped = true;
  if (r == pid) exitStatus = status;
  return exitStatus;
}
