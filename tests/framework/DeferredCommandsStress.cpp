#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "framework/ShellFixtures.h"
#include "framework/object/DeferredCommands.h"

using Clock = std::chrono::steady_clock;

namespace {

// Stands in for the root's "get": checks that it runs on the queue's processing thread and
// never beside another command, then answers as the root does.
struct GetProbe {
  GetProbe(RootObjects* r, BaseCircularProcessor* p) : root(r), processor(p) {}
  RootObjects* root;
  BaseCircularProcessor* processor;
  std::atomic<int> inFlight{0}, overlaps{0}, offThread{0}, calls{0};
  Status get(const List<String>& args, String& result) {
    calls.fetch_add(1);
    if (Thread::getCurrentThread() != processor) offThread.fetch_add(1);
    if (inFlight.fetch_add(1) != 0) overlaps.fetch_add(1);
    Status s = root->processGetCommand(args, result);
    inFlight.fetch_sub(1);
    return s;
  }
};

struct Expected {
  const char* line;
  Status status;
  std::string reply;
};

// Sixteen connection threads each run 5,000 "get" commands through the root's queue: each
// gets its own reply, the one the command gives when run directly, and the commands run
// one after another on the processing thread.
TEST(DeferredCommands, SixteenClientsGetTheirOwnRepliesOneCommandAtATime) {
  Shell::Tree tree;
  std::vector<Expected> cases;
  for (const char* line : {"get r/calc level text", "get r/calc label text", "get r/calc values", "get r/part1 size json",
                           "get r/gear1", "get r/nothing"}) {
    String reply;
    Status s = Commands::run(String(line), reply);
    cases.push_back({line, s, reply.get()});
  }
  ASSERT_NE(cases[1].reply.find("String=calc"), std::string::npos);
  ASSERT_EQ(cases[5].reply, "object not found: r/nothing\n");

  DeferredDelegates queue;
  ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
  GetProbe probe(&tree.root, &queue.getProcessor());
  Command get;
  ASSERT_EQ(get.set("get", &probe, &GetProbe::get), STATUS_SUCCESS);

  constexpr int clients = 16, perClient = 5000;
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      latencies[c].reserve(perClient);
      for (int i = 0; i < perClient; ++i) {
        const Expected& e = cases[size_t(c + i) % cases.size()];
        String out;
        auto t0 = Clock::now();
        Status s = DeferredCommands::run(&queue, String(e.line), out);
        latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (s != e.status || e.reply != out.get()) wrong.fetch_add(1);
      }
    });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(probe.calls.load(), clients * perClient);
  EXPECT_EQ(probe.offThread.load(), 0);
  EXPECT_EQ(probe.overlaps.load(), 0);
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  std::printf("deferred get round trip, %d clients x %d: p50 %.1f us, p99 %.1f us\n", clients, perClient,
              all[all.size() / 2], all[all.size() * 99 / 100]);
}

}  // namespace
