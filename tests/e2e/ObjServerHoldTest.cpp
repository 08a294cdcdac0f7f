// Clients that try to hold the object server (tests/e2e/http_holders.py): clients that pipeline
// requests and never read the replies, and idle keep-alive connections past the server's cap.
// Neither keeps the server from ending on SIGTERM, nor a new client from being served.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// What a client of the server reads until the server closes the connection, after sending
// `request` (nothing when empty); `closed` tells whether the close came within the guard.
std::string readUntilClosed(int port, const std::string& request, bool& closed) {
  closed = false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 120000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buf, size_t(n));
    }
  }
  ::close(fd);
  return got;
}

// The server's own limits, none shortened: a client that never sends a byte is closed, and so
// is a keep-alive connection once it has been idle the idle time.
TEST(ObjServerHold, TheDefaultLimitsCloseSilentAndIdleConnections) {
  e2e::ObjServerRun server;
  ASSERT_GT(server.port(), 0);
  struct Client {
    const char* name;
    std::string request;
    bool closed = false;
    std::string got;
  } clients[] = {{"never sends a byte", "", false, ""},
                 {"idle after one GET", "GET /resources/root HTTP/1.1\r\nHost: " + server.name() + "\r\n\r\n", false,
                  ""}};
  std::vector<std::thread> threads;
  for (Client& c : clients) threads.emplace_back([&] { c.got = readUntilClosed(server.port(), c.request, c.closed); });
  for (std::thread& t : threads) t.join();
  for (const Client& c : clients) EXPECT_TRUE(c.closed) << c.name;
  EXPECT_EQ(clients[0].got, "");
  EXPECT_EQ(clients[1].got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << clients[1].got;
  EXPECT_EQ(server.stop(), 0) << server.output();
}

// 256 clients hold every place of the cap while sending little: each the head of a switch to
// push mode and nothing more, or one GET every 2 s with the idle close at 3 s (one every 20 s
// against 30 s, scaled). At the cap the server closes the connection idle the longest for a
// new client: each of 20 new clients is served; the server still ends in order on SIGTERM.
struct Attack {
  const char* name;
  std::vector<std::string> serverArgs;
  std::vector<std::string> holderArgs;  // after the mode: host and port come first
  const char* ready;                    // the holder's line once it holds
};

class ObjServerCap : public ::testing::TestWithParam<Attack> {};

TEST_P(ObjServerCap, NewClientsAreServedWhileLittleTalkersHoldEveryPlace) {
  const Attack& a = GetParam();
  e2e::ObjServerRun server(a.serverArgs);
  ASSERT_GT(server.port(), 0);
  std::vector<std::string> args = {a.holderArgs[0], "127.0.0.1", std::to_string(server.port())};
  args.insert(args.end(), a.holderArgs.begin() + 1, a.holderArgs.end());
  Holder holder(server.dir(), std::string(a.name) + ".txt", args);
  const std::string held = holder.lineStarting(a.ready);
  ASSERT_FALSE(held.empty()) << holder.output();
  int served = 0;
  double slowest = 0;
  for (int i = 0; i < 20; ++i) {
    const auto began = std::chrono::steady_clock::now();
    if (rootStatus(server) == 200) ++served;
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  const auto term = std::chrono::steady_clock::now();
  const int stopped = server.stop();
  const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - term).count();
  std::printf("%s: holder \"%s\"; %d of 20 new clients served, slowest %.3f s; SIGTERM ended the server in %.3f s\n",
              a.name, held.c_str(), served, slowest, ended);
  EXPECT_EQ(served, 20);
  EXPECT_EQ(stopped, 0) << server.output();
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, ObjServerCap,
    ::testing::Values(Attack{"SilentPushHeads", {}, {"pushheads", "256"}, "pushheads "},
                      Attack{"OneGetEveryTwoSeconds",
                             {"--idle-ms", "3000"},
                             {"sparse", "256", "/resources/root", "2000"},
                             "sparse "}),
    [](const ::testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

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
