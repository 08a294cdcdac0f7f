#pragma once
// The shared-memory side of the object-server runs: the shared-memory client tool as a
// process of a test, and what /dev/shm and a process's mappings show of the rings.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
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

inline std::set<std::string> shmListing() {
  const std::vector<std::string> names = vxtest::shmNames();
  return std::set<std::string>(names.begin(), names.end());
}

// The ring id in a /dev/shm name: the segment "<id>" or an event "sem.<id>__avail" or
// "sem.<id>__ready"; empty for other names.
inline std::string ringIdOf(std::string name) {
  if (name.rfind("sem.", 0) == 0) name.erase(0, 4);
  const size_t cut = name.find("__");
  if (cut != std::string::npos) name.resize(cut);
  if (name.size() != 36) return "";
  for (size_t i = 0; i < name.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return "";
  }
  return name;
}

// The ring ids of the /dev/shm objects a process has mapped (unlinked or not).
inline std::set<std::string> ringsMappedBy(pid_t pid) {
  std::set<std::string> ids;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find("/dev/shm/");
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + 9);
    const size_t blank = name.find(' ');
    if (blank != std::string::npos) name.resize(blank);
    const std::string id = ringIdOf(name);
    if (!id.empty()) ids.insert(id);
  }
  return ids;
}

// Compares the /dev/shm listing of a run's start with its end: an entry that was not there
// before and belongs to a ring the run's processes used (noted through `note`) fails the
// test and is removed. Names of rings other test programs make meanwhile are not ours.
class ShmLeftovers {
 public:
  // How long the creator of a ring may take to remove its names once both ends have them.
  static constexpr int kUnlinkMs = 20000;

  ShmLeftovers() : before_(shmListing()) {}
  ~ShmLeftovers() { check(); }

  void note(const std::set<std::string>& ids) { ids_.insert(ids.begin(), ids.end()); }
  void note(const std::string& id) { ids_.insert(id); }
  void notePid(pid_t pid) { note(ringsMappedBy(pid)); }
  const std::set<std::string>& ids() const { return ids_; }

  // Waits (bounded) until no new name of the noted rings is left; what is left fails.
  void check() {
    std::vector<std::string> left;
    pollUntil(kUnlinkMs, [&] {
      left = ours();
      return left.empty();
    });
    for (const std::string& name : left) {
      ADD_FAILURE() << "left behind: /dev/shm/" << name;
      if (name.rfind("sem.", 0) == 0)
        sem_unlink(("/" + name.substr(4)).c_str());
      else
        shm_unlink(("/" + name).c_str());
    }
  }

 private:
  std::vector<std::string> ours() const {
    std::vector<std::string> found;
    for (const std::string& name : shmListing())
      if (!before_.count(name) && ids_.count(ringIdOf(name))) found.push_back(name);
    return found;
  }

  std::set<std::string> before_;
  std::set<std::string> ids_;
};

// vx_shmclient against the object server at a port, running beside the test: its output is
// read while it runs; it is killed and reaped at the latest when the run goes.
class ShmClientRun {
 public:
  ShmClientRun(int port, const std::string& args) {
    char tmpl[] = "/tmp/vx_e2e_shmclient_XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* bin = std::getenv("VX_BINARY_DIR");
    std::vector<std::string> words = {std::string(bin ? bin : ".") + "/bin/vx_shmclient", "--port", std::to_string(port)};
    std::istringstream more(args);
    for (std::string w; more >> w;) words.push_back(w);
    // The names of 127.0.0.1 stay on it, as the server's do.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("VX_PUBLIC_IPS=", 0) != 0) env.emplace_back(*e);
    env.emplace_back("VX_PUBLIC_IPS=127.0.0.1");
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ > 0) vxtest::noteProcess(pid_);
  }

  ~ShmClientRun() {
    kill();
    vxtest::dropRunFolder(dir_);
  }

  pid_t pid() const { return pid_; }
  std::string out() const { return slurp(dir_ + "/out"); }
  std::string err() const { return slurp(dir_ + "/err"); }

  // Waits (bounded) for a line of its output; false when it ended or the time passed first.
  bool waitForLine(const std::string& line, int ms) {
    return pollUntil(ms, [&] { return hasLine(line) || ended(); }) && hasLine(line);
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

  // The counts of its "ok A failed F" line; false before it printed one.
  bool totals(long& ok, long& failed) const {
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);)
      if (std::sscanf(line.c_str(), "ok %ld failed %ld", &ok, &failed) == 2) return true;
    return false;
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
  int status_ = -1;
};

}  // namespace e2e
