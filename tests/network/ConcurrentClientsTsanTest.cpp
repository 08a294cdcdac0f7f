// Sixteen clients, each on one keep-alive connection, mix writes and reads of the published
// tree through the server at once: each writes its own pump's label and reads it back, reads
// the demo pump nobody writes, and reads its pump's name (answered on the connection thread,
// the rest on the tree's command thread). Every reply must be the right one, byte for byte,
// and ThreadSanitizer must see no race between the accept thread, the connection threads and
// the tree's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ResourceServer.h"

namespace {

using ResourceTest::plain;
using ResourceTest::uncached;

constexpr int kConnections = 16;
constexpr int kRequests = 1000;
const std::string kJson = "Requested-Format: json\r\nRodiZO-Protocol: 3\r\n";

class ConcurrentClients : public ResourceTest::ResourceServer {};

TEST_F(ConcurrentClients, SixteenConnectionsMixingReadsAndWritesGetTheirOwnReplies) {
  std::vector<ObjServer::Pump*> pumps;
  std::vector<std::string> names;
  for (int c = 0; c < kConnections; ++c) {
    names.push_back("pump" + std::to_string(c));
    pumps.push_back(root->createChildObject<ObjServer::Pump>(Name(names.back().c_str())));
  }
  // The documents the replies must hold, made by the tree's own commands before any client
  // runs: a label document is the same for every value but the value itself.
  const std::string labelDocument = command("get " + objectName("pump") + " label json");
  const size_t valueAt = labelDocument.find("\"abc\"");
  ASSERT_NE(valueAt, std::string::npos) << labelDocument;
  auto labelReply = [&](const std::string& value) {
    std::string document = labelDocument;
    document.replace(valueAt + 1, 3, value);
    return uncached("200 OK", document, ResourceTest::JSON);
  };
  std::vector<std::string> nameReplies;
  for (const std::string& n : names) nameReplies.push_back(uncached("200 OK", command("get " + objectName(n) + " name json"), ResourceTest::JSON));

  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c)
    clients.emplace_back([&, c] {
      ResourceTest::Client client(port());
      const std::string own = "/resources/root/" + names[size_t(c)];
      std::string label = "abc";
      for (int i = 0; client.connected && i < kRequests; ++i) {
        std::string reply, expected;
        switch (i % 4) {
          case 0:
            label = "c" + std::to_string(c) + "-" + std::to_string(i);
            reply = client.request("PUT", own + "&label", kJson, label);
            expected = plain("200 OK", "");
            break;
          case 1:
            reply = client.request("GET", own + "&label", kJson);
            expected = labelReply(label);
            break;
          case 2:
            reply = client.request("GET", "/resources/root/pump&label", kJson);
            expected = labelReply("abc");
            break;
          default:
            reply = client.request("GET", own + "&name", kJson);
            expected = nameReplies[size_t(c)];
        }
        if (reply != expected) {
          if (wrong.fetch_add(1) < 5) ADD_FAILURE() << "connection " << c << " request " << i << ":\n" << reply;
          if (reply.empty()) return;
        }
      }
      if (!client.connected) wrong.fetch_add(kRequests);
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int c = 0; c < kConnections; ++c)
    EXPECT_EQ(ResourceTest::text(pumps[size_t(c)]->label), "c" + std::to_string(c) + "-" + std::to_string(kRequests - 4));
}

}  // namespace
