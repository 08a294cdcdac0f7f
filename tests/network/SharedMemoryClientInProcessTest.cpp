// The shared-memory client and server in one process: root, server and client, the client
// reaching the manager through the local pointer on the root's own port.
#include <chrono>
#include <future>
#include <mutex>

#include "ClientPeers.h"
#include "SharedMemoryServerFixture.h"
#include "framework/object/DeferredDelegates.h"
#include "network/shm/SharedMemoryClient.h"

namespace ShmTest {
namespace {

using namespace std::chrono_literals;

// The rings the server made during a test, to check that none is left in /dev/shm.
std::mutex ringsLock;
std::vector<Guid> ringsMade;
Status recordRing(SharedMemoryStream& stream, const Guid& id, int) {
  {
    std::lock_guard<std::mutex> hold(ringsLock);
    ringsMade.push_back(id);
  }
  return stream.create(id);
}

List<String> wordsOf(std::initializer_list<std::string> items) {
  List<String> words;
  for (const std::string& w : items) words.pushBackItem(String(w.c_str()));
  return words;
}

class ShmClientInProcess : public ShmServer {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(ringsLock);
      ringsMade.clear();
    }
    limits.createRing = &recordRing;
    ShmServer::SetUp();
  }
  void TearDown() override {
    shmClients.clear();
    ShmServer::TearDown();
    std::lock_guard<std::mutex> hold(ringsLock);
    for (const Guid& id : ringsMade)
      for (const std::string& left : shmNamesWith(id.toString().get())) {
        ADD_FAILURE() << "left in /dev/shm: " << left;
        ::unlink(("/dev/shm/" + left).c_str());
      }
  }

  SharedMemoryClient& newClient(int protocol = SharedMemoryClient::CURRENT_PROTOCOL) {
    shmClients.push_back(std::make_unique<SharedMemoryClient>(delegates, protocol));
    return *shmClients.back();
  }
  bool connectionsDropTo(int n) {
    for (int i = 0; i < 1000 && shm->getConnectionCount() != n; ++i) Thread::sleep(10);
    return shm->getConnectionCount() == n;
  }

  std::vector<std::unique_ptr<SharedMemoryClient>> shmClients;
};

TEST_F(ShmClientInProcess, ClientConnectsThroughTheRootsOwnPortAndRunsCommands) {
  SharedMemoryClient& client = newClient();
  int minimum = 0, maximum = 0;
  ASSERT_EQ(client.getSupportedProtocol(port(), minimum, maximum), 0);
  EXPECT_EQ(minimum, 1);
  EXPECT_EQ(maximum, 1);
  ASSERT_EQ(client.connect(port()), 0);
  EXPECT_TRUE(client.isConnected());
  // A connected client takes no second connection.
  EXPECT_EQ(client.connect(port()), -1);
  EXPECT_EQ(shm->getConnectionCount(), 1);

  String reply;
  EXPECT_EQ(client.callCommand(wordsOf({"get", fullName("calc"), "name"}), reply), 0);
  EXPECT_EQ(std::string(reply.get()), command("get " + fullName("calc") + " name"));
  EXPECT_EQ(client.callCommand(wordsOf({"run", fullName("calc"), "sum", "2", "3", "__output__"}), reply), 0);
  EXPECT_EQ(std::string(reply.get()), "0\n2>5\n");
  // A command that fails on the server: -1, not 255, with the server's text.
  Status expected = 0;
  const std::string text = command("get " + fullName("nothing") + " name", &expected);
  ASSERT_EQ(expected, -1);
  EXPECT_EQ(client.callCommand(wordsOf({"get", fullName("nothing"), "name"}), reply), -1);
  EXPECT_EQ(std::string(reply.get()), text);

  client.disconnect();
  EXPECT_TRUE(connectionsDropTo(0));
}

TEST_F(ShmClientInProcess, ARefusedProtocolIsLoggedAndTakesNoConnection) {
  clienttest::LogCapture log;
  SharedMemoryClient& client = newClient(2);
  EXPECT_EQ(client.connect(port()), -1);
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(log.count("Shared memory server doesn't recognize your protocol version !"), 1);
  EXPECT_EQ(shm->getConnectionCount(), 0);
}

// Runs synchronous calls, one after the other, on the thread that processes the delegates
// the client was given.
struct CallsOnDelegatesThread {
  SharedMemoryClient* client;
  std::vector<List<String>> calls;
  std::promise<std::vector<std::pair<Status, std::string>>> outcome;
  Status run() {
    std::vector<std::pair<Status, std::string>> results;
    for (const List<String>& words : calls) {
      String reply;
      Status s = client->callCommand(words, reply);
      results.emplace_back(s, reply.get());
    }
    outcome.set_value(results);
    return STATUS_SUCCESS;
  }
};

TEST_F(ShmClientInProcess, SynchronousCallsOnTheDelegatesThreadRunTheirOwnRequests) {
  SharedMemoryClient& client = newClient();
  ASSERT_EQ(client.connect(port()), 0);
  // The server runs each request on that same thread, which waits for the reply: the waiting
  // caller must run the request itself. The second call shows that the first reply's packet
  // was given back, so that the wait really waits and runs the request again.
  CallsOnDelegatesThread calls{&client,
                               {wordsOf({"run", fullName("calc"), "sum", "20", "22", "__output__"}),
                                wordsOf({"run", fullName("calc"), "sum", "1", "2", "__output__"})},
                               {}};
  auto done = calls.outcome.get_future();
  ASSERT_TRUE(delegates.post(
      new DeferredDelegates::DeferredDelegate0<Status>(Delegate<Status()>(&calls, &CallsOnDelegatesThread::run))));
  if (done.wait_for(20s) != std::future_status::ready) {
    // Frees the stuck thread so that the test can end.
    client.getStreamRx()->close();
    done.wait();
    FAIL() << "the calls on the delegates thread did not complete";
  }
  const std::vector<std::pair<Status, std::string>> expected{{0, "0\n2>42\n"}, {0, "0\n2>3\n"}};
  EXPECT_EQ(done.get(), expected);
}

TEST_F(ShmClientInProcess, PushModeCarriesFramesToAPushConnectionUntilTheDisconnect) {
  unsigned int id = 0;
  ObjectPtr connection;
  ASSERT_EQ(tree->pushConnections->openConnection(Name(fullName("recorder").c_str()), "value",
                                                  Link<Descriptor>(DescriptorHelper<F64>::getDescriptor()),
                                                  &connection, &id),
            STATUS_SUCCESS);
  SharedMemoryClient& client = newClient();
  ASSERT_EQ(client.connect(port()), 0);
  EXPECT_EQ(client.openPushMode(), 0);
  {
    Writer frames(client.getStreamTx());
    for (F64 v : {1.5, 2.5}) {
      PushHeader header;
      header.messageType = PushHeader::Message::RAW_DATA;
      header.pushId = id;
      header.size = 8;
      header.write(frames);
      frames.writeItem(v);
    }
  }
  U64 count = 0;
  for (int i = 0; i < 1000 && (tree->recorder->getCount(count), count < 2); ++i) Thread::sleep(10);
  EXPECT_EQ(count, 2u);
  F64 sum = 0;
  tree->recorder->getSum(sum);
  EXPECT_EQ(sum, 4.0);
  // The close header keeps the server in push mode; the disconnect request that follows is
  // cut short by the rings' close and the connection ends without applying anything more.
  client.closePushMode();
  client.disconnect();
  EXPECT_TRUE(connectionsDropTo(0));
  tree->recorder->getCount(count);
  EXPECT_EQ(count, 2u);
}

TEST_F(ShmClientInProcess, ServerShutdownEndsTheClientsCallsAndLaterConnects) {
  std::vector<SharedMemoryClient*> connected;
  for (int i = 0; i < 3; ++i) {
    SharedMemoryClient& c = newClient();
    ASSERT_EQ(c.connect(port()), 0);
    connected.push_back(&c);
  }
  EXPECT_EQ(shm->getConnectionCount(), 3);
  shm->shutdown();
  for (SharedMemoryClient* c : connected) {
    String reply("stale");
    EXPECT_EQ(c->callCommand(wordsOf({"get", fullName("calc"), "name"}), reply), -1);
    EXPECT_FALSE(c->getStreamRx()->isOpen());
  }
  EXPECT_EQ(newClient().connect(port()), -1);
}

// Holds the server's request thread until released, as a server busy with a long request.
struct HoldRequests : DeferredDelegate {
  std::shared_future<void> release;
  std::promise<void>* holding = nullptr;
  void exec() override {
    holding->set_value();
    release.wait();
    setCompleted();
  }
};

// A server that lives but answers only after the client's bound: the call fails, the reply
// that comes late reaches no later call, the server ends that connection, and the client,
// connected again, gets the answers to its own requests.
TEST_F(ShmClientInProcess, AReplyThatComesAfterTheBoundReachesNoLaterCall) {
  SharedMemoryClient& client = newClient();
  client.setReplyTimeOut(300);
  ASSERT_EQ(client.connect(port()), 0);
  std::promise<void> release, holding;
  auto* hold = new HoldRequests;
  hold->release = release.get_future().share();
  hold->holding = &holding;
  ASSERT_TRUE(delegates.post(hold));
  holding.get_future().wait();

  String reply("stale");
  auto call = std::async(std::launch::async,
                         [&] { return client.callCommand(wordsOf({"get", fullName("calc"), "name"}), reply); });
  // Without a bound only the server's answer would end the call.
  const bool ended = call.wait_for(10s) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(ended) << "the call did not end at its bound";
  EXPECT_EQ(call.get(), -1);
  EXPECT_EQ(std::string(reply.get()), "stale");
  EXPECT_TRUE(connectionsDropTo(0));
  EXPECT_EQ(client.callCommand(wordsOf({"run", fullName("calc"), "sum", "2", "3", "__output__"}), reply), -1);
  EXPECT_EQ(std::string(reply.get()), "stale");

  client.disconnect();
  ASSERT_EQ(client.connect(port()), 0);
  EXPECT_EQ(client.callCommand(wordsOf({"run", fullName("calc"), "sum", "2", "3", "__output__"}), reply), 0);
  EXPECT_EQ(std::string(reply.get()), "0\n2>5\n");
  client.disconnect();
  EXPECT_TRUE(connectionsDropTo(0));
}

}  // namespace
}  // namespace ShmTest
