// Replies that cannot leave: a client that asks for a large document and never reads it. What
// it pipelined behind is never run, and a stop ends the waiting send at once.
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "network/NetworkFixtures.h"
#include "network/ResourceServer.h"

namespace ReplyBoundsTest {
namespace {

using ResourceTest::ResourceServer;

// Far more than the kernel buffers of both sides hold: the server's send waits for the client.
constexpr size_t LARGE = 12u << 20;

// A client whose receive buffer is as small as the system allows.
int nonReadingClient(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the first bytes of the reply came (the server is sending), within a guard; nothing is
// read.
bool replyStarted(int fd) {
  for (int waited = 0; waited < 60000; waited += 10) {
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

const std::string GET_LARGE = "GET /resources/root/vault&open?format=json HTTP/1.1\r\n\r\n";

class BoundedReplies : public ResourceServer {
 protected:
  HttpServer::Limits serverLimits() const override {
    HttpServer::Limits limits;
    limits.sendMs = 50;
    limits.lingerMs = 50;
    return limits;
  }
};

TEST_F(BoundedReplies, RequestsPipelinedBehindAReplyThatCouldNotLeaveAreNotRun) {
  vault->open = String(std::string(LARGE, 'a').c_str());
  const int fd = nonReadingClient(port());
  ASSERT_GE(fd, 0);
  const std::string put = "PUT /resources/root/vault&open HTTP/1.1\r\nContent-Length: 7\r\n\r\nchanged";
  const std::string both = GET_LARGE + put;
  ASSERT_EQ(::send(fd, both.data(), both.size(), MSG_NOSIGNAL), ssize_t(both.size()));
  EXPECT_TRUE(replyStarted(fd));
  // Forty times the send bound: the PUT, were it run after the failed reply, is run by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  server->shutdown();
  EXPECT_EQ(size_t(vault->open.getCount()), LARGE) << "the PUT behind the reply was run";
  ::close(fd);
}

class UnboundedReplies : public ResourceServer {
 protected:
  HttpServer::Limits serverLimits() const override {
    HttpServer::Limits limits;
    // Only the stop can end the send.
    limits.sendMs = -1;
    return limits;
  }
};

TEST_F(UnboundedReplies, AStopEndsASendThatWaitsOnAClientThatDoesNotRead) {
  vault->open = String(std::string(LARGE, 'a').c_str());
  const int fd = nonReadingClient(port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, GET_LARGE.data(), GET_LARGE.size(), MSG_NOSIGNAL), ssize_t(GET_LARGE.size()));
  ASSERT_TRUE(replyStarted(fd));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server->shutdown();
    stopped = true;
  });
  for (int waited = 0; waited < 60000 && !stopped; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(stopped) << "the stop waited for the client";
  // A stop that still waits ends once the client goes.
  ::close(fd);
  stopper.join();
}

}  // namespace
}  // namespace ReplyBoundsTest
