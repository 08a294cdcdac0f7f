#pragma once
// Peers for the client tests: the recording HTTP peer (a Python socketserver of tests/e2e that
// stores every request it reads and answers from a scenario), and a capture of the log.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ShmGuard.h"
#include "system/core/Log.h"

namespace clienttest {

// A reply of the recording peer's scenario: bytes sent as they stand, or the connection
// dropped without a reply, or bytes then a close.
struct Reply {
  std::string bytes;
  bool drop = false;
  bool closeAfter = false;
  int delayMs = 0;
  static Reply drop_() {
    Reply r;
    r.drop = true;
    return r;
  }
  static Reply thenClose(std::string b) {
    Reply r{std::move(b)};
    r.closeAfter = true;
    return r;
  }
  static Reply after(int ms, std::string b) {
    Reply r{std::move(b)};
    r.delayMs = ms;
    return r;
  }
  Reply(std::string b = "") : bytes(std::move(b)) {}
  Reply(const char* b) : bytes(b) {}
};
inline const Reply DROP = Reply::drop_();

inline std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One request as the peer read it: its number over all connections, its connection, its bytes.
struct Record {
  int number;
  int connection;
  std::string bytes;
};

class RecordingPeer {
 public:
  // Request N gets replies[N]; later ones fallback. port 0: any free one.
  explicit RecordingPeer(const std::vector<Reply>& replies, const Reply& fallback = Reply(ok("")), int port = 0) {
    char tmpl[] = "/tmp/vx_client_peer_XXXXXX";
    dir_ = mkdtemp(tmpl);
    ::mkdir((dir_ + "/records").c_str(), 0700);
    std::ofstream(dir_ + "/scenario.json") << "{\"replies\": [" << join(replies) << "], \"default\": "
                                           << json(fallback) << "}";
    const char* src = std::getenv("VX_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/tests/e2e/http_recording_peer.py";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::string scenario = dir_ + "/scenario.json", records = dir_ + "/records", p = std::to_string(port);
      ::execl("/usr/bin/python3", "python3", script.c_str(), scenario.c_str(), records.c_str(), p.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ > 0) vxtest::noteProcess(pid_);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0 && ::read(out[0], &c, 1) == 1)
      line.push_back(c);
    ::close(out[0]);
    std::sscanf(line.c_str(), "port %d", &port_);
  }
  ~RecordingPeer() {
    kill(SIGTERM);
    vxtest::dropRunFolder(dir_);
  }
  RecordingPeer(const RecordingPeer&) = delete;
  RecordingPeer& operator=(const RecordingPeer&) = delete;

  int port() const { return port_; }
  // Ends the peer (SIGKILL: as a crash would) and waits for it.
  void kill(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The requests read so far, in order.
  std::vector<Record> records() const {
    std::vector<Record> out;
    const std::string at = dir_ + "/records";
    if (DIR* d = ::opendir(at.c_str())) {
      while (dirent* e = ::readdir(d)) {
        Record r{};
        if (std::sscanf(e->d_name, "%d-c%d.bin", &r.number, &r.connection) != 2) continue;
        std::ifstream in(at + "/" + e->d_name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        r.bytes = s.str();
        out.push_back(r);
      }
      ::closedir(d);
    }
    std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.number < b.number; });
    return out;
  }

 private:
  static std::string json(const Reply& r) {
    if (r.drop) return "\"DROP\"";
    std::string s = "\"";
    for (unsigned char c : r.bytes) {
      if (c == '"' || c == '\\') {
        s += '\\';
        s += char(c);
      } else if (c < 0x20 || c >= 0x7f) {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        s += u;
      } else {
        s += char(c);
      }
    }
    s += "\"";
    if (!r.closeAfter && r.delayMs == 0) return s;
    return "{\"send\": " + s + ", \"close\": " + (r.closeAfter ? "true" : "false") +
           ", \"delay_ms\": " + std::to_string(r.delayMs) + "}";
  }
  static std::string join(const std::vector<Reply>& replies) {
    std::string s;
    for (const Reply& r : replies) s += (s.empty() ? "" : ", ") + json(r);
    return s;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = -1;
};

// Every log entry while it lives.
class LogCapture : public Log::DelegateRecord {
 public:
  LogCapture() {
    Log::delegateRegister("client-test", this);
    Log::enable("client-test", "", Log::DEBUG | Log::INFO | Log::WARNING | Log::ERROR | Log::DEV);
  }
  ~LogCapture() override { Log::delegateUnregister("client-test"); }
  Status write(int, unsigned, const char* text) override {
    std::lock_guard<std::mutex> hold(mutex);
    lines.emplace_back(text);
    return STATUS_SUCCESS;
  }
  int count(const std::string& part) {
    std::lock_guard<std::mutex> hold(mutex);
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  std::string all() {
    std::lock_guard<std::mutex> hold(mutex);
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace clienttest
