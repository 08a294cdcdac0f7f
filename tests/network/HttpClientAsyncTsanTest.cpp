// Queued requests of a client run on the commands processor's thread against a peer that
// records every byte: replies parsed in order whether kept or skipped, the outcomes the
// delegate sees, the connection claimed while a command runs, and what destruction leaves
// unrun.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StreamRecordingPeer.h"
#include "network/HttpClientAsync.h"

namespace {

using HttpClientAsync::AsyncCommandString;
using HttpClientAsync::CommandsProcessor;
using nettest::StreamRecordingPeer;

constexpr int kWaitMs = 20000;

// What the delegate saw, one entry per call, copied: the command goes right after.
struct Completions {
  struct Seen {
    Status status;
    Integer resultCode;
    std::string output;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Seen> seen;
  // Set to make the delegate wait until released (the command connection stays claimed).
  bool hold = false;
  bool holding = false;

  void done(const HttpClient::Command* command) {
    std::unique_lock<std::mutex> g(lock);
    const String* output = command->getOutput();
    seen.push_back({command->getStatus(), command->getResultCode(), output ? output->get() : "(skipped)"});
    holding = hold;
    changed.notify_all();
    changed.wait(g, [&] { return !hold; });
    holding = false;
  }
  HttpClientAsync::CommandCompletedCallback callback() { return {this, &Completions::done}; }
  bool waitCount(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return seen.size() >= n; });
  }
  bool waitHolding() {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return holding; });
  }
  void release() {
    std::lock_guard<std::mutex> g(lock);
    hold = false;
    changed.notify_all();
  }
};

// The commands of one test: how many were deleted.
std::atomic<int> gDeleted{0};
class CountedCommand : public AsyncCommandString {
 public:
  using AsyncCommandString::AsyncCommandString;
  ~CountedCommand() override { gDeleted.fetch_add(1); }
};

struct Connected {
  StreamRecordingPeer peer;
  HttpClient client{HttpProtocol::V3};
  explicit Connected(const std::vector<std::string>& options = {}) : peer(options) {
    client.setCommandTimeOut(kWaitMs);
    connected = peer.port() > 0 && client.connect("127.0.0.1", peer.port()) == STATUS_SUCCESS;
  }
  bool connected = false;
};

TEST(HttpClientCommandsProcessor, SkippedAndKeptRepliesAreReadInOrderOnTheCommandConnection) {
  Connected c;
  ASSERT_TRUE(c.connected);
  Completions completions;
  {
    CommandsProcessor processor;
    ASSERT_EQ(processor.initialize(&c.client), STATUS_SUCCESS);
    processor.addItem(new AsyncCommandString(&c.client, "PUT", "/first", "abc", false, completions.callback()));
    processor.addItem(new AsyncCommandString(&c.client, "GET", "/second", "", true, completions.callback()));
    ASSERT_TRUE(completions.waitCount(2));
  }
  ASSERT_EQ(completions.seen.size(), 2u);
  EXPECT_EQ(completions.seen[0].status, STATUS_SUCCESS);
  EXPECT_EQ(completions.seen[0].output, "(skipped)");
  EXPECT_EQ(completions.seen[1].status, STATUS_SUCCESS);
  EXPECT_EQ(completions.seen[1].resultCode, 200);
  // The first reply's body was skipped whole: the second reads its own.
  EXPECT_EQ(completions.seen[1].output, "reply to /second");

  const auto put = c.peer.requests("PUT /first ");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].bytes,
            "PUT /first HTTP/1.1\r\nContent-Length: 3\r\nRequested-Format: json\r\nRodiZO-Protocol: 3\r\n"
            "RodiZO-EnableAcceptedReply: true\r\nHost: 127.0.0.1:" +
                std::to_string(c.peer.port()) + "\r\n\r\nabc");
  // Both over the command connection, the one the probe opened.
  const int command = c.peer.requests("GET / ").at(0).connection;
  EXPECT_EQ(put[0].connection, command);
  EXPECT_EQ(c.peer.requests("GET /second ").at(0).connection, command);
}

// Each outcome, then a command queued behind it: it reads its own reply, or, once the
// connection broke twice, is dropped unsent (the rest of a broken reply is never read as its).
TEST(HttpClientCommandsProcessor, OutcomesReachTheDelegateAndTheNextCommandReadsItsOwnReply) {
  struct Case {
    const char* url;
    std::vector<std::string> peerOptions;
    bool keep;
    Status status;
    Integer resultCode;
    std::string output;
    bool wrongProtocol;
    size_t sends;
  };
  const Case cases[] = {
      {"/old", {"--status", "/old=426"}, true, STATUS_FAILURE, 426, "reply to /old", true, 1},
      {"/gone", {"--status", "/gone=404"}, false, STATUS_FAILURE, 404, "(skipped)", false, 1},
      {"/found", {}, true, STATUS_SUCCESS, 200, "reply to /found", false, 1},
      // Closed before a reply both times: the second send goes over the re-opened connection.
      {"/drop", {"--drop", "/drop"}, true, STATUS_FAILURE, 0, "", false, 2},
      {"/drop", {"--drop", "/drop"}, false, STATUS_FAILURE, -1, "(skipped)", false, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.url) + (k.keep ? " kept" : " skipped"));
    Connected c(k.peerOptions);
    ASSERT_TRUE(c.connected);
    const bool broken = k.sends == 2;
    Completions completions;
    {
      CommandsProcessor processor;
      ASSERT_EQ(processor.initialize(&c.client), STATUS_SUCCESS);
      processor.addItem(new AsyncCommandString(&c.client, "GET", k.url, "", k.keep, completions.callback()));
      processor.addItem(new AsyncCommandString(&c.client, "GET", "/next", "", true, completions.callback()));
      if (broken) {
        ASSERT_TRUE(c.peer.waitFor([&](const std::vector<StreamRecordingPeer::Event>&) {
          return c.peer.requests(std::string("GET ") + k.url + " ").size() == 2;
        }));
        // The next command taken: the processor's end waits for it to be done.
        for (int waited = 0; processor.getItemCount() > 0 && waited < kWaitMs; waited += 10)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        ASSERT_TRUE(completions.waitCount(2));
      }
    }
    const auto sends = c.peer.requests(std::string("GET ") + k.url + " ");
    ASSERT_EQ(sends.size(), k.sends);
    if (broken) {
      EXPECT_NE(sends[0].connection, sends[1].connection);
      EXPECT_TRUE(completions.seen.empty());
      EXPECT_FALSE(c.client.isConnected());
      EXPECT_TRUE(c.peer.requests("GET /next ").empty());
      continue;
    }
    ASSERT_EQ(completions.seen.size(), 2u);
    EXPECT_EQ(completions.seen[0].status, k.status);
    EXPECT_EQ(completions.seen[0].resultCode, k.resultCode);
    EXPECT_EQ(completions.seen[0].output, k.output);
    EXPECT_EQ(c.client.isConnectedWithWrongProtocol(), k.wrongProtocol);
    EXPECT_EQ(completions.seen[1].status, STATUS_SUCCESS);
    EXPECT_EQ(completions.seen[1].output, "reply to /next");
  }
}

TEST(HttpClientCommandsProcessor, ABodyShorterThanItsStatedSizeIsNeverSent) {
  Connected c;
  ASSERT_TRUE(c.connected);
  Completions completions;
  String text = "ab";
  StringStream shortBody(&text, 1024);
  {
    CommandsProcessor processor;
    ASSERT_EQ(processor.initialize(&c.client), STATUS_SUCCESS);
    processor.addItem(
        new HttpClientAsync::AsyncCommand(&c.client, "PUT", "/short", &shortBody, 5, false, completions.callback()));
    ASSERT_TRUE(completions.waitCount(1));
  }
  EXPECT_EQ(completions.seen.at(0).status, STATUS_FAILURE);
  EXPECT_TRUE(c.peer.requests("PUT /short ").empty());
}

TEST(HttpClientCommandsProcessor, ASynchronousCommandMeanwhileTakesATemporaryConnection) {
  Connected c;
  ASSERT_TRUE(c.connected);
  Completions completions;
  completions.hold = true;
  CommandsProcessor processor;
  ASSERT_EQ(processor.initialize(&c.client), STATUS_SUCCESS);
  processor.addItem(new AsyncCommandString(&c.client, "GET", "/queued", "", true, completions.callback()));
  // The processor holds the command connection until its delegate returns.
  ASSERT_TRUE(completions.waitHolding());
  String output;
  EXPECT_EQ(c.client.sendCommand("GET", "/direct", output), STATUS_SUCCESS);
  EXPECT_STREQ(output.get(), "reply to /direct");
  completions.release();

  const int command = c.peer.requests("GET /queued ").at(0).connection;
  const auto direct = c.peer.requests("GET /direct ");
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_NE(direct[0].connection, command);
}

// Stops the thread before the base destructor runs, then lets the held delegate return: the
// commands behind it are still queued when the processor goes.
class StoppedFirst : public CommandsProcessor {
 public:
  explicit StoppedFirst(Completions& held) : held(held) {}
  ~StoppedFirst() override {
    getProcessor().stop();
    held.release();
  }
  Completions& held;
};

TEST(HttpClientCommandsProcessor, CommandsStillQueuedAtDestructionAreNeitherRunNorCalledBack) {
  Connected c;
  ASSERT_TRUE(c.connected);
  Completions completions;
  completions.hold = true;
  gDeleted = 0;
  {
    StoppedFirst processor(completions);
    ASSERT_EQ(processor.initialize(&c.client), STATUS_SUCCESS);
    processor.addItem(new CountedCommand(&c.client, "GET", "/run", "", true, completions.callback()));
    ASSERT_TRUE(completions.waitHolding());
    processor.addItem(new CountedCommand(&c.client, "GET", "/left1", "", true, completions.callback()));
    processor.addItem(new CountedCommand(&c.client, "PUT", "/left2", "x", false, completions.callback()));
  }
  EXPECT_EQ(completions.seen.size(), 1u);
  EXPECT_EQ(gDeleted.load(), 3);
  EXPECT_EQ(c.peer.requests("GET /run ").size(), 1u);
  EXPECT_TRUE(c.peer.requests("GET /left1 ").empty());
  EXPECT_TRUE(c.peer.requests("PUT /left2 ").empty());
}

}  // namespace
