// The shared-memory server: its manager object over HTTP and in process, the connections'
// lifetime (client leaving, shutdown, limit, failed rings) and push mode on the demo tree.
#include <atomic>
#include <cstring>
#include <thread>

#include "SharedMemoryServerFixture.h"
#include "framework/object/DeferredCommands.h"

namespace ShmTest {
namespace {

// A bounded poll until the server's live connections are down to count.
bool waitForConnections(SharedMemoryServer& server, int count) {
  for (int i = 0; i < 1000 && server.getConnectionCount() != count; ++i) Thread::sleep(10);
  return server.getConnectionCount() == count;
}

TEST_F(ShmServer, ConnectGivesFreshRingsForTheOneProtocolAndTakesNoIdOtherwise) {
  Integer low = 0, high = 0;
  EXPECT_EQ(manager->getSupportedProtocol(&low, &high), STATUS_SUCCESS);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 1);

  RawClient* first = client();
  ASSERT_TRUE(first);
  for (Integer protocol : {0, 2, -1}) {
    Natural id = 0;
    Guid request, reply;
    String error("stale");
    EXPECT_EQ(connect(protocol, id, request, reply, error), STATUS_FAILURE) << protocol;
    EXPECT_STREQ(error.get(), "InvalidProtocol");
    EXPECT_TRUE(request.isNull());
    EXPECT_TRUE(reply.isNull());
  }
  RawClient* second = client();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id + 1);
  for (RawClient* c : {first, second}) {
    EXPECT_FALSE(c->requestRing.isNull());
    EXPECT_FALSE(c->replyRing.isNull());
    EXPECT_NE(c->requestRing, c->replyRing);
  }
  EXPECT_NE(first->requestRing, second->requestRing);
  EXPECT_EQ(shm->getConnectionCount(), 2);
}

// The lines of a method call's reply over HTTP, "status\n" then "index>text\n" per output.
std::string patch(ResourceTest::Client& client, const std::string& method, const std::string& arguments) {
  std::string body;
  std::string head = client.request("PATCH", "/resources/root/shared_memory!" + method, "",
                                    "json:{\"List<String>\":[" + arguments + "]}");
  size_t at = head.find("\r\n\r\n");
  return at == std::string::npos ? head : head.substr(at + 4);
}

TEST_F(ShmServer, TheManagerAnswersHttpCallersAsItsMethodsDo) {
  ResourceTest::Client http(port());
  ASSERT_TRUE(http.connected);
  EXPECT_EQ(patch(http, "getSupportedProtocol", "\"__output__\",\"__output__\""), "0\n0>1\n1>1\n");
  const std::string outputs = "\"__output__\",\"__output__\",\"__output__\",\"__output__\"";
  const std::string refused = patch(http, "connect", "\"2\"," + outputs);
  EXPECT_EQ(refused.substr(0, 3), "-1\n");
  EXPECT_NE(refused.find("InvalidProtocol"), std::string::npos) << refused;

  // Twice with protocol 1: ids one apart, two different non-null Guids each.
  Natural ids[2] = {0, 0};
  for (Natural& id : ids) {
    const std::string reply = patch(http, "connect", "\"1\"," + outputs);
    ASSERT_EQ(reply.substr(0, 2), "0\n") << reply;
    unsigned long parsed = 0;
    char request[64] = {}, replyRing[64] = {};
    ASSERT_EQ(std::sscanf(reply.c_str(), "0\n1>%lu\n2>%36s\n3>%36s\n", &parsed, request, replyRing), 3) << reply;
    id = Natural(parsed);
    Guid a{String(request)}, b{String(replyRing)};
    handedOut.push_back(a);
    handedOut.push_back(b);
    EXPECT_FALSE(a.isNull());
    EXPECT_FALSE(b.isNull());
    EXPECT_NE(a, b);
  }
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(shm->getConnectionCount(), 2);
}

// A peer's "run" of connect, as a connection thread serving the peer at address runs it.
Status connectAsPeer(DeferredDelegates& queue, const std::string& managerName, const char* address,
                     String& output) {
  DeferredCommands::PeerAddressScope peer(String(address ? address : ""));
  List<String> words;
  for (const char* w : {"run", managerName.c_str(), "connect", "1", "__output__", "__output__", "__output__",
                        "__output__"})
    words.pushBackItem(String(w));
  return DeferredCommands::runForPeer(&queue, words, output, nullptr);
}

TEST_F(ShmServer, ConnectServesOnlyThisMachinesPeers) {
  const std::string managerName = fullName("shared_memory");
  String output;
  EXPECT_EQ(connectAsPeer(delegates, managerName, "203.0.113.9", output), STATUS_SUCCESS);
  EXPECT_TRUE(output.beginsWith("-1\n")) << output.get();
  EXPECT_TRUE(output.contains(SharedMemoryServer::Manager::NOT_LOCAL_PEER)) << output.get();
  EXPECT_EQ(shm->getConnectionCount(), 0);

  // A loop-back peer, and the HTTP connection's own peer address, get their rings.
  output = String();
  EXPECT_EQ(connectAsPeer(delegates, managerName, "127.0.0.1", output), STATUS_SUCCESS);
  EXPECT_TRUE(output.beginsWith("0\n")) << output.get();
  noteRings(output.get());
  ResourceTest::Client http(port());
  const std::string reply =
      patch(http, "connect", "\"1\",\"__output__\",\"__output__\",\"__output__\",\"__output__\"");
  EXPECT_EQ(reply.substr(0, 2), "0\n");
  noteRings(reply);
  EXPECT_EQ(shm->getConnectionCount(), 2);
}

// Tells the address of the peer whose command calls it.
class PeerProbe : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  Status whoAsks(String* address) {
    *address = DeferredCommands::getPeerAddress();
    return STATUS_SUCCESS;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<PeerProbe, Object>::build("ShmTest::PeerProbe", [](auto& b) {
      MethodBuilder who;
      who.create(&PeerProbe::whoAsks);
      b.descriptor().addMethod("whoAsks", who);
    });
  }
};

TEST_F(ShmServer, AnHttpPeersAddressReachesTheMethodItCalls) {
  root->createChildObject<PeerProbe>(Name("probe"));
  ResourceTest::Client http(port());
  ASSERT_TRUE(http.connected);
  EXPECT_EQ(http.request("PATCH", "/resources/root/probe!whoAsks", "", "json:{\"List<String>\":[\"__output__\"]}"),
            ResourceTest::plain("200 OK", "0\n0>127.0.0.1\n"));
  // Commands of this process, and those that arrive through a ring, come from no network peer.
  RawClient* c = client();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->call({"run", fullName("probe"), "whoAsks", "__output__"}), "0\n0>\n");
  String address("stale");
  EXPECT_EQ(ObjectRef(*root->getObject(Name(fullName("probe").c_str()))).call("whoAsks", &address), STATUS_SUCCESS);
  EXPECT_TRUE(address.isEmpty());
}

TEST_F(ShmServer, ShutdownEndsBlockedClientsAndLaterConnectsFail) {
  RawClient* c[3] = {client(), client(), client()};
  for (RawClient* one : c) ASSERT_TRUE(one);
  std::atomic<int> ended{0};
  std::vector<std::thread> readers;
  for (RawClient* one : c)
    readers.emplace_back([one, &ended] {
      Byte b = 0;
      // Blocks until the ring ends: no reply is ever written.
      if (one->reader->readItem(b) == STATUS_FAILURE) ++ended;
    });
  shm->shutdown();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(shm->getConnectionCount(), 0);
  Natural id = 0;
  Guid request, reply;
  String error("stale");
  EXPECT_EQ(connect(1, id, request, reply, error), STATUS_FAILURE);
  EXPECT_TRUE(error.isEmpty());
  EXPECT_TRUE(request.isNull());
  shm->shutdown();
}

TEST_F(ShmServer, AConnectionWaitingForTheRestOfARequestBlocksNoOther) {
  RawClient* slow = client();
  RawClient* other = client();
  ASSERT_TRUE(slow && other);
  Bytes half = request(PacketFlags::CALL_COMMAND, {"get", fullName("calc"), "name"});
  half.resize(half.size() / 2);
  slow->send(half);
  Byte status = 1;
  EXPECT_NE(other->call({"get", fullName("calc"), "name"}, &status).find("\"Name\":\"" + fullName("calc") + "\""),
            std::string::npos);
  EXPECT_EQ(status, 0);
  // The first request completes once its rest arrives.
  Bytes rest = request(PacketFlags::CALL_COMMAND, {"get", fullName("calc"), "name"});
  slow->send(Bytes(rest.begin() + Bytes::difference_type(half.size()), rest.end()));
  std::string text;
  ASSERT_TRUE(slow->reply(status, text));
  EXPECT_EQ(status, 0);
}

TEST_F(ShmServer, AClientThatLeavesWithoutDisconnectEndsItsConnection) {
  RawClient* c = client();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->call({"get", fullName("calc"), "name"}).empty(), false);
  c->close();
  EXPECT_TRUE(waitForConnections(*shm, 0));
  // Both rings are closed on the server side: their names are gone.
  EXPECT_TRUE(shmNamesWith(c->requestRing.toString().get()).empty());
  EXPECT_TRUE(shmNamesWith(c->replyRing.toString().get()).empty());
}

TEST_F(ShmServer, TheServerGoesWithItsOwnersShareOnceShutDown) {
  RawClient* leaving = client();
  ASSERT_TRUE(client());
  ASSERT_TRUE(leaving);
  leaving->close();
  ASSERT_TRUE(waitForConnections(*shm, 1));
  ASSERT_TRUE(manager->getServer());
  // The ended connection and the live one each held a share; shutdown gives both back.
  shm->shutdown();
  shm.clear();
  EXPECT_FALSE(manager->getServer());
}

class ShmServerLimited : public ShmServer {
 protected:
  void SetUp() override {
    limits.maxConnections = 2;
    ShmServer::SetUp();
  }
};

TEST_F(ShmServerLimited, LiveConnectionsAreCappedAndEndedOnesMakeRoom) {
  RawClient* first = client();
  ASSERT_TRUE(first);
  ASSERT_TRUE(client());
  Natural id = 0;
  Guid request, reply;
  String error;
  EXPECT_EQ(connect(1, id, request, reply, error), STATUS_FAILURE);
  EXPECT_STREQ(error.get(), SharedMemoryServer::Manager::TOO_MANY_CONNECTIONS);
  EXPECT_TRUE(request.isNull());
  first->close();
  ASSERT_TRUE(waitForConnections(*shm, 1));
  EXPECT_TRUE(client());
}

// Makes the request ring, then fails the reply ring's creation; notes both ids.
std::vector<Guid> attempted;
Status failReplyRing(SharedMemoryStream& stream, const Guid& id, int ring) {
  attempted.push_back(id);
  return ring == 0 ? stream.create(id) : STATUS_FAILURE;
}

class ShmServerRingFails : public ShmServer {
 protected:
  void SetUp() override {
    attempted.clear();
    limits.createRing = &failReplyRing;
    ShmServer::SetUp();
  }
};

TEST_F(ShmServerRingFails, AFailedRingLeavesNothingAndUsesUpTheId) {
  Natural ids[2] = {0, 0};
  for (Natural& id : ids) {
    Guid request, reply;
    String error("stale");
    EXPECT_EQ(connect(1, id, request, reply, error), STATUS_FAILURE);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(request.isNull());
  }
  EXPECT_EQ(ids[1], ids[0] + 1);
  ASSERT_EQ(attempted.size(), 4u);
  handedOut.insert(handedOut.end(), attempted.begin(), attempted.end());
  for (const Guid& id : attempted) EXPECT_TRUE(shmNamesWith(id.toString().get()).empty()) << id.toString().get();
  EXPECT_EQ(shm->getConnectionCount(), 0);
}

// ---- push mode

// Values of a connection into a double: their 8-byte images.
Bytes doubles(std::initializer_list<double> values) {
  Bytes out;
  for (double v : values) {
    Byte image[8];
    std::memcpy(image, &v, 8);
    out.insert(out.end(), image, image + 8);
  }
  return out;
}

class ShmPush : public ShmServer {
 protected:
  void SetUp() override {
    ShmServer::SetUp();
    if (HasFatalFailure()) return;
    ObjectPtr connection;
    ASSERT_EQ(tree->pushConnections->openConnection(Name(fullName("recorder").c_str()), "value",
                                                    Link<Descriptor>(DescriptorHelper<F64>::getDescriptor()),
                                                    &connection, &id),
              STATUS_SUCCESS);
    pusher = client();
    ASSERT_TRUE(pusher);
    pusher->send({PacketFlags::SWITCH_PUSH, 0});
  }
  U64 received() {
    U64 n = 0;
    tree->recorder->getCount(n);
    return n;
  }
  bool waitForReceived(U64 count) {
    for (int i = 0; i < 1000 && received() < count; ++i) Thread::sleep(10);
    return received() == count;
  }
  // The server ended the connection: the reply ring closes and the set empties.
  bool ended() { return !pusher->rx.waitData(-1) && waitForConnections(*shm, 0); }

  unsigned int id = 0;
  RawClient* pusher = nullptr;
};

TEST_F(ShmPush, FramesReachTheirConnectionAndNoticesDoNotEndTheMode) {
  Bytes stream = frame(PushHeader::Message::RAW_DATA, id, doubles({1.0, 2.0}));
  for (const Bytes& more : {frame(PushHeader::Message::DELTAT_UPDATE, id), frame(PushHeader::Message::DELTAT_UPDATE, 0),
                            frame(PushHeader::Message::RAW_DATA, id, doubles({3.0})),
                            frame(PushHeader::Message::CLOSE_PUSH_MODE, 0xFFFFFFFFu)})
    stream.insert(stream.end(), more.begin(), more.end());
  pusher->send(stream);
  ASSERT_TRUE(waitForReceived(3));
  F64 sum = 0;
  tree->recorder->getSum(sum);
  EXPECT_EQ(sum, 6.0);
  // Still in push mode after CLOSE_PUSH_MODE: a frame, not a call.
  pusher->send(frame(PushHeader::Message::RAW_DATA, id, doubles({4.0})));
  EXPECT_TRUE(waitForReceived(4));
  EXPECT_TRUE(pusher->quiet());
  EXPECT_EQ(shm->getConnectionCount(), 1);
}

struct EndingFrame {
  const char* what;
  Bytes (*make)(unsigned int id);
  bool closeAfter;  // the client closes its request ring behind the bytes
  U64 applied;      // values applied before the fault was met
};

class ShmPushEnds : public ShmPush, public ::testing::WithParamInterface<EndingFrame> {};

TEST_P(ShmPushEnds, AFrameItCannotApplyEndsTheConnection) {
  pusher->send(GetParam().make(id));
  if (GetParam().closeAfter) pusher->tx.close();
  EXPECT_TRUE(ended());
  EXPECT_EQ(received(), GetParam().applied);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ShmPushEnds,
    ::testing::Values(
        EndingFrame{"unknown id",
                    [](unsigned int id) { return frame(PushHeader::Message::RAW_DATA, id + 1000, doubles({1})); },
                    false, 0},
        EndingFrame{"empty data", [](unsigned int id) { return frame(PushHeader::Message::RAW_DATA, id); }, false, 0},
        EndingFrame{"over the payload limit",
                    [](unsigned int id) { return frame(PushHeader::Message::RAW_DATA, id, {}, 0xFFFFFFF0u); }, false,
                    0},
        // One double and a part: the push of the rest makes no progress (as over HTTP, the
        // whole value before it is applied).
        EndingFrame{"no progress",
                    [](unsigned int id) { return frame(PushHeader::Message::RAW_DATA, id, Bytes(12, 0)); }, false, 1},
        EndingFrame{"payload cut short",
                    [](unsigned int id) { return frame(PushHeader::Message::RAW_DATA, id, doubles({1, 2}), 24); },
                    true, 0},
        EndingFrame{"header cut short", [](unsigned int) { return Bytes{1, 0, 0, 0, 0}; }, true, 0}),
    [](const ::testing::TestParamInfo<EndingFrame>& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

}  // namespace
}  // namespace ShmTest
