// Object handles: the dispatch of a name to the registered searches, local handles that
// follow their object's life, name normalisation and handles as call arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/CalcFixture.h"
#include "framework/LogCapture.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/TypedArguments.h"
#include "system/ipc/NetworkInterfaceManager.h"

using namespace CalcFixture;
using Protocol = ObjectPtrsManager::Protocol;

namespace {

// A search that writes its letter into the shared trace and finds what the tree holds
// when it is told to answer.
struct FakeSearch {
  char letter;
  std::string* trace;
  bool answers = false;
  Objects* tree = nullptr;
  std::string asked;  // the last name the search was given
  bool search(const Name& name, ObjectPtr& result) {
    *trace += letter;
    asked = name.getFullName().get();
    if (!answers) return false;
    const Object* found = tree ? tree->getObject(name) : nullptr;
    if (!found) return false;
    result = ObjectPtr(found);
    return true;
  }
  ObjectPtrsManager::SearchCallback callback() { return {this, &FakeSearch::search}; }
};

struct Pointers : ::testing::Test {
  Objects root{"r"};
  Calc* calc = nullptr;
  std::string trace;
  FakeSearch local{'L', &trace, true, &root};
  FakeSearch remote{'R', &trace};
  FakeSearch memory{'M', &trace};
  Pointers() {
    ObjectPtrsManager::getCallbacks().clear();
    calc = root.createChildObject<Calc>(Name("calc"));
  }
  ~Pointers() override {
    ObjectPtrsManager::getCallbacks().clear();
    root.deleteAllObjects();
  }
};

TEST_F(Pointers, SearchesAreAskedInProtocolOrderAndMemoryOnlyWhenNamed) {
  // Registered in the reverse of the order they are asked in.
  ObjectPtrsManager::registerSearchCallback(memory.callback(), Protocol::MEMORY);
  ObjectPtrsManager::registerSearchCallback(remote.callback(), Protocol::REMOTE);
  ObjectPtrsManager::registerSearchCallback(local.callback(), Protocol::LOCAL);
  struct Case {
    int mask;
    const char* name;
    const char* asked;
    bool found;
  } cases[] = {
      {1, "r/missing", "L", false},   {2, "r/missing", "R", false},  {6, "r/missing", "RM", false},
      {255, "r/missing", "LR", false}, {4, "r/missing", "M", false},  {255, "r/calc", "L", true},
      {2, "r/calc", "R", false},       {8, "r/calc", "", false},
  };
  for (const Case& c : cases) {
    trace.clear();
    ObjectPtr handle = ObjectPtrsManager::getPointer(Name(c.name), Protocol::Type(c.mask));
    EXPECT_EQ(trace, c.asked) << c.mask << " " << c.name;
    EXPECT_EQ(bool(handle), c.found) << c.mask << " " << c.name;
    EXPECT_EQ(bool(handle.getInterface()), c.found) << c.mask << " " << c.name;
  }
  // The text constructor asks everything but MEMORY.
  trace.clear();
  ObjectPtr byText("r/calc");
  EXPECT_EQ(byText.getName(), calc->getName());
  EXPECT_EQ(trace, "L");
}

TEST_F(Pointers, TheFirstRegistrationForAProtocolStays) {
  FakeSearch second{'2', &trace};
  EXPECT_FALSE(ObjectPtrsManager::hasCallback(Protocol::REMOTE));
  ObjectPtrsManager::registerSearchCallback(remote.callback(), Protocol::REMOTE);
  EXPECT_TRUE(ObjectPtrsManager::hasCallback(Protocol::REMOTE));
  EXPECT_FALSE(ObjectPtrsManager::hasCallback(Protocol::ALL));
  ObjectPtrsManager::registerSearchCallback(second.callback(), Protocol::REMOTE);
  ObjectPtrsManager::getPointer(Name("r/x"), Protocol::REMOTE);
  EXPECT_EQ(trace, "R");
  // With an empty map nothing is found and nothing is asked.
  ObjectPtrsManager::getCallbacks().clear();
  trace.clear();
  EXPECT_FALSE(ObjectPtrsManager::getPointer(Name("r/calc"), Protocol::ALL));
  EXPECT_EQ(trace, "");
}

// What a handle answers through its life: made empty, on a placeholder, on a live object
// and after the object is gone.
TEST_F(Pointers, LocalHandlesFollowTheirObjectAndAnswerSafelyWhenItIsGone) {
  ObjectPtr empty(static_cast<const Object*>(nullptr));
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty.getInterface());
  EXPECT_TRUE(empty.getName().isEmpty());
  EXPECT_FALSE(*empty);
  String unread("kept");
  EXPECT_EQ(ObjectRef(empty).get("name", unread), STATUS_FAILURE);
  EXPECT_EQ(unread, "kept");

  PlaceHolder holder("later");
  ObjectPtr onHolder(&holder);
  EXPECT_TRUE(onHolder.getInterface());
  EXPECT_FALSE(onHolder);

  ObjectRef handle = calc->getAsReference();
  ObjectPtr copy = handle;
  EXPECT_EQ(copy.getInterface(), handle.getInterface());
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)->getLocalReference(), calc);
  int level = 0;
  EXPECT_EQ(handle.get("name", level), STATUS_FAILURE);  // a name does not read as a number
  String name;
  EXPECT_EQ(handle.get("name", name), STATUS_SUCCESS);
  EXPECT_STREQ(name.get(), "r/calc");

  root.deleteObject(calc);
  calc = nullptr;
  EXPECT_FALSE(copy);
  EXPECT_FALSE(handle);
  EXPECT_EQ(handle.get("name", unread), STATUS_FAILURE);
  EXPECT_EQ(unread, "kept");
  auto gone = *copy;
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->getLocalReference(), nullptr);
  EXPECT_TRUE(gone->getName().isEmpty());
  EXPECT_EQ(gone->getValue("name", Instance(&name, getStringDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(gone->setValue("name", Instance(&name, getStringDescriptor())), STATUS_FAILURE);
  List<const Argument*> none;
  EXPECT_EQ(gone->callMethod("clear", none), STATUS_FAILURE);
  EXPECT_EQ(gone->openPushConnection("x", nullptr), nullptr);
  // Selection still works: the kind does not change when the object goes.
  struct Kind : ObjectPtr::SelectorInterface {
    std::string seen;
    void onLocal() override { seen += "local"; }
    void onSharedMemory() override { seen += "memory"; }
    void onHttp() override { seen += "http"; }
  } kind;
  gone->selectInterface(&kind);
  EXPECT_EQ(kind.seen, "local");
  // A local handle adds and removes no list items and copies nothing.
  EXPECT_EQ(gone->insertItem("x", Instance()), STATUS_FAILURE);
  EXPECT_EQ(gone->removeItem("x"), STATUS_FAILURE);
  EXPECT_EQ(gone->getCopyFromRemote(nullptr), STATUS_FAILURE);
}

// A local interface that counts its deletion.
class CountedLocal : public ObjectPtrLocal {
 public:
  CountedLocal(const Object* target, int* deleted) : ObjectPtrLocal(target), deleted(deleted) {}
  ~CountedLocal() override { ++*deleted; }
  int* deleted;
};

// Handles copied through their descriptor share one count per interface; the last handle
// to let go deletes the interface, and a handle made and deleted by the descriptor takes and
// gives back one share.
TEST_F(Pointers, HandleCopiesShareOneCountAndTheLastDeletesTheInterface) {
  const Descriptor* type = ObjectPtr::getClassDescriptor();
  auto copy = [type](ObjectPtr& to, ObjectPtr& from) {
    EXPECT_EQ(type->set(Instance(&to, type), Instance(&from, type)), STATUS_SUCCESS);
  };
  auto count = [](const ObjectPtr& handle) { return handle.getInterface()->getRefCountedData()->getDataRefCount(); };
  int deletedA = 0, deletedB = 0;
  ObjectPtr a(static_cast<ObjectPtr::Interface*>(new CountedLocal(calc, &deletedA)));
  ObjectPtr b(static_cast<ObjectPtr::Interface*>(new CountedLocal(calc, &deletedB)));
  ObjectPtr a2;
  copy(a2, a);
  EXPECT_EQ(a2.getInterface(), a.getInterface());
  EXPECT_EQ(count(a), 2);

  // Another handle of the same referent, or the handle itself, changes no count: even the
  // only handle of an interface keeps it.
  copy(a2, a);
  copy(a, a);
  copy(b, b);
  EXPECT_EQ(count(a), 2);
  EXPECT_EQ(count(b), 1);
  EXPECT_TRUE(a && a2 && b);
  EXPECT_EQ(deletedB, 0);

  // Over the only handle of a referent: that interface goes.
  copy(b, a);
  EXPECT_EQ(deletedB, 1);
  EXPECT_EQ(count(a), 3);

  // From an empty handle: the destination lets go and is empty.
  ObjectPtr none;
  copy(b, none);
  EXPECT_FALSE(b.getInterface());
  EXPECT_EQ(count(a), 2);

  void* made = type->createInstance();
  ASSERT_TRUE(made);
  copy(*static_cast<ObjectPtr*>(made), a);
  EXPECT_EQ(count(a), 3);
  type->deleteInstance(made);
  EXPECT_EQ(count(a), 2);

  copy(a2, none);
  EXPECT_EQ(deletedA, 0);
  copy(a, none);
  EXPECT_EQ(deletedA, 1);
}

TEST_F(Pointers, CallsThroughAReferenceConsumeTheirArguments) {
  ObjectRef handle(*calc);
  ObjectRef none;
  struct Case {
    const ObjectRef* target;
    const char* method;
    Status status;
    int out;
  } cases[] = {
      {&handle, "sum", STATUS_SUCCESS, 5},
      {&handle, "missing", STATUS_FAILURE, 0},
      {&none, "sum", STATUS_FAILURE, 0},
  };
  for (const Case& c : cases) {
    for (bool async : {false, true}) {
      int out = 0;
      List<const Argument*> args;
      auto* a = new TypedArgumentValueInstanced<int>();
      a->instanceData = 2;
      auto* b = new TypedArgumentValueInstanced<int>();
      b->instanceData = 3;
      args.pushBackItem(a);
      args.pushBackItem(b);
      args.pushBackItem(new TypedArgumentPointer<int>(&out));
      LogCapture log;
      Status s = async ? c.target->callMethodAsync(c.method, args) : c.target->callMethod(c.method, args);
      EXPECT_EQ(s, c.status) << c.method;
      EXPECT_EQ(out, c.out) << c.method;
      EXPECT_TRUE(args.isEmpty());
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

// Typed calls: values are inputs, pointers outputs filled straight in the caller's variables.
TEST_F(Pointers, TypedCallsFillTheCallersVariablesLocally) {
  ObjectRef handle(*calc);
  int out = -1;
  EXPECT_EQ(handle.call("sum", 2, 3, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(calc->runs, 1);

  // Inputs stay as the caller wrote them, even where the member changes its own copy.
  const String word("hi");
  const Name where("r/calc");
  String said;
  EXPECT_EQ(handle.call("shout", word, true, &said), STATUS_SUCCESS);
  EXPECT_EQ(said, "hi!");
  EXPECT_EQ(word, "hi");
  EXPECT_EQ(handle.call("describe", word, where, false, &said), STATUS_SUCCESS);
  EXPECT_EQ(said, "hi at r/calc");
  EXPECT_EQ(handle.call("clear"), STATUS_SUCCESS);
  EXPECT_EQ(calc->cleared, 1);

  // A missing method, a failing one, an empty handle and a handle whose object is gone:
  // -1, and outputs the method did not write keep what the caller put there.
  double sqrt = -2;
  EXPECT_EQ(handle.call("root", -4.0, &sqrt), STATUS_FAILURE);
  EXPECT_EQ(sqrt, -2);
  LogCapture log;
  out = -1;
  EXPECT_EQ(handle.call("missing", 2, 3, &out), STATUS_FAILURE);
  EXPECT_EQ(ObjectRef().call("sum", 2, 3, &out), STATUS_FAILURE);
  Calc* gone = root.createChildObject<Calc>(Name("later"));
  ObjectRef later(*gone);
  root.deleteObject(gone);
  EXPECT_EQ(later.call("sum", 2, 3, &out), STATUS_FAILURE);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(calc->runs, 4);
  EXPECT_TRUE(log.lines.empty());
}

// Stands in for a transport: every argument travels as its request text, the far object is
// called with arguments made from those texts by its method's signatures (as a served call
// is), and each output's reply text is written back into the caller's variable.
class TextRemote : public ObjectPtr::Interface {
 public:
  explicit TextRemote(Object* far) : far(far) {}
  const Name& getName() const override { return far->getName(); }
  Status getValue(const String&, const Instance&) override { return STATUS_FAILURE; }
  Status setValue(const String&, const Instance&) override { return STATUS_FAILURE; }
  Status insertItem(const String&, const Instance&) override { return STATUS_FAILURE; }
  Status removeItem(const String&) override { return STATUS_FAILURE; }
  PushConnection* openPushConnection(const String&, const Descriptor*) override { return nullptr; }
  PushConnection* openPushConnection(ObjectPtr, unsigned int, const Descriptor*) override { return nullptr; }
  void selectInterface(ObjectPtr::SelectorInterface* selector) override { selector->onHttp(); }
  Status callMethodAsync(const String& name, const List<const Argument*>& args) override {
    return callMethod(name, args);
  }

  Status callMethod(const String& name, const List<const Argument*>& args) override {
    sent.clear();
    for (const Argument* argument : args) {
      String text;
      argument->serialize(true, text);
      sent.push_back(text.get());
    }
    const Method* method = far->getDescriptor()->getMethod(name);
    if (!method || method->getArguments().getCount() != args.getCount()) return STATUS_FAILURE;
    List<const Argument*> made;
    for (Integer i = 0; i < args.getCount(); ++i)
      made.pushBackItem(method->getArguments()[i]->createArgument(sent[size_t(i)].c_str()));
    Status status = method->call(far, made);
    for (Integer i = 0; i < args.getCount(); ++i) {
      if (args[i]->isValue()) continue;
      String reply;
      made[i]->serialize(false, reply);
      args[i]->unserialize(reply);
    }
    for (const Argument* argument : made) delete argument;
    return status;
  }

  Object* far;
  std::vector<std::string> sent;
};

// Answers as a push-connection manager would: the connection's handle and its number.
class Opener : public Object {
 public:
  explicit Opener(const String& name = String()) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  const Descriptor* asked = nullptr;
  Status open(Name, String, Link<Descriptor> type, ObjectPtr* connection, unsigned int* id) {
    asked = type.get();
    *connection = ObjectPtr(this);
    *id = 7;
    return STATUS_SUCCESS;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Opener, Object>::build("ObjectPtrTest::Opener", [](auto& b) {
      MethodBuilder method;
      method.create(&Opener::open);
      b.descriptor().addMethod("openConnection", method);
    });
  }
};

TEST_F(Pointers, TypedCallsThroughATransportSendOutputsAsPlaceholdersAndReadTheReply) {
  ObjectPtrsManager::registerSearchCallback(local.callback(), Protocol::LOCAL);
  auto* remote = new TextRemote(calc);
  ObjectRef handle{ObjectPtr(static_cast<ObjectPtr::Interface*>(remote))};

  int out = -1;
  EXPECT_EQ(handle.call("sum", 2, 3, &out), STATUS_SUCCESS);
  EXPECT_EQ(remote->sent, (std::vector<std::string>{"2", "3", "__output__"}));
  EXPECT_EQ(out, 5);

  const String word("far");
  String said;
  EXPECT_EQ(handle.call("shout", word, true, &said), STATUS_SUCCESS);
  EXPECT_EQ(remote->sent[0], "far");
  EXPECT_EQ(remote->sent[2], "__output__");
  EXPECT_EQ(said, "far!");
  EXPECT_EQ(word, "far");

  out = -1;
  EXPECT_EQ(handle.call("missing", 2, 3, &out), STATUS_FAILURE);
  EXPECT_EQ(out, -1);

  // A descriptor input travels as its full name; a handle output comes back as a name that
  // the searches resolve.
  auto* opener = root.createChildObject<Opener>(Name("opener"));
  remote->far = opener;
  ObjectPtr connection;
  unsigned int id = 0;
  Link<Descriptor> type(const_cast<Descriptor*>(Calc::getClassDescriptor()));
  EXPECT_EQ(handle.call("openConnection", Name("r/calc"), String("level"), type, &connection, &id), STATUS_SUCCESS);
  EXPECT_EQ(remote->sent,
            (std::vector<std::string>{"r/calc", "level", "CalcFixture::Calc", "__output__", "__output__"}));
  EXPECT_EQ(opener->asked, Calc::getClassDescriptor());
  EXPECT_EQ(id, 7u);
  ASSERT_TRUE(connection);
  EXPECT_EQ((*connection)->getLocalReference(), opener);
}

// The stand-in's first public address is 127.0.0.1 for the scope, whatever the machine has.
struct LoopBackPublicIp {
  LoopBackPublicIp() {
    setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
    NetworkInterfaceManager::edit().getFirstPublicIp(true);
  }
  ~LoopBackPublicIp() {
    unsetenv("VX_PUBLIC_IPS");
    NetworkInterfaceManager::edit().cleanup();
  }
};

TEST(PrepareName, LoopBackNamesBecomeTheFirstPublicAddress) {
  LoopBackPublicIp ip;
  struct Case {
    const char* name;
    const char* prepared;
  } cases[] = {
      {"http://localhost:17510/r/x", "127.0.0.1:17510/r/x"},
      {"http://127.0.0.9:80/a/b", "127.0.0.1:80/a/b"},
      {"localhost:17510/r", "127.0.0.1:17510/r"},
      {"http://r/x", "r/x"},
      {"r/x", "r/x"},
      {"10.1.2.3:17510/r/x", "10.1.2.3:17510/r/x"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(ObjectPtrsManager::prepareName(Name(c.name)).getFullName().get(), c.prepared) << c.name;
}

// The searches are given the prepared name, whatever form the caller wrote.
TEST_F(Pointers, SearchesAreGivenThePreparedName) {
  LoopBackPublicIp ip;
  ObjectPtrsManager::registerSearchCallback(remote.callback(), Protocol::REMOTE);
  ObjectPtrsManager::registerSearchCallback(memory.callback(), Protocol::MEMORY);
  ObjectPtrsManager::getPointer(Name("http://localhost:17510/r/x"), Protocol::REMOTE);
  EXPECT_EQ(remote.asked, "127.0.0.1:17510/r/x");
  ObjectPtrsManager::getPointer(Name("http://127.0.0.1:17520/r/y"), Protocol::MEMORY);
  EXPECT_EQ(memory.asked, "127.0.0.1:17520/r/y");
}

// A handle travels as its target's name: an argument of a call resolves the name through
// the searches, and reading one as text never writes the target itself.
TEST_F(Pointers, HandlesAsArgumentsAndValuesAreNames) {
  ObjectPtrsManager::registerSearchCallback(local.callback(), Protocol::LOCAL);
  TypedArgumentSignature<const ObjectPtr&> signature;
  struct Case {
    const char* text;
    bool resolved;
  } cases[] = {{"r/calc", true}, {"r/none", false}, {"", false}};
  for (const Case& c : cases) {
    Argument* argument = signature.createArgument(c.text);
    ASSERT_TRUE(argument);
    auto* handle = static_cast<const ObjectPtr*>(argument->getData());
    EXPECT_EQ(bool(*handle), c.resolved) << c.text;
    String text;
    argument->serialize(true, text);
    EXPECT_STREQ(text.get(), c.resolved ? c.text : "") << c.text;
    delete argument;
  }
  // A handle on an object that holds a handle on itself reads as the name only.
  const Descriptor* type = DescriptorHelper<ObjectPtr>::getDescriptor();
  ASSERT_TRUE(type);
  EXPECT_STREQ(type->getClassName().get(), "ObjectPtr");
  ObjectPtr self(calc);
  String text;
  EXPECT_EQ(type->get(Instance(&self, type), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_STREQ(text.get(), "r/calc");
  // Only text is written: another handle is no destination.
  ObjectPtr other;
  EXPECT_EQ(type->get(Instance(&self, type), Instance(&other, type)), STATUS_FAILURE);
  struct Read {
    const char* text;
    const Object* target;
  } reads[] = {{"r/calc", calc}, {"\"r/calc\"", calc}, {"", calc}, {"r/none", nullptr}};
  ObjectPtr read;
  for (const Read& c : reads) {
    String in(c.text);
    EXPECT_EQ(type->set(Instance(&read, type), Instance(&in, getStringDescriptor())), STATUS_SUCCESS) << c.text;
    EXPECT_EQ(read.getInterface() ? read.getInterface()->getLocalReference() : nullptr, c.target) << c.text;
  }
  int number = 0;
  EXPECT_EQ(type->set(Instance(&read, type), Instance(&number)), STATUS_FAILURE);
}

}  // namespace
