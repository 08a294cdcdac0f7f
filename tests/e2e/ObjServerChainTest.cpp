// The early "202 Accepted" across three object servers A -> B -> C: a call on A that waits for
// B, which waits for C, answers its caller at once with 202 and later with the real reply,
// and while it waits A's tree keeps answering other requests.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "ObjServerRun.h"
#include "network/NetworkFixtures.h"

namespace {

// The last hop's wait: long enough that the gain asked while the chain waits is answered
// inside it on a busy machine, so that the order of the replies shows what happened.
constexpr int kChainMs = 10000;
// Far longer than any chain of this test on a busy machine; only a bound for the reads.
constexpr int kReplyMs = 120000;

const std::string kAccepted = "HTTP/1.1 202 Accepted\r\nServer: VexaHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";
const std::string kChained = "HTTP/1.1 200 OK\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\n0\n";
const std::string kChainFailed =
    "HTTP/1.1 200 OK\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n\r\n-1\n";
const std::string kGainHead = "HTTP/1.1 200 OK\r\n";

std::string chainRequest(const std::string& hops, bool acceptedReply) {
  const std::string body = "json:{\"List<String>\":[\"" + hops + "\",\"" + std::to_string(kChainMs) + "\"]}";
  return "PATCH /resources/root/pump!chain HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         (acceptedReply ? "RodiZO-EnableAcceptedReply: true\r\n" : "") + "\r\n" + body;
}

// One request of the gain on a connection of its own; its first bytes, as many as the head's
// first line, once they arrive.
std::string askGain(int port) {
  nettest::RawClient client(port);
  client.send("GET /resources/root/pump&gain HTTP/1.1\r\nRequested-Format: json\r\n\r\n");
  return client.readAtLeast(kGainHead.size(), kReplyMs);
}

// Whether bytes wait on the connection right now.
bool hasPending(const nettest::RawClient& client) {
  pollfd p{client.handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

struct Case {
  const char* name;
  bool acceptedReply;
};

TEST(ObjServerChain, CallerGetsAcceptedAtOnceThenTheFinalReplyWhileTheTreeKeepsAnswering) {
  e2e::ObjServerRun a, b, c;
  ASSERT_GT(a.port(), 0);
  ASSERT_GT(b.port(), 0);
  ASSERT_GT(c.port(), 0);
  const std::string hops = b.name() + "," + c.name();

  for (const Case& k : {Case{"with the accepted header", true}, Case{"without it", false}}) {
    SCOPED_TRACE(k.name);
    nettest::RawClient caller(a.port());
    ASSERT_TRUE(caller.isConnected());
    ASSERT_TRUE(caller.send(chainRequest(hops, k.acceptedReply)));

    if (k.acceptedReply) {
      // Sent before A even reaches B: the 202 comes alone, with no final reply behind it.
      EXPECT_EQ(caller.readAtLeast(kAccepted.size(), kReplyMs), kAccepted);
      EXPECT_FALSE(hasPending(caller));
    }
    // B's 202 made A hand its queue to a stand-by thread: the gain comes back while the
    // chain still waits for C, so no reply of the chain is there yet.
    const std::string gain = askGain(a.port());
    EXPECT_EQ(gain.substr(0, kGainHead.size()), kGainHead);
    EXPECT_FALSE(hasPending(caller));

    EXPECT_EQ(caller.readAtLeast(kChained.size(), kReplyMs), kChained);
    // Nothing follows the final reply.
    EXPECT_EQ(caller.readAtLeast(1, 200), "");
  }
  EXPECT_EQ(a.stop(), 0) << a.output();
  EXPECT_EQ(b.stop(), 0) << b.output();
  EXPECT_EQ(c.stop(), 0) << c.output();
}

// A hop that cannot be reached fails its caller, and that failure reaches the start.
TEST(ObjServerChain, AnUnreachableHopFailsTheWholeChain) {
  e2e::ObjServerRun a, b;
  ASSERT_GT(a.port(), 0);
  ASSERT_GT(b.port(), 0);
  for (const std::string& broken : {std::string("127.0.0.1:1"), b.name() + ",127.0.0.1:1"}) {
    SCOPED_TRACE(broken);
    nettest::RawClient caller(a.port());
    ASSERT_TRUE(caller.send(chainRequest(broken, false)));
    EXPECT_EQ(caller.readAtLeast(kChainFailed.size(), kReplyMs), kChainFailed);
  }
  EXPECT_EQ(a.stop(), 0) << a.output();
  EXPECT_EQ(b.stop(), 0) << b.output();
}

}  // namespace
