// Eight threads send through one client at once: whoever finds the command connection busy
// opens a temporary connection of its own. Each thread writes its own pump's label and reads
// it back, and reads the demo pump nobody writes; every reply must be its own, and
// ThreadSanitizer must see no race in the client.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ResourceServer.h"
#include "network/HttpClient.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 25;

class SharedClient : public ResourceTest::ResourceServer {};

TEST_F(SharedClient, EightThreadsThroughOneClientGetTheirOwnReplies) {
  std::vector<ObjServer::Pump*> pumps;
  for (int t = 0; t < kThreads; ++t)
    pumps.push_back(root->createChildObject<ObjServer::Pump>(Name(("pump" + std::to_string(t)).c_str())));
  const std::string labelDocument = command("get " + objectName("pump") + " label json");
  const size_t valueAt = labelDocument.find("\"abc\"");
  ASSERT_NE(valueAt, std::string::npos) << labelDocument;
  auto labelOf = [&](const std::string& value) {
    std::string document = labelDocument;
    document.replace(valueAt + 1, 3, value);
    return document;
  };

  Vexa::SharedPtr<HttpClient> client(new HttpClient(HttpProtocol::V3));
  client->setCommandTimeOut(20000);
  ASSERT_EQ(client->connect(String("127.0.0.1"), port()), STATUS_SUCCESS);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string own = "/resources/root/pump" + std::to_string(t) + "&label";
      for (int i = 0; i < kRounds; ++i) {
        const std::string label = "t" + std::to_string(t) + "-" + std::to_string(i);
        String out;
        bool right = client->sendCommand("PUT", own.c_str(), String(label.c_str()), out) == STATUS_SUCCESS &&
                     client->sendCommand("GET", own.c_str(), out) == STATUS_SUCCESS &&
                     ResourceTest::text(out) == labelOf(label) &&
                     client->sendCommand("GET", "/resources/root/pump&label", out) == STATUS_SUCCESS &&
                     ResourceTest::text(out) == labelOf("abc");
        if (!right && wrong.fetch_add(1) < 5) ADD_FAILURE() << "thread " << t << " round " << i << ": " << out.get();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(client->isConnected());
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(ResourceTest::text(pumps[size_t(t)]->label), "t" + std::to_string(t) + "-" + std::to_string(kRounds - 1));
}

}  // namespace
