// Ends of shared-memory connections that nobody announced: the server or the client killed
// with SIGKILL in the middle of calls, and the server stopped while clients call. The other
// side notices through the rings' watchdogs; nothing stays in /dev/shm or in the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ObjServerRun.h"
#include "ShmClientRun.h"

namespace {

using e2e::ShmClientRun;
using e2e::ShmLeftovers;

// Until every client thread has had its first reply: its 1000 queued asynchronous calls go
// first, which takes a few seconds alone and minutes when every CPU of the machine runs tests;
// the wait goes on while replies come, and this long without one fails.
constexpr int kStartMs = 240000;
// How long a side may take to notice that the other went, on a busy machine under the sanitizers.
constexpr int kNoticeMs = 60000;
// Clients that call until they fail.
const char* const kEndless = "--threads 8 --calls 999999 --async 1000";

int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

bool mapsAnyOf(pid_t pid, const std::set<std::string>& ids) {
  const std::set<std::string> mapped = e2e::ringsMappedBy(pid);
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return mapped.count(id) != 0; });
}

// Every thread's call in flight fails, the queued asynchronous calls fail, and the client
// ends by itself with status 1.
TEST(ObjServerShmKill, TheServerKilledDuringCallsFailsTheOutstandingCallsAndTheClientEnds) {
  ShmLeftovers shm;
  e2e::ObjServerRun server({"--shm"});
  ASSERT_GT(server.port(), 0);
  ShmClientRun client(server.port(), kEndless);
  ASSERT_TRUE(client.showsWhileReplying("calling", kStartMs)) << client.out() << client.err();
  shm.notePid(client.pid());
  ASSERT_EQ(shm.ids().size(), 2u);
  server.kill();
  EXPECT_EQ(client.finish(kNoticeMs), 1) << client.out() << client.err();
  long ok = 0, failed = 0;
  ASSERT_TRUE(client.totals(ok, failed)) << client.out() << client.err();
  EXPECT_GE(ok, 8);
  // At least the synchronous call of each thread.
  EXPECT_GE(failed, 8);
}

// The server's connection thread and the rings' watchdogs end, the ended connection is
// released at once (the server maps its rings no more), and the server serves the next client.
TEST(ObjServerShmKill, TheClientKilledDuringCallsEndsItsConnectionInTheServer) {
  ShmLeftovers shm;
  e2e::ObjServerRun server({"--shm"});
  ASSERT_GT(server.port(), 0);
  const int idle = threadsOf(server.pid());
  std::set<std::string> rings;
  {
    ShmClientRun client(server.port(), kEndless);
    ASSERT_TRUE(client.showsWhileReplying("calling", kStartMs)) << client.out() << client.err();
    rings = e2e::ringsMappedBy(client.pid());
    shm.note(rings);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(e2e::ringsMappedBy(server.pid()), rings);
    EXPECT_GT(threadsOf(server.pid()), idle);
    client.kill();
  }
  EXPECT_TRUE(e2e::pollUntil(kNoticeMs, [&] { return threadsOf(server.pid()) <= idle; }))
      << threadsOf(server.pid()) << " threads, " << idle << " before the client";
  EXPECT_TRUE(e2e::pollUntil(kNoticeMs, [&] { return !mapsAnyOf(server.pid(), rings); }))
      << "the server still maps the rings of the killed client";
  ShmClientRun next(server.port(), "--threads 2 --calls 100 --async 100");
  ASSERT_TRUE(next.waitForLine("connected", kStartMs)) << next.out() << next.err();
  shm.notePid(next.pid());
  EXPECT_EQ(next.finish(kNoticeMs), 0) << next.out() << next.err();
  EXPECT_EQ(server.stop(), 0) << server.output();
}

// A stop closes every connection first: the clients' calls end with failures, each client
// ends by itself, and the server exits cleanly.
TEST(ObjServerShmKill, AServerStoppedWhileThreeClientsCallEndsThemAll) {
  ShmLeftovers shm;
  e2e::ObjServerRun server({"--shm"});
  ASSERT_GT(server.port(), 0);
  std::vector<std::unique_ptr<ShmClientRun>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<ShmClientRun>(server.port(), "--threads 2 --calls 999999 --async 100"));
    ASSERT_TRUE(clients.back()->showsWhileReplying("calling", kStartMs)) << clients.back()->out() << clients.back()->err();
    shm.notePid(clients.back()->pid());
  }
  ASSERT_EQ(shm.ids().size(), 6u);
  EXPECT_EQ(server.stop(), 0) << server.output();
  for (auto& client : clients) {
    EXPECT_EQ(client->finish(kNoticeMs), 1) << client->out() << client->err();
    long ok = 0, failed = 0;
    EXPECT_TRUE(client->totals(ok, failed)) << client->out();
    EXPECT_GE(failed, 2);
  }
}

}  // namespace
