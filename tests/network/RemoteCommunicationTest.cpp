// The remote communication's push channel against a peer that records every byte: the switch
// into push mode, the messages, and what destruction puts on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>

#include "StreamRecordingPeer.h"
#include "network/RemoteCommunication.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace remote_communication_test {

namespace {

using nettest::StreamRecordingPeer;
using Event = StreamRecordingPeer::Event;

std::string pushSwitch(int port) {
  return "PUT /push/ HTTP/1.1\r\nRequested-Format: json\r\nRodiZO-Protocol: 3\r\nRodiZO-EnableAcceptedReply: true\r\n"
         "Host: 127.0.0.1:" +
         std::to_string(port) + "\r\n\r\n";
}
const std::string kClosePushMode("\x03\0\0\0\0\0\0\0\0\0\0\0", 12);

// The process-wide client version for one test, given back afterwards.
struct ForcedClientVersion {
  HttpProtocol::Version before = HttpProtocol::getClientVersion();
  explicit ForcedClientVersion(HttpProtocol::Version v) { HttpProtocol::forceClientVersion(v); }
  ~ForcedClientVersion() { HttpProtocol::forceClientVersion(before); }
};

bool hasClose(const std::vector<Event>& events, int connection) {
  for (const Event& e : events)
    if (e.kind == "close" && e.connection == connection) return true;
  return false;
}

TEST(RemotePushChannel, SwitchesOnceAndStatesVersion3WhateverTheClientVersion) {
  for (HttpProtocol::Version version : {HttpProtocol::V3, HttpProtocol::V1}) {
    SCOPED_TRACE(version);
    StreamRecordingPeer peer;
    ASSERT_GT(peer.port(), 0);
    ForcedClientVersion forced(version);
    {
      RemoteCommunication comm;
      ASSERT_EQ(comm.connect("127.0.0.1", peer.port()), STATUS_SUCCESS);
      EXPECT_EQ(comm.getHttpClient().getPrototolVersion(), version);
      EXPECT_EQ(comm.connectPushCommunication(), STATUS_SUCCESS);
      EXPECT_EQ(comm.connectPushCommunication(), STATUS_SUCCESS);
      EXPECT_TRUE(comm.getPushClient().getIsConnected());
    }
    const auto switches = peer.requests("PUT /push/");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].bytes, pushSwitch(peer.port()));
    // The command connection states the client version from its first request on.
    const auto probes = peer.requests("GET / ");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_NE(probes[0].bytes.find("RodiZO-Protocol: " + std::to_string(int(version)) + "\r\n"), std::string::npos)
        << probes[0].bytes;
    EXPECT_NE(probes[0].connection, switches[0].connection);
  }
}

TEST(RemotePushChannel, FailedSwitchClosesItsConnectionSoALaterConnectTriesAgain) {
  StreamRecordingPeer peer({"--push", "404,200"});
  ASSERT_GT(peer.port(), 0);
  RemoteCommunication comm;
  ASSERT_EQ(comm.connect("127.0.0.1", peer.port()), STATUS_SUCCESS);

  EXPECT_EQ(comm.connectPushCommunication(), STATUS_FAILURE);
  EXPECT_FALSE(comm.getPushClient().getIsConnected());
  const auto refused = peer.requests("PUT /push/");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(peer.waitFor([&](const std::vector<Event>& events) { return hasClose(events, refused[0].connection); }))
      << "the refused switch's connection stays open";

  EXPECT_EQ(comm.connectPushCommunication(), STATUS_SUCCESS);
  EXPECT_TRUE(comm.getPushClient().getIsConnected());
  const auto switches = peer.requests("PUT /push/");
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_NE(switches[1].connection, refused[0].connection);
}

TEST(RemotePushChannel, DestructionEndsPushModeAfterTheCloseRequestWhenAskedFor) {
  // A message of 8 payload bytes for push id 7, then destruction.
  const std::string payload = "ABCDEFGH";
  const std::string message = std::string("\x01\0\0\0\x07\0\0\0\x08\0\0\0", 12) + payload;
  struct Case {
    const char* name;
    bool switched;
    bool askClose;
  };
  for (const Case& k : {Case{"push mode", true, false}, Case{"push mode, close asked", true, true},
                        Case{"never switched, close asked", false, true}}) {
    SCOPED_TRACE(k.name);
    StreamRecordingPeer peer;
    ASSERT_GT(peer.port(), 0);
    int commandConnection = 0;
    {
      RemoteCommunication comm;
      ASSERT_EQ(comm.connect("127.0.0.1", peer.port()), STATUS_SUCCESS);
      commandConnection = peer.requests("GET / ").at(0).connection;
      if (k.askClose) comm.setAskForRemoteToClose();
      if (k.switched) {
        ASSERT_EQ(comm.connectPushCommunication(), STATUS_SUCCESS);
        Writer* writer = nullptr;
        comm.getPushClient().beginSend(PushHeader::Message::RAW_DATA, 7, unsigned(payload.size()), writer);
        ASSERT_NE(writer, nullptr);
        writer->writeItems(payload.data(), Integer(payload.size()));
        EXPECT_EQ(comm.getPushClient().endSend(), STATUS_SUCCESS);
      }
    }
    ASSERT_TRUE(peer.waitFor([&](const std::vector<Event>& events) {
      int opened = 0;
      for (const Event& e : events) opened += e.kind == "open";
      for (int c = 1; c <= opened; ++c)
        if (!hasClose(events, c)) return false;
      return true;
    })) << "a connection stays open";

    const auto closeRequests = peer.requests("GET /closeConnection ");
    EXPECT_EQ(closeRequests.size(), k.askClose ? 1u : 0u);
    if (k.askClose && !closeRequests.empty()) {
      EXPECT_EQ(closeRequests[0].connection, commandConnection);
    }
    const auto switches = peer.requests("PUT /push/");
    ASSERT_EQ(switches.size(), k.switched ? 1u : 0u);
    if (!k.switched) {
      EXPECT_TRUE(peer.events([](const Event& e) { return e.kind == "push"; }).empty());
      continue;
    }
    const int push = switches[0].connection;
    EXPECT_EQ(peer.pushedOn(push), message + kClosePushMode);
    // The close request is sent and answered by the peer's close before push mode ends.
    if (k.askClose) {
      const auto events = peer.events();
      size_t closeAt = 0, lastPushAt = 0;
      for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == "request" && events[i].bytes.rfind("GET /closeConnection ", 0) == 0) closeAt = i;
        if (events[i].kind == "push" && events[i].connection == push) lastPushAt = i;
      }
      EXPECT_LT(closeAt, lastPushAt);
    }
  }
}

// What a server may hold the channel by: the switch it never answers, the data it never reads.
// Either way the wait ends within its bound with the channel closed, and the communication
// still goes without waiting on the server. A guard catches a wait that never ends.
TEST(RemotePushChannel, ServerThatNeverAnswersOrNeverReadsFailsTheChannelWithinItsBound) {
  constexpr int kReplyMs = 300, kSendMs = 300;
  const auto guard = std::chrono::seconds(60);
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  for (const Case& k : {Case{"switch never answered", {"--push", "0"}}, Case{"stream never read", {"--unread"}}}) {
    SCOPED_TRACE(k.name);
    StreamRecordingPeer peer(k.options);
    ASSERT_GT(peer.port(), 0);
    auto comm = std::make_unique<RemoteCommunication>();
    ASSERT_EQ(comm->connect("127.0.0.1", peer.port()), STATUS_SUCCESS);
    RemotePushCommunication& channel = comm->getPushClient();
    channel.setWaits(kReplyMs, kSendMs);
    // Messages of 1 MiB until one fails: the server's window fills and the next send gives up.
    auto pushing = std::async(std::launch::async, [&] {
      if (comm->connectPushCommunication() != STATUS_SUCCESS) return -1;
      const std::string payload(1 << 20, 'x');
      for (int sent = 0; sent < 4096; ++sent) {
        Writer* writer = nullptr;
        channel.beginSend(PushHeader::Message::RAW_DATA, 7, unsigned(payload.size()), writer);
        writer->writeItems(payload.data(), Integer(payload.size()));
        if (channel.endSend() != STATUS_SUCCESS) return sent;
      }
      return 4096;
    });
    ASSERT_EQ(pushing.wait_for(guard), std::future_status::ready) << "the channel waits on the server without end";
    const int sent = pushing.get();
    if (k.options[0] == "--push") {
      EXPECT_EQ(sent, -1);
    } else {
      EXPECT_GE(sent, 0);
      EXPECT_LT(sent, 4096) << "the server's window never filled";
    }
    EXPECT_FALSE(channel.getIsConnected());
    const int switched = peer.requests("PUT /push/").at(0).connection;
    if (k.options[0] == "--push") {
      EXPECT_TRUE(peer.waitFor([&](const std::vector<Event>& events) { return hasClose(events, switched); }))
          << "the unanswered switch's connection stays open";
    }
    auto ending = std::async(std::launch::async, [&] { comm.reset(); });
    EXPECT_EQ(ending.wait_for(guard), std::future_status::ready) << "the communication waits on the server to go";
  }
}

// A display slower than the data (it reads a burst, then pauses longer than the send bound):
// the message that could not leave within the bound is the channel's last. Its rest never
// follows the part that left once the display reads again (the server would read a message
// with a hole), the next message fails at once, and the server reads the messages before, a
// part of the cut one, and the connection's end.
TEST(RemotePushChannel, AMessageCutByTheSendBoundIsTheLastTheServerSees) {
  constexpr int kReplyMs = 300, kSendMs = 300;
  constexpr unsigned kPayload = 1u << 20;
  constexpr unsigned kMessages = 64;
  const auto guard = std::chrono::seconds(60);
  // Every message's bytes differ from every other's and along its length, so that bytes out
  // of place show.
  auto message = [&](unsigned index) {
    std::string bytes(12 + kPayload, '\0');
    const U32 header[3] = {U32(PushHeader::Message::RAW_DATA), 7, kPayload};
    std::memcpy(bytes.data(), header, sizeof header);
    for (size_t word = 0; word < kPayload / 8; ++word) {
      const U64 value = (U64(index + 1) << 40) ^ (word * 0x9E3779B97F4A7C15ull);
      std::memcpy(bytes.data() + 12 + 8 * word, &value, 8);
    }
    return bytes;
  };
  StreamRecordingPeer peer({"--trickle", "1048576,500"});
  ASSERT_GT(peer.port(), 0);
  RemoteCommunication comm;
  ASSERT_EQ(comm.connect("127.0.0.1", peer.port()), STATUS_SUCCESS);
  RemotePushCommunication& channel = comm.getPushClient();
  channel.setWaits(kReplyMs, kSendMs);
  ASSERT_EQ(comm.connectPushCommunication(), STATUS_SUCCESS);
  auto send = [&](const std::string& bytes) {
    Writer* writer = nullptr;
    channel.beginSend(PushHeader::Message::RAW_DATA, 7, kPayload, writer);
    writer->writeItems(bytes.data() + 12, Integer(kPayload));
    return channel.endSend();
  };
  auto pushing = std::async(std::launch::async, [&] {
    for (unsigned sent = 0; sent < kMessages; ++sent)
      if (send(message(sent)) != STATUS_SUCCESS) return sent;
    return kMessages;
  });
  ASSERT_EQ(pushing.wait_for(guard), std::future_status::ready) << "the channel waits on the server without end";
  const unsigned cut = pushing.get();
  ASSERT_LT(cut, kMessages) << "no send ever waited past its bound";
  // A bound no test waits out: a send that waits on the window again ends only when the
  // server has read what is queued.
  channel.setWaits(kReplyMs, 600000);
  const std::string after = message(cut + 1);
  auto next = std::async(std::launch::async, [&] { return send(after); });
  EXPECT_EQ(next.wait_for(guard), std::future_status::ready) << "the next message waited on the window";
  EXPECT_EQ(next.get(), STATUS_FAILURE);
  EXPECT_FALSE(channel.getIsConnected());

  const int push = peer.requests("PUT /push/").at(0).connection;
  ASSERT_TRUE(peer.waitFor([&](const std::vector<Event>& events) { return hasClose(events, push); }, 60000))
      << "the push connection stays open";
  const std::string seen = peer.pushedOn(push);
  std::string expected;
  for (unsigned i = 0; i <= cut; ++i) expected += message(i);
  EXPECT_GE(seen.size(), size_t(cut) * (12 + kPayload)) << "a message that was sent whole is missing";
  ASSERT_LT(seen.size(), expected.size()) << "the cut message arrived whole";
  const auto differs = std::mismatch(seen.begin(), seen.end(), expected.begin()).first - seen.begin();
  EXPECT_EQ(size_t(differs), seen.size()) << "the server's bytes leave the messages at " << differs << " of "
                                          << seen.size();
}

}  // namespace

}  // namespace remote_communication_test
