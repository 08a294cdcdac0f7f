#include "network/HttpServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/LogCapture.h"
#include "framework/object/PushConnectionsManager.h"
#include "framework/object/RootObjects.h"
#include "network/HttpRequestParser.h"
#include "network/NetworkFixtures.h"
#include "system/ipc/NetworkInterfaceManager.h"

using nettest::PROBE;
using nettest::PROBE_REPLY;
using nettest::RawClient;
using nettest::RunningServer;

namespace {

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// ---- life cycle

TEST(HttpServerLifeCycle, InitializeReportsTheBoundPortAndTheName) {
  nettest::useLoopback();
  Vexa::SharedPtr<HttpServer> server(new HttpServer(1, 3));
  EXPECT_FALSE(server->isInitialized());
  ASSERT_EQ(server->initialize(0), STATUS_SUCCESS);
  EXPECT_TRUE(server->isInitialized());
  EXPECT_GT(server->getPort(), 0);
  EXPECT_EQ(std::string(server->getName().get()), "127.0.0.1:" + std::to_string(server->getPort()));
  EXPECT_EQ(server->getMinimumProtocolVersion(), 1);
  EXPECT_EQ(server->getMaximumProtocolVersion(), 3);
}

TEST(HttpServerLifeCycle, AcceptClientsBeforeInitializeStartsNoThread) {
  nettest::useLoopback();
  Vexa::SharedPtr<HttpServer> server(new HttpServer(1, 3));
  EXPECT_EQ(server->acceptClients(nullptr, nullptr, nullptr), STATUS_FAILURE);
  EXPECT_FALSE(server->isRunning());
  EXPECT_EQ(server->getId(), 0);
  server->shutdown();
}

TEST(HttpServerLifeCycle, APortAlreadyTakenFails) {
  nettest::useLoopback();
  Server other;
  ASSERT_EQ(other.initialize(0, true, String("127.0.0.1")), STATUS_SUCCESS);
  ASSERT_EQ(other.start(1), STATUS_SUCCESS);
  Vexa::SharedPtr<HttpServer> server(new HttpServer(1, 3));
  EXPECT_EQ(server->initialize(other.getListenPort()), STATUS_FAILURE);
  EXPECT_FALSE(server->isInitialized());
  EXPECT_EQ(server->getPort(), -1);
  EXPECT_EQ(server->acceptClients(nullptr, nullptr, nullptr), STATUS_FAILURE);
}

// Two processes racing for the node's root port both initialise a server before either
// accepts clients: the first one's port must already be its own.
TEST(HttpServerLifeCycle, AnInitializedServerHoldsItsPortBeforeItAcceptsClients) {
  nettest::useLoopback();
  Vexa::SharedPtr<HttpServer> first(new HttpServer(1, 3));
  ASSERT_EQ(first->initialize(0), STATUS_SUCCESS);
  const int port = first->getPort();
  Vexa::SharedPtr<HttpServer> second(new HttpServer(1, 3));
  EXPECT_EQ(second->initialize(port), STATUS_FAILURE);
  EXPECT_EQ(second->getPort(), -1);
  first->shutdown();
  // Released with the server: the port can be taken again.
  EXPECT_EQ(second->initialize(port), STATUS_SUCCESS);
  second->shutdown();
}

TEST(HttpServerLifeCycle, ShutdownTwiceGivesThePushManagerBackToTheTreeOnce) {
  RootObjects root{"r"};
  PushConnectionsManager* manager = PushConnectionsManager::create(&root);
  ASSERT_NE(manager, nullptr);
  Name managerName = manager->getName();
  ASSERT_EQ(root.getObject(managerName), manager);
  {
    RunningServer s(HttpServer::Limits(), &root, manager);
    ASSERT_GT(s.port, 0);
    EXPECT_EQ(s.server->getPushConnectionsManager(), manager);
    s.server->shutdown();
    EXPECT_FALSE(s.server->isRunning());
    EXPECT_EQ(s.server->getPushConnectionsManager(), nullptr);
    EXPECT_EQ(root.getObject(managerName), nullptr);
    // The fixture shuts down once more.
  }
  // The tree deletes what it still holds; the manager is not among it (ASan would see it twice).
  root.deleteAllObjects();
}

TEST(HttpServerLifeCycle, ShutdownEndsIdleKeepAliveConnections) {
  auto s = std::make_unique<RunningServer>();
  ASSERT_GT(s->port, 0);
  RawClient idle(s->port);
  ASSERT_EQ(s->probe(idle), PROBE_REPLY);
  s->server->shutdown();
  EXPECT_TRUE(idle.closedByPeer());
  RawClient late(s->port);
  EXPECT_FALSE(late.isConnected() && late.send(PROBE) && !late.readAll(2000).empty());
}

TEST(HttpServerLifeCycle, UpdateNetworkAfterAnInterfaceChangeKeepsThePortAndTheName) {
  RunningServer s;
  ASSERT_GT(s.port, 0);
  const std::string name = s.server->getName().get();
  RawClient before(s.port);
  ASSERT_EQ(s.probe(before), PROBE_REPLY);

  NetworkInterfaceManager& interfaces = NetworkInterfaceManager::edit();
  int changes = interfaces.getChangeCount();
  List<String> moved;
  moved.pushBackItem(String("10.77.0.5"));
  interfaces.simulateInterfaceChange(moved);
  EXPECT_GT(interfaces.getChangeCount(), changes);
  // What the node monitor does on the change.
  EXPECT_EQ(s.server->updateNetwork(), STATUS_SUCCESS);
  EXPECT_STREQ(interfaces.getFirstPublicIp(false).get(), "10.77.0.5");
  EXPECT_EQ(s.server->getPort(), s.port);
  EXPECT_EQ(s.server->getName().get(), name);
  // The listener is bound again on the same port; the connection made before goes on too.
  RawClient after(s.port);
  EXPECT_EQ(s.probe(after), PROBE_REPLY);
  EXPECT_EQ(s.probe(before), PROBE_REPLY);

  interfaces.simulateInterfaceChange(List<String>());
  EXPECT_STREQ(interfaces.getFirstPublicIp(true).get(), "127.0.0.1");
}

// ---- clients that send nothing, or too slowly

TEST(HttpServerClients, SilentClientsDelayNobody) {
  // A first-data wait on the accept thread would hold the client below for 20 x 30 s.
  HttpServer::Limits limits;
  limits.firstDataMs = 30000;
  RunningServer s(limits);
  ASSERT_GT(s.port, 0);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<RawClient>(s.port));
  RawClient client(s.port);
  EXPECT_EQ(s.probe(client), PROBE_REPLY);
  EXPECT_EQ(s.probe(client), PROBE_REPLY);
  for (auto& c : silent) EXPECT_FALSE(c->closedByPeer(0));
}

TEST(HttpServerClients, AClientSilentPastTheFirstDataLimitIsClosedAtOnce) {
  // Closed without waiting for another client to arrive.
  HttpServer::Limits limits;
  limits.firstDataMs = 100;
  RunningServer s(limits);
  ASSERT_GT(s.port, 0);
  RawClient silent(s.port);
  EXPECT_TRUE(silent.closedByPeer());
  RawClient client(s.port);
  EXPECT_EQ(s.probe(client), PROBE_REPLY);
}

TEST(HttpServerClients, SlowHeadsGet408WhileOtherClientsAreAnswered) {
  HttpServer::Limits limits;
  limits.headDeadlineMs = 1000;
  RunningServer s(limits);
  ASSERT_GT(s.port, 0);
  constexpr int SLOW = 200;
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < SLOW; ++i) {
    slow.push_back(std::make_unique<RawClient>(s.port));
    ASSERT_TRUE(slow.back()->send("POST /protocol HTTP/1.1\r\nX-Slow: "));
  }
  std::vector<std::string> replies(SLOW);
  std::atomic<bool> stop{false};
  // Each slow client dribbles a byte every quarter second until it has its reply.
  std::thread dribbler([&] {
    long long until = nettest::nowMs() + 60000;
    while (!stop && nettest::nowMs() < until) {
      bool pending = false;
      for (int i = 0; i < SLOW; ++i) {
        if (replies[i].find("\r\n\r\n") != std::string::npos) continue;
        char buf[512];
        ssize_t n = ::recv(slow[i]->handle(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) replies[i].append(buf, size_t(n));
        if (n == 0 || (n < 0 && errno != EAGAIN)) replies[i].append("\r\n\r\n");
        if (replies[i].find("\r\n\r\n") != std::string::npos) continue;
        pending = true;
        ::send(slow[i]->handle(), "x", 1, MSG_NOSIGNAL);
      }
      if (!pending) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  RawClient client(s.port);
  std::string answer = s.probe(client);
  dribbler.join();
  stop = true;
  EXPECT_EQ(answer, PROBE_REPLY);
  for (int i = 0; i < SLOW; ++i) EXPECT_EQ(statusLine(replies[i]), "HTTP/1.1 408 Request Timeout") << i;
}

// A body that falls behind the minimum rate is ended once its grace is over, however little
// silence there is between its bytes; one that keeps the rate is read to its end.
struct BodyPace {
  const char* name;
  int length;            // announced
  int chunk;             // bytes sent at a time
  int pauseMs;           // between two chunks
  const char* expected;  // status line of the reply
};

class HttpServerBodies : public ::testing::TestWithParam<BodyPace> {};

TEST_P(HttpServerBodies, ABodyHasItsGraceThenTheMinimumRate) {
  const BodyPace& b = GetParam();
  HttpServer::Limits limits;
  limits.bodyGraceMs = 300;
  limits.minRate = 1000;
  RunningServer s(limits);
  ASSERT_GT(s.port, 0);
  RawClient client(s.port);
  ASSERT_TRUE(client.send("POST /protocol HTTP/1.1\r\nContent-Length: " + std::to_string(b.length) + "\r\n\r\n"));
  std::string reply;
  // Sends the body at its pace until the reply comes (or all is sent, or the guard is over).
  const long long guard = nettest::nowMs() + 30000;
  for (int sent = 0; reply.find("\r\n\r\n") == std::string::npos && nettest::nowMs() < guard;) {
    if (sent < b.length) {
      const int n = std::min(b.chunk, b.length - sent);
      if (!client.send(std::string(size_t(n), 'b'))) break;
      sent += n;
    }
    pollfd p{client.handle(), POLLIN, 0};
    const int wait = sent < b.length ? b.pauseMs : 20000;
    if (::poll(&p, 1, wait) < 0) break;
    if (p.revents == 0) {
      if (sent >= b.length) break;
      continue;
    }
    char buf[4096];
    const ssize_t r = ::recv(client.handle(), buf, sizeof buf, 0);
    if (r <= 0) break;
    reply.append(buf, size_t(r));
  }
  EXPECT_EQ(statusLine(reply), b.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pace, HttpServerBodies,
    ::testing::Values(
        // 50 bytes a second, a byte every 20 ms: never silent for long, yet ended.
        BodyPace{"DribbledBelowTheRate", 100000, 1, 20, "HTTP/1.1 408 Request Timeout"},
        // 1 MiB, longer than the grace allows at the minimum rate alone, at full speed.
        BodyPace{"LongAtFullSpeed", 1 << 20, 1 << 16, 0, "HTTP/1.1 501 Method Not Implemented"}),
    [](const ::testing::TestParamInfo<BodyPace>& info) { return std::string(info.param.name); });

// A push channel waits for its first message as long as it takes (a display connected to a
// paused model): past the idle time it is still open while the server has room.
TEST(HttpServerClients, APushChannelThatCarriedNoMessageOutlivesTheIdleTimeWhileThereIsRoom) {
  HttpServer::Limits limits;
  limits.idleMs = 200;
  RunningServer s(limits);
  ASSERT_GT(s.port, 0);
  RawClient pusher(s.port);
  ASSERT_TRUE(pusher.send("PUT /push/ HTTP/1.1\r\n\r\n"));
  const std::string reply = HttpReplies::PUSH_MODE;
  EXPECT_EQ(pusher.readAtLeast(reply.size()), reply);
  // An idle keep-alive client of the same server, closed after the idle time, marks the time.
  RawClient idle(s.port);
  ASSERT_TRUE(idle.send("GET /resources/root HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_FALSE(pusher.closedByPeer(0));
}

// ---- at the cap, a new client takes the place of one that waits on itself

// The one place of the server is held by a client of each kind; a new client is served
// (retrying while the holder is not yet waiting), and the holder is closed.
struct Holding {
  const char* name;
  std::string sent;        // by the holder once connected; empty: nothing
  size_t replyBytes;       // what the holder reads before it holds
  const char* lastStatus;  // what the holder gets when its place goes; null: only the close
  int stallMs;
};

class HttpServerRoom : public ::testing::TestWithParam<Holding> {};

// A new client's probe, retried while it is refused (a holder may not wait on itself yet);
// the last answer.
std::string probeUntilServed(RunningServer& s) {
  std::string answer;
  for (int attempt = 0; attempt < 1000 && answer != PROBE_REPLY; ++attempt) {
    RawClient client(s.port);
    answer = s.probe(client);
    if (answer != PROBE_REPLY) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return answer;
}

TEST_P(HttpServerRoom, ANewClientTakesThePlaceOfOneThatWaitsOnItself) {
  const Holding& h = GetParam();
  HttpServer::Limits limits;
  limits.maxConnections = 1;
  // Nothing ends the holder by itself while the test runs.
  limits.firstDataMs = limits.silenceMs = limits.idleMs = limits.headDeadlineMs = limits.bodyGraceMs = 600000;
  limits.stallMs = h.stallMs;
  // A request that arrives is behind from its start: only stallMs counts.
  limits.minRate = 1 << 30;
  RunningServer s(limits);
  ASSERT_GT(s.port, 0);
  RawClient holder(s.port);
  if (!h.sent.empty()) {
    ASSERT_TRUE(holder.send(h.sent));
  }
  if (h.replyBytes) {
    ASSERT_EQ(holder.readAtLeast(h.replyBytes).size(), h.replyBytes);
  }
  EXPECT_EQ(probeUntilServed(s), PROBE_REPLY);
  const std::string last = holder.readAll();
  if (h.lastStatus) {
    EXPECT_EQ(statusLine(last), h.lastStatus);
  } else {
    EXPECT_EQ(last, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cap, HttpServerRoom,
    ::testing::Values(Holding{"NeverSentAByte", "", 0, nullptr, 600000},
                      Holding{"IdleKeepAlive", PROBE, PROBE_REPLY.size(), nullptr, 600000},
                      Holding{"SilentPushChannel", "PUT /push/ HTTP/1.1\r\n\r\n",
                              std::string(HttpReplies::PUSH_MODE).size(), nullptr, 600000},
                      Holding{"StalledHead", "POST /protocol HTTP/1.1\r\nX-Slow: ", 0,
                              "HTTP/1.1 408 Request Timeout", 0},
                      Holding{"StalledBody", "POST /protocol HTTP/1.1\r\nContent-Length: 100\r\n\r\nbody", 0,
                              "HTTP/1.1 408 Request Timeout", 0}),
    [](const ::testing::TestParamInfo<Holding>& info) { return std::string(info.param.name); });

// Two idle clients at a cap of two: the one idle the longest goes, the other stays.
TEST(HttpServerRoomOrder, TheConnectionIdleTheLongestGoesFirst) {
  HttpServer::Limits limits;
  limits.maxConnections = 2;
  RunningServer s(limits);
  ASSERT_GT(s.port, 0);
  RawClient older(s.port), newer(s.port);
  ASSERT_EQ(s.probe(older), PROBE_REPLY);
  ASSERT_EQ(s.probe(newer), PROBE_REPLY);
  ASSERT_EQ(s.probe(newer), PROBE_REPLY);
  EXPECT_EQ(probeUntilServed(s), PROBE_REPLY);
  EXPECT_TRUE(older.closedByPeer());
  EXPECT_EQ(s.probe(newer), PROBE_REPLY);
}

// ---- refusals at the connection level: the reply, then the close; other clients carry on

struct Refusal {
  const char* name;
  int maxConnections;     // one client takes the only place first when 1
  const char* from;       // local address of the refused client
  const char* allowed;    // VX_HTTP_ALLOWED_PEERS, or null
  std::string request;    // sent by the refused client
  const char* expected;   // its status line; null: answered as usual
  const char* logged;     // a text logged once, or null
  // The first client holds its place with a request under way (an idle one would give it up).
  bool firstBusy = false;
};

class HttpServerRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(HttpServerRefusals, RepliesThenClosesAndOthersCarryOn) {
  const Refusal& r = GetParam();
  if (r.allowed)
    setenv("VX_HTTP_ALLOWED_PEERS", r.allowed, 1);
  else
    unsetenv("VX_HTTP_ALLOWED_PEERS");
  LogCapture log(Log::WARNING);
  HttpServer::Limits limits;
  limits.maxConnections = r.maxConnections;
  limits.silenceMs = 200;
  if (r.firstBusy) limits.silenceMs = limits.stallMs = 60000;
  RunningServer s(limits);
  unsetenv("VX_HTTP_ALLOWED_PEERS");
  ASSERT_GT(s.port, 0);
  RawClient first(s.port);
  ASSERT_EQ(s.probe(first), PROBE_REPLY);
  // The first client's body is under way once the server has asked for it (100): the server has
  // read its head by then, so the client no longer counts as idle.
  const std::string busyHead = "POST /protocol HTTP/1.1\r\nContent-Length: 1\r\nExpect: 100-continue\r\n\r\n";
  if (r.firstBusy) {
    ASSERT_TRUE(first.send(busyHead));
    const std::string interim = HttpReplies::CONTINUE;
    ASSERT_EQ(first.readAtLeast(interim.size()), interim);
  }

  RawClient refused(s.port, r.from);
  ASSERT_TRUE(refused.isConnected());
  refused.send(r.request);
  std::string reply = r.expected ? refused.readAll() : refused.readAtLeast(PROBE_REPLY.size());
  if (r.expected) {
    EXPECT_EQ(statusLine(reply), r.expected);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
  } else {
    EXPECT_EQ(reply, PROBE_REPLY);
  }
  if (r.logged) {
    EXPECT_EQ(log.count(r.logged), 1);
  }
  if (r.firstBusy) {
    first.send("b");
    EXPECT_EQ(first.readAtLeast(PROBE_REPLY.size()), PROBE_REPLY);
  }
  EXPECT_EQ(s.probe(first), PROBE_REPLY);
}

INSTANTIATE_TEST_SUITE_P(
    Connection, HttpServerRefusals,
    ::testing::Values(
        Refusal{"PeerOutsideTheAllowList", 256, "127.0.0.2", nullptr, PROBE, "HTTP/1.1 403 Forbidden",
                "not an allowed peer"},
        Refusal{"ConfiguredPeer", 256, "127.0.0.2", "10.0.0.9,127.0.0.2", PROBE, nullptr, nullptr},
        Refusal{"OneClientMoreThanTheCap", 1, nullptr, nullptr, PROBE, "HTTP/1.1 503 Service Unavailable",
                "too many HTTP clients", true},
        Refusal{"HeadCutShort", 256, nullptr, nullptr, "POST /protocol HTTP/1.1\r\nHost: x\r\n",
                "HTTP/1.1 408 Request Timeout", nullptr},
        // The body is still arriving when the server refuses it: the reply arrives whole, then the
        // close.
        Refusal{"BodyStillArrivingAfterTheRefusal", 256, nullptr, nullptr,
                "POST /resources/x HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n" + std::string(1 << 20, 'b'),
                "HTTP/1.1 413 Content Too Large", nullptr}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
