#pragma once
// What the node-session tests run against: windows of free TCP ports, listeners that hold a
// port, sleeping processes that stand for session processes (killed and reaped by their
// destructor, so none outlives a failing test), a thread-safe log capture and a run of a
// program with its output collected.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostpeer/FreePorts.h"
#include "system/core/Log.h"

extern char** environ;

namespace sessions_test {

// Sets or unsets one variable for a scope and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) previous = std::make_unique<std::string>(old);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous)
      ::setenv(name, previous->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name;
  std::unique_ptr<std::string> previous;
};

// A listening TCP socket on every address of port, held while the object lives; -1 when the
// port is taken. Bound with address reuse, as servers bind: the port windows are chosen so, and
// connections an earlier holder of the window closed may linger there in TIME_WAIT.
class Listener {
 public:
  explicit Listener(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool held() const { return fd >= 0; }

 private:
  int fd = -1;
};

inline bool portFree(int port) { return Listener(port).held(); }

// The first port of `width` consecutive free ports, held as this process's own until it ends
// (a scope that ends sooner holds a hostpeer::PortWindow instead); -1 when none could be had.
inline int freeWindow(int width) {
  const int first = hostpeer::PortWindow(width).keep();
  return first > 0 ? first : -1;
}

// A process that runs until killed: "sleep 300".
class Sleeper {
 public:
  Sleeper() {
    char program[] = "/bin/sleep";
    char seconds[] = "300";
    char* argv[] = {program, seconds, nullptr};
    if (::posix_spawn(&id, program, nullptr, nullptr, argv, environ) != 0) id = -1;
  }
  ~Sleeper() { kill(); }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  pid_t pid() const { return id; }
  // Kills and reaps the process: afterwards its id names no process at all.
  void kill() {
    if (id <= 0) return;
    ::kill(id, SIGKILL);
    ::waitpid(id, nullptr, 0);
    id = -1;
  }
  // Kills without reaping: the process stays a zombie until the destructor. Returns once the
  // process has ended, so that whatever looks next sees it ended.
  void killOnly() {
    if (id <= 0) return;
    ::kill(id, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, id_t(id), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

 private:
  pid_t id = -1;
};

// A process id that names no process, now or later: the kernel's limit itself (ids stay below
// it). The id of a process that ended may be given to a new one at once on a busy machine.
inline pid_t unusedPid() {
  long limit = 0;
  if (FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
    if (std::fscanf(f, "%ld", &limit) != 1) limit = 0;
    std::fclose(f);
  }
  return static_cast<pid_t>(limit > 0 ? limit : 4194304);
}

// The log lines of the given levels, from any thread.
struct SharedLogCapture : Log::DelegateRecord {
  explicit SharedLogCapture(int levels) {
    Log::delegateRegister("sessions-capture", this);
    Log::enable("sessions-capture", "*", levels);
  }
  ~SharedLogCapture() override { Log::delegateUnregister("sessions-capture"); }
  Status write(int level, unsigned, const char* text) override {
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back({level, text});
    return STATUS_SUCCESS;
  }
  // Lines containing part, at the given level (0: any).
  int count(const std::string& part, int level = 0) {
    std::lock_guard<std::mutex> hold(mutex);
    int n = 0;
    for (auto& l : lines) n += l.text.find(part) != std::string::npos && (level == 0 || level == l.level);
    return n;
  }
  struct Line {
    int level;
    std::string text;
  };
  std::mutex mutex;
  std::vector<Line> lines;
};

// Polls condition every 10 ms until it holds or limitMs passed; tells whether it held.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// As waitUntil, and `seenAt` receives when the look that first found the condition began: a
// slow look (curl on a busy machine) does not count in the time the event took.
inline bool waitUntilSeen(const std::function<bool()>& condition, int limitMs,
                          std::chrono::steady_clock::time_point& seenAt) {
  return waitUntil(
      [&] {
        seenAt = std::chrono::steady_clock::now();
        return condition();
      },
      limitMs);
}

inline long long msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs program with args (and extra environment entries) to its end, collecting both outputs;
// a program still running after limitMs is killed.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}, int limitMs = 30000) {
  ProgramRun run;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars = env;
  for (char** e = environ; *e; ++e) vars.push_back(*e);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < end) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, size_t(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace sessions_test
