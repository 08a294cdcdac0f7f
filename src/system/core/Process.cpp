#include "system/core/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}
}  // namespace

Process::~Process() {
  closeStdOut();
  closeStdErr();
}

void Process::closeStdOut() { closeFd(outFd); }
void Process::closeStdErr() { closeFd(errFd); }

Status Process::start(const ProcessStartArgs& args) {
  if (pid > 0 || args.path.empty()) {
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
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  outFd = outPipe[0];
  errFd = errPipe[0];
  pid = child;
  reaped = false;
  return STATUS_SUCCESS;
}

bool Process::isRunning() {
  if (pid <= 0 || reaped) return false;
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid || (r < 0 && errno == ECHILD)) {
    reaped = true;
    return false;
  }
  return true;
}

int Process::waitForExit() {
  if (pid <= 0 || reaped) return -1;
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  reaped = true;
  return r == pid ? status : -1;
}
