// Many callers on one shared-memory client, against an echo server made of two created rings:
// requests and replies never interleave, so every caller gets the reply to its own request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "framework/object/DeferredDelegates.h"
#include "network/shm/SharedMemoryClient.h"
#include "network/shm/SharedMemoryStream.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"

namespace {

using namespace std::chrono_literals;

Guid newRingId() {
  static std::atomic<unsigned> n{0};
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-C2%010X", unsigned(getpid()), ++n);
  return Guid(String(text));
}

// Answers each call with its words joined by blanks, on its own thread, until the rings close.
class EchoServer {
 public:
  EchoServer() {
    created = requests.create(requestId) == STATUS_SUCCESS && replies.create(replyId) == STATUS_SUCCESS;
    if (created) thread = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    requests.close();
    replies.close();
    if (thread.joinable()) thread.join();
  }

  Guid requestId = newRingId();
  Guid replyId = newRingId();
  bool created = false;
  std::atomic<int> answered{0};

 private:
  void serve() {
    BinaryReader in(&requests);
    Writer out(&replies);
    for (;;) {
      Byte flags = 0, argc = 0;
      if (in.readItem(flags) == STATUS_FAILURE || in.readItem(argc) == STATUS_FAILURE) return;
      std::string text;
      for (int i = 0; i < argc; ++i) {
        U16 n = 0;
        if (in.readItem(n) == STATUS_FAILURE) return;
        std::string word(n, '\0');
        if (n > 0 && in.readItems(word.data(), n) == STATUS_FAILURE) return;
        text += (i ? " " : "") + word;
      }
      if (flags & (PacketFlags::NO_RESULT | PacketFlags::DISCONNECT_REQUEST)) continue;
      // Counted before the reply goes out: a caller may read its reply, and the test the count,
      // before this thread runs again.
      answered.fetch_add(1);
      out.writeItem(Byte(0));
      out.writeItem(I32(text.size()));
      out.writeItems(text.data(), Integer(text.size()));
      out.flushBuffer();
    }
  }

  SharedMemoryStream requests, replies;
  std::thread thread;
};

// A client on an echo server's rings, with short turn slices so that the waits between turns
// are exercised too.
struct EchoConnection {
  EchoConnection() {
    client.setWaitSlices(5, 50);
    up = server.created && client.attach(server.requestId, server.replyId) == STATUS_SUCCESS;
  }
  DeferredDelegates delegates{16};
  EchoServer server;
  SharedMemoryClient client{delegates, SharedMemoryClient::CURRENT_PROTOCOL};
  bool up = false;
};

List<String> words(const std::string& a, const std::string& b, const std::string& c) {
  List<String> w;
  w.pushBackItem(String(a.c_str()));
  w.pushBackItem(String(b.c_str()));
  w.pushBackItem(String(c.c_str()));
  return w;
}

struct AsyncReplies {
  void done(const SharedMemoryClient::Command* command) {
    if (command->getStatus() != 0) failed.fetch_add(1);
    count.fetch_add(1);
  }
  std::atomic<int> count{0};
  std::atomic<int> failed{0};
};

TEST(SharedMemoryClientConcurrency, EveryCallerGetsTheReplyToItsOwnRequest) {
  constexpr int kThreads = 4, kCalls = 150, kAsync = 100;
  EchoConnection c;
  ASSERT_TRUE(c.up);
  SharedMemoryClient& client = c.client;

  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  std::vector<String> asyncReplies(kThreads * kAsync);
  AsyncReplies async;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string who = "t" + std::to_string(t), n = std::to_string(i);
        String reply;
        if (client.callCommand(words("get", who, n), reply) != 0 || std::string(reply.get()) != "get " + who + " " + n)
          wrong.fetch_add(1);
        if (i % 10 == 0 && client.callCommand(words("set", who, n)) != 0) wrong.fetch_add(1);
        if (i < kAsync &&
            client.callCommandAsync(words("run", who, n), asyncReplies[size_t(t * kAsync + i)],
                                    SharedMemoryClient::CommandCompletedCallback(&async, &AsyncReplies::done)) != 0)
          wrong.fetch_add(1);
      }
    });
  for (auto& c : callers) c.join();
  for (int i = 0; i < 2000 && async.count.load() < kThreads * kAsync; ++i) std::this_thread::sleep_for(5ms);

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(async.count.load(), kThreads * kAsync);
  EXPECT_EQ(async.failed.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kAsync; ++i)
      EXPECT_EQ(std::string(asyncReplies[size_t(t * kAsync + i)].get()),
                "run t" + std::to_string(t) + " " + std::to_string(i));
  EXPECT_EQ(c.server.answered.load(), kThreads * (kCalls + kAsync));
  client.disconnect();
}

TEST(SharedMemoryClientConcurrency, DisconnectWhileCallersRunLeavesNoCallerBehind) {
  constexpr int kThreads = 4;
  EchoConnection c;
  ASSERT_TRUE(c.up);
  SharedMemoryClient& client = c.client;

  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, refused{0}, wrong{0};
  AsyncReplies async;
  std::vector<String> asyncReplies(kThreads);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      const std::string who = "t" + std::to_string(t);
      for (int i = 0; !stop.load(); ++i) {
        String reply;
        Status s = client.callCommand(words("get", who, std::to_string(i)), reply);
        if (s == 0 && std::string(reply.get()) == "get " + who + " " + std::to_string(i))
          ok.fetch_add(1);
        else if (s == -1)
          refused.fetch_add(1);
        else
          wrong.fetch_add(1);
        (void)client.callCommandAsync(words("run", who, "x"),
                                      SharedMemoryClient::CommandCompletedCallback(&async, &AsyncReplies::done));
        if (s == -1) break;
      }
    });
  for (int i = 0; i < 10000 && ok.load() < 50; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GE(ok.load(), 50);
  client.disconnect();
  stop.store(true);
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(client.isConnected());
  // After the disconnect has ended, nothing runs any more.
  const int completed = async.count.load();
  EXPECT_EQ(client.callCommandAsync(words("run", "late", "x"),
                                    SharedMemoryClient::CommandCompletedCallback(&async, &AsyncReplies::done)),
            -1);
  EXPECT_EQ(async.count.load(), completed);
}

}  // namespace
