// Push connections over shared memory: the frames on the communication's push ring, read raw
// by a recording manager, and the "close" the peer's connection object is told.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "SharedMemoryFakeServer.h"
#include "SharedMemoryServerFixture.h"
#include "framework/LogCapture.h"
#include "framework/object/DeferredDelegates.h"
#include "network/shm/PushConnectionSharedMemory.h"

namespace ShmTest {
namespace {

const char* const kSwitch = "80 00";

std::string header(U32 type, U32 id, U32 size) {
  std::string out(12, '\0');
  std::memcpy(&out[0], &type, 4);
  std::memcpy(&out[4], &id, 4);
  std::memcpy(&out[8], &size, 4);
  return out;
}

std::string frame(U32 id, const std::string& payload) { return header(1, id, U32(payload.size())) + payload; }

template <class T>
std::string imageOf(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

template <class T>
InstanceList listOf(std::vector<T>& values) {
  return InstanceList(values.data(), Integer(sizeof(T)), Integer(values.size()), DescriptorHelper<T>::getDescriptor());
}

// Numbers whose binary form exists only when they are not negative.
class NaturalOnly : public Descriptor {
 public:
  bool canBinarize() const override { return true; }
  Status binarize(const Instance& value, Writer* writer) const override {
    const I32 v = *static_cast<const I32*>(value.instance);
    return v < 0 ? STATUS_FAILURE : writer->writeItem(v);
  }
};

// The peer's connection object: counts the "close" calls it gets.
class PeerConnection : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<PeerConnection, Object>::build("ShmTest::PeerConnection", [](auto& b) {
      MethodBuilder close;
      close.create(&PeerConnection::close);
      b.descriptor().addMethod("close", close);
    });
  }
  Status close() {
    ++closes;
    return answer;
  }
  int closes = 0;
  Status answer = STATUS_SUCCESS;
};

class PushConnectionSharedMemoryTest : public RecordingRoot {
 protected:
  void SetUp() override {
    RecordingRoot::SetUp();
    if (HasFatalFailure()) return;
    peer = root->createChildObject<PeerConnection>(Name("connection"));
    ASSERT_NE(peer, nullptr);
    comm = Vexa::SharedPtr<SharedMemoryCommunication>(new SharedMemoryCommunication(delegates));
    ASSERT_EQ(comm->connect(PORT), 0);
    ASSERT_EQ(comm->connectPushCommunication(), 0);
    ASSERT_EQ(manager->servers.size(), 2u);
    // The recording server never takes a packet: a close would wait for delivery in vain.
    comm->getPushClient().setDeliveryWait(0);
  }
  void TearDown() override {
    comm = Vexa::SharedPtr<SharedMemoryCommunication>();
    RecordingRoot::TearDown();
  }

  std::unique_ptr<PushConnectionSharedMemory> open(Natural id, const Descriptor* type) {
    return std::make_unique<PushConnectionSharedMemory>(ObjectPtr(peer), id, comm, type);
  }
  // What the push ring carried after the switch, raw.
  std::string pushed() {
    std::string all = server(1).written();
    return all.substr(0, 2) == bytes(kSwitch) ? all.substr(2) : "no switch: " + hexOf(all);
  }

  DeferredDelegates delegates{16};
  PeerConnection* peer = nullptr;
  Vexa::SharedPtr<SharedMemoryCommunication> comm;
};

TEST_F(PushConnectionSharedMemoryTest, EachPushIsOneFrameOfItsValuesBinaryFormsOrNothing) {
  static NaturalOnly naturalOnly;
  struct Case {
    const char* name;
    std::function<Status(PushConnectionSharedMemory&)> act;
    const Descriptor* type;
    Status status;
    std::string ring;
    int reports;
  };
  std::vector<double> three{1.5, -2.0, 1e300};
  std::vector<Pair<U64, F64>> samples{{1, 0.5}, {2, 0.25}, {3, 0.125}};
  std::vector<I32> naturals{4, 5};
  const Case cases[] = {
      {"an empty list", [](PushConnectionSharedMemory& c) { return c.pushList(List<double>()); },
       DescriptorHelper<F64>::getDescriptor(), STATUS_SUCCESS, "", 0},
      {"three numbers", [&](PushConnectionSharedMemory& c) { return c.pushData(listOf(three)); },
       DescriptorHelper<F64>::getDescriptor(), STATUS_SUCCESS, frame(7, imageOf(three)), 0},
      {"three time-stamped samples", [&](PushConnectionSharedMemory& c) { return c.pushData(listOf(samples)); },
       DescriptorHelper<Pair<U64, F64>>::getDescriptor(), STATUS_SUCCESS,
       frame(7, std::string(bytes("01 00 00 00 00 00 00 00 00 00 00 00 00 00 E0 3F "
                                  "02 00 00 00 00 00 00 00 00 00 00 00 00 00 D0 3F "
                                  "03 00 00 00 00 00 00 00 00 00 00 00 00 00 C0 3F"))),
       0},
      {"values the connection's type renders",
       [&](PushConnectionSharedMemory& c) { return c.pushData(listOf(naturals)); }, &naturalOnly, STATUS_SUCCESS,
       frame(7, imageOf(naturals)), 0},
      // The value before the failing one is dropped too.
      {"a value without binary form",
       [&](PushConnectionSharedMemory& c) {
         std::vector<I32> bad{4, -1, 5};
         return c.pushData(listOf(bad));
       },
       &naturalOnly, STATUS_FAILURE, "", 1},
  };
  size_t at = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogCapture log;
    auto connection = open(7, k.type);
    EXPECT_EQ(k.act(*connection), k.status);
    EXPECT_EQ(log.count("PushConnectionSharedMemory::pushData(const InstanceList &): "
                        "mDescriptor->binarize(i, &writerData)"),
              k.reports);
    connection->ownClose();
    const std::string all = pushed();
    ASSERT_GE(all.size(), at);
    EXPECT_EQ(hexOf(all.substr(at)), hexOf(k.ring));
    at = all.size();
  }
}

// One connection's payload room serves push after push: a shorter push after a longer one, and
// a push after one that failed half-way, carry their own values and nothing left over.
TEST_F(PushConnectionSharedMemoryTest, EachPushOfOneConnectionCarriesOnlyItsOwnValues) {
  static NaturalOnly naturalOnly;
  LogCapture log;
  auto connection = open(7, &naturalOnly);
  std::vector<I32> three{1, 2, 3}, one{4}, failing{5, -1}, last{6};
  EXPECT_EQ(connection->pushData(listOf(three)), 0);
  EXPECT_EQ(connection->pushData(listOf(one)), 0);
  EXPECT_EQ(connection->pushData(listOf(failing)), -1);
  EXPECT_EQ(connection->pushData(listOf(last)), 0);
  EXPECT_EQ(hexOf(pushed()), hexOf(frame(7, imageOf(three)) + frame(7, imageOf(one)) + frame(7, imageOf(last))));
}

TEST_F(PushConnectionSharedMemoryTest, ConnectionsToOnePeerShareThePushRingEachWithItsId) {
  auto one = open(1, DescriptorHelper<F64>::getDescriptor());
  auto two = open(0xFFFFFFFE, DescriptorHelper<F64>::getDescriptor());
  std::string expected;
  for (double v : {10.0, 20.0}) {
    std::vector<double> a{v}, b{v + 1, v + 2};
    EXPECT_EQ(one->pushData(listOf(a)), 0);
    EXPECT_EQ(two->pushData(listOf(b)), 0);
    expected += frame(1, imageOf(a)) + frame(0xFFFFFFFE, imageOf(b));
  }
  EXPECT_EQ(hexOf(pushed()), hexOf(expected));
  // Still a single push connection: the second opened nothing of its own.
  EXPECT_EQ(manager->servers.size(), 2u);
}

TEST_F(PushConnectionSharedMemoryTest, ThePeerIsToldCloseOnceAndAClosedConnectionPushesNothing) {
  struct Case {
    const char* name;
    std::function<void(PushConnectionSharedMemory&)> act;
    Status closeAnswer;
  };
  const Case cases[] = {
      {"destroyed while connected", [](PushConnectionSharedMemory&) {}, STATUS_SUCCESS},
      {"closed, then destroyed",
       [](PushConnectionSharedMemory& c) {
         c.close();
         c.close();
       },
       STATUS_SUCCESS},
      {"closed by its owner, then closed", [](PushConnectionSharedMemory& c) {
         c.ownClose();
         c.close();
       },
       STATUS_SUCCESS},
      // A refused close counts as done all the same.
      {"close refused by the peer", [](PushConnectionSharedMemory& c) { c.close(); }, STATUS_FAILURE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    peer->closes = 0;
    peer->answer = k.closeAnswer;
    const std::string before = pushed();
    {
      auto connection = open(3, DescriptorHelper<F64>::getDescriptor());
      EXPECT_TRUE(connection->isConnected());
      k.act(*connection);
      EXPECT_EQ(peer->closes, connection->isConnected() ? 0 : 1);
      if (!connection->isConnected()) {
        // The peer no longer knows the id: no frame carries it any more.
        std::vector<double> late{1.0};
        EXPECT_EQ(connection->pushData(listOf(late)), -1);
        EXPECT_EQ(pushed(), before);
      }
    }
    EXPECT_EQ(peer->closes, 1);
  }
  // Closing a push connection leaves the communication's push side to the others.
  EXPECT_TRUE(comm->getPushClient().getIsConnected());
  EXPECT_TRUE(server(1).requests.isOpen());
}

TEST_F(PushConnectionSharedMemoryTest, ALastConnectionHoldingTheCommunicationClosesItsConnectionsAsItGoes) {
  auto connection = open(4, DescriptorHelper<F64>::getDescriptor());
  comm = Vexa::SharedPtr<SharedMemoryCommunication>();
  // Its share alone keeps both connections open.
  EXPECT_TRUE(server(0).requests.isOpen());
  std::vector<double> one{2.0};
  EXPECT_EQ(connection->pushData(listOf(one)), 0);
  connection.reset();
  EXPECT_EQ(peer->closes, 1);
  EXPECT_EQ(hexOf(pushed()), hexOf(frame(4, imageOf(one)) + bytes("03 00 00 00 FF FF FF FF 00 00 00 00 40 00")));
  EXPECT_TRUE(server(1).closedByClient());
  EXPECT_EQ(hexOf(server(0).written()), "40 00");
  EXPECT_TRUE(server(0).closedByClient());
}

TEST_F(PushConnectionSharedMemoryTest, PushesFailOnceThePushRingIsGoneEvenWhileWaitingForRoom) {
  auto connection = open(5, DescriptorHelper<F64>::getDescriptor());
  // More than the ring holds, and nobody reads: the push waits for room until the server's
  // side of the ring closes, as its watchdog does when the server dies.
  std::vector<double> many(size_t(SharedMemoryStream::QUEUE_SIZE) * SharedMemoryStream::PACKET_SIZE / sizeof(double));
  auto blocked = std::async(std::launch::async, [&] { return connection->pushData(listOf(many)); });
  for (int i = 0; i < 2000 && !server(1).requestRingFull(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(server(1).requestRingFull());
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
  server(1).close();
  ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(blocked.get(), -1);

  // Later pushes answer -1 at once and add nothing.
  const std::string before = pushed();
  std::vector<double> one{1.0};
  EXPECT_EQ(connection->pushData(listOf(one)), -1);
  EXPECT_EQ(pushed().size(), before.size());
}

TEST_F(PushConnectionSharedMemoryTest, PushesFailWhenThePushSideWasDisconnected) {
  auto connection = open(5, DescriptorHelper<F64>::getDescriptor());
  comm->getPushClient().disconnect();
  const std::string before = server(1).written();
  std::vector<double> one{1.0};
  EXPECT_EQ(connection->pushData(listOf(one)), -1);
  EXPECT_EQ(server(1).written(), before);
}

// The same against this process's own shared-memory server and the demo tree's recorder.
class PushIntoServer : public ShmServer {
 protected:
  void SetUp() override {
    current = this;
    // The server's rings are checked for leftovers like those the fixture hands out.
    limits.createRing = [](SharedMemoryStream& stream, const Guid& id, int) {
      current->handedOut.push_back(id);
      return stream.create(id);
    };
    ShmServer::SetUp();
  }
  bool connectionsAre(int n) {
    for (int i = 0; i < 1000 && shm->getConnectionCount() != n; ++i) Thread::sleep(10);
    return shm->getConnectionCount() == n;
  }
  U64 recorded(Status (ObjServer::Recorder::*read)(U64&)) {
    U64 n = 0;
    (tree->recorder->*read)(n);
    return n;
  }

  static PushIntoServer* current;
};
PushIntoServer* PushIntoServer::current = nullptr;

TEST_F(PushIntoServer, FramesReachTheFieldInOrderAndTheLastShareEndsBothServerConnections) {
  const Descriptor* f64 = DescriptorHelper<F64>::getDescriptor();
  ObjectPtr connection;
  unsigned int id = 0;
  ASSERT_EQ(tree->pushConnections->openConnection(Name(fullName("recorder").c_str()), "value", Link<Descriptor>(f64),
                                                  &connection, &id),
            0);
  auto* receiving = static_cast<const PushConnectionsManager::Connection*>(root->getObject(connection.getName()));
  ASSERT_NE(receiving, nullptr);

  Vexa::SharedPtr<SharedMemoryCommunication> comm(new SharedMemoryCommunication(delegates));
  ASSERT_EQ(comm->connect(port()), 0);
  ASSERT_EQ(comm->connectPushCommunication(), 0);
  EXPECT_EQ(shm->getConnectionCount(), 2);
  {
    PushConnectionSharedMemory push(connection, id, comm, f64);
    comm = Vexa::SharedPtr<SharedMemoryCommunication>();
    double next = 1;
    U64 sent = 0;
    for (size_t batch : {size_t(1), size_t(64), size_t(4096)}) {
      std::vector<double> values(batch);
      for (double& v : values) v = next++;
      EXPECT_EQ(push.pushData(listOf(values)), 0);
      sent += batch;
    }
    for (int i = 0; i < 1000 && recorded(&ObjServer::Recorder::getCount) < sent; ++i) Thread::sleep(10);
    EXPECT_EQ(recorded(&ObjServer::Recorder::getCount), sent);
    EXPECT_EQ(recorded(&ObjServer::Recorder::getOutOfOrder), 0u);
    EXPECT_TRUE(receiving->isOpened());
  }
  EXPECT_FALSE(receiving->isOpened());
  EXPECT_TRUE(connectionsAre(0));
}

// A connection let go right after its last push: the server has applied every value before
// it hears "close", so nothing arrives under an id it no longer knows, which would also end
// the push side for every other pusher.
TEST_F(PushIntoServer, ValuesPushedRightBeforeTheConnectionGoesHaveAllArrivedWhenItHasGone) {
  const Descriptor* f64 = DescriptorHelper<F64>::getDescriptor();
  Vexa::SharedPtr<SharedMemoryCommunication> comm(new SharedMemoryCommunication(delegates));
  ASSERT_EQ(comm->connect(port()), 0);
  ASSERT_EQ(comm->connectPushCommunication(), 0);
  double next = 1;
  U64 sent = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ObjectPtr connection;
    unsigned int id = 0;
    ASSERT_EQ(tree->pushConnections->openConnection(Name(fullName("recorder").c_str()), "value",
                                                    Link<Descriptor>(f64), &connection, &id),
              0);
    {
      PushConnectionSharedMemory push(connection, id, comm, f64);
      std::vector<double> values(4096);
      for (int batch = 0; batch < 8; ++batch) {
        for (double& v : values) v = next++;
        ASSERT_EQ(push.pushData(listOf(values)), 0);
        sent += values.size();
      }
    }
    EXPECT_EQ(recorded(&ObjServer::Recorder::getCount), sent);
    EXPECT_EQ(recorded(&ObjServer::Recorder::getOutOfOrder), 0u);
    EXPECT_TRUE(comm->getPushClient().getClient().getStreamTx()->isOpen());
  }
}

}  // namespace
}  // namespace ShmTest
