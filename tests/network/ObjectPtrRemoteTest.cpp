// The remote object pointer: against a running server of this process (every change seen on
// the server's own objects), and against a recording peer that shows the bytes of each request
// and answers what no server of ours would (replies of calls, version 1, bad documents).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ClientPeers.h"
#include "ResourceServer.h"
#include "SilentListener.h"
#include "framework/serialization/JsonFileFormat.h"
#include "framework/serialization/Serializer.h"
#include "network/ObjectPtrRemote.h"
#include "network/PushConnectionRemote.h"
#include "network/RemoteObjectsManager.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace object_ptr_remote_test {

namespace {

using clienttest::LogCapture;
using clienttest::ok;
using clienttest::RecordingPeer;
using clienttest::Reply;
using ResourceTest::text;

constexpr int kTimeOutMs = 20000;

// Records which kind of interface answered.
struct Kind : ObjectPtr::SelectorInterface {
  std::string seen;
  void onLocal() override { seen += "local"; }
  void onSharedMemory() override { seen += "shared-memory"; }
  void onHttp() override { seen += "http"; }
};

std::string kindOf(const ObjectPtr& pointer) {
  Kind kind;
  if (*pointer) (*pointer)->selectInterface(&kind);
  return kind.seen;
}

// The object a local pointer holds, deleted with what it owns.
void deleteCopy(ObjectPtr& copy) {
  Vexa::SharedPtr<ObjectPtr::Interface> held = *copy;
  const Object* object = held ? held->getLocalReference() : nullptr;
  copy = ObjectPtr();
  if (object) object->getDescriptor()->deleteInstance(const_cast<Object*>(object));
}

// The document without the object's place in a tree (its "parent").
std::string json(const Instance& instance) {
  Serializer serializer;
  serializer.setFormat(Serializer::Format::JSON);
  serializer.setLinkedObjects(SerializerLinkedObjects::DONT_EXPORT);
  String out;
  StringStream stream(&out, 1024);
  serializer.save(instance, static_cast<StreamProvider*>(&stream), nullptr);
  return std::regex_replace(text(out), std::regex("\"parent\":\"[^\"]*\""), "\"parent\":\"\"");
}

// ---------------------------------------------------------------- against a server of ours

class RemotePointer : public ResourceTest::ResourceServer {
 protected:
  ObjectRef lookUp(const std::string& path) {
    return ObjectRef(ObjectPtrsManager::getPointer(Name(String(objectName(path).c_str())), ObjectPtrsManager::Protocol::REMOTE));
  }
};

TEST_F(RemotePointer, EveryOperationChangesTheServersObject) {
  ObjectRef pump = lookUp("pump");
  ASSERT_TRUE(pump);
  EXPECT_EQ(kindOf(pump), "http");
  EXPECT_EQ(text(pump.getName().getFullName()), objectName("pump"));
  EXPECT_EQ((*pump)->getLocalReference(), nullptr);

  F64 gain = 0;
  EXPECT_EQ(pump.get("gain", gain), STATUS_SUCCESS);
  EXPECT_EQ(gain, 1.5);

  F64 newGain = 2.5;
  EXPECT_EQ((*pump)->setValue("gain", Instance(&newGain)), STATUS_SUCCESS);
  EXPECT_EQ(tree->pump->gain, 2.5);
  String label("a label with blanks");
  EXPECT_EQ((*pump)->setValue("label", Instance(&label)), STATUS_SUCCESS);
  EXPECT_EQ(tree->pump->label, "a label with blanks");

  F64 port = 7;
  EXPECT_EQ((*pump)->insertItem("ports", Instance(&port)), STATUS_SUCCESS);
  EXPECT_EQ((*pump)->removeItem("ports/0"), STATUS_SUCCESS);
  ASSERT_EQ(tree->pump->ports.getCount(), 2);
  EXPECT_EQ(tree->pump->ports[0], 2.0);
  EXPECT_EQ(tree->pump->ports[1], 7.0);
  List<F64> ports;
  EXPECT_EQ(pump.get("ports", ports), STATUS_SUCCESS);
  EXPECT_EQ(ports.getCount(), 2);

  // Failures of the server come back as failures, and the object stays as it was.
  EXPECT_EQ(pump.get("nofield", gain), STATUS_FAILURE);
  EXPECT_EQ((*pump)->removeItem("ports/9"), STATUS_FAILURE);
  EXPECT_EQ(tree->pump->ports.getCount(), 2);

  ObjectRef calc = lookUp("calc");
  int out = -1;
  EXPECT_EQ(calc.call("sum", 20, 22, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(calc.call("nomethod", 20, 22, &out), STATUS_FAILURE);
}

TEST_F(RemotePointer, TwoNamesOfOneServerShareOneCommunication) {
  ObjectRef pump = lookUp("pump");
  ObjectRef calc = lookUp("calc");
  ASSERT_TRUE(pump);
  ASSERT_TRUE(calc);
  auto* first = static_cast<ObjectPtrRemote*>((*pump).get());
  auto* second = static_cast<ObjectPtrRemote*>((*calc).get());
  EXPECT_EQ(first->getCommunication().get(), second->getCommunication().get());
  EXPECT_EQ(text(first->getObjectPath()), "/resources/root/pump");
}

// The copy is a new object outside the tree whose document equals the server's object's;
// the server's object keeps its name and place. (An object without links: linked objects
// written inline become objects of their own, which the caller places or deletes too.)
TEST_F(RemotePointer, ACopyIsANewUnregisteredObjectWithTheSameDocument) {
  vault->codes.pushBackItem(5);
  ObjectRef remote = lookUp("vault");
  ASSERT_TRUE(remote);
  ObjectPtr copy;
  ASSERT_EQ((*remote)->getCopyFromRemote(&copy), STATUS_SUCCESS);
  ASSERT_TRUE(copy);
  EXPECT_EQ(kindOf(copy), "local");
  const Object* made = (*copy)->getLocalReference();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, vault);
  EXPECT_EQ(made->getParent(), nullptr);
  EXPECT_EQ(root->getObject(Name(String(objectName("vault").c_str()))), vault);
  EXPECT_EQ(json(Instance(const_cast<Object*>(made), made->getDescriptor())), json(Instance(vault, vault->getDescriptor())));
  deleteCopy(copy);
}

// Typed calls through the remote pointer: a descriptor input travels as its full name, a
// handle output comes back as a name that the searches resolve.
TEST_F(RemotePointer, TypedCallsSendDescriptorsAndReadHandlesByName) {
  ObjectRef manager = lookUp("push_connections_manager");
  ASSERT_TRUE(manager);
  ObjectPtr connection;
  unsigned int id = 0;
  Link<Descriptor> type(const_cast<Descriptor*>(DescriptorHelper<F64>::getDescriptor()));
  EXPECT_EQ(manager.call("openConnection", Name(objectName("recorder").c_str()), String("value"), type, &connection, &id),
            STATUS_SUCCESS);
  EXPECT_GT(id, 0u);
  ASSERT_TRUE(connection);
  EXPECT_NE(tree->pushConnections->findConnection(id), nullptr);
  EXPECT_EQ(manager.call("openConnection", Name(objectName("recorder").c_str()), String("count"), type, &connection, &id),
            STATUS_FAILURE)
      << "a read-only field takes no pushes";
}

// Push connections opened through remote pointers share the communication's one channel,
// each writing under its own id; what cannot be opened gives no connection.
TEST_F(RemotePointer, PushConnectionsOfOneHostShareTheChannelUnderTheirOwnIds) {
  auto* second = root->createChildObject<ObjServer::Recorder>(Name("recorder2"));
  ObjectRef first = lookUp("recorder");
  ObjectRef other = lookUp("recorder2");
  ASSERT_TRUE(first);
  ASSERT_TRUE(other);
  const Descriptor* f64 = DescriptorHelper<F64>::getDescriptor();
  Vexa::SharedPtr<PushConnection> a((*first)->openPushConnection("value", f64));
  Vexa::SharedPtr<PushConnection> b((*other)->openPushConnection("value", f64));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(static_cast<PushConnectionRemote*>(a.get())->getPushId(), static_cast<PushConnectionRemote*>(b.get())->getPushId());
  EXPECT_TRUE(static_cast<ObjectPtrRemote*>((*first).get())->getCommunication()->getPushClient().getIsConnected());
  // Interleaved runs: each lands in its own field, whole and in order.
  for (int run = 0; run < 10; ++run) {
    std::vector<F64> values;
    for (int k = 1; k <= 10; ++k) values.push_back(F64(run * 10 + k));
    ASSERT_EQ(a->pushData(InstanceList(values.data(), Integer(sizeof(F64)), 10, f64)), STATUS_SUCCESS);
    for (F64& v : values) v = -v;
    ASSERT_EQ(b->pushData(InstanceList(values.data(), Integer(sizeof(F64)), 10, f64)), STATUS_SUCCESS);
  }
  U64 count = 0;
  for (int i = 0; i < 2000 && count < 100; ++i) {
    second->getCount(count);
    if (count < 100) Thread::sleep(10);
  }
  U64 firstCount = 0, firstDisorder = 0, secondDisorder = 0;
  F64 firstSum = 0, secondSum = 0;
  tree->recorder->getCount(firstCount);
  tree->recorder->getSum(firstSum);
  tree->recorder->getOutOfOrder(firstDisorder);
  second->getSum(secondSum);
  second->getOutOfOrder(secondDisorder);
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(firstCount, 100u);
  EXPECT_EQ(firstSum, 5050);
  EXPECT_EQ(firstDisorder, 0u);
  EXPECT_EQ(secondSum, -5050);
  EXPECT_EQ(secondDisorder, 99u) << "decreasing values, all of them in their order";

  EXPECT_FALSE((*first)->openPushConnection("nofield", f64));
  EXPECT_FALSE((*first)->openPushConnection("value", DescriptorHelper<I32>::getDescriptor()));
  EXPECT_FALSE((*first)->openPushConnection(ObjectPtr(), 1, f64));
}

// Takes a handle by name, as any method with an object argument does.
class Reach : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  Status reach(const ObjectPtr& target, int* found) {
    *found = bool(target) ? 1 : 0;
    return STATUS_SUCCESS;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Reach, Object>::build("ObjectPtrRemoteTest::Reach", [](auto& b) {
      MethodBuilder method;
      method.create(&Reach::reach);
      b.descriptor().addMethod("reach", method);
    });
  }
};

// A name in a request resolves to another server only when its host is an allowed peer: the
// request cannot make this process connect elsewhere. The same name from this process does.
TEST_F(RemotePointer, ANameInARequestReachesOnlyAllowedHosts) {
  unsetenv("VX_HTTP_ALLOWED_PEERS");
  nettest::SilentListener elsewhere("127.1.2.3");
  ASSERT_GT(elsewhere.port, 0);
  root->createChildObject<Reach>(Name("reach"));
  const std::string target = "127.1.2.3:" + std::to_string(elsewhere.port) + "/resources/root/elsewhere";
  ResourceTest::Client client(port());
  std::string reply = client.request("PATCH", "/resources/root/reach!reach", "",
                                     "json:{\"List<String>\":[\"" + target + "\",\"__output__\"]}");
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << reply;
  EXPECT_EQ(reply.substr(reply.size() - 6), "0\n1>0\n") << reply;
  EXPECT_FALSE(elsewhere.pending());

  RemoteObjectsManager* manager = remoteObjectsManager().get();
  manager->setConnectWait(200);
  ObjectPtr local(String(target.c_str()));
  manager->setConnectWait(RemoteObjectsManager::CONNECT_WAIT_MS);
  EXPECT_FALSE(local);
  EXPECT_TRUE(elsewhere.pending());
}

// ---------------------------------------------------------------- against a recording peer

std::string protocolInfo(int minimum, int maximum) {
  return ok("Supported protocol versions\nminimum:" + std::to_string(minimum) + "\nmaximum:" + std::to_string(maximum)) +
         "\r\n";
}
const std::string kRefused = "HTTP/1.1 426 Upgrade Required\r\nServer: VexaHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";

// The body of a recorded request.
std::string bodyOf(const std::string& request) {
  size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}
std::string lineOf(const std::string& request) { return request.substr(0, request.find("\r\n")); }
// A document without the blanks between its tokens (for texts without blanks).
std::string compact(std::string document) {
  document.erase(std::remove(document.begin(), document.end(), ' '), document.end());
  return document;
}

// A pointer on /resources/root/calc of the peer, its communication connected (and negotiated
// by the peer's first replies).
ObjectPtr pointerTo(const RecordingPeer& peer) {
  Vexa::SharedPtr<RemoteCommunication> communication = new RemoteCommunication();
  communication->setServer(String("127.0.0.1"), peer.port());
  communication->getHttpClient().setCommandTimeOut(kTimeOutMs);
  if (communication->getHttpClient().connectWithResult(String("127.0.0.1"), peer.port()) !=
      HttpClient::ConnectionResult::CONNECTED)
    return ObjectPtr();
  return ObjectPtr(static_cast<ObjectPtr::Interface*>(
      new ObjectPtrRemote(communication, String("/resources/root/calc"), Name("127.0.0.1:1/resources/root/calc"))));
}

TEST(RemotePointerReplies, TheCallsReplyGivesTheStatusAndWritesTheOutputsItNames) {
  struct Case {
    const char* reply;
    Status status;
    int third;        // the int output after the call (starts at -5)
    const char* said;  // the String output of the second call
  } cases[] = {
      {"0\n2>17\n", STATUS_SUCCESS, 17, ""},
      {"3\n", 3, -5, ""},
      {"-1\n", STATUS_FAILURE, -5, ""},
      // An index outside the arguments, or a line without '>', fails the call.
      {"0\n5>x\n", STATUS_FAILURE, -5, ""},
      {"0\n2\n", STATUS_FAILURE, -5, ""},
      {"0\n-1>4\n", STATUS_FAILURE, -5, ""},
      // Outputs written before a bad line stay written.
      {"0\n2>9\n7>1\n", STATUS_FAILURE, 9, ""},
      // A status line that is no number fails.
      {"ok\n2>4\n", STATUS_FAILURE, 4, ""},
  };
  std::vector<Reply> replies{ok("")};
  for (const Case& c : cases) replies.push_back(ok(c.reply));
  replies.push_back(ok("0\n1>a>b\n"));
  replies.push_back(ok(""));
  RecordingPeer peer(replies);
  ObjectRef calc(pointerTo(peer));
  ASSERT_TRUE(calc);
  for (const Case& c : cases) {
    int third = -5;
    EXPECT_EQ(calc.call("sum", 2, 3, &third), c.status) << c.reply;
    EXPECT_EQ(third, c.third) << c.reply;
  }
  // An output holding '>' is kept whole.
  String said;
  EXPECT_EQ(calc.call("shout", String("x"), &said), STATUS_SUCCESS);
  EXPECT_EQ(text(said), "a>b");

  LogCapture log;
  int third = -5;
  EXPECT_EQ(calc.call("sum", 2, 3, &third), STATUS_FAILURE);
  EXPECT_EQ(log.count("ComponentCommon/Network/Remote/ObjectPtrRemote(197): Status ObjectPtrRemote::callMethod(const "
                      "String &, const List<const Argument *> &): !output.isEmpty() failed"),
            1)
      << log.all();

  // The request: inputs as their texts, outputs as the marker, in a JSON list of strings.
  std::vector<clienttest::Record> records = peer.records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(lineOf(records[1].bytes), "PATCH /resources/root/calc!sum HTTP/1.1");
  EXPECT_EQ(compact(bodyOf(records[1].bytes)), "json:[{\"version\":2},{\"List<String>\":[\"2\",\"3\",\"__output__\"]}]");
}

TEST(RemotePointerReplies, AnAsynchronousCallSendsTheRequestAndAlwaysSucceeds) {
  RecordingPeer peer({ok(""), ok("-1\n"), Reply(clienttest::DROP)}, clienttest::DROP);
  ObjectRef calc(pointerTo(peer));
  ASSERT_TRUE(calc);
  List<const Argument*> arguments;
  int out = -1;
  const int four = 4;
  arguments.pushBackItem(new TypedArgumentValue<int>(four));
  arguments.pushBackItem(new TypedArgumentPointer<int>(&out));
  EXPECT_EQ(calc.callMethodAsync("sum", arguments), STATUS_SUCCESS);
  EXPECT_EQ(out, -1);
  ASSERT_EQ(peer.records().size(), 2u);
  EXPECT_EQ(compact(bodyOf(peer.records()[1].bytes)), "json:[{\"version\":2},{\"List<String>\":[\"4\",\"__output__\"]}]");
}

// Each request's line and body, and how a value becomes a body.
TEST(RemotePointerReplies, RequestsCarryTheFieldPathAndTheValuesText) {
  RecordingPeer peer({ok("")});
  ObjectPtr calc = pointerTo(peer);
  ASSERT_TRUE(calc);
  F64 number = 2.5;
  ResourceTest::Vault::Inner inner;
  inner.depth = 9;
  const Instance structure(&inner, ResourceTest::Vault::Inner::getClassDescriptor());
  String structureText;
  ASSERT_EQ(structure.descriptor->get(structure, Instance(&structureText, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ((*calc)->setValue("gain", Instance(&number)), STATUS_SUCCESS);
  EXPECT_EQ((*calc)->insertItem("ports", Instance(&number)), STATUS_SUCCESS);
  EXPECT_EQ((*calc)->insertItem("inners", structure), STATUS_SUCCESS);
  EXPECT_EQ((*calc)->removeItem("ports/1"), STATUS_SUCCESS);
  const struct {
    const char* line;
    std::string body;
  } expected[] = {
      {"PUT /resources/root/calc&gain HTTP/1.1", "2.5"},
      {"POST /resources/root/calc&ports HTTP/1.1", "native:2.5"},
      {"POST /resources/root/calc&inners HTTP/1.1", "json:" + text(structureText)},
      {"DELETE /resources/root/calc&ports/1 HTTP/1.1", ""},
  };
  std::vector<clienttest::Record> records = peer.records();
  ASSERT_EQ(records.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lineOf(records[i + 1].bytes), expected[i].line);
    EXPECT_EQ(bodyOf(records[i + 1].bytes), expected[i].body) << expected[i].line;
  }
  EXPECT_NE(text(structureText).find("\"version\":2"), std::string::npos) << "the current JSON for a current server";
}

// A server of version 1 reads JSON of version 0; the thread writes what it wrote before afterwards.
TEST(RemotePointerReplies, AVersionOneServerGetsJsonOfVersionZeroAndTheThreadKeepsItsVersion) {
  RecordingPeer peer({kRefused, protocolInfo(1, 1), ok("")});
  ObjectPtr calc = pointerTo(peer);
  ASSERT_TRUE(calc);
  ResourceTest::Vault::Inner inner;
  inner.depth = 4;
  const Instance structure(&inner, ResourceTest::Vault::Inner::getClassDescriptor());
  String v0, v1;
  JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V0);
  structure.descriptor->get(structure, Instance(&v0, getStringDescriptor()));
  JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V1);
  structure.descriptor->get(structure, Instance(&v1, getStringDescriptor()));
  ASSERT_NE(text(v0), text(v1));

  EXPECT_EQ((*calc)->setValue("inner", structure), STATUS_SUCCESS);
  EXPECT_EQ((*calc)->insertItem("inners", structure), STATUS_SUCCESS);
  EXPECT_EQ(JsonFileFormat::getThreadEncoderVersionToUse(), JsonFileFormat::V1);
  JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V2);

  std::vector<clienttest::Record> records = peer.records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(bodyOf(records[3].bytes), text(v0));
  EXPECT_EQ(bodyOf(records[4].bytes), "json:" + text(v0));
  EXPECT_NE(records[3].bytes.find("RodiZO-Protocol: 1\r\n"), std::string::npos);
}

// Replies that do not decode: a field keeps failing cleanly, a copy is a failure (not an empty
// success) and leaves the caller's pointer alone.
TEST(RemotePointerReplies, RepliesThatDoNotDecodeFailAndLeaveTheTargetsAlone) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  RecordingPeer peer({ok(""), ok("not json"), ok(deep), ok("not json"), ok(deep), ok("[{\"version\":2},{\"Nothing::Such\":{}}]")});
  ObjectPtr calc = pointerTo(peer);
  ASSERT_TRUE(calc);
  F64 value = 3;
  EXPECT_EQ((*calc)->getValue("gain", Instance(&value)), STATUS_FAILURE);
  EXPECT_EQ((*calc)->getValue("gain", Instance(&value)), STATUS_FAILURE);
  EXPECT_EQ(value, 3);
  ObjectPtr kept(static_cast<const Object*>(nullptr));
  ObjectPtr before = kept;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*calc)->getCopyFromRemote(&kept), STATUS_FAILURE) << i;
    EXPECT_EQ(kept.getInterface().get(), before.getInterface().get()) << i;
  }
}

// A communication whose client is not connected: no request, and the failure as reported.
TEST(RemotePointerReplies, WithoutConnectionNothingIsSentAndFailuresAreReported) {
  Vexa::SharedPtr<RemoteCommunication> communication = new RemoteCommunication();
  ObjectPtr calc(static_cast<ObjectPtr::Interface*>(
      new ObjectPtrRemote(communication, String("/resources/root/calc"), Name("127.0.0.1:1/resources/root/calc"))));
  communication = Vexa::SharedPtr<RemoteCommunication>();
  EXPECT_TRUE(calc);
  EXPECT_EQ((*calc)->getLocalReference(), nullptr);
  F64 value = 1;
  const char* file = "ComponentCommon/Network/Remote/ObjectPtrRemote";
  struct Case {
    std::function<Status()> operation;
    std::string report;
    bool notConnectedLine;
  } cases[] = {
      {[&] { return (*calc)->setValue("gain", Instance(&value)); },
       std::string(file) + "(145): Status ObjectPtrRemote::setValue(const String &, const Instance &): setRemoteValue(name, value) failed",
       true},
      {[&] { return (*calc)->getValue("gain", Instance(&value)); },
       std::string(file) + "(140): Status ObjectPtrRemote::getValue(const String &, const Instance &): getRemoteValue(name, value) failed",
       false},
      {[&] { return (*calc)->insertItem("ports", Instance(&value)); },
       std::string(file) + "(150): Status ObjectPtrRemote::insertItem(const String &, const Instance &): insertRemoteItem(name, value) failed",
       true},
      {[&] { return (*calc)->removeItem("ports/0"); },
       std::string(file) + "(155): Status ObjectPtrRemote::removeItem(const String &): removeRemoteItem(name) failed",
       false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.operation(), STATUS_FAILURE) << c.report;
    EXPECT_EQ(log.count(c.report), 1) << log.all();
    EXPECT_EQ(log.count("sendCommand: not connected to destination"), c.notConnectedLine ? 1 : 0) << c.report;
  }
  ObjectPtr copy;
  EXPECT_EQ((*calc)->getCopyFromRemote(&copy), STATUS_FAILURE);
  EXPECT_FALSE(copy.getInterface());
  int out = 0;
  EXPECT_EQ(ObjectRef(calc).call("sum", 1, 2, &out), STATUS_FAILURE);
}

}  // namespace

}  // namespace object_ptr_remote_test
