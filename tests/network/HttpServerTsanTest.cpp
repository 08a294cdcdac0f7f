#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "network/HttpServer.h"
#include "network/NetworkFixtures.h"

using nettest::PROBE_REPLY;
using nettest::RawClient;
using nettest::RunningServer;

namespace {

// Clients come and go while the listener is bound again and the server is shut down: the
// accept thread, the connections and the caller share only what they may.
TEST(HttpServerRaces, ClientsDuringUpdateNetworkAndShutdown) {
  auto s = std::make_unique<RunningServer>();
  ASSERT_GT(s->port, 0);
  constexpr int CLIENTS = 8;
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < CLIENTS; ++i)
    clients.emplace_back([&, port = s->port] {
      while (!stop) {
        RawClient c(port);
        if (!c.isConnected()) continue;
        for (int k = 0; k < 5 && !stop; ++k) {
          if (!c.send(nettest::PROBE)) break;
          std::string reply = c.readAtLeast(PROBE_REPLY.size(), 60000);
          if (reply != PROBE_REPLY) break;
          ++answered;
        }
      }
    });
  auto waitAnswers = [&](int n) {
    for (long long until = nettest::nowMs() + 60000; answered < n && nettest::nowMs() < until;)
      std::this_thread::yield();
  };
  waitAnswers(50);
  EXPECT_EQ(s->server->updateNetwork(), STATUS_SUCCESS);
  int before = answered;
  waitAnswers(before + 50);
  EXPECT_GE(answered, before + 50);
  s->server->shutdown();
  stop = true;
  for (auto& t : clients) t.join();
  s.reset();
}

}  // namespace
