#pragma once
// Programs of the build's bin folder run as members of a node, each laid out as an
// installation: a folder of its own holding a hard link of the program (a copy where no link
// can be made), Services/libWeb.so, and settings.json naming the node's root port P and first
// session port P + 1. The children run on loopback, die with the benchmark program and are
// stopped with SIGTERM (SIGKILL when that takes too long); the folders go with their objects.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BinDir.h"

class NodeFolder {
 public:
  NodeFolder(const std::string& program, int rootPort) {
    namespace fs = std::filesystem;
    std::string tmpl = "/tmp/vx_bench_node_XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      error = "no folder for " + program;
      return;
    }
    dir = tmpl;
    const fs::path bin = benchBinDir();
    std::error_code failed;
    fs::create_directory(fs::path(dir) / "Services", failed);
    if (!failed) place(bin / program, fs::path(dir) / program, failed);
    if (!failed) place(bin / "Services" / "libWeb.so", fs::path(dir) / "Services" / "libWeb.so", failed);
    if (failed) {
      error = "cannot lay out " + program + ": " + failed.message();
      return;
    }
    std::ofstream settings(fs::path(dir) / "settings.json");
    settings << "[{\"version\":2},{\"Settings\":{\"masterNodeHttpPort\":\"" << rootPort
             << "\",\"sessionNodesHttpPortFirst\":\"" << rootPort + 1 << "\"}}]\n";
    if (!settings) error = "cannot write the settings of " + program;
    path = (fs::path(dir) / program).string();
  }
  ~NodeFolder() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  NodeFolder(const NodeFolder&) = delete;
  NodeFolder& operator=(const NodeFolder&) = delete;

  std::string dir;
  // The program as its folder holds it.
  std::string path;
  std::string error;

 private:
  static void place(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& failed) {
    std::filesystem::create_hard_link(from, to, failed);
    if (failed) {
      failed.clear();
      std::filesystem::copy_file(from, to, failed);
    }
  }
};

// One run of the folder's program: started at construction, its standard output read line by
// line, its log (standard error) in "log" in its folder.
class NodeChild {
 public:
  // How long a stopped child gets to end by itself.
  static constexpr int kStopMs = 10000;

  NodeChild(const NodeFolder& folder, std::vector<std::string> args) {
    args.insert(args.begin(), folder.path);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string log = folder.dir + "/log";
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have gone before the line above.
      if (::getppid() != parent) ::_exit(1);
      ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
      ::setenv("VX_BIND_ADDRESS", "127.0.0.1", 1);
      ::dup2(out[1], 1);
      const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0) ::dup2(err, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid > 0)
      output = out[0];
    else
      ::close(out[0]);
  }
  ~NodeChild() {
    stop();
    if (output >= 0) ::close(output);
  }
  NodeChild(const NodeChild&) = delete;
  NodeChild& operator=(const NodeChild&) = delete;

  // The port of its "port N" line; -1 when it ended, printed something else first, or printed
  // nothing within ms.
  int waitForPort(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const size_t end = pending.find('\n');
      if (end != std::string::npos) {
        int port = -1;
        char rest = 0;
        const bool ok = std::sscanf(pending.substr(0, end).c_str(), "port %d%c", &port, &rest) == 1;
        pending.erase(0, end + 1);
        return ok && port > 0 && port < 65536 ? port : -1;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (output < 0 || left.count() <= 0) return -1;
      pollfd ready{output, POLLIN, 0};
      if (::poll(&ready, 1, int(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(output, buffer, sizeof buffer);
      if (n <= 0) return -1;
      pending.append(buffer, size_t(n));
    }
  }

  // SIGTERM, then the wait for its end: its exit status, or -1 when it died of a signal or
  // had to be killed.
  int stop() {
    if (pid <= 0) return status;
    ::kill(pid, SIGTERM);
    int st = 0;
    for (int waited = 0; waited < kStopMs; waited += 5) {
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "a node process did not end within %d ms: killed\n", kStopMs);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return status = -1;
  }

  pid_t pid = -1;

 private:
  int output = -1;
  int status = -1;
  std::string pending;
};
