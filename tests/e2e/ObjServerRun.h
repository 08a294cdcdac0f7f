#pragma once
// The object-server demo as a process of a test: started on loopback (its name 127.0.0.1:P,
// its port read from its first line), judged by outside scripts, stopped with SIGTERM. Its
// folder (output and the judges' output) goes at the end unless the test failed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ShmGuard.h"
#include "ToolRun.h"

extern char** environ;

namespace e2e {

// Runs a judge script of tests/e2e under Debian's Python (where python3-requests lives) with
// the host 127.0.0.1 and port; its exit status, its output in `out` and in a file of dir.
inline int runJudge(const std::string& dir, const std::string& script, int port, std::string& out,
                    const std::string& args = "") {
  const char* src = std::getenv("VX_SOURCE_DIR");
  const std::string path = dir + "/" + script + ".txt";
  const std::string cmd = "timeout -k 5 600 /usr/bin/python3 " + std::string(src ? src : ".") + "/tests/e2e/" + script +
                          " 127.0.0.1 " + std::to_string(port) + " " + args + " > " + path + " 2>&1";
  const int st = std::system(cmd.c_str());
  out = slurp(path);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class ObjServerRun {
 public:
  // How long the server gets to print its port, and to end after SIGTERM.
  static constexpr int kStartMs = 30000;
  static constexpr int kStopMs = 20000;

  // `published`: the address the server names itself by (VX_PUBLIC_IPS); it listens on
  // 127.0.0.1 whatever it publishes.
  explicit ObjServerRun(std::vector<std::string> extra = {}, const std::string& published = "127.0.0.1") {
    char tmpl[] = "/tmp/vx_e2e_objserver_XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* bin = std::getenv("VX_BINARY_DIR");
    binDir_ = std::string(bin ? bin : ".") + "/bin";
    std::vector<std::string> args = {binDir_ + "/vx_objserver", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    // All traffic stays on loopback: the server binds to 127.0.0.1 (and by default names itself so).
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("VX_PUBLIC_IPS=", 0) != 0 && std::string(*e).rfind("VX_BIND_ADDRESS=", 0) != 0)
        env.emplace_back(*e);
    env.insert(env.end(), {"VX_PUBLIC_IPS=" + published, "VX_BIND_ADDRESS=127.0.0.1"});
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = logPath();
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ > 0) vxtest::noteProcess(pid_);
    readPort();
  }

  ~ObjServerRun() {
    if (pid_ > 0) stop();
    vxtest::dropRunFolder(dir_);
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string name() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& dir() const { return dir_; }
  std::string output() const { return readFile(logPath()); }

  // SIGTERM, then a bounded wait; the exit status, or -1 when it had to be killed or died
  // of a signal.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int st = 0;
    pid_t done = 0;
    for (int waited = 0; waited < kStopMs && (done = ::waitpid(pid_, &st, WNOHANG)) == 0; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  // SIGKILL, reaped at once.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Runs a judge script against this server (runJudge); the output stays in its folder.
  int judge(const std::string& script, std::string& out, const std::string& args = "") {
    return runJudge(dir_, script, port_, out, args);
  }

 private:
  std::string logPath() const { return dir_ + "/server.txt"; }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The first line "port P" once the server accepts; a bounded poll of its output.
  void readPort() {
    for (int waited = 0; pid_ > 0 && waited < kStartMs; waited += 20) {
      std::string first = output();
      if (first.find('\n') != std::string::npos) {
        first.resize(first.find('\n'));
        int p = 0;
        if (std::sscanf(first.c_str(), "port %d", &p) == 1 && p > 0) port_ = p;
        ASSERT_GT(port_, 0) << "first line of the server: " << first;
        return;
      }
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        FAIL() << "the server ended before it printed its port:\n" << output();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the server printed no port:\n" << output();
  }

  std::string dir_, binDir_;
  pid_t pid_ = -1;
  int port_ = -1;
};

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// What curl reads of the server named host:port at the path under /resources/root in the json
// format (linked objects in the mode given), passed through jq's filter in compact form with
// sorted keys.
inline std::string readJson(const std::string& server, const std::string& path, const std::string& filter,
                            const std::string& linkedMode = "0") {
  return readJsonAt("http://" + server + "/resources/root/" + path, filter, linkedMode);
}

inline std::string readJson(const ObjServerRun& server, const std::string& path, const std::string& filter,
                            const std::string& linkedMode = "0") {
  return readJson(server.name(), path, filter, linkedMode);
}

// Steps of the pointer tool on the server's objects (names after its "/resources/root/"), the
// tool's exit status and output, and what curl then reads of the server at path through filter.
struct PointerRun {
  std::string steps;
  int status;
  std::string out;
  const char* path;
  const char* filter;
  const char* seen;
};

// Runs the rows in order on the server named host:port, each with the tool's options in front.
inline void expectPointerRuns(const std::string& server, const std::string& options,
                              const std::vector<PointerRun>& runs) {
  for (const PointerRun& r : runs) {
    SCOPED_TRACE(r.steps);
    ToolRun run = objptr(options + server + "/resources/root/" + r.steps);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_EQ(run.out, r.out) << run.err;
    EXPECT_EQ(readJson(server, r.path, r.filter), r.seen);
  }
}

inline void expectPointerRuns(const ObjServerRun& server, const std::string& options, const std::vector<PointerRun>& runs) {
  expectPointerRuns(server.name(), options, runs);
}

}  // namespace e2e
