#pragma once
// Raw connections of a test to a server on loopback, and a client that dribbles the largest
// request body a byte at a time, as a client that holds a server's bodies' budget would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace e2e {

using BodyClock = std::chrono::steady_clock;
constexpr long long kLargestBody = 64LL * 1024 * 1024 - 1;
// What the server may hold for bodies: the budget and the reserve of small ones (the defaults).
constexpr long long kBodiesBudget = 256LL * 1024 * 1024 + 16LL * 1024 * 1024;
// Guard against a hang, never a measure.
constexpr int kBodyGuardMs = 120000;

// One TCP connection to the server on loopback.
class BodyConnection {
 public:
  explicit BodyConnection(int port) {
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
  ~BodyConnection() {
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
  std::string reply(int guardMs = kBodyGuardMs) {
    std::string in;
    const auto until = BodyClock::now() + std::chrono::milliseconds(guardMs);
    while (BodyClock::now() < until) {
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

inline std::string replyStatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

inline std::string requestHead(const char* method, const std::string& path, long long length) {
  return std::string(method) + " " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A PUT of the largest body to pump's label, sent a byte every 300 ms until the server ends it
// (or the guard passes); the reply it got then.
class Dribbler {
 public:
  explicit Dribbler(int port) : connection(port) {
    sending = connection.send(requestHead("PUT", "/resources/root/pump&label", kLargestBody));
    thread = std::thread([this] {
      const auto until = BodyClock::now() + std::chrono::milliseconds(kBodyGuardMs);
      while (sending && BodyClock::now() < until) {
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
    for (int waited = 0; waited < kBodyGuardMs + 10000 && !done; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done ? ended : std::string();
  }

 private:
  BodyConnection connection;
  std::atomic<bool> sending{true}, done{false};
  std::string ended;
  std::thread thread;
};

// A dribbler whose body the server is reading, so that it holds the large bodies' share: a
// second largest change finds no room beside it (503). Should that second change be read first
// (the server reads the two connections' heads in either order), the dribbler is refused and
// starts again once the second has timed out.
inline std::unique_ptr<Dribbler> heldDribbler(int port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto dribbler = std::make_unique<Dribbler>(port);
    BodyConnection probe(port);
    if (!probe.send(requestHead("PUT", "/resources/root/pump&label", kLargestBody))) continue;
    if (replyStatusLine(probe.reply()) == "HTTP/1.1 503 Service Unavailable") return dribbler;
  }
  ADD_FAILURE() << "no dribbled body came to hold the budget";
  return nullptr;
}

// The dribbler's body is still being read: a second largest change finds no room beside it.
inline void expectBodiesBudgetHeld(int port) {
  BodyConnection probe(port);
  ASSERT_TRUE(probe.send(requestHead("PUT", "/resources/root/pump&label", kLargestBody)));
  EXPECT_EQ(replyStatusLine(probe.reply()), "HTTP/1.1 503 Service Unavailable");
}

}  // namespace e2e
