#pragma once
// Link tests run each node in a forked child, so that the process-wide state of the link
// framework and its media stays in that child.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "rtbase/HostPrintPath.h"

namespace linktest {

// Runs body in a child; true when it returned true.
inline bool inChild(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Everything this process printed so far.
inline std::string prints() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i);
  return all;
}

}  // namespace linktest
