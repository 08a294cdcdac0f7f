// The shared-memory client against a fake server made of two created rings: the request
// bytes are read raw from the request ring's segment, replies are written byte by byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClientPeers.h"
#include "SharedMemoryFakeServer.h"
#include "framework/object/DeferredDelegates.h"
#include "framework/object/PeerWait.h"
#include "network/shm/SharedMemoryClient.h"
#include "network/shm/SharedMemoryStream.h"
#include "system/io/Writer.h"

namespace {

using namespace std::chrono_literals;

using ShmTest::bytes;
using ShmTest::FakeServer;
using ShmTest::hexOf;
using ShmTest::newRingId;

List<String> wordsOf(std::initializer_list<const char*> items) {
  List<String> words;
  for (const char* w : items) words.pushBackItem(String(w));
  return words;
}

// A client attached to a fake server's rings.
struct Connection {
  Connection() : client(delegates, SharedMemoryClient::CURRENT_PROTOCOL) {
    up = server.created && client.attach(server.requestId, server.replyId) == STATUS_SUCCESS;
  }
  DeferredDelegates delegates{16};
  FakeServer server;
  SharedMemoryClient client;
  bool up = false;
};

// A call's outcome, for calls made on another thread.
struct Outcome {
  Status status = 99;
  std::string text;
};

std::future<Outcome> callAsync(SharedMemoryClient& client, List<String> words) {
  return std::async(std::launch::async, [&client, words] {
    String reply("stale");
    Outcome o;
    o.status = client.callCommand(words, reply);
    o.text = reply.get();
    return o;
  });
}

Outcome await(std::future<Outcome>& f) {
  if (f.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not return";
    return Outcome{};
  }
  return f.get();
}

// Counts the completions of asynchronous commands and keeps the last status.
struct Completions {
  void done(const SharedMemoryClient::Command* command) {
    last = command->getStatus();
    if (command->getOutput()) text = command->getOutput()->get();
    count.fetch_add(1);
  }
  SharedMemoryClient::CommandCompletedCallback callback() {
    return SharedMemoryClient::CommandCompletedCallback(this, &Completions::done);
  }
  bool waitFor(int n) {
    for (int i = 0; i < 1000 && count.load() < n; ++i) std::this_thread::sleep_for(10ms);
    return count.load() >= n;
  }
  std::atomic<int> count{0};
  std::atomic<Status> last{99};
  std::string text;
};

TEST(SharedMemoryClient, CallsWriteTheRequestFormatAndTakeStatusAndTextFromTheReply) {
  struct Case {
    std::initializer_list<const char*> words;
    const char* request;
    const char* reply;
    Status status;
    const char* text;
  };
  const Case cases[] = {
      {{"get", "x", "name"}, "00 03 03 00 67 65 74 01 00 78 04 00 6E 61 6D 65", "00 02 00 00 00 6F 6B", 0, "ok"},
      // A failure is -1 as a signed byte, with the server's text.
      {{"get", "x", "name"}, "00 03 03 00 67 65 74 01 00 78 04 00 6E 61 6D 65", "FF 03 00 00 00 65 72 72", -1, "err"},
      // No words: flags and a count of 0; an empty reply replaces the caller's text.
      {{}, "00 00", "00 00 00 00 00", 0, ""},
      {{"", "a"}, "00 02 00 00 01 00 61", "00 01 00 00 00 61", 0, "a"},
  };
  // One connection for all: each reply is read whole and nothing of it leaks into the next.
  Connection c;
  ASSERT_TRUE(c.up);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    auto call = callAsync(c.client, wordsOf(k.words));
    const std::string expected = bytes(k.request);
    EXPECT_EQ(hexOf(c.server.take(expected.size())), k.request);
    c.server.reply(bytes(k.reply));
    Outcome o = await(call);
    EXPECT_EQ(o.status, k.status);
    EXPECT_EQ(o.text, k.text);
  }
}

TEST(SharedMemoryClient, RequestsWithoutReplyPushSwitchesAndDisconnectAreWrittenAsTheyStand) {
  Connection c;
  ASSERT_TRUE(c.up);
  // Returns once flushed, although the server never answers.
  auto noReply = std::async(std::launch::async, [&] { return c.client.callCommand(wordsOf({"set", "x", "v", "1"})); });
  ASSERT_EQ(noReply.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(noReply.get(), 0);
  EXPECT_EQ(hexOf(c.server.take(14)), "01 04 03 00 73 65 74 01 00 78 01 00 76 01 00 31");

  EXPECT_EQ(c.client.openPushMode(), 0);
  EXPECT_EQ(hexOf(c.server.take(2)), "80 00");
  c.client.closePushMode();
  EXPECT_EQ(hexOf(c.server.take(12)), "03 00 00 00 FF FF FF FF 00 00 00 00");
  EXPECT_EQ(c.client.sendCommand(wordsOf({"run"}), PacketFlags::NO_RESULT), 0);
  EXPECT_EQ(hexOf(c.server.take(6)), "01 01 03 00 72 75 6E");

  c.client.disconnect();
  EXPECT_FALSE(c.client.isConnected());
  EXPECT_EQ(hexOf(c.server.take(2)), "40 00");
  EXPECT_TRUE(c.server.closedByClient());
}

TEST(SharedMemoryClient, RequestsThatDoNotFitTheFormatAreRefusedBeforeAnyByteIsWritten) {
  Connection c;
  ASSERT_TRUE(c.up);
  List<String> tooMany;
  for (int i = 0; i < 256; ++i) tooMany.pushBackItem(String("w"));
  List<String> tooLong;
  tooLong.pushBackItem(String(std::string(65536, 'a').c_str()));
  for (const List<String>* words : {&tooMany, &tooLong}) {
    String reply;
    EXPECT_EQ(c.client.callCommand(*words, reply), -1);
    EXPECT_EQ(c.client.callCommandAsync(*words, reply, SharedMemoryClient::CommandCompletedCallback()), -1);
    EXPECT_EQ(c.client.sendCommand(*words, PacketFlags::NO_RESULT), -1);
  }
  // The limits themselves still go: 255 words, and a word of 65535 bytes arrives whole.
  tooMany.popBackItem();
  EXPECT_EQ(c.client.callCommand(tooMany), 0);
  EXPECT_EQ(c.server.take(2 + 255 * 3).size(), size_t(2 + 255 * 3));
  List<String> longest;
  longest.pushBackItem(String(std::string(65535, 'b').c_str()));
  EXPECT_EQ(c.client.callCommand(longest), 0);
  const std::string got = c.server.take(4 + 65535);
  ASSERT_EQ(got.size(), size_t(4 + 65535));
  EXPECT_EQ(hexOf(got.substr(0, 4)), "01 01 FF FF");
  EXPECT_EQ(got.substr(4), std::string(65535, 'b'));
}

TEST(SharedMemoryClient, BrokenRepliesFailTheCallAndCloseTheClientsRings) {
  struct Case {
    const char* name;
    const char* reply;
    bool serverCloses;
  };
  const Case cases[] = {
      {"negative length", "00 FF FF FF FF", false},
      {"lowest length", "00 00 00 00 80", false},
      {"64 MiB and one", "00 01 00 00 04", false},
      {"text cut short by the close", "00 0A 00 00 00 61 62", true},
      {"length cut short by the close", "00 05 00", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    ASSERT_TRUE(c.up);
    auto call = callAsync(c.client, wordsOf({"get", "x", "name"}));
    c.server.take(16);
    c.server.reply(bytes(k.reply));
    if (k.serverCloses) c.server.close();
    Outcome o = await(call);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.text, "stale");
    EXPECT_FALSE(c.client.getStreamRx()->isOpen());
    if (!k.serverCloses) {
      EXPECT_TRUE(c.server.closedByClient());
    }
    // Later calls fail at once; one without reply is dropped by the closed ring.
    auto later = callAsync(c.client, wordsOf({"get", "x", "name"}));
    EXPECT_EQ(await(later).status, -1);
    EXPECT_EQ(c.client.callCommand(wordsOf({"set"})), 0);
  }
}

// Lines of this process's memory map that name text.
int mappingsNaming(const std::string& text) {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find(text) != std::string::npos;
  return n;
}

// A server that is alive (its rings stay open) and takes the request but never answers: the
// call ends at its bound with the reason, the rings are closed so that the reply the server
// writes late is never read as a later call's, and the client leaves no mapping or thread.
TEST(SharedMemoryClient, ACallToALiveServerThatNeverAnswersEndsAtItsBound) {
  struct Case {
    const char* name;
    bool async;
    int clientBoundMs;  // -1: the default
    int callBoundMs;    // the calling thread's bound on its waits for peers; -1: none
  };
  const Case cases[] = {
      {"synchronous call, the client's bound", false, 300, -1},
      {"queued call, the client's bound", true, 300, -1},
      {"synchronous call, the caller's bound under the client's", false, -1, 300},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int threadsBefore = ShmTest::threadCount();
    FakeServer server;
    ASSERT_TRUE(server.created);
    const std::string ring = server.replyId.toString().get();
    const int serverMappings = mappingsNaming(ring);
    clienttest::LogCapture log;
    {
      DeferredDelegates delegates(16);
      SharedMemoryClient client(delegates, SharedMemoryClient::CURRENT_PROTOCOL);
      if (k.clientBoundMs >= 0) client.setReplyTimeOut(k.clientBoundMs);
      ASSERT_EQ(client.attach(server.requestId, server.replyId), 0);
      Outcome o;
      Completions done;
      String queuedReply("stale");
      const List<String> words = wordsOf({"get", "r/pump", "name"});
      if (k.async) {
        ASSERT_EQ(client.callCommandAsync(words, queuedReply, done.callback()), 0);
        EXPECT_EQ(server.take(21).size(), 21u);
        // A wait without a bound ends only with the server's rings.
        if (!done.waitFor(1)) server.close();
        ASSERT_EQ(done.count.load(), 1);
        o.status = done.last.load();
        o.text = done.text;
      } else {
        auto call = std::async(std::launch::async, [&] {
          std::optional<PeerWaitBound> bound;
          if (k.callBoundMs >= 0) bound.emplace(k.callBoundMs);
          String reply("stale");
          Outcome got;
          got.status = client.callCommand(words, reply);
          got.text = reply.get();
          return got;
        });
        EXPECT_EQ(server.take(21).size(), 21u);
        o = await(call);
        if (o.status == 99) server.close();
      }
      EXPECT_EQ(o.status, -1);
      EXPECT_EQ(o.text, "stale");
      EXPECT_EQ(log.count("no reply to \"get r/pump\" from the server"), 1) << log.all();
      EXPECT_TRUE(server.closedByClient());
      // The late reply, then a later call: it fails, and does not take the late reply as its own.
      server.reply(bytes("00 04 00 00 00 6C 61 74 65"));
      auto later = callAsync(client, wordsOf({"get", "r/valve", "name"}));
      Outcome second = await(later);
      EXPECT_EQ(second.status, -1);
      EXPECT_EQ(second.text, "stale");
      EXPECT_TRUE(client.isConnected());
    }
    EXPECT_EQ(mappingsNaming(ring), serverMappings);
    // The server's ring monitors end with the client's close too.
    for (int i = 0; i < 1000 && ShmTest::threadCount() > threadsBefore; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ShmTest::threadCount(), threadsBefore);
  }
}

TEST(SharedMemoryClient, ServerClosingItsRingsEndsEveryOutstandingCallAtOnce) {
  Connection c;
  ASSERT_TRUE(c.up);
  // Waits so long that only the close itself can end them within the test's bound.
  c.client.setWaitSlices(60000, 60000);
  auto transferring = callAsync(c.client, wordsOf({"get", "a", "name"}));
  c.server.take(16);
  auto queued1 = callAsync(c.client, wordsOf({"get", "b", "name"}));
  auto queued2 = callAsync(c.client, wordsOf({"get", "c", "name"}));
  Completions done;
  String asyncReply("stale");
  ASSERT_EQ(c.client.callCommandAsync(wordsOf({"get", "d", "name"}), asyncReply, done.callback()), 0);
  c.server.close();
  for (auto* f : {&transferring, &queued1, &queued2}) EXPECT_EQ(await(*f).status, -1);
  // The client still counts as connected, so the callback runs, with -1.
  ASSERT_TRUE(done.waitFor(1));
  EXPECT_EQ(done.last.load(), -1);
  EXPECT_EQ(done.text, "stale");
  EXPECT_TRUE(c.client.isConnected());
  c.client.disconnect();
  EXPECT_FALSE(c.client.isConnected());
}

TEST(SharedMemoryClient, AsynchronousCallsRunOnTheProcessingThreadAndQueuedOnesDieWithTheDisconnect) {
  Connection c;
  ASSERT_TRUE(c.up);
  Completions done;
  String reply;
  ASSERT_EQ(c.client.callCommandAsync(wordsOf({"get", "x", "name"}), reply, done.callback()), 0);
  EXPECT_EQ(hexOf(c.server.take(16)), "00 03 03 00 67 65 74 01 00 78 04 00 6E 61 6D 65");
  c.server.reply(bytes("FF 03 00 00 00 65 72 72"));
  ASSERT_TRUE(done.waitFor(1));
  EXPECT_EQ(done.last.load(), -1);
  EXPECT_EQ(done.text, "err");
  // Without a reply string: flags 1, status 0.
  ASSERT_EQ(c.client.callCommandAsync(wordsOf({"set"}), done.callback()), 0);
  ASSERT_TRUE(done.waitFor(2));
  EXPECT_EQ(done.last.load(), 0);
  EXPECT_EQ(hexOf(c.server.take(5)), "01 01 03 00 73 65 74");

  // A synchronous call holds the processing thread; behind it, an asynchronous command and a
  // second synchronous caller wait while the disconnect begins.
  auto holding = callAsync(c.client, wordsOf({"get", "h", "name"}));
  c.server.take(16);
  Completions never;
  String neverReply("stale");
  ASSERT_EQ(c.client.callCommandAsync(wordsOf({"get", "q", "name"}), neverReply, never.callback()), 0);
  auto waitingTurn = callAsync(c.client, wordsOf({"get", "w", "name"}));
  auto disconnecting = std::async(std::launch::async, [&] { c.client.disconnect(); });
  for (int i = 0; i < 1000 && !c.client.isDisconnecting(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(c.client.isDisconnecting());
  // The call in progress still completes.
  c.server.reply(bytes("00 02 00 00 00 6F 6B"));
  Outcome held = await(holding);
  EXPECT_EQ(held.status, 0);
  EXPECT_EQ(held.text, "ok");
  ASSERT_EQ(disconnecting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(await(waitingTurn).status, -1);
  // Nothing of the queued commands reached the ring: only the disconnect request follows.
  EXPECT_EQ(hexOf(c.server.take(2)), "40 00");
  EXPECT_EQ(never.count.load(), 0);
  EXPECT_EQ(neverReply, "stale");
}

// A callback that makes a synchronous call on the client that runs it.
struct NestedCall {
  void done(const SharedMemoryClient::Command* command) {
    String reply;
    status.store(command->getParent()->callCommand(wordsOf({"get"}), reply));
  }
  std::atomic<Status> status{99};
};

TEST(SharedMemoryClient, ASynchronousCallFromTheProcessingThreadFailsInsteadOfWaitingForever) {
  Connection c;
  ASSERT_TRUE(c.up);
  NestedCall nested;
  ASSERT_EQ(c.client.callCommandAsync(wordsOf({"set"}),
                                      SharedMemoryClient::CommandCompletedCallback(&nested, &NestedCall::done)),
            0);
  for (int i = 0; i < 1000 && nested.status.load() == 99; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(nested.status.load(), -1);
  // Only the queued request reached the ring, and the client still serves calls.
  EXPECT_EQ(hexOf(c.server.take(5)), "01 01 03 00 73 65 74");
  auto call = callAsync(c.client, wordsOf({"get"}));
  EXPECT_EQ(hexOf(c.server.take(7)), "00 01 03 00 67 65 74");
  c.server.reply(bytes("00 00 00 00 00"));
  EXPECT_EQ(await(call).status, 0);
}

TEST(SharedMemoryClient, DisconnectedClientRefusesCallsAndReachesNoServer) {
  DeferredDelegates delegates(16);
  SharedMemoryClient client(delegates, SharedMemoryClient::CURRENT_PROTOCOL);
  clienttest::LogCapture log;
  // No object root in this process and no remote search (earlier tests may have left some):
  // no manager on any port.
  ObjectPtrsManager::getCallbacks().clear();
  EXPECT_EQ(client.connect(1), -1);
  int minimum = 7, maximum = 7;
  EXPECT_EQ(client.getSupportedProtocol(1, minimum, maximum), -1);
  EXPECT_EQ(log.all(), "");
  EXPECT_FALSE(client.isConnected());

  Completions done;
  String reply("stale");
  EXPECT_EQ(client.callCommand(wordsOf({"get", "x", "name"}), reply), -1);
  EXPECT_EQ(client.callCommand(wordsOf({"set"})), -1);
  EXPECT_EQ(client.callCommandAsync(wordsOf({"get"}), reply, done.callback()), -1);
  EXPECT_EQ(client.callCommandAsync(wordsOf({"get"}), done.callback()), -1);
  EXPECT_EQ(client.sendCommand(wordsOf({"set"}), PacketFlags::NO_RESULT), -1);
  client.disconnect();
  EXPECT_EQ(done.count.load(), 0);
  EXPECT_EQ(reply, "stale");

  // Rings that do not exist: the client stays disconnected.
  EXPECT_EQ(client.attach(newRingId(), newRingId()), -1);
  EXPECT_FALSE(client.isConnected());
}

TEST(SharedMemoryClient, ClientConnectsAgainAfterADisconnect) {
  DeferredDelegates delegates(16);
  SharedMemoryClient client(delegates, SharedMemoryClient::CURRENT_PROTOCOL);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    FakeServer server;
    ASSERT_TRUE(server.created);
    ASSERT_EQ(client.attach(server.requestId, server.replyId), 0);
    auto call = callAsync(client, wordsOf({"get", "x", "name"}));
    EXPECT_EQ(server.take(16).size(), 16u);
    server.reply(bytes("00 02 00 00 00 6F 6B"));
    EXPECT_EQ(await(call).text, "ok");
    client.disconnect();
    EXPECT_TRUE(server.closedByClient());
  }
}

}  // namespace
