#pragma once
// The end of a model run driven by a test: the host lets go of its models, the node daemon
// forgets the run's node, and the run's folder goes (a failed run prints its logs first).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ShmGuard.h"
#include "hostpeer/HostPeer.h"

namespace e2e {

// How long a model gets to close after SIGTERM before it is killed. A close on a busy
// machine (sanitizers, parallel tests) can take seconds; a model that ends waits no longer.
constexpr int kCloseGraceMs = 10000;

// models: the run's model processes. Once the host has let go of them they are gone, so a
// name of theirs still in /dev/shm was left by a model that did not close (killed after the
// grace, or ended without its close): removed here, so that nothing stays even when the run
// failed, and reported against the test that made it.
inline void endRun(hostpeer::HostPeer& peer, const std::vector<pid_t>& models, const std::string& noded,
                   const std::string& node, const std::string& dir) {
  peer.shutdown(kCloseGraceMs);
  for (pid_t pid : models)
    for (const std::string& name : vxtest::shmNamesOf(pid)) {
      ADD_FAILURE() << "model " << pid << " left /dev/shm/" << name;
      shm_unlink(("/" + name).c_str());
    }
  std::system((noded + " remove --name " + node + " >/dev/null 2>&1").c_str());
  vxtest::dropRunFolder(dir);
}

// Starts the host program `args` (its path first) with its output in `logPath`, noted for the
// end-of-program sweep; its pid, or -1.
inline pid_t spawnHostProgram(std::vector<std::string> args, const std::string& logPath) {
  pid_t host = ::fork();
  if (host == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (host <= 0) return -1;
  vxtest::noteProcess(host);
  return host;
}
}  // namespace e2e
