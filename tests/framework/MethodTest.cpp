#include <gtest/gtest.h>

#include "framework/LogCapture.h"
#include "framework/PathFixtures.h"
#include "framework/reflection/SystemEnums.h"

using namespace PathFixture;

namespace {

// Calls a method by name with one text per parameter, as the text commands do.
Status callByName(const Object& target, const char* name, const std::vector<const char*>& texts,
                  List<Argument*>& made) {
  const Method* method = target.getDescriptor()->getMethod(name);
  if (!method || Integer(texts.size()) != method->getArguments().getCount()) return STATUS_FAILURE;
  List<const Argument*> arguments;
  for (Integer i = 0; i < method->getArguments().getCount(); ++i) {
    Argument* a = method->getArguments()[i]->createArgument(texts[size_t(i)]);
    made.pushBackItem(a);
    arguments.pushBackItem(a);
  }
  return method->call(&target, arguments);
}

TEST(Methods, CalledByNameWithTextArguments) {
  Plant plant("p");
  List<Argument*> made;
  ASSERT_EQ(callByName(plant, "sum", {"2", "3", ""}, made), STATUS_SUCCESS);
  String reply, request;
  made[2]->serialize(false, reply);
  made[2]->serialize(true, request);
  EXPECT_EQ(reply, "5");
  EXPECT_EQ(request, "__output__");
  EXPECT_FALSE(made[2]->isValue());
  EXPECT_TRUE(made[0]->isValue());
  for (Argument* a : made) delete a;
  made.clear();
  // An input that does not convert keeps the argument's default (0): 0 + 4.
  ASSERT_EQ(callByName(plant, "sum", {"two", "4", ""}, made), STATUS_SUCCESS);
  String text;
  made[2]->serialize(false, text);
  EXPECT_EQ(text, "4");
  for (Argument* a : made) delete a;
  made.clear();
  // A target of another class is refused by the caller.
  Controller other("c");
  const Method* sum = Plant::getClassDescriptor()->getMethod("sum");
  EXPECT_EQ(sum->call(&other, List<const Argument*>()), STATUS_FAILURE);
  EXPECT_EQ(sum->getParent(), Plant::getClassDescriptor());
  EXPECT_EQ(sum->getArguments().getCount(), 3);
}

class CountedCaller : public MethodCaller {
 public:
  explicit CountedCaller(int* deleted) : deleted(deleted) {}
  ~CountedCaller() override { ++*deleted; }
  Status call(const Method*, const Object*, const List<const Argument*>&) const override { return 7; }
  int* deleted;
};

TEST(Methods, CopiesShareTheCallerUntilTheLastOneGoes) {
  int deleted = 0;
  auto* method = new Method("m", nullptr, new CountedCaller(&deleted), nullptr);
  {
    Method copy(*method);
    EXPECT_EQ(copy.call(nullptr, List<const Argument*>()), 7);
  }
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(method->call(nullptr, List<const Argument*>()), 7);
  int otherDeleted = 0;
  Method other("o", nullptr, new CountedCaller(&otherDeleted), nullptr);
  other = *method;  // the other's caller had no further holder
  EXPECT_EQ(otherDeleted, 1);
  EXPECT_EQ(other.getName(), "m");
  other = other;
  EXPECT_EQ(other.call(nullptr, List<const Argument*>()), 7);
  delete method;
  EXPECT_EQ(deleted, 0);
  other = Method();
  EXPECT_EQ(deleted, 1);
  // Without a caller: a developer message and -1.
  LogCapture log(Log::DEV);
  EXPECT_EQ(other.call(nullptr, List<const Argument*>()), STATUS_FAILURE);
  EXPECT_EQ(log.count("Method - call: methodCall is null, avoid to execute it"), 1);
  // The reflected Method has its name.
  const Field* name = Method::getClassDescriptor()->getField("name");
  ASSERT_NE(name, nullptr);
  String read;
  Method named("run", nullptr, nullptr, nullptr);
  name->get(Instance(&named, Method::getClassDescriptor()), read);
  EXPECT_EQ(read, "run");
}

// An object pointer as far as arguments see it: its text forms come from the pointer layer.
class FakePointerDescriptor : public Descriptor {
 public:
  FakePointerDescriptor() : Descriptor("ReflTestObjectPtr") {}
  bool isPointer() const override { return true; }
};

TEST(Arguments, TextForms) {
  // Values: their own conversion, both ways; a text that does not convert is refused.
  TypedArgumentValueInstanced<String> s;
  EXPECT_EQ(s.unserialize("abc"), STATUS_SUCCESS);
  String text;
  s.serialize(false, text);
  EXPECT_EQ(text, "abc");
  TypedArgumentValueInstanced<int> i;
  i.instanceData = 5;
  EXPECT_EQ(i.unserialize("12x"), STATUS_FAILURE);
  EXPECT_EQ(i.instanceData, 5);
  EXPECT_EQ(i.unserialize("-12"), STATUS_SUCCESS);
  i.serialize(true, text);
  EXPECT_EQ(text, "-12");
  TypedArgumentValueInstanced<ThreadModes> mode;
  EXPECT_EQ(mode.unserialize("VYN"), STATUS_SUCCESS);
  EXPECT_EQ(mode.instanceData, ThreadModes::VYN);
  mode.serialize(false, text);
  EXPECT_EQ(text, "VYN");

  // Descriptor links: by type name; an unknown name empties the link.
  TypedArgumentValueInstanced<Link<Descriptor>> link;
  EXPECT_EQ(link.unserialize("I32"), STATUS_SUCCESS);
  EXPECT_EQ(link.instanceData.get(), DescriptorHelper<int>::getDescriptor());
  link.serialize(false, text);
  EXPECT_EQ(text, "I32");
  EXPECT_EQ(link.unserialize("NoSuchType"), STATUS_FAILURE);
  EXPECT_EQ(link.instanceData.get(), nullptr);
  link.serialize(false, text);
  EXPECT_EQ(text, "");

  // Object pointers: empty text and refusal without the pointer layer's forms.
  const Argument::PointerForms installed = Argument::getPointerForms();
  Argument::installPointerForms(Argument::PointerForms());
  static FakePointerDescriptor* pointerType = new FakePointerDescriptor();
  struct PointerArg : Argument {
    bool isValue() const override { return true; }
    void* getData() const override { return const_cast<String*>(&target); }
    const Descriptor* getType() const override { return pointerType; }
    String target = "r/x";
  } pointer;
  text = "stale";
  pointer.serialize(false, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(pointer.unserialize("r/y"), STATUS_FAILURE);
  Argument::PointerForms forms;
  forms.toText = [](const void* p, String& out) { out = *static_cast<const String*>(p); };
  forms.fromText = [](void* p, const String& in) {
    *static_cast<String*>(p) = in;
    return STATUS_SUCCESS;
  };
  Argument::installPointerForms(forms);
  EXPECT_EQ(pointer.unserialize("r/y"), STATUS_SUCCESS);
  pointer.serialize(false, text);
  EXPECT_EQ(text, "r/y");
  Argument::installPointerForms(installed);
}

}  // namespace
