// The sending side of remote push connections against a peer that records every byte of the
// push channel: the bytes of each message, what is never written, and a channel that died.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StreamRecordingPeer.h"
#include "framework/LogCapture.h"
#include "network/PushConnectionRemote.h"
#include "system/io/Writer.h"

namespace {

using nettest::StreamRecordingPeer;
using Event = StreamRecordingPeer::Event;

std::string header(U32 type, U32 id, U32 size) {
  std::string bytes(12, '\0');
  std::memcpy(&bytes[0], &type, 4);
  std::memcpy(&bytes[4], &id, 4);
  std::memcpy(&bytes[8], &size, 4);
  return bytes;
}

std::string doubles(const std::vector<double>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

InstanceList listOf(std::vector<double>& values, const Descriptor* type = DescriptorHelper<F64>::getDescriptor()) {
  return InstanceList(values.data(), Integer(sizeof(double)), Integer(values.size()), type);
}

// A double whose binary form exists only for values that are not negative.
class NonNegativeDouble : public Descriptor {
 public:
  bool canBinarize() const override { return true; }
  Status binarize(const Instance& value, Writer* writer) const override {
    const double v = *static_cast<const double*>(value.instance);
    return v < 0 ? STATUS_FAILURE : writer->writeItem(v);
  }
};

// A communication to a recording peer with its push channel in push mode.
struct Channel {
  StreamRecordingPeer peer;
  Vexa::SharedPtr<RemoteCommunication> comm{new RemoteCommunication()};

  bool open() {
    return peer.port() > 0 && comm->connect("127.0.0.1", peer.port()) == STATUS_SUCCESS &&
           comm->connectPushCommunication() == STATUS_SUCCESS;
  }
  int pushConnection() const {
    const auto switches = peer.requests("PUT /push/");
    return switches.empty() ? 0 : switches[0].connection;
  }
  // Drops the communication and waits for the channel's end; everything it carried.
  std::string closeAndRead() {
    const int push = pushConnection();
    comm = Vexa::SharedPtr<RemoteCommunication>();
    peer.waitFor([&](const std::vector<Event>& events) {
      for (const Event& e : events)
        if (e.kind == "close" && e.connection == push) return true;
      return false;
    });
    return peer.pushedOn(push);
  }
};

const std::string kClosePushMode = header(3, 0, 0);

TEST(PushConnectionRemote, WritesEachMessageWholeAndNothingElse) {
  NonNegativeDouble nonNegative;
  struct Case {
    const char* name;
    std::function<Status(PushConnectionRemote&)> act;
    const Descriptor* type;
    Status status;
    std::string bytes;
  };
  const Case cases[] = {
      {"three doubles on id 7",
       [](PushConnectionRemote& c) {
         std::vector<double> v{1.5, -2.0, 3.25};
         return c.pushData(listOf(v));
       },
       DescriptorHelper<F64>::getDescriptor(), STATUS_SUCCESS, header(1, 7, 24) + doubles({1.5, -2.0, 3.25})},
      {"a delta-t update", [](PushConnectionRemote& c) { return c.pushMessage(PushHeader::Message::DELTAT_UPDATE); },
       DescriptorHelper<F64>::getDescriptor(), STATUS_SUCCESS, header(2, 7, 0)},
      {"an empty list",
       [](PushConnectionRemote& c) {
         std::vector<double> none;
         return c.pushData(listOf(none));
       },
       DescriptorHelper<F64>::getDescriptor(), STATUS_SUCCESS, ""},
      // The value that binarizes before the failing one is dropped too.
      {"a value without binary form",
       [](PushConnectionRemote& c) {
         std::vector<double> v{1.0, -1.0};
         return c.pushData(listOf(v));
       },
       &nonNegative, STATUS_FAILURE, ""},
      {"the connection made and destroyed", [](PushConnectionRemote&) { return STATUS_SUCCESS; },
       DescriptorHelper<F64>::getDescriptor(), STATUS_SUCCESS, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Channel channel;
    ASSERT_TRUE(channel.open());
    LogCapture log;
    {
      PushConnectionRemote connection(ObjectPtr(), 7, channel.comm, k.type);
      EXPECT_EQ(k.act(connection), k.status);
    }
    EXPECT_EQ(log.count("ComponentCommon/Network/Remote/PushConnectionRemote(18): Status "
                        "PushConnectionRemote::pushData(const InstanceList &): mDescriptor->binarize(i, &writerData)"),
              k.status == STATUS_FAILURE ? 1 : 0);
    // The channel's own last message shows that nothing else came before it.
    EXPECT_EQ(channel.closeAndRead(), k.bytes + kClosePushMode);
  }
}

TEST(PushConnectionRemote, ConnectionsOfOneCommunicationShareItsChannelTaggedByTheirIds) {
  Channel channel;
  ASSERT_TRUE(channel.open());
  {
    PushConnectionRemote one(ObjectPtr(), 1, channel.comm, DescriptorHelper<F64>::getDescriptor());
    PushConnectionRemote two(ObjectPtr(), 2, channel.comm, DescriptorHelper<F64>::getDescriptor());
    for (double v : {10.0, 20.0}) {
      std::vector<double> a{v}, b{v + 1, v + 2};
      EXPECT_EQ(one.pushData(listOf(a)), STATUS_SUCCESS);
      EXPECT_EQ(two.pushData(listOf(b)), STATUS_SUCCESS);
    }
  }
  EXPECT_EQ(channel.closeAndRead(), header(1, 1, 8) + doubles({10}) + header(1, 2, 16) + doubles({11, 12}) +
                                        header(1, 1, 8) + doubles({20}) + header(1, 2, 16) + doubles({21, 22}) +
                                        kClosePushMode);
  EXPECT_EQ(channel.peer.requests("PUT /push/").size(), 1u);
}

// One connection's payload room serves push after push: a shorter push after a longer one, and
// a push after one that failed half-way, carry their own values and nothing left over.
TEST(PushConnectionRemote, EachPushOfOneConnectionCarriesOnlyItsOwnValues) {
  NonNegativeDouble nonNegative;
  Channel channel;
  ASSERT_TRUE(channel.open());
  {
    LogCapture log;
    PushConnectionRemote connection(ObjectPtr(), 7, channel.comm, &nonNegative);
    std::vector<double> three{1.0, 2.0, 3.0}, one{4.0}, failing{5.0, -1.0}, last{6.0};
    EXPECT_EQ(connection.pushData(listOf(three)), STATUS_SUCCESS);
    EXPECT_EQ(connection.pushData(listOf(one)), STATUS_SUCCESS);
    EXPECT_EQ(connection.pushData(listOf(failing)), STATUS_FAILURE);
    EXPECT_EQ(connection.pushData(listOf(last)), STATUS_SUCCESS);
  }
  EXPECT_EQ(channel.closeAndRead(), header(1, 7, 24) + doubles({1, 2, 3}) + header(1, 7, 8) + doubles({4}) +
                                        header(1, 7, 8) + doubles({6}) + kClosePushMode);
}

TEST(PushConnectionRemote, DeadChannelFailsEveryPushAndIsNoLongerConnected) {
  auto peer = std::make_unique<StreamRecordingPeer>();
  ASSERT_GT(peer->port(), 0);
  Vexa::SharedPtr<RemoteCommunication> comm(new RemoteCommunication());
  ASSERT_EQ(comm->connect("127.0.0.1", peer->port()), STATUS_SUCCESS);
  ASSERT_EQ(comm->connectPushCommunication(), STATUS_SUCCESS);
  PushConnectionRemote connection(ObjectPtr(), 3, comm, DescriptorHelper<F64>::getDescriptor());
  std::vector<double> v{1.0};
  ASSERT_EQ(connection.pushData(listOf(v)), STATUS_SUCCESS);

  peer.reset();
  // The peer's end reaches us some time after its process is gone: a bounded poll.
  Status pushed = STATUS_SUCCESS;
  for (int i = 0; i < 500 && pushed == STATUS_SUCCESS; ++i) {
    pushed = connection.pushData(listOf(v));
    if (pushed == STATUS_SUCCESS) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(pushed, STATUS_FAILURE);
  EXPECT_FALSE(comm->getPushClient().getIsConnected());
  EXPECT_EQ(connection.pushData(listOf(v)), STATUS_FAILURE);
  EXPECT_EQ(connection.pushMessage(PushHeader::Message::DELTAT_UPDATE), STATUS_FAILURE);
}

}  // namespace
