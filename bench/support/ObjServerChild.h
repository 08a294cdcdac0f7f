#pragma once
// The object-server demo as a child of a benchmark program: started on loopback from the
// program's own folder, dies with it, stopped (and waited for) when the object goes.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BinDir.h"

struct ObjServerChild {
  pid_t pid = -1;
  int port = -1;
  std::string error;

  ObjServerChild() {
    int out[2];
    if (::pipe(out) != 0) {
      error = "no pipe for the object server";
      return;
    }
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
      ::setenv("VX_BIND_ADDRESS", "127.0.0.1", 1);
      ::dup2(out[1], 1);
      const std::string bin = benchBinDir() + "/vx_objserver";
      ::execl(bin.c_str(), bin.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char line[64] = {};
    FILE* first = ::fdopen(out[0], "r");
    if (!first || !std::fgets(line, sizeof line, first) || std::sscanf(line, "port %d", &port) != 1)
      error = "the object server did not start";
    if (first)
      std::fclose(first);
    else
      ::close(out[0]);
  }
  ~ObjServerChild() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ObjServerChild(const ObjServerChild&) = delete;
  ObjServerChild& operator=(const ObjServerChild&) = delete;
};
