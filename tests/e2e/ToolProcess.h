#pragma once
// A tool of the build's bin folder (or any program) running beside a test: its output is read
// while it runs, lines go to its standard input, and it is killed and reaped at the latest when
// the run goes. Its names of 127.0.0.1 stay on it, as the object server's do.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ShmGuard.h"
#include "ToolRun.h"

extern char** environ;

namespace e2e {

// A bounded poll: true once `done` holds, false when ms passed first.
inline bool pollUntil(int ms, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class ToolProcess {
 public:
  // args: the tool's words, separated by blanks; env as below.
  ToolProcess(const std::string& tool, const std::string& args,
              const std::vector<std::string>& env = {"VX_PUBLIC_IPS=127.0.0.1", "VX_LOG_MASK=31"}) {
    char tmpl[] = "/tmp/vx_e2e_toolrun_XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* bin = std::getenv("VX_BINARY_DIR");
    std::vector<std::string> words = {std::string(bin ? bin : ".") + "/bin/" + tool};
    std::istringstream more(args);
    for (std::string w; more >> w;) words.push_back(w);
    launch(words, env);
  }
  // words: the program's path and its arguments; env: assignments that replace those of the
  // test's environment with the same names, and bare names that leave those out. dir: an existing folder that becomes the process's
  // (its outputs go there, and it goes with the process).
  ToolProcess(const std::vector<std::string>& words, const std::vector<std::string>& env, const std::string& dir)
      : dir_(dir) {
    launch(words, env);
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  ~ToolProcess() {
    kill();
    if (input_ >= 0) ::close(input_);
    vxtest::dropRunFolder(dir_);
  }

  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  std::string out() const { return slurp(dir_ + "/out"); }
  std::string err() const { return slurp(dir_ + "/err"); }

  // Waits (bounded) for a line of its output; false when it ended or the time passed first.
  bool waitForLine(const std::string& line, int ms) {
    return pollUntil(ms, [&] { return hasLine(line) || ended(); }) && hasLine(line);
  }

  // Waits (bounded) until seen(output, errors) holds; false when it ended first without it or
  // the time passed.
  bool waitFor(const std::function<bool(const std::string&, const std::string&)>& seen, int ms) {
    auto now = [&] { return seen(out(), err()); };
    return pollUntil(ms, [&] { return now() || ended(); }) && now();
  }

  // Sends sig; false when it has ended.
  bool signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

  // Writes the line and a line feed to its standard input; false when it cannot take it.
  bool sendLine(const std::string& line = "") {
    const std::string bytes = line + "\n";
    return input_ >= 0 && ::send(input_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // Waits up to ms for its end without killing it; true once it ended.
  bool endsWithin(int ms) {
    return pollUntil(ms, [&] { return ended(); });
  }

  // Waits (bounded) for its end: the exit status, or -1 when it had to be killed or died of a signal.
  int finish(int ms) {
    pollUntil(ms, [&] { return ended(); });
    if (!ended()) kill();
    return status_;
  }

  // SIGKILL, reaped at once.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Started with posix_spawn (no fork of a threaded test program): standard input a socket
  // (a line sent after the tool ended raises no SIGPIPE), the outputs files of its folder.
  void launch(std::vector<std::string> words, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    auto replaced = [&](const std::string& e) {
      for (const std::string& x : extra) {
        const std::string named = x.substr(0, x.find('=')) + "=";
        if (e.compare(0, named.size(), named) == 0) return true;
      }
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) env.emplace_back(*e);
    for (const std::string& x : extra)
      if (x.find('=') != std::string::npos) env.push_back(x);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int input[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return;
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
      pid_ = pid;
      vxtest::noteProcess(pid_);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[1]);
    input_ = input[0];
  }

  bool hasLine(const std::string& line) const { return ("\n" + out()).find("\n" + line + "\n") != std::string::npos; }

 protected:
  // True once the tool has ended (its status kept for finish).
  bool ended() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
    return true;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
};

}  // namespace e2e
