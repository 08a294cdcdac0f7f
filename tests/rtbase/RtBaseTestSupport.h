#pragma once
// Helpers of the runtime's tests on every layer: a forked child for process-wide state that is
// set once (the error status, the print levels), and a file read whole. Only the test suite's
// own guard is included, so the utilities' and the host link's tests stay on their layers.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ShmGuard.h"

namespace rttest {

// Runs body in a child process; true when the child's checks all held.
inline bool inChild(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  vxtest::noteProcess(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace rttest
