#pragma once
// stream_recording_peer.py as a process of a test: started on a free loop-back port, stopped (and
// its log removed) on destruction, even when the test fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ShmGuard.h"

namespace nettest {

class StreamRecordingPeer {
 public:
  struct Event {
    std::string kind;  // open, request, push or close
    int connection = 0;
    std::string bytes;  // request and push only
  };

  explicit StreamRecordingPeer(const std::vector<std::string>& options = {}) {
    char tmpl[] = "/tmp/vx_stream_peer_XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    log_ = tmpl;
    const char* src = std::getenv("VX_SOURCE_DIR");
    std::vector<std::string> args = {"/usr/bin/python3", std::string(src ? src : ".") + "/tests/network/stream_recording_peer.py",
                                     log_};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ > 0) vxtest::noteProcess(pid_);
    readPort(out[0]);
    ::close(out[0]);
  }
  ~StreamRecordingPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::remove(log_.c_str());
  }
  StreamRecordingPeer(const StreamRecordingPeer&) = delete;
  StreamRecordingPeer& operator=(const StreamRecordingPeer&) = delete;

  int port() const { return port_; }

  std::vector<Event> events() const {
    std::vector<Event> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Event e;
      std::string hex;
      words >> e.kind >> e.connection >> hex;
      // Streams of megabytes are read at every poll: decoded digit by digit, not through stoi.
      auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
      e.bytes.reserve(hex.size() / 2);
      for (size_t i = 0; i + 1 < hex.size(); i += 2) e.bytes.push_back(char(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
      out.push_back(e);
    }
    return out;
  }
  // The events for which keep answers true, in order.
  std::vector<Event> events(const std::function<bool(const Event&)>& keep) const {
    std::vector<Event> out;
    for (const Event& e : events())
      if (keep(e)) out.push_back(e);
    return out;
  }
  // A bounded poll until the log holds what done looks for; whether it came.
  bool waitFor(const std::function<bool(const std::vector<Event>&)>& done, int timeoutMs = 20000) const {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (done(events())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done(events());
  }
  // Everything the peer received on the connection once it was in push mode.
  std::string pushedOn(int connection) const {
    std::string all;
    for (const Event& e : events([&](const Event& e) { return e.kind == "push" && e.connection == connection; }))
      all += e.bytes;
    return all;
  }
  // The requests whose head starts with the given request line's start, e.g. "PUT /push/".
  std::vector<Event> requests(const std::string& start) const {
    return events([&](const Event& e) { return e.kind == "request" && e.bytes.rfind(start, 0) == 0; });
  }

 private:
  void readPort(int fd) {
    std::string first;
    char c = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') break;
      first.push_back(c);
    }
    std::sscanf(first.c_str(), "port %d", &port_);
  }

  std::string log_;
  pid_t pid_ = -1;
  int port_ = -1;
};

}  // namespace nettest
