#pragma once
// The object-server demo as a child of a benchmark program: started on loopback from the
// program's own folder with any extra options, dies with it, stopped (and waited for) when the
// object goes: SIGTERM lets it shut its servers down, SIGKILL follows if that takes too long.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BinDir.h"

struct ObjServerChild {
  // How long a stopped server gets to end by itself.
  static constexpr int kStopMs = 10000;

  pid_t pid = -1;
  int port = -1;
  std::string error;
  FILE* output = nullptr;

  explicit ObjServerChild(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {benchBinDir() + "/vx_objserver", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) {
      error = "no pipe for the object server";
      return;
    }
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The parent may have gone before the line above.
      if (::getppid() != parent) ::_exit(1);
      ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
      ::setenv("VX_BIND_ADDRESS", "127.0.0.1", 1);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The pipe stays open until the server has ended: a line printed later must not kill it
    // with SIGPIPE in the middle of its shutdown.
    output = ::fdopen(out[0], "r");
    char line[64] = {};
    if (!output || !std::fgets(line, sizeof line, output) || std::sscanf(line, "port %d", &port) != 1)
      error = "the object server did not start";
    if (!output) ::close(out[0]);
  }
  ~ObjServerChild() {
    if (pid > 0) stop();
    if (output) std::fclose(output);
  }
  ObjServerChild(const ObjServerChild&) = delete;
  ObjServerChild& operator=(const ObjServerChild&) = delete;

 private:
  void stop() {
    ::kill(pid, SIGTERM);
    for (int waited = 0; waited < kStopMs; waited += 10) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "the object server did not end within %d ms: killed\n", kStopMs);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};
