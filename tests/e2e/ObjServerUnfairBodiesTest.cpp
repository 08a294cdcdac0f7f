// Request bodies sent to hold the object server's memory: one large body dribbled a byte at a
// time, and one change whose document is millions of empty texts. Neither keeps a small change
// out, grows the server past its bodies' budget, or delays its end on SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "ObjServerRun.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long long kLargest = 64LL * 1024 * 1024 - 1;
// What the server may hold for bodies: the budget and the reserve of small ones (the defaults).
constexpr long long kBudget = 256LL * 1024 * 1024 + 16LL * 1024 * 1024;
// Guard against a hang, never a measure.
constexpr int kGuardMs = 120000;

// One TCP connection to the server on loopback.
class Connection {
 public:
  explicit Connection(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  bool send(const std::string& bytes) {
    for (size_t at = 0; fd >= 0 && at < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return fd >= 0;
  }
  // What arrives until the peer closes, a whole reply (head and Content-Length) is in, or the
  // guard passes.
  std::string reply(int guardMs = kGuardMs) {
    std::string in;
    const auto until = Clock::now() + std::chrono::milliseconds(guardMs);
    while (Clock::now() < until) {
      const size_t head = in.find("\r\n\r\n");
      if (head != std::string::npos) {
        const size_t at = in.find("Content-Length: ");
        const size_t length = at == std::string::npos ? 0 : std::strtoul(in.c_str() + at + 16, nullptr, 10);
        if (in.size() >= head + 4 + length) return in;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.append(buffer, size_t(n));
    }
    return in;
  }
  int fd = -1;
};

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string head(const char* method, const std::string& path, long long length) {
  return std::string(method) + " " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A PUT of the largest body to pump's label, sent a byte every 300 ms until the server ends it
// (or the guard passes); the reply it got then.
class Dribbler {
 public:
  explicit Dribbler(int port) : connection(port) {
    sending = connection.send(head("PUT", "/resources/root/pump&label", kLargest));
    thread = std::thread([this] {
      const auto until = Clock::now() + std::chrono::milliseconds(kGuardMs);
      while (sending && Clock::now() < until) {
        pollfd p{connection.fd, POLLIN, 0};
        // The server's reply, or its end, stops the dribble.
        if (::poll(&p, 1, 300) > 0) break;
        if (!connection.send("x")) break;
      }
      ended = connection.reply(5000);
      done = true;
    });
  }
  ~Dribbler() {
    sending = false;
    thread.join();
  }
  bool isDone() const { return done; }
  // The reply once the dribble ended; "" when the guard passed first.
  std::string endedWith() {
    for (int waited = 0; waited < kGuardMs + 10000 && !done; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done ? ended : std::string();
  }

 private:
  Connection connection;
  std::atomic<bool> sending{true}, done{false};
  std::string ended;
  std::thread thread;
};

// The dribbler's body is being read: a second largest change finds no room beside it.
void expectBudgetHeld(int port) {
  Connection probe(port);
  ASSERT_TRUE(probe.send(head("PUT", "/resources/root/pump&label", kLargest)));
  EXPECT_EQ(statusLine(probe.reply()), "HTTP/1.1 503 Service Unavailable");
}

// Milliseconds from SIGTERM to the server's end; -1 when it had to be killed.
long long msToStop(e2e::ObjServerRun& server) {
  const auto at = Clock::now();
  const int status = server.stop();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count();
  return status == 0 ? ms : -1;
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when it cannot be read.
long long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
  return -1;
}

// A PATCH of the largest size whose argument list is empty texts, about 22 million of them.
std::string emptyTextsPatch() {
  const std::string open = "json:{\"List<String>\":[", close = "\"\"]}";
  std::string body = open;
  body.reserve(size_t(kLargest));
  while (body.size() + 3 + close.size() <= size_t(kLargest)) body += "\"\",";
  body += close;
  body.append(size_t(kLargest) - body.size(), ' ');
  return head("PATCH", "/resources/root/pump!echo", kLargest) + body;
}

// Freed memory goes back at once under the address sanitizer too, so that the peak is what
// the server held, not what the sanitizer kept aside.
struct PromptFree {
  PromptFree() {
    const char* was = std::getenv("ASAN_OPTIONS");
    if (was) before = was;
    setenv("ASAN_OPTIONS", (before.empty() ? std::string() : before + ":").append("quarantine_size_mb=0").c_str(), 1);
  }
  ~PromptFree() {
    if (before.empty())
      unsetenv("ASAN_OPTIONS");
    else
      setenv("ASAN_OPTIONS", before.c_str(), 1);
  }
  std::string before;
};

}  // namespace

// While one client dribbles the largest body, which holds the share of large bodies, a small
// change is served beside it; the dribble is ended once it falls behind the minimum rate past
// its grace, and a SIGTERM meanwhile ends the server at once.
TEST(ObjServerBodyBudget, ADribbledLargeBodyHoldsNoSmallChangeOutAndIsEnded) {
  e2e::ObjServerRun server({"--body-grace-ms", "3000", "--body-min-rate", "65536"});
  ASSERT_GT(server.port(), 0);
  {
    Dribbler dribbler(server.port());
    expectBudgetHeld(server.port());
    Connection small(server.port());
    ASSERT_TRUE(small.send(head("PUT", "/resources/root/pump&gain", 3) + "2.5"));
    EXPECT_EQ(statusLine(small.reply()), "HTTP/1.1 200 OK");
    EXPECT_FALSE(dribbler.isDone()) << "the dribble ended before the small change was answered";
    EXPECT_EQ(statusLine(dribbler.endedWith()), "HTTP/1.1 408 Request Timeout");
  }
  EXPECT_EQ(e2e::readJson(server, "pump", ".[1][].gain"), "2.5");
  // Its share is free again: the next dribble is read, not refused.
  Dribbler again(server.port());
  expectBudgetHeld(server.port());
  EXPECT_FALSE(again.isDone());
  const long long ms = msToStop(server);
  EXPECT_GE(ms, 0) << "the server did not end on SIGTERM during a dribble";
  std::printf("SIGTERM during a dribbled body: the server ended in %lld ms\n", ms);
}

// A change whose arguments are millions of empty texts is refused with the reason once what it
// makes passes its own size: the server's peak memory stays within its bodies' budget and a
// small constant. A SIGTERM while such a document is decoded ends the server at once.
TEST(ObjServerBodyBudget, ADocumentOfManyEmptyTextsStaysWithinTheBudget) {
  PromptFree prompt;
  const std::string patch = emptyTextsPatch();
  {
    e2e::ObjServerRun server;
    ASSERT_GT(server.port(), 0);
    const long long before = statusKb(server.pid(), "VmHWM");
    Connection c(server.port());
    ASSERT_TRUE(c.send(patch));
    const std::string reply = c.reply();
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 413 Content Too Large");
    EXPECT_NE(reply.find("makes more than"), std::string::npos) << reply;
    const long long peak = statusKb(server.pid(), "VmHWM");
    std::printf("PATCH of empty texts: peak resident %lld MiB, %lld MiB at start\n", peak / 1024, before / 1024);
    EXPECT_LE((peak - before) * 1024, kBudget + 64LL * 1024 * 1024) << peak << " kB at the peak, " << before
                                                                    << " kB before";
    // Still serving.
    EXPECT_EQ(e2e::readJson(server, "pump", ".[1][].label"), "\"abc\"");
  }
  e2e::ObjServerRun server;
  ASSERT_GT(server.port(), 0);
  const long long rest = statusKb(server.pid(), "VmRSS");
  Connection c(server.port());
  ASSERT_TRUE(c.send(patch));
  // The body is in and being decoded once the server holds a good part of it.
  for (int waited = 0; waited < kGuardMs && statusKb(server.pid(), "VmRSS") < rest + 96 * 1024; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long long ms = msToStop(server);
  EXPECT_GE(ms, 0) << "the server did not end on SIGTERM while it decoded a document";
  std::printf("SIGTERM while decoding the empty texts: the server ended in %lld ms\n", ms);
}
