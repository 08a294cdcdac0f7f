// The object pointer over shared memory: against the server of this process (every effect
// read back on the server's own objects), and against a recording peer that shows the words
// and flags of each request and answers what the tree would not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientPeers.h"
#include "SharedMemoryServerFixture.h"
#include "ShmRecordingPeer.h"
#include "network/RemoteCalls.h"
#include "network/shm/ObjectPtrSharedMemory.h"
#include "network/shm/PushConnectionSharedMemory.h"
#include "network/shm/SharedMemoryObjectsManager.h"

namespace {

using ResourceTest::text;
using ShmTest::Request;

struct Selector : ObjectPtr::SelectorInterface {
  MOCK_METHOD(void, onLocal, (), (override));
  MOCK_METHOD(void, onSharedMemory, (), (override));
  MOCK_METHOD(void, onHttp, (), (override));
};

// Hands back what it is given, so that a test chooses the output text.
class Quote : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  Status quote(String words, String* out) {
    *out = words;
    return STATUS_SUCCESS;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Quote, Object>::build("ObjectPtrSharedMemoryTest::Quote", [](auto& b) {
      MethodBuilder quote;
      quote.create(&Quote::quote);
      b.descriptor().addMethod("quote", quote);
    });
  }
};

// ---------------------------------------------------------------- the "run" reply

// The reply's lines as both remote pointers read them, for a call (a, b, int* out, String* said).
TEST(RunReply, TheStatusLineAndTheOutputLinesItNames) {
  const struct {
    const char* reply;
    Status status;
    int out;           // starts at -5
    const char* said;  // starts empty
  } cases[] = {
      {"0\n2>42\n", STATUS_SUCCESS, 42, ""},
      {"0\n2>42\n3>done\n", STATUS_SUCCESS, 42, "done"},
      {"3\n", 3, -5, ""},
      // The line feed that ends the reply starts no empty line (which would have no '>').
      {"0\n", STATUS_SUCCESS, -5, ""},
      {"0\n2>8", STATUS_SUCCESS, 8, ""},
      // Only the first '>' ends the index.
      {"0\n3>a>b>\n", STATUS_SUCCESS, -5, "a>b>"},
      {"0\n3>\n", STATUS_SUCCESS, -5, ""},
      // A line without '>', an index that is no number or names no argument: -1.
      {"0\n2\n", STATUS_FAILURE, -5, ""},
      {"0\nx>1\n", STATUS_FAILURE, -5, ""},
      {"0\n2x>1\n", STATUS_FAILURE, -5, ""},
      {"0\n>1\n", STATUS_FAILURE, -5, ""},
      {"0\n4>1\n", STATUS_FAILURE, -5, ""},
      {"0\n-1>1\n", STATUS_FAILURE, -5, ""},
      {"0\n\n2>1\n", STATUS_FAILURE, -5, ""},
      // Outputs stored before the failing line stay stored.
      {"0\n2>9\nbad\n3>late\n", STATUS_FAILURE, 9, ""},
      // No status line, or one that is no number.
      {"", STATUS_FAILURE, -5, ""},
      {"ok\n2>4\n", STATUS_FAILURE, 4, ""},
  };
  for (const auto& c : cases) {
    const int a = 1, b = 2;
    int out = -5;
    String said;
    List<const Argument*> arguments;
    arguments.pushBackItem(new TypedArgumentValue<int>(a));
    arguments.pushBackItem(new TypedArgumentValue<int>(b));
    arguments.pushBackItem(new TypedArgumentPointer<int>(&out));
    arguments.pushBackItem(new TypedArgumentPointer<String>(&said));
    EXPECT_EQ(applyRunReply(String(c.reply), arguments), c.status) << c.reply;
    EXPECT_EQ(out, c.out) << c.reply;
    EXPECT_EQ(text(said), c.said) << c.reply;
    for (const Argument* argument : arguments) delete argument;
  }
}

// ---------------------------------------------------------------- against the server of this process

class ShmPointer : public ShmTest::ShmServer {
 protected:
  // A pointer found by the MEMORY search the server registered.
  ObjectRef memoryPointer(const std::string& path) {
    return ObjectRef(ObjectPtrsManager::getPointer(Name(String(fullName(path).c_str())),
                                                   ObjectPtrsManager::Protocol::MEMORY));
  }
  static ObjectPtrSharedMemory* shared(const ObjectPtr& pointer) {
    return static_cast<ObjectPtrSharedMemory*>((*pointer).get());
  }
  bool connectionsDropTo(int n) {
    for (int i = 0; i < 2000 && shm->getConnectionCount() != n; ++i) Thread::sleep(10);
    return shm->getConnectionCount() == n;
  }
};

TEST_F(ShmPointer, FieldsAndCallsReachTheServersObjects) {
  root->createChildObject<Quote>(Name("quote"));
  ObjectRef pump = memoryPointer("pump");
  ASSERT_TRUE(pump);
  {
    testing::StrictMock<Selector> selector;
    EXPECT_CALL(selector, onSharedMemory()).Times(1);
    (*pump)->selectInterface(&selector);
  }
  EXPECT_EQ(text(pump.getName().getFullName()), fullName("pump"));
  EXPECT_EQ((*pump)->getLocalReference(), nullptr);

  F64 gain = 41;
  EXPECT_EQ((*pump)->setValue("gain", Instance(&gain)), STATUS_SUCCESS);
  gain = 0;
  // The read comes after the write on the same rings: the write is done by then.
  EXPECT_EQ(pump.get("gain", gain), STATUS_SUCCESS);
  EXPECT_EQ(gain, 41);
  EXPECT_EQ(tree->pump->gain, 41);
  String label("a label with blanks");
  EXPECT_EQ((*pump)->setValue("label", Instance(&label)), STATUS_SUCCESS);
  String back;
  EXPECT_EQ(pump.get("label", back), STATUS_SUCCESS);
  EXPECT_EQ(text(back), "a label with blanks");
  List<F64> ports;
  EXPECT_EQ(pump.get("ports", ports), STATUS_SUCCESS);
  EXPECT_EQ(ports.getCount(), 2);
  EXPECT_EQ(pump.get("nofield", gain), STATUS_FAILURE);

  ObjectRef calc = memoryPointer("calc");
  int out = -1;
  EXPECT_EQ(calc.call("sum", 40, 2, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(calc.call("nomethod", 40, 2, &out), STATUS_FAILURE);
  ObjectRef quote = memoryPointer("quote");
  String said;
  EXPECT_EQ(quote.call("quote", String("a>b>c"), &said), STATUS_SUCCESS);
  EXPECT_EQ(text(said), "a>b>c");

  // What the transport does not do fails at once.
  F64 item = 3;
  ObjectPtr copy;
  EXPECT_EQ((*pump)->insertItem("ports", Instance(&item)), STATUS_FAILURE);
  EXPECT_EQ((*pump)->removeItem("ports/0"), STATUS_FAILURE);
  EXPECT_EQ((*pump)->getCopyFromRemote(&copy), STATUS_FAILURE);
  EXPECT_EQ(tree->pump->ports.getCount(), 2);
  EXPECT_EQ(shm->getConnectionCount(), 1) << "the pointers of one peer share one connection";
}

// A set is sent without awaiting an answer: a value the peer refuses still gives 0, and no
// stray answer is left on the rings for the next exchange to read.
TEST_F(ShmPointer, ASetIsFireAndForgetEvenWhenThePeerRefusesIt) {
  ObjectRef recorder = memoryPointer("recorder");
  ASSERT_TRUE(recorder);
  const U64 five = 5;
  const String word("not a number");
  const struct {
    const char* field;
    Instance value;
  } refused[] = {
      {"nofield", Instance(const_cast<U64*>(&five))},
      {"count", Instance(const_cast<U64*>(&five))},
      {"value", Instance(const_cast<String*>(&word))},
  };
  for (const auto& c : refused) EXPECT_EQ((*recorder)->setValue(c.field, c.value), STATUS_SUCCESS) << c.field;
  U64 count = 7;
  EXPECT_EQ(recorder.get("count", count), STATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(ShmPointer, AGetWhoseReplyIsNoValueOfTheTypeFailsAndLeavesTheValue) {
  ObjectRef pump = memoryPointer("pump");
  ASSERT_TRUE(pump);
  F64 number = 2.5;
  EXPECT_EQ(pump.get("label", number), STATUS_FAILURE) << "a text is no number";
  EXPECT_EQ(number, 2.5);
  List<F64> list;
  EXPECT_EQ(pump.get("gain", list), STATUS_FAILURE) << "a number is no list";
}

// Once the peer has gone, exchanges fail but the pointer stays a pointer; an asynchronous
// call still answers 0.
TEST_F(ShmPointer, AfterThePeerHasGoneExchangesFailAndAsynchronousCallsStillAnswerZero) {
  ObjectRef calc = memoryPointer("calc");
  ASSERT_TRUE(calc);
  shm->shutdown();
  int out = -1;
  I32 level = 0;
  EXPECT_EQ(calc.get("level", level), STATUS_FAILURE);
  EXPECT_EQ(calc.call("sum", 1, 2, &out), STATUS_FAILURE);
  List<const Argument*> arguments;
  const int one = 1;
  arguments.pushBackItem(new TypedArgumentValue<int>(one));
  arguments.pushBackItem(new TypedArgumentValue<int>(one));
  arguments.pushBackItem(new TypedArgumentPointer<int>(&out));
  EXPECT_EQ(calc.callMethodAsync("sum", arguments), STATUS_SUCCESS);
  EXPECT_EQ(out, -1);
  EXPECT_TRUE(calc);
}

// An asynchronous call reaches the object although nothing comes back.
TEST_F(ShmPointer, AnAsynchronousCallRunsOnThePeer) {
  ObjectRef recorder = memoryPointer("recorder");
  ObjectRef calc = memoryPointer("calc");
  ASSERT_TRUE(calc);
  List<const Argument*> arguments;
  const I32 level = 3;
  int ignored = 0;
  arguments.pushBackItem(new TypedArgumentValue<int>(level));
  arguments.pushBackItem(new TypedArgumentValue<int>(level));
  arguments.pushBackItem(new TypedArgumentPointer<int>(&ignored));
  EXPECT_EQ(calc.callMethodAsync("sum", arguments), STATUS_SUCCESS);
  // A synchronous exchange after it on the same rings sees the rings in step.
  int out = 0;
  EXPECT_EQ(calc.call("sum", 20, 22, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(ignored, 0) << "an asynchronous call stores no output";
}

// Push connections are negotiated with the peer's push-connections manager and then share
// the communication's one push side, each under the id the peer gave it.
TEST_F(ShmPointer, PushConnectionsOfOnePeerShareThePushSideUnderTheirOwnIds) {
  auto* second = root->createChildObject<ObjServer::Recorder>(Name("recorder2"));
  ObjectRef first = memoryPointer("recorder");
  ObjectRef other = memoryPointer("recorder2");
  ASSERT_TRUE(first);
  ASSERT_TRUE(other);
  const Descriptor* f64 = DescriptorHelper<F64>::getDescriptor();
  Vexa::SharedPtr<PushConnection> a((*first)->openPushConnection("value", f64));
  Vexa::SharedPtr<PushConnection> b((*other)->openPushConnection("value", f64));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  const Natural idA = static_cast<PushConnectionSharedMemory*>(a.get())->getPushId();
  const Natural idB = static_cast<PushConnectionSharedMemory*>(b.get())->getPushId();
  EXPECT_NE(idA, idB);
  EXPECT_NE(tree->pushConnections->findConnection(idA), nullptr);
  EXPECT_NE(tree->pushConnections->findConnection(idB), nullptr);
  EXPECT_EQ(shared(first)->getCommunication().get(), shared(other)->getCommunication().get());
  EXPECT_EQ(shm->getConnectionCount(), 2) << "one call connection and one push connection";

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
  U64 firstCount = 0, firstDisorder = 0;
  F64 firstSum = 0, secondSum = 0;
  tree->recorder->getCount(firstCount);
  tree->recorder->getSum(firstSum);
  tree->recorder->getOutOfOrder(firstDisorder);
  second->getSum(secondSum);
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(firstCount, 100u);
  EXPECT_EQ(firstSum, 5050);
  EXPECT_EQ(firstDisorder, 0u);
  EXPECT_EQ(secondSum, -5050);

  // Releasing a connection closes it on the peer; the push side stays for the other.
  a = Vexa::SharedPtr<PushConnection>();
  ASSERT_NE(tree->pushConnections->findConnection(idA), nullptr);
  EXPECT_FALSE(tree->pushConnections->findConnection(idA)->isOpened());
  EXPECT_TRUE(tree->pushConnections->findConnection(idB)->isOpened());
  EXPECT_EQ(shm->getConnectionCount(), 2);
}

TEST_F(ShmPointer, APushConnectionThePeerDoesNotOpenIsNone) {
  ObjectRef recorder = memoryPointer("recorder");
  ASSERT_TRUE(recorder);
  const Descriptor* f64 = DescriptorHelper<F64>::getDescriptor();
  EXPECT_FALSE((*recorder)->openPushConnection("nofield", f64));
  EXPECT_FALSE((*recorder)->openPushConnection("count", f64)) << "a read-only field takes no pushes";
  EXPECT_FALSE((*recorder)->openPushConnection("value", DescriptorHelper<I32>::getDescriptor()));
  EXPECT_FALSE((*recorder)->openPushConnection(ObjectPtr(), 1, f64));
  EXPECT_FALSE(shared(recorder)->getCommunication()->getPushClient().getIsConnected());
  EXPECT_EQ(shm->getConnectionCount(), 1) << "no push side for nothing to push";
}

// ---------------------------------------------------------------- against a recording peer

class ShmPointerWire : public ShmTest::RecordingShmServer {
 protected:
  void SetUp() override {
    RecordingShmServer::SetUp();
    if (HasFatalFailure()) return;
    Vexa::SharedPtr<SharedMemoryCommunication> communication = new SharedMemoryCommunication(delegates);
    ASSERT_EQ(communication->connect(port()), STATUS_SUCCESS);
    calcName = objectName("calc");
    calc = ObjectRef(ObjectPtr(static_cast<ObjectPtr::Interface*>(
        new ObjectPtrSharedMemory(communication, Name(String(calcName.c_str()))))));
  }
  void TearDown() override {
    calc = ObjectRef();
    RecordingShmServer::TearDown();
  }
  // The requests that carry words (the disconnect at the end carries none).
  std::vector<Request> commands() {
    std::vector<Request> out;
    for (const Request& r : peer->requests())
      if (!(r.flags & PacketFlags::DISCONNECT_REQUEST)) out.push_back(r);
    return out;
  }

  std::string calcName;
  ObjectRef calc;
};

TEST_F(ShmPointerWire, EachExchangeSendsItsWordsWithItsFlags) {
  String label;
  I32 level = 9;
  int out = 0;
  const int a = 40, b = 2;
  List<const Argument*> arguments;
  arguments.pushBackItem(new TypedArgumentValue<int>(a));
  arguments.pushBackItem(new TypedArgumentValue<int>(b));
  arguments.pushBackItem(new TypedArgumentPointer<int>(&out));
  // The empty field is sent, as an empty word.
  (void)calc.get("", label);
  EXPECT_EQ((*calc)->setValue("level", Instance(&level)), STATUS_SUCCESS);
  EXPECT_EQ((*calc)->callMethod("sum", arguments), STATUS_SUCCESS);
  EXPECT_EQ(out, 42);
  EXPECT_EQ((*calc)->callMethodAsync("sum", arguments), STATUS_SUCCESS);
  // Nothing is sent for what the transport does not do.
  ObjectPtr copy;
  EXPECT_EQ((*calc)->insertItem("values", Instance(&level)), STATUS_FAILURE);
  EXPECT_EQ((*calc)->removeItem("values/0"), STATUS_FAILURE);
  EXPECT_EQ((*calc)->getCopyFromRemote(&copy), STATUS_FAILURE);
  EXPECT_EQ(calc.get("label", label), STATUS_SUCCESS);

  const std::vector<Request> expected{
      {PacketFlags::NONE, {"get", calcName, ""}},
      {PacketFlags::NO_RESULT, {"set", calcName, "level", "9"}},
      {PacketFlags::NONE, {"run", calcName, "sum", "40", "2", "__output__"}},
      {PacketFlags::NO_RESULT, {"run", calcName, "sum", "40", "2", "__output__"}},
      {PacketFlags::NONE, {"get", calcName, "label"}},
  };
  EXPECT_EQ(commands(), expected);
  for (const Argument* argument : arguments) delete argument;
}

TEST_F(ShmPointerWire, RepliesTheTreeWouldNotGiveAreReadSafely) {
  const struct {
    const char* word;   // the field or method the script answers
    Byte status;
    const char* reply;
  } script[] = {
      {"gain", 0, "not json"},
      {"ratio", 0, "\"text\""},
      {"bare", 0, "0\n2\n"},
      {"named", 0, "0\nout>5\n"},
      {"refused", 0xFF, "0\n2>6\n"},
  };
  peer->script = [&](const std::vector<std::string>& words, ShmTest::RecordingShmPeer::Reply& reply) {
    for (const auto& s : script)
      if (words.size() > 2 && words[2] == s.word) {
        reply = {s.status, s.reply};
        return true;
      }
    return false;
  };
  F64 number = 1.5;
  EXPECT_EQ(calc.get("gain", number), STATUS_FAILURE);
  EXPECT_EQ(calc.get("ratio", number), STATUS_FAILURE);
  EXPECT_EQ(number, 1.5);
  const struct {
    const char* method;
    Status status;
    int out;
  } calls[] = {
      {"bare", STATUS_FAILURE, -5},
      {"named", STATUS_FAILURE, -5},
      // The peer's failure wins over what its text says.
      {"refused", STATUS_FAILURE, -5},
  };
  for (const auto& c : calls) {
    int out = -5;
    EXPECT_EQ(calc.call(c.method, 1, 2, &out), c.status) << c.method;
    EXPECT_EQ(out, c.out) << c.method;
  }
}

}  // namespace
