// Clients that try to hold the object server (tests/e2e/http_holders.py): clients that pipeline
// requests and never read the replies, and idle keep-alive connections past the server's cap.
// Neither keeps the server from ending on SIGTERM, nor a new client from being served.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ObjServerRun.h"

namespace {

// A holder of tests/e2e/http_holders.py, its output in a file of the run's folder; killed and
// reaped at the end.
class Holder {
 public:
  Holder(const std::string& dir, const std::string& name, std::vector<std::string> args) : log(dir + "/" + name) {
    const char* src = std::getenv("VX_SOURCE_DIR");
    args.insert(args.begin(), {"/usr/bin/python3", std::string(src ? src : ".") + "/tests/e2e/http_holders.py"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid > 0) vxtest::noteProcess(pid);
  }
  ~Holder() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // The first line of the holder's output that starts with `start`, once it came; "" when the
  // holder ended or nothing came within the guard.
  std::string lineStarting(const std::string& start) {
    for (int waited = 0; waited < 120000; waited += 20) {
      const std::string out = e2e::slurp(log);
      for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        if (out.compare(at, start.size(), start) == 0) return out.substr(at, end - at);
        at = end + 1;
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  std::string output() const { return e2e::slurp(log); }

 private:
  std::string log;
  pid_t pid = -1;
};

// The HTTP status a new client gets for a GET of the root; 0 when no reply came.
int rootStatus(const e2e::ObjServerRun& server) {
  const std::string out =
      e2e::commandOutput("curl -s -m 30 -o /dev/null -w '%{http_code}' http://" + server.name() + "/resources/root");
  return std::atoi(out.c_str());
}

// Eight clients with a 4 KiB receive buffer pipeline 4,000 GETs each of a document of several
// kilobytes and read none of the replies, so that every connection thread finds its client's
// window full. SIGTERM ends the server all the same, in order (exit 0), well within the stop
// guard.
TEST(ObjServerHold, ClientsThatNeverReadTheirRepliesDoNotKeepTheServerFromEnding) {
  e2e::ObjServerRun server({"--wide"});
  ASSERT_GT(server.port(), 0);
  Holder holder(server.dir(), "nonreading.txt",
                {"nonreading", "127.0.0.1", std::to_string(server.port()), "8", "4000",
                 "/resources/root/wide?format=json"});
  ASSERT_EQ(holder.lineStarting("holding"), "holding") << holder.output();
  EXPECT_EQ(server.stop(), 0) << server.output();
}

// 260 keep-alive connections, each served once and then idle, take every place of the cap
// (256). An idle connection is closed after the idle time (shortened here), so that a new
// client is served again, and the server still ends in order.
TEST(ObjServerHold, IdleKeepAliveConnectionsAtTheCapDoNotLockNewClientsOut) {
  e2e::ObjServerRun server({"--idle-ms", "3000"});
  ASSERT_GT(server.port(), 0);
  Holder holder(server.dir(), "idle.txt",
                {"idle", "127.0.0.1", std::to_string(server.port()), "260", "/resources/root"});
  const std::string idle = holder.lineStarting("idle ");
  ASSERT_FALSE(idle.empty()) << holder.output();
  std::printf("%s (served, refused)\n", idle.c_str());
  int status = 0;
  for (int attempt = 0; attempt < 600 && (status = rootStatus(server)) != 200; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status, 200) << "a new client beside the idle connections";
  EXPECT_EQ(server.stop(), 0) << server.output();
}

}  // namespace
