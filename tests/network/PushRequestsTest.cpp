// Push streams into a running server from this process's own sending side: runs of doubles
// in batches of every size arrive whole and in order, a stream the server ended is noticed
// by the pusher, and a stopping server ends its streams. What arrived is read by curl and jq.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "network/HttpRequestParser.h"
#include "network/NetworkFixtures.h"
#include "network/PushConnectionRemote.h"
#include "network/push/HttpPutPushRequestParser.h"
#include "network/ResourceServer.h"

namespace ResourceTest {
namespace {

class PushRequests : public ResourceServer {
 protected:
  // A recorder of its own under root, and the id of a receiving connection into its value.
  unsigned int openRecorder(const std::string& object, ObjServer::Recorder** made = nullptr) {
    auto* recorder = root->createChildObject<ObjServer::Recorder>(Name(object.c_str()));
    if (made) *made = recorder;
    ObjectPtr connection;
    unsigned int id = 0;
    EXPECT_EQ(tree->pushConnections->openConnection(Name(objectName(object).c_str()), "value",
                                                    Link<Descriptor>(DescriptorHelper<F64>::getDescriptor()),
                                                    &connection, &id),
              STATUS_SUCCESS);
    return id;
  }
  // A communication to the server with its push channel switched.
  Vexa::SharedPtr<RemoteCommunication> communication() {
    Vexa::SharedPtr<RemoteCommunication> comm(new RemoteCommunication());
    EXPECT_EQ(comm->connect("127.0.0.1", port()), STATUS_SUCCESS);
    EXPECT_EQ(comm->connectPushCommunication(), STATUS_SUCCESS);
    return comm;
  }
  // The recorder's statistics as curl fetches them and jq reads them: "[count,sum,last,outOfOrder]".
  std::string statistics(const std::string& object) {
    const std::string cmd = "curl -s --noproxy '*' --max-time 20 -H 'Requested-Format: json' -H 'RodiZO-Protocol: 3' "
                            "'http://" + name + "/resources/root/" + object +
                            "' | jq -c '.[1][\"ObjServer::Recorder\"] | [.count, .sum, .last, .outOfOrder]'";
    std::string out;
    if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
      char buffer[256];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }
  // A bounded poll until the recorder has received count values.
  static bool waitForCount(ObjServer::Recorder* recorder, U64 count) {
    U64 seen = 0;
    for (int i = 0; i < 2000 && seen < count; ++i) {
      recorder->getCount(seen);
      if (seen < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen == count;
  }
};

TEST_F(PushRequests, TenThousandDoublesArriveWholeAndInOrderWhateverTheBatch) {
  for (int batch : {1, 64, 4096}) {
    SCOPED_TRACE(batch);
    const std::string object = "recorder" + std::to_string(batch);
    ObjServer::Recorder* recorder = nullptr;
    const unsigned int id = openRecorder(object, &recorder);
    {
      Vexa::SharedPtr<RemoteCommunication> comm = communication();
      PushConnectionRemote pusher(ObjectPtr(), id, comm, DescriptorHelper<F64>::getDescriptor());
      std::vector<double> values;
      for (int v = 1; v <= 10000; v += batch) {
        values.clear();
        for (int k = v; k < v + batch && k <= 10000; ++k) values.push_back(k);
        ASSERT_EQ(pusher.pushData(InstanceList(values.data(), Integer(sizeof(double)), Integer(values.size()),
                                               DescriptorHelper<F64>::getDescriptor())),
                  STATUS_SUCCESS);
      }
    }
    ASSERT_TRUE(waitForCount(recorder, 10000));
    EXPECT_EQ(statistics(object), "[10000,50005000,10000,0]\n");
  }
}

TEST_F(PushRequests, AStreamTheServerEndedFailsThePushAndTheNextSwitchOpensANewOne) {
  ObjServer::Recorder* recorder = nullptr;
  const unsigned int id = openRecorder("recorder_ended", &recorder);
  Vexa::SharedPtr<RemoteCommunication> comm = communication();
  PushConnectionRemote stranger(ObjectPtr(), id + 100, comm, DescriptorHelper<F64>::getDescriptor());
  double one = 1.0;
  const InstanceList single(&one, Integer(sizeof one), 1, DescriptorHelper<F64>::getDescriptor());
  // The unknown id ends the stream; the pusher learns it within a few pushes.
  Status pushed = STATUS_SUCCESS;
  for (int i = 0; i < 500 && pushed == STATUS_SUCCESS; ++i) {
    pushed = stranger.pushData(single);
    if (pushed == STATUS_SUCCESS) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pushed, STATUS_FAILURE);
  EXPECT_FALSE(comm->getPushClient().getIsConnected());

  ASSERT_EQ(comm->connectPushCommunication(), STATUS_SUCCESS);
  PushConnectionRemote known(ObjectPtr(), id, comm, DescriptorHelper<F64>::getDescriptor());
  EXPECT_EQ(known.pushData(single), STATUS_SUCCESS);
  EXPECT_TRUE(waitForCount(recorder, 1));
}

// The 12-byte header of a push message: three little-endian words.
std::string header(Natural type, Natural id, Natural size) {
  std::string out;
  for (Natural word : {type, id, size})
    for (int i = 0; i < 4; ++i) out.push_back(char((word >> (8 * i)) & 0xFF));
  return out;
}
std::string message(Natural type, Natural id, const std::string& payload) {
  return header(type, id, Natural(payload.size())) + payload;
}
std::string doubles(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
  return out;
}
constexpr Natural PREVIOUS = 0xFFFFFFFFu;

// A time-step notice without payload between two runs is no message to apply: the stream
// stays open, and the run after it still goes to the connection named before it.
TEST_F(PushRequests, ANoticeWithoutPayloadBetweenTwoRunsKeepsTheStream) {
  ObjServer::Recorder* recorder = nullptr;
  const unsigned int id = openRecorder("recorder_notice", &recorder);
  nettest::RawClient pusher(port());
  ASSERT_TRUE(pusher.send("PUT /push/ HTTP/1.1\r\n\r\n"));
  const std::string reply = HttpReplies::PUSH_MODE;
  ASSERT_EQ(pusher.readAtLeast(reply.size()), reply);
  ASSERT_TRUE(pusher.send(message(PushHeader::Message::RAW_DATA, id, doubles({1.0})) +
                          message(PushHeader::Message::DELTAT_UPDATE, id, "") +
                          message(PushHeader::Message::RAW_DATA, PREVIOUS, doubles({2.0}))));
  ASSERT_TRUE(waitForCount(recorder, 2));
  ASSERT_TRUE(pusher.send(message(PushHeader::Message::RAW_DATA, PREVIOUS, doubles({3.0}))));
  ASSERT_TRUE(waitForCount(recorder, 3));
  F64 sum = 0;
  recorder->getSum(sum);
  EXPECT_EQ(sum, 6.0);
  EXPECT_FALSE(pusher.closedByPeer(0));
}

// A payload of exactly the limit is applied; one byte more is refused from its header alone,
// before any of it arrives, and the stream ends.
TEST_F(PushRequests, APayloadOfTheLimitIsAppliedAndOneByteMoreEndsTheStream) {
  struct Restore {
    ~Restore() { HttpPutPushRequestParser::setMaxPayload(HttpPutPushRequestParser::MAX_PAYLOAD); }
  } restore;
  HttpPutPushRequestParser::setMaxPayload(16);
  ObjServer::Recorder* recorder = nullptr;
  const unsigned int id = openRecorder("recorder_limit", &recorder);
  nettest::RawClient pusher(port());
  ASSERT_TRUE(pusher.send("PUT /push/ HTTP/1.1\r\n\r\n"));
  const std::string reply = HttpReplies::PUSH_MODE;
  ASSERT_EQ(pusher.readAtLeast(reply.size()), reply);
  ASSERT_TRUE(pusher.send(message(PushHeader::Message::RAW_DATA, id, doubles({1.0, 2.0}))));
  ASSERT_TRUE(waitForCount(recorder, 2));
  ASSERT_TRUE(pusher.send(header(PushHeader::Message::RAW_DATA, PREVIOUS, 17)));
  EXPECT_TRUE(pusher.closedByPeer());
  U64 count = 0;
  recorder->getCount(count);
  EXPECT_EQ(count, 2u);
}

TEST_F(PushRequests, StoppingTheServerEndsAStreamThatWaitsForData) {
  nettest::RawClient pusher(port());
  ASSERT_TRUE(pusher.send("PUT /push/ HTTP/1.1\r\n\r\n"));
  const std::string reply = HttpReplies::PUSH_MODE;
  ASSERT_EQ(pusher.readAtLeast(reply.size()), reply);
  server->shutdown();
  EXPECT_TRUE(pusher.closedByPeer());
}

}  // namespace
}  // namespace ResourceTest
