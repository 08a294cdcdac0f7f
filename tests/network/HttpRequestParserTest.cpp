// Request framing, negotiation, dispatch and the request limits, judged on raw sockets against
// a running server; the path and parameter decoders on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "network/HttpRequestParser.h"
#include "network/HttpServer.h"
#include "NetworkFixtures.h"
#include "network/ResourceServer.h"

namespace {

using nettest::RawClient;

const std::string NOT_FOUND = HttpReplies::NOT_FOUND;
const std::string NOT_IMPLEMENTED = HttpReplies::NOT_IMPLEMENTED;
const std::string UPGRADE_REQUIRED = HttpReplies::UPGRADE_REQUIRED;
const std::string CONTINUE = HttpReplies::CONTINUE;
const std::string PROTOCOL_INFO =
    "HTTP/1.1 200 OK\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 47\r\n\r\n"
    "Supported protocol versions\nminimum:1\nmaximum:3\r\n";

std::string refused(const char* status) { return String::format(HttpReplies::REFUSED, status).get(); }
std::string misdirected() {
  return String::format(HttpReplies::REFUSED_WITH_TEXT, "421 Misdirected Request",
                        int(std::strlen(HttpReplies::MISDIRECTED_TEXT)), HttpReplies::MISDIRECTED_TEXT)
      .get();
}
std::string statusLineOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

class HttpRequestServer : public ::testing::Test {
 protected:
  static constexpr int SILENCE_MS = 300;

  void SetUp() override {
    setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
    setenv("VX_BIND_ADDRESS", "127.0.0.1", 1);
    server = new HttpServer(HttpServer::MINIMUM_PROTOCOL_VERSION, HttpServer::MAXIMUM_PROTOCOL_VERSION);
    HttpServer::Limits limits;
    limits.silenceMs = SILENCE_MS;
    limits.lingerMs = 200;
    server->setLimits(limits);
    ASSERT_EQ(server->initialize(0), STATUS_SUCCESS);
    ASSERT_EQ(server->acceptClients(nullptr, nullptr, nullptr), STATUS_SUCCESS);
    port = server->getPort();
  }
  void TearDown() override {
    server->shutdown();
    server.clear();
  }
  std::string own() const { return std::string("127.0.0.1:") + std::to_string(port); }

  Vexa::SharedPtr<HttpServer> server;
  int port = 0;
};

TEST_F(HttpRequestServer, ProtocolInformationIsExactAndLeavesTheConnectionUnnegotiated) {
  RawClient c(port);
  ASSERT_TRUE(c.send("GET /protocol HTTP/1.1\r\n\r\n"));
  std::string info = c.readAtLeast(PROTOCOL_INFO.size());
  EXPECT_EQ(info.size(), 141u);
  EXPECT_EQ(info, PROTOCOL_INFO);

  // Not negotiated by /protocol: a version out of range is still refused, and the version
  // stays open for the next request, which fixes it; once fixed a later header is ignored.
  const std::string steps[][2] = {
      {"GET / HTTP/1.1\r\nRodiZO-Protocol: 4\r\n\r\n", UPGRADE_REQUIRED},
      {"GET / HTTP/1.1\r\nRodiZO-Protocol: 0\r\n\r\n", UPGRADE_REQUIRED},
      {"GET / HTTP/1.1\r\nRodiZO-Protocol: two\r\n\r\n", UPGRADE_REQUIRED},
      {"GET / HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"GET / HTTP/1.1\r\nRodiZO-Protocol: 4\r\n\r\n", NOT_FOUND},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(c.send(step[0]));
    EXPECT_EQ(c.readAtLeast(step[1].size()), step[1]) << step[0];
  }
}

TEST_F(HttpRequestServer, FixedRepliesByFolderAndMethod) {
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"GET /files/x HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"GET /index.htm HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"POST /protocol HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", NOT_IMPLEMENTED},
      {"PUT /types HTTP/1.1\r\n\r\n", NOT_IMPLEMENTED},
      {"GET /commands/edit/x HTTP/1.1\r\n\r\n", NOT_IMPLEMENTED},
      {"DELETE /files/x HTTP/1.1\r\n\r\n", NOT_IMPLEMENTED},
      {"get / HTTP/1.1\r\n\r\n", NOT_IMPLEMENTED},
      // A name that decodes to a control byte is not found, whatever handler would take it.
      {"GET /resources/root%0Aevil HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"PUT /resources/root&f%00x HTTP/1.1\r\nContent-Length: 1\r\n\r\n1", NOT_FOUND},
      {"GET /protocol HTTP/1.1\r\nRodiZO-Protocol: 9\r\n\r\n", PROTOCOL_INFO},
      {"GET /resources/x HTTP/1.1\r\nRodiZO-TryConnecting: yes\r\n\r\n", PROTOCOL_INFO},
  };
  for (const auto& k : cases) {
    RawClient c(port);
    ASSERT_TRUE(c.send(k.request));
    EXPECT_EQ(c.readAtLeast(k.reply.size()), k.reply) << k.request;
  }
}

TEST_F(HttpRequestServer, CloseConnectionEndsWithoutAByte) {
  RawClient c(port);
  ASSERT_TRUE(c.send("GET /resources/closeConnection HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(c.readAll(), "");
}

TEST_F(HttpRequestServer, PipelinedRequestsAreAnsweredInOrder) {
  RawClient c(port);
  // The body of the second request holds what looks like a request: it must stay a body.
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n\r\n"
                     "POST /protocol HTTP/1.1\r\ncontent-length:18\r\n\r\nGET / HTTP/1.1\r\n\r\n"
                     "GET /protocol HTTP/1.1\r\n\r\n"));
  std::string expected = NOT_FOUND + NOT_IMPLEMENTED + PROTOCOL_INFO;
  EXPECT_EQ(c.readAtLeast(expected.size()), expected);
}

// A client that asks for the close (HTTP/1.0 without keep-alive, "Connection: close") gets its
// reply whole and then the end of the stream; a request behind it is never answered.
TEST_F(HttpRequestServer, TheClientsCloseRequestEndsTheConnectionAfterItsReply) {
  const struct {
    const char* sent;
    std::string expected;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\nGET / HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\nGET /protocol HTTP/1.1\r\nconnection:close\r\n\r\n"
       "GET / HTTP/1.1\r\n\r\n",
       NOT_FOUND + PROTOCOL_INFO},
      // A request no handler takes still gets one 501 before the close.
      {"PUT /types/x HTTP/1.0\r\n\r\n", NOT_IMPLEMENTED},
  };
  for (const auto& k : cases) {
    RawClient c(port);
    ASSERT_TRUE(c.send(k.sent));
    EXPECT_EQ(c.readAll(), k.expected) << k.sent;
  }
}

TEST_F(HttpRequestServer, AThousandRequestsOnOneConnection) {
  RawClient c(port);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(c.send("GET /files/" + std::to_string(i) + " HTTP/1.1\r\nRodiZO-Protocol: 3\r\n\r\n"));
    ASSERT_EQ(c.readAtLeast(NOT_FOUND.size()), NOT_FOUND) << i;
  }
}

TEST_F(HttpRequestServer, ExpectContinueGetsTheInterimReplyBeforeTheBodyIsSent) {
  RawClient c(port);
  const std::string body(1 << 20, 'x');
  ASSERT_TRUE(c.send("GET /protocol HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(c.readAtLeast(CONTINUE.size()), CONTINUE);
  ASSERT_TRUE(c.send(body + "GET / HTTP/1.1\r\n\r\n"));
  std::string expected = PROTOCOL_INFO + NOT_FOUND;
  EXPECT_EQ(c.readAtLeast(expected.size()), expected);
}

// Every case is sent on its own connection while a bystander connection stays open: an
// offending connection gets its reply and is closed, or, for a stray empty line, gets 501 and
// goes on serving; the bystander is served after all of them.
TEST_F(HttpRequestServer, BadInputGetsAClearReplyAndOnlyTheOffenderIsClosed) {
  const std::string valid = "GET / HTTP/1.1\r\n\r\n";
  const std::string origin = "http://" + own();
  const struct {
    std::string name;
    std::string request;
    std::string reply;
    bool closes;
  } cases[] = {
      {"request line over 8 KiB", "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n", refused("414 URI Too Long"),
       true},
      {"request line of exactly 8 KiB", "GET /" + std::string(8192 - 14, 'a') + " HTTP/1.1\r\n\r\n", NOT_FOUND, false},
      {"header block over 64 KiB", "GET / HTTP/1.1\r\n" + std::string(10 * 7000, 'h') + "\r\n\r\n",
       refused("431 Request Header Fields Too Large"), true},
      {"more than 100 header lines", [] {
         std::string r = "GET / HTTP/1.1\r\n";
         for (int i = 0; i < 101; ++i) r += "X-" + std::to_string(i) + ": 1\r\n";
         return r + "\r\n";
       }(),
       refused("431 Request Header Fields Too Large"), true},
      {"negative length", "PUT /resources/x HTTP/1.1\r\nContent-Length: -5\r\n\r\n" + valid, refused("400 Bad Request"),
       true},
      {"length not a number", "PUT /resources/x HTTP/1.1\r\nContent-Length: 5x\r\n\r\n" + valid,
       refused("400 Bad Request"), true},
      {"lengths that differ", "PUT /resources/x HTTP/1.1\r\nContent-Length: 18\r\ncontent-length: 0\r\n\r\n" + valid,
       refused("400 Bad Request"), true},
      {"chunked body", "PUT /resources/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n12\r\n" + valid + "\r\n0\r\n\r\n",
       refused("400 Bad Request"), true},
      {"length above the body limit", "PUT /resources/x HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n",
       refused("413 Content Too Large"), true},
      {"length beyond any integer", "PUT /resources/x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       refused("413 Content Too Large"), true},
      {"head cut short", "GET /resources/x HTTP/1.1\r\nRequested-Format: json\r\n", refused("408 Request Timeout"),
       true},
      {"body cut short", "PUT /resources/x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", refused("408 Request Timeout"),
       true},
      {"binary garbage", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\xff\xfe\r\n", 13),
       refused("400 Bad Request"), true},
      {"bare empty line", "\r\n", NOT_IMPLEMENTED, false},
      {"request line without version", "GET /resources\r\n", refused("400 Bad Request"), true},
      {"cross-site change by Origin", "PUT /resources/x HTTP/1.1\r\nOrigin: http://evil.example:" +
                                          std::to_string(port) + "\r\nContent-Length: 1\r\n\r\n1",
       refused("403 Forbidden"), true},
      {"cross-site change by Referer", "DELETE /resources/x&l/0 HTTP/1.1\r\nReferer: http://127.0.0.1/page\r\n\r\n",
       refused("403 Forbidden"), true},
      {"opaque Origin", "PATCH /resources/x!m HTTP/1.1\r\nOrigin: null\r\n\r\n", refused("403 Forbidden"), true},
      {"same-site change", "POST /protocol HTTP/1.1\r\nOrigin: " + origin + "\r\nReferer: " + origin + "/x\r\n\r\n",
       NOT_IMPLEMENTED, false},
      {"cross-site read", "GET / HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n", NOT_FOUND, false},
  };

  RawClient bystander(port);
  ASSERT_TRUE(bystander.send(valid));
  ASSERT_EQ(bystander.readAtLeast(NOT_FOUND.size()), NOT_FOUND);
  for (const auto& k : cases) {
    RawClient c(port);
    c.send(k.request);
    EXPECT_EQ(c.readAtLeast(k.reply.size()), k.reply) << k.name;
    if (k.closes) {
      // Nothing more: a body is never taken for the next request.
      EXPECT_EQ(c.readAll(), "") << k.name;
      EXPECT_TRUE(c.closedByPeer()) << k.name;
    } else {
      ASSERT_TRUE(c.send(valid)) << k.name;
      EXPECT_EQ(c.readAtLeast(NOT_FOUND.size()), NOT_FOUND) << k.name;
    }
  }
  ASSERT_TRUE(bystander.send(valid));
  EXPECT_EQ(bystander.readAtLeast(NOT_FOUND.size()), NOT_FOUND);
}

// A change is taken only from a page of this very server: same scheme (plain HTTP), same host,
// same port, as the server names itself or as the request's Host names it (where the browser
// reached the page, which may not be the address the server publishes). Anything else a
// browser could send for another page is refused and closes.
TEST_F(HttpRequestServer, ChangesComeOnlyFromThisServersOwnOrigin) {
  const std::string p = std::to_string(port);
  const std::string other = std::to_string(port == 65535 ? port - 1 : port + 1);
  const std::string reached = "Host: localhost:" + p + "\r\n";
  const struct {
    std::string header;
    bool accepted;
  } cases[] = {
      {reached + "Origin: http://localhost:" + p, true},
      {reached + "Origin: http://LocalHost:" + p, true},
      {reached + "Referer: http://localhost:" + p + "/resources/root/pump", true},
      {reached + "Origin: http://127.0.0.1:" + p, true},
      {reached + "Origin: http://localhost:" + other, false},
      {reached + "Origin: https://localhost:" + p, false},
      {reached + "Origin: http://127.0.0.2:" + p, false},
      {reached + "Origin: http://localhost:" + p + "\r\nReferer: http://evil.example:" + p + "/", false},
      {"Host: localhost\r\nOrigin: http://localhost", true},
      {"Host: localhost\r\nOrigin: http://localhost:" + p, false},
      {"Origin: http://127.0.0.1:" + p, true},
      {"Origin: HTTP://127.0.0.1:" + p, true},
      {"Referer: http://127.0.0.1:" + p + "/resources/root/pump?edit", true},
      {"Origin: https://127.0.0.1:" + p, false},
      {"Referer: https://127.0.0.1:" + p + "/page", false},
      {"Origin: ws://127.0.0.1:" + p, false},
      {"Origin: //127.0.0.1:" + p, false},
      {"Origin: 127.0.0.1:" + p, false},
      {"Origin: http://127.0.0.1:" + other, false},
      {"Origin: http://127.0.0.1", false},
      {"Origin: http://127.0.0.2:" + p, false},
      {"Origin: http://evil.example:" + p, false},
  };
  for (const auto& k : cases) {
    RawClient c(port);
    ASSERT_TRUE(c.send("POST /protocol HTTP/1.1\r\n" + k.header + "\r\n\r\n"));
    const std::string expected = k.accepted ? NOT_IMPLEMENTED : refused("403 Forbidden");
    EXPECT_EQ(c.readAtLeast(expected.size()), expected) << k.header;
    if (!k.accepted) {
      EXPECT_TRUE(c.closedByPeer()) << k.header;
    }
  }
}

// Every Host line of a request is looked at, whatever its place or spelling (the names
// themselves are judged by curl: HostCheckTest).
TEST_F(HttpRequestServer, EveryHostOfARequestMustNameThisMachine) {
  const struct {
    std::string hosts;
    bool served;
  } cases[] = {
      {"Host: 127.0.0.1:1\r\nHost: evil.example\r\n", false},
      {"host: evil.example\r\nHost: 127.0.0.1\r\n", false},
      {"HOST:evil.example:" + std::to_string(port) + "\r\n", false},
      {"Host: [::1\r\n", false},
      {"Host: [::1]:" + std::to_string(port) + "\r\nhost:\tlocalhost \r\n", true},
      // An empty Host names no site of this server.
      {"Host:\r\n", false},
      {"", true},
  };
  for (const auto& k : cases) {
    RawClient c(port);
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n" + k.hosts + "\r\n"));
    const std::string expected = k.served ? NOT_FOUND : misdirected();
    EXPECT_EQ(c.readAtLeast(expected.size()), expected) << k.hosts;
    if (!k.served) {
      EXPECT_TRUE(c.closedByPeer()) << k.hosts;
    }
  }
}

// The limits are parameters: a request just at a limit is served, one byte or line over it is not.
TEST_F(HttpRequestServer, SmallerLimitsHoldAtTheirBoundary) {
  struct Restore {
    ~Restore() { HttpRequestParser::setLimits(HttpRequestLimits()); }
  } restore;
  HttpRequestLimits limits;
  limits.maxRequestLine = 30;
  limits.maxHeaderLines = 2;
  limits.maxBodyBytes = 16;
  HttpRequestParser::setLimits(limits);
  const std::string lines2 = "A: 1\r\nB: 2\r\n";
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {"GET /protocol HTTP/1.1\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'b'), PROTOCOL_INFO},
      {"GET /protocol HTTP/1.1\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'b'),
       refused("413 Content Too Large")},
      {"GET / HTTP/1.1\r\n" + lines2 + "\r\n", NOT_FOUND},
      {"GET / HTTP/1.1\r\n" + lines2 + "C: 3\r\n\r\n", refused("431 Request Header Fields Too Large")},
      {"GET /" + std::string(30 - 14, 'x') + " HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"GET /" + std::string(31 - 14, 'x') + " HTTP/1.1\r\n\r\n", refused("414 URI Too Long")},
  };
  for (const auto& k : cases) {
    RawClient c(port);
    ASSERT_TRUE(c.send(k.request));
    EXPECT_EQ(c.readAtLeast(k.reply.size()), k.reply) << k.request;
  }
}

// Bodies of at most 64 bytes, 100 in flight, while it lives (no reserve for small ones); the
// defaults again after.
struct SmallBodyBudget {
  SmallBodyBudget() {
    HttpRequestLimits limits;
    limits.maxBodyBytes = 64;
    limits.maxBodyBytesInFlight = 100;
    limits.smallBodiesReserve = 0;
    HttpRequestParser::setLimits(limits);
  }
  ~SmallBodyBudget() { HttpRequestParser::setLimits(HttpRequestLimits()); }
};

std::string busyReply() {
  return String::format(HttpReplies::REFUSED_WITH_TEXT, "503 Service Unavailable",
                        int(std::strlen(HttpReplies::BUSY_TEXT)), HttpReplies::BUSY_TEXT)
      .get();
}

// The bodies of all connections share one budget: a body that would pass it while another is
// still arriving is refused unread with 503 and the reason, one that fits beside it is served,
// and the budget is whole again once the first request is done.
TEST_F(HttpRequestServer, BodiesInFlightTogetherStayWithinTheirBudget) {
  SmallBodyBudget budget;
  auto request = [](int length) {
    return "GET /protocol HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // Waits (bounded against a hang) until the bodies in flight hold n bytes.
  auto inFlight = [](long long n) {
    for (int i = 0; i < 20000 && HttpRequestParser::getBodyBytesInFlight() != n; ++i) usleep(1000);
    return HttpRequestParser::getBodyBytesInFlight();
  };
  const std::string busy = busyReply();
  RawClient slow(port);
  ASSERT_TRUE(slow.send(request(60) + std::string(10, 'a')));
  ASSERT_EQ(inFlight(60), 60);
  const struct {
    int length;
    std::string reply;
  } beside[] = {{41, busy}, {64, busy}, {40, PROTOCOL_INFO}, {0, PROTOCOL_INFO}};
  for (const auto& k : beside) {
    RawClient c(port);
    ASSERT_TRUE(c.send(request(k.length) + std::string(size_t(k.length), 'b')));
    EXPECT_EQ(c.readAtLeast(k.reply.size()), k.reply) << k.length;
    if (k.reply == busy) {
      EXPECT_TRUE(c.closedByPeer()) << k.length;
    }
  }
  ASSERT_TRUE(slow.send(std::string(50, 'a')));
  EXPECT_EQ(slow.readAtLeast(PROTOCOL_INFO.size()), PROTOCOL_INFO);
  EXPECT_EQ(inFlight(0), 0);
  RawClient after(port);
  ASSERT_TRUE(after.send(request(64) + std::string(64, 'c')));
  EXPECT_EQ(after.readAtLeast(PROTOCOL_INFO.size()), PROTOCOL_INFO);
}

// A change's body counts four times in the budget (the body, the command's words made of it,
// the call that runs them and the value it becomes), another request's once: a change whose
// copies would pass the budget is refused unread with 503 and the reason.
TEST_F(HttpRequestServer, AChangesBodyCountsWithTheCopiesItsHandlingMakes) {
  SmallBodyBudget budget;
  const std::string busy = busyReply();
  const std::string notImplemented = HttpReplies::NOT_IMPLEMENTED;
  const struct {
    const char* method;
    int length;
    std::string reply;
  } cases[] = {
      {"PUT", 26, busy},           {"POST", 26, busy},          {"PATCH", 26, busy},
      {"PUT", 25, notImplemented}, {"GET", 64, PROTOCOL_INFO},
  };
  for (const auto& k : cases) {
    RawClient c(port);
    ASSERT_TRUE(c.send(std::string(k.method) + " /protocol HTTP/1.1\r\nContent-Length: " + std::to_string(k.length) +
                       "\r\n\r\n" + std::string(size_t(k.length), 'b')));
    EXPECT_EQ(c.readAtLeast(k.reply.size()), k.reply) << k.method << " " << k.length;
  }
}

// Small bodies have a reserve beyond the budget that large ones never reach: with the large
// bodies' share all held, a small change is still read, a larger one is refused with 503 and
// the reason, and small ones are refused once they hold the reserve too.
TEST_F(HttpRequestServer, SmallBodiesAreReadWhileLargeOnesHoldTheBudget) {
  struct Restore {
    ~Restore() { HttpRequestParser::setLimits(HttpRequestLimits()); }
  } restore;
  HttpRequestLimits limits;
  limits.maxBodyBytes = 64;
  limits.maxBodyBytesInFlight = 100;
  limits.smallBodyBytes = 20;
  limits.smallBodiesReserve = 40;
  HttpRequestParser::setLimits(limits);
  auto request = [](const char* method, int length) {
    return std::string(method) + " /protocol HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  auto inFlight = [](long long n) {
    for (int i = 0; i < 20000 && HttpRequestParser::getBodyBytesInFlight() != n; ++i) usleep(1000);
    return HttpRequestParser::getBodyBytesInFlight();
  };
  const std::string busy = busyReply();
  // Two large bodies that hold the whole budget while they arrive.
  RawClient first(port), second(port);
  ASSERT_TRUE(first.send(request("GET", 64)));
  ASSERT_TRUE(second.send(request("GET", 36)));
  ASSERT_EQ(inFlight(100), 100);
  const struct {
    const char* method;
    int length;  // a change's body counts four times
    std::string reply;
  } beside[] = {
      {"GET", 21, busy}, {"PUT", 6, busy}, {"PUT", 5, NOT_IMPLEMENTED}, {"GET", 20, PROTOCOL_INFO}, {"GET", 0, PROTOCOL_INFO},
  };
  for (const auto& k : beside) {
    RawClient c(port);
    ASSERT_TRUE(c.send(request(k.method, k.length) + std::string(size_t(k.length), 'b')));
    EXPECT_EQ(c.readAtLeast(k.reply.size()), k.reply) << k.method << " " << k.length;
  }
  // Two small bodies arriving hold the reserve; a third small one finds no room.
  RawClient smallA(port), smallB(port);
  ASSERT_TRUE(smallA.send(request("GET", 20)));
  ASSERT_TRUE(smallB.send(request("GET", 20)));
  ASSERT_EQ(inFlight(140), 140);
  RawClient third(port);
  ASSERT_TRUE(third.send(request("GET", 1) + "b"));
  EXPECT_EQ(third.readAtLeast(busy.size()), busy);
}

// A body that falls behind the minimum rate once its grace is over is ended with 408 and gives
// its share back; one that keeps the rate is served.
TEST_F(HttpRequestServer, ABodyThatFallsBehindTheMinimumRateIsEnded) {
  HttpServer::Limits limits = server->getLimits();
  limits.minRate = 1000;
  limits.bodyGraceMs = 500;
  server->setLimits(limits);
  const int length = 400;
  const std::string head = "GET /protocol HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  RawClient slow(port);
  ASSERT_TRUE(slow.send(head));
  // A byte every 50 ms, under the silence bound, far under the rate; until the server answers.
  std::string reply;
  for (int sent = 0; sent < length && reply.empty(); ++sent) {
    if (!slow.send("a")) break;
    reply = slow.readAtLeast(1, 50);
  }
  reply += slow.readAtLeast(refused("408 Request Timeout").size() - reply.size());
  EXPECT_EQ(reply, refused("408 Request Timeout"));
  for (int i = 0; i < 20000 && HttpRequestParser::getBodyBytesInFlight() != 0; ++i) usleep(1000);
  EXPECT_EQ(HttpRequestParser::getBodyBytesInFlight(), 0);
  // The same body at once, well within the rate.
  RawClient fast(port);
  ASSERT_TRUE(fast.send(head + std::string(size_t(length), 'a')));
  EXPECT_EQ(fast.readAtLeast(PROTOCOL_INFO.size()), PROTOCOL_INFO);
}

// Lines are read a run of received bytes at a time: a line, a limit or a line end that falls
// across two reads gives what it gives when it comes in one.
TEST_F(HttpRequestServer, LinesThatArriveInPiecesReadAsWhenTheyComeWhole) {
  struct Restore {
    ~Restore() { HttpRequestParser::setLimits(HttpRequestLimits()); }
  } restore;
  HttpRequestLimits limits;
  limits.maxRequestLine = 30;
  limits.maxHeaderBytes = 24;
  HttpRequestParser::setLimits(limits);
  const std::string protocol = "GET /protocol HTTP/1.1\r\nRodiZO-Protocol: 3\r\n\r\n";
  const struct {
    std::string request;
    size_t piece;  // bytes per send
    std::string reply;
  } cases[] = {
      {protocol, 1, PROTOCOL_INFO},
      {protocol, 5, PROTOCOL_INFO},
      // The request line's CR ends the first piece, its LF begins the next.
      {protocol, 23, PROTOCOL_INFO},
      {"GET /" + std::string(30 - 14, 'x') + " HTTP/1.1\r\n\r\n", 7, NOT_FOUND},
      {"GET /" + std::string(31 - 14, 'x') + " HTTP/1.1\r\n\r\n", 7, refused("414 URI Too Long")},
      // The header bytes count every character up to the blank line's LF.
      {"GET / HTTP/1.1\r\nA: " + std::string(24 - 7, 'a') + "\r\n\r\n", 3, NOT_FOUND},
      {"GET / HTTP/1.1\r\nA: " + std::string(25 - 7, 'a') + "\r\n\r\n", 3,
       refused("431 Request Header Fields Too Large")},
  };
  for (const auto& k : cases) {
    RawClient c(port);
    // A refused request may end the connection before its last pieces are sent.
    for (size_t at = 0; at < k.request.size() && c.send(k.request.substr(at, k.piece)); at += k.piece)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(c.readAtLeast(k.reply.size()), k.reply) << k.request << " in pieces of " << k.piece;
  }
}

TEST_F(HttpRequestServer, HeaderNamesMatchWithoutCaseAndValuesAreTrimmed) {
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {"GET / HTTP/1.1\r\nrodizo-protocol:4\r\n\r\n", UPGRADE_REQUIRED},
      {"GET / HTTP/1.1\r\nRODIZO-PROTOCOL: \t4 \r\n\r\n", UPGRADE_REQUIRED},
      {"GET / HTTP/1.1\r\nRodiZO-Protocol:3\r\n\r\n", NOT_FOUND},
      {"GET /protocol HTTP/1.1\r\nCONTENT-LENGTH:3\r\n\r\nxyzGET / HTTP/1.1\r\n\r\n", PROTOCOL_INFO + NOT_FOUND},
      {"GET /protocol HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nxyzGET / HTTP/1.1\r\n\r\n",
       PROTOCOL_INFO + NOT_FOUND},
  };
  for (const auto& k : cases) {
    RawClient c(port);
    ASSERT_TRUE(c.send(k.request));
    EXPECT_EQ(c.readAtLeast(k.reply.size()), k.reply) << k.request;
  }
}

class NegotiatedFormats : public ResourceTest::ResourceServer {};

// The format word reaches the handler as the connection's version reads it, for the header
// spellings and defaults real clients use (each version's own mapping: ResourceWireTest).
TEST_F(NegotiatedFormats, JsonFollowsTheConnectionVersionAndTheUrlFormatWins) {
  const struct {
    const char* headers;
    const char* query;
    const char* format;  // what the handler must have been given
  } cases[] = {
      {"Requested-Format: json\r\n", "", "json_noversion"},
      {"RodiZO-Protocol: 3\r\nrequested-format:json\r\n", "", "json"},
      {"RodiZO-Protocol: 3\r\nRequested-Format: json_v1\r\n", "", "json_v1"},
      {"RodiZO-Protocol: 2\r\n", "?format=json", "json_v1"},
  };
  for (const auto& k : cases) {
    ResourceTest::Client c(port());
    std::string expected = ResourceTest::uncached("200 OK", command("get " + objectName("pump") + " / " + k.format), ResourceTest::JSON);
    EXPECT_EQ(c.request("GET", std::string("/resources/root/pump") + k.query, k.headers), expected)
        << k.headers << k.query;
  }
}

// Only a client that says it takes an early 202 gets one, whatever the spelling of the header.
TEST_F(NegotiatedFormats, AcceptedReplyOnlyWhenTheClientAsksForIt) {
  const std::string reply =
      ResourceTest::uncached("200 OK", command("get " + objectName("pump") + " gain json_noversion"), ResourceTest::JSON);
  const std::string accepted = std::string(DeferredDelegate::ACCEPTED_REPLY) + reply;
  const struct {
    const char* headers;
    std::string expected;
  } cases[] = {
      {"RodiZO-EnableAcceptedReply: true\r\n", accepted},
      {"rodizo-enableacceptedreply:1\r\n", accepted},
      {"RodiZO-EnableAcceptedReply: false\r\n", reply},
      {"RodiZO-EnableAcceptedReply: yes please\r\n", reply},
      {"", reply},
  };
  DeferredDelegates::hasSentAcceptedReply = true;
  for (const auto& k : cases) {
    RawClient c(port());
    ASSERT_TRUE(c.send(std::string("GET /resources/root/pump&gain HTTP/1.1\r\nRequested-Format: json\r\n") +
                       k.headers + "\r\n"));
    EXPECT_EQ(c.readAtLeast(k.expected.size()), k.expected) << k.headers;
  }
  DeferredDelegates::hasSentAcceptedReply = false;
}

// A deferred GET or PUT names its resource by an absolute URL of this server or a relative one;
// any other server or folder makes no functor.
TEST_F(NegotiatedFormats, DeferredRequestsTakeOnlyThisServersResources) {
  HttpProtocol::Version version = HttpProtocol::UNKNOWN;
  HttpRequestParser parser(server, nullptr, nullptr, version);
  F64 storage = 0;
  Vexa::StaticallyManagedInstance holder(&storage, sizeof storage);
  FunctorSlot read, write;
  String error;
  const std::string absolute = "http://" + name + "/resources/root/pump&gain";
  ASSERT_EQ(parser.makeFunctorForPutRequest(absolute.c_str(), "4.25", write, error), STATUS_SUCCESS) << error.get();
  ASSERT_EQ(parser.makeFunctorForGetRequest("/resources/root/pump&gain", holder, read, error), STATUS_SUCCESS);
  {
    TScopedLock<Lock> hold(root->getLock());
    write->exec();
    read->exec();
  }
  EXPECT_EQ(tree->pump->gain, 4.25);
  ASSERT_NE(holder.getInstance().instance, nullptr);
  EXPECT_EQ(*static_cast<F64*>(holder.getInstance().instance), 4.25);

  const char* refused[] = {"http://10.1.2.3:80/resources/root/pump&gain", "/types/F64", "/protocol"};
  for (const char* url : refused) {
    FunctorSlot none;
    none.reset(read.release());
    EXPECT_EQ(parser.makeFunctorForPutRequest(url, "1", none, error), STATUS_FAILURE) << url;
    EXPECT_FALSE(none) << url;
  }
  EXPECT_EQ(tree->pump->gain, 4.25);
}

// Requests refused before their handler change nothing in the tree, even when what did arrive
// would have been a valid change.
TEST_F(NegotiatedFormats, RefusedChangesRunNothing) {
  const std::string url = "/resources/root/pump&label";
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {"PUT " + url + " HTTP/1.1\r\nContent-Length: 10\r\n\r\nxyz", refused("408 Request Timeout")},
      {"PUT " + url + " HTTP/1.1\r\nContent-Length: 3\r\nOrigin: http://evil.example\r\n\r\nxyz",
       refused("403 Forbidden")},
      {"PUT " + url + " HTTP/1.1\r\nContent-Length: 3\r\nOrigin: https://" + name + "\r\n\r\nxyz",
       refused("403 Forbidden")},
      {"PUT " + url + " HTTP/1.1\r\nHost: evil.example:" + std::to_string(port()) + "\r\nContent-Length: 3\r\n\r\nxyz",
       misdirected()},
      {"PUT " + url + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n",
       refused("400 Bad Request")},
      {"PUT " + url + " HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nxyz", refused("400 Bad Request")},
      {"PUT /resources/root/pump&la%0Abel HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz", NOT_FOUND},
  };
  for (const auto& k : cases) {
    RawClient c(port());
    ASSERT_TRUE(c.send(k.request));
    EXPECT_EQ(c.readAtLeast(k.reply.size()), k.reply) << k.request;
    EXPECT_STREQ(tree->pump->label.get(), "abc") << k.request;
  }
  ResourceTest::Client c(port());
  EXPECT_EQ(c.request("PUT", url, "Origin: http://" + name + "\r\n", "xyz"), ResourceTest::plain("200 OK", ""));
  EXPECT_STREQ(tree->pump->label.get(), "xyz");
}

// A request line that does not parse ends the connection with 400: the lines after it are its
// header lines, and none of them may run as a request of its own.
TEST_F(NegotiatedFormats, HeaderLinesAfterARequestLineThatDoesNotParseNeverRun) {
  const std::string hidden = "DELETE /resources/root/pump&ports/0 HTTP/1.1\r\n\r\n";
  const std::string lines[] = {
      "GET /protocol\r\n",
      "GET /resources/root/pump&ports\r\n",
      "GET\r\n",
      " /resources HTTP/1.1\r\n",
      std::string("\x16\x03\x01\x00\xa5\x01\r\n", 8),
  };
  for (const std::string& line : lines) {
    RawClient c(port());
    ASSERT_TRUE(c.send(line + hidden));
    EXPECT_EQ(c.readAll(), refused("400 Bad Request")) << line;
    EXPECT_TRUE(c.closedByPeer()) << line;
    EXPECT_EQ(tree->pump->ports.getCount(), 2) << line;
  }
  // The same line sent as a request of its own does delete.
  RawClient c(port());
  ASSERT_TRUE(c.send(hidden));
  EXPECT_EQ(statusLineOf(c.readAtLeast(20)), "HTTP/1.1 200 OK");
  EXPECT_EQ(tree->pump->ports.getCount(), 1);
}

TEST(HttpRequestParsing, FolderAndPathFromUrl) {
  const char* cases[][3] = {
      {"/", "files", "default.htm"},
      {"/resources", "resources", ""},
      {"/resources/", "resources", ""},
      {"/resources/root/a/b&field", "resources", "root/a/b&field"},
      {"/protocol", "protocol", ""},
      {"/types", "types", ""},
      {"/types/List<A/B>", "types", "List<A/B>"},
      {"/commands/edit/root/x", "commands", "edit/root/x"},
      {"/closeConnection", "files", "closeConnection"},
      {"/index.htm", "files", "index.htm"},
      {"//x", "files", "/x"},
  };
  for (const auto& k : cases) {
    String folder, path;
    HttpRequestParser::folderAndPathFromUrl(k[0], folder, path);
    EXPECT_STREQ(folder.get(), k[1]) << k[0];
    EXPECT_STREQ(path.get(), k[2]) << k[0];
  }
}

TEST(HttpRequestParsing, UrlParameters) {
  const struct {
    const char* text;
    std::string expected;  // "name=value;" per parameter, in name order
  } cases[] = {
      {"a=1&a=2", "a=2;"},
      {"x=a%20b+c", "x=a b c;"},
      {"%41=1", "%41=1;"},
      {"flag&x=1", "flag&x=1;"},
      {"b=2&a=1&=3", "a=1;b=2;"},
      // '%' without two hexadecimal digits stays, and never eats the next pair.
      {"v=50%&w=1", "v=50%;w=1;"},
      {"v=%4&w=%zz", "v=%4;w=%zz;"},
      {"v=%0", "v=%0;"},
      {"edit", ""},
      {"edit&format=json", "edit&format=json;"},
  };
  for (const auto& k : cases) {
    HttpUrlParams params;
    HttpRequestParser::decodeUrlParams(k.text, params);
    std::string got;
    for (const auto& p : params) got += std::string(p.index.get()) + "=" + p.value.get() + ";";
    EXPECT_EQ(got, k.expected) << k.text;
  }
}

TEST(HttpRequestParsing, ResourcePathsAndContent) {
  const struct {
    const char* path;
    char separator;
    const char* object;
    const char* element;
  } paths[] = {
      {"root/a/b&field", '&', "root/a/b", "field"},
      {"root/a/&ports/1/", '&', "root/a", "ports/1"},
      {"root/calc!sum", '!', "root/calc", "sum"},
      {"root/my%20obj&x%26y", '&', "root/my obj", "x&y"},
      {"root/100%&a%2", '&', "root/100%", "a%2"},
      {"", '&', "", ""},
  };
  for (const auto& k : paths) {
    String object, element;
    EXPECT_EQ(HttpRequestParserHelper::getObjectAndElement(k.path, object, element, k.separator), STATUS_SUCCESS);
    EXPECT_STREQ(object.get(), k.object) << k.path;
    EXPECT_STREQ(element.get(), k.element) << k.path;
  }

  const struct {
    std::string content;
    const char* format;
    const char* data;
  } contents[] = {
      {"json:{\"a\":1}", "json", "{\"a\":1}"},
      {std::string(16, 'k') + ":v", "kkkkkkkkkkkkkkkk", "v"},
      {std::string(17, 'k') + ":v", "", ""},
      {"no colon", "", ""},
  };
  for (const auto& k : contents) {
    String format, data;
    HttpRequestParserHelper::getContentAsSerializedData(k.content.c_str(), format, data);
    EXPECT_STREQ(format.get(), k.format) << k.content;
    EXPECT_STREQ(data.get(), k.data) << k.content;
  }

  EXPECT_EQ(getVersionNumber("minimum:1"), 1);
  EXPECT_EQ(getVersionNumber("maximum:3"), 3);
  EXPECT_EQ(getVersionNumber("a:1:2"), -1);
  EXPECT_EQ(getVersionNumber("Supported protocol versions"), -1);
}

}  // namespace
