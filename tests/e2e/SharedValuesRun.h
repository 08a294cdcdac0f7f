#pragma once
// A node root serving the shared values ("shared_values") on its run's own root port, for the
// runs that share values between processes: every process the run starts looks for them there
// (NodeRun passes the port in VX_SHARED_VALUES_PORT), so parallel runs keep their values apart.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "NodeRun.h"

namespace e2e {

// A node root serving "shared_values" on the run's root port, and the demo runs against it.
class SharedValuesRun {
 public:
  SharedValuesRun() {
    server_ = &run_.start("vx_noderoot", {"--shared-values"});
    serving_ = server_->waitForPort() == run_.rootPort();
  }

  bool serving() const { return serving_; }
  NodeProcess& server() { return *server_; }
  // The run the stand-in belongs to: programs started there look for its shared values.
  NodeRun& run() { return run_; }

  // Runs vx_rootdemo with words to its end: its exit status and its standard output.
  std::pair<int, std::string> demo(const std::vector<std::string>& words) { return runDemo(run_, words); }

  static std::pair<int, std::string> runDemo(NodeRun& run, const std::vector<std::string>& words,
                                             const std::vector<std::string>& env = {}) {
    NodeProcess& demo = run.start("vx_rootdemo", words, env, false);
    const int status = demo.finish(kNodeStartMs);
    return {status, demo.out()};
  }

  // The stamps of the queries the stand-in answered for name.
  std::vector<double> queries(const std::string& name) const {
    std::vector<double> stamps;
    for (const LogLine& l : server_->logLines())
      if (l.text.rfind("shared_values: getValue " + name + " ", 0) == 0) stamps.push_back(l.seconds);
    return stamps;
  }

 private:
  NodeRun run_;
  NodeProcess* server_ = nullptr;
  bool serving_ = false;
};

// A port of this test alone on which nothing answers: bound on every address and never
// listened on, so connections are refused, and, bound without address reuse, no other program
// can serve there while it lives.
class RefusedPort {
 public:
  RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof at;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0)
      port_ = ntohs(at.sin_port);
  }
  ~RefusedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  // 0 when no port could be held.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace e2e
