// The shared-memory server under concurrent clients: calls on several connections at once
// each get their own reply, and a shutdown racing with connects and leaving clients ends
// every connection.
#include <atomic>
#include <mutex>
#include <thread>

#include "SharedMemoryServerFixture.h"
#include "system/core/Commands.h"

namespace ShmTest {
namespace {

Status echoCommand(const List<String>& words, String& out) {
  for (Integer i = 1; i < words.getCount(); ++i) out.append(words[i]);
  return STATUS_SUCCESS;
}

class ShmConcurrent : public ShmServer {
 protected:
  void SetUp() override {
    ShmServer::SetUp();
    echo.set("shm_echo", &echoCommand);
  }
  Command echo;
};

TEST_F(ShmConcurrent, EveryReplyMatchesItsRequestOnEveryConnection) {
  constexpr int CLIENTS = 4, CALLS = 200;
  RawClient* c[CLIENTS];
  for (RawClient*& one : c) {
    one = client();
    ASSERT_TRUE(one);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < CLIENTS; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < CALLS; ++i) {
        const std::string tag = std::to_string(k) + "/" + std::to_string(i);
        Byte status = 1;
        if (c[k]->call({"shm_echo", tag, std::string(size_t(i % 300), 'p')}, &status) !=
                tag + std::string(size_t(i % 300), 'p') ||
            status != 0)
          ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ShmConcurrent, ShutdownAmidConnectsAndLeavingClientsEndsEveryConnection) {
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::mutex noted;
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k)
    threads.emplace_back([&] {
      while (!stop.load()) {
        RawClient c;
        String error;
        Status s = manager->connect(1, &c.id, &c.requestRing, &c.replyRing, &error);
        if (s != STATUS_SUCCESS) continue;
        {
          std::lock_guard<std::mutex> hold(noted);
          handedOut.push_back(c.requestRing);
          handedOut.push_back(c.replyRing);
        }
        ++made;
        // Some clients open and call, some never open their rings; all leave.
        if (made.load() % 2 == 0 && c.open() == STATUS_SUCCESS) c.call({"shm_echo", "x"});
        c.close();
      }
    });
  for (int i = 0; i < 2000 && made.load() < 12; ++i) Thread::sleep(5);
  shm->shutdown();
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_GE(made.load(), 12);
  EXPECT_EQ(shm->getConnectionCount(), 0);
  String error;
  Natural id = 0;
  Guid request, reply;
  EXPECT_EQ(manager->connect(1, &id, &request, &reply, &error), STATUS_FAILURE);
}

}  // namespace
}  // namespace ShmTest
