#pragma once
// A tool of the build's bin folder running beside a test: its output is read while it runs,
// lines go to its standard input, and it is killed and reaped at the latest when the run
// goes. Its names of 127.0.0.1 stay on it, as the object server's do.
#include <gtest/gtest.h>
#include <fcntl.h>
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
  // args: the tool's words, separated by blanks.
  ToolProcess(const std::string& tool, const std::string& args) {
    char tmpl[] = "/tmp/vx_e2e_toolrun_XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* bin = std::getenv("VX_BINARY_DIR");
    std::vector<std::string> words = {std::string(bin ? bin : ".") + "/bin/" + tool};
    std::istringstream more(args);
    for (std::string w; more >> w;) words.push_back(w);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("VX_PUBLIC_IPS=", 0) != 0) env.emplace_back(*e);
    env.emplace_back("VX_PUBLIC_IPS=127.0.0.1");
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A socket rather than a pipe: a line sent after the tool ended raises no SIGPIPE.
    int input[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return;
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[1], 0);
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(input[1]);
    input_ = input[0];
    if (pid_ > 0) vxtest::noteProcess(pid_);
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  ~ToolProcess() {
    kill();
    if (input_ >= 0) ::close(input_);
    vxtest::dropRunFolder(dir_);
  }

  pid_t pid() const { return pid_; }
  std::string out() const { return slurp(dir_ + "/out"); }
  std::string err() const { return slurp(dir_ + "/err"); }

  // Waits (bounded) for a line of its output; false when it ended or the time passed first.
  bool waitForLine(const std::string& line, int ms) {
    return pollUntil(ms, [&] { return hasLine(line) || ended(); }) && hasLine(line);
  }

  // Writes the line and a line feed to its standard input; false when it cannot take it.
  bool sendLine(const std::string& line = "") {
    const std::string bytes = line + "\n";
    return input_ >= 0 && ::send(input_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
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
  bool hasLine(const std::string& line) const { return ("\n" + out()).find("\n" + line + "\n") != std::string::npos; }

  bool ended() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
    return true;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
};

}  // namespace e2e
