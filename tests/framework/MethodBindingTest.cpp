// Typed method binding: arguments made from parameter signatures, registration, the typed
// callers, functors and field callbacks bound to members.
#include <gtest/gtest.h>

#include <typeinfo>

#include "framework/CalcFixture.h"
#include "framework/LogCapture.h"
#include "framework/reflection/Functors.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/SystemEnums.h"
#include "framework/reflection/TypedFieldCallbacks.h"

using namespace CalcFixture;

namespace {

using TextMap = ListMap<String, String, LessThan<String>>;

struct ArgumentCase {
  const char* type;
  ArgumentSignature* signature;
  const char* text;  // read from, and for inputs written back
  bool output;
};

template <class A>
ArgumentSignature* signatureOf() {
  return new TypedArgumentSignature<A>();
}

// Every parameter type the system's registered methods use, except object pointers and
// serializable instances.
std::vector<ArgumentCase> argumentCases() {
  return {
      {"int", signatureOf<int>(), "-12", false},
      {"bool", signatureOf<bool>(), "true", false},
      {"float", signatureOf<float>(), "1.5", false},
      {"double", signatureOf<double>(), "-2.25", false},
      {"Link<Descriptor>", signatureOf<Link<Descriptor>>(), "I32", false},
      {"List<String>", signatureOf<List<String>>(), "[a b]", false},
      {"String const&", signatureOf<const String&>(), "some text", false},
      {"Name const&", signatureOf<const Name&>(), "a/b", false},
      {"Path const&", signatureOf<const Path&>(), "/tmp/x", false},
      {"unsigned int const&", signatureOf<const unsigned int&>(), "4000000000", false},
      {"unsigned long long const&", signatureOf<const unsigned long long&>(), "18000000000000000000", false},
      {"List<String> const&", signatureOf<const List<String>&>(), "[x y z]", false},
      {"List<Name> const&", signatureOf<const List<Name>&>(), "[a/b c]", false},
      {"List<Guid> const&", signatureOf<const List<Guid>&>(), "[01234567-89AB-CDEF-0123-456789ABCDEF]", false},
      {"List<unsigned int> const&", signatureOf<const List<unsigned int>&>(), "[1 2 3]", false},
      {"ListMap const&", signatureOf<const TextMap&>(), "[a 1 b 2]", false},
      {"List<ListMap> const&", signatureOf<const List<TextMap>&>(), "[[a 1] [b 2]]", false},
      {"ListMap&", signatureOf<TextMap&>(), "[k v]", false},
      {"List<ListMap>&", signatureOf<List<TextMap>&>(), "[[k v]]", false},
      {"int*", signatureOf<int*>(), "42", true},
      {"unsigned int*", signatureOf<unsigned int*>(), "42", true},
      {"String*", signatureOf<String*>(), "text", true},
      {"Guid*", signatureOf<Guid*>(), "01234567-89AB-CDEF-0123-456789ABCDEF", true},
      {"ThreadModes*", signatureOf<ThreadModes*>(), "VYN", true},
      {"Link<Descriptor>*", signatureOf<Link<Descriptor>*>(), "I32", true},
      {"List<String>*", signatureOf<List<String>*>(), "[a]", true},
      {"List<Name>*", signatureOf<List<Name>*>(), "[a]", true},
      {"List<bool>*", signatureOf<List<bool>*>(), "[true]", true},
      {"List<unsigned int>*", signatureOf<List<unsigned int>*>(), "[1]", true},
      {"List<ListMap>*", signatureOf<List<TextMap>*>(), "[[a 1]]", true},
  };
}

TEST(TypedArguments, EveryParameterTypeFromTextAndBack) {
  for (ArgumentCase& c : argumentCases()) {
    SCOPED_TRACE(c.type);
    Argument* made = c.signature->createArgument(c.text);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->getType());
    EXPECT_EQ(made->isValue(), !c.output);
    String reply, request;
    made->serialize(false, reply);
    made->serialize(true, request);
    Argument* fresh = c.signature->createInstance();
    String start;
    fresh->serialize(false, start);
    if (c.output) {
      // An output ignores its text and keeps its start value; a request names its place.
      EXPECT_EQ(reply, start);
      EXPECT_EQ(request, "__output__");
    } else {
      EXPECT_STREQ(reply.c_str(), c.text);
      EXPECT_STREQ(request.c_str(), c.text);
    }
    delete fresh;
    delete made;
    delete c.signature;
  }
}

TEST(TypedArguments, KindsAndStartValues) {
  // A value and a const reference make the same argument class; so does a non-const reference.
  TypedArgumentSignature<List<String>> byValue;
  TypedArgumentSignature<const List<String>&> byConstRef;
  TypedArgumentSignature<List<String>&> byRef;
  Argument* a = byValue.createInstance();
  Argument* b = byConstRef.createInstance();
  Argument* c = byRef.createInstance();
  EXPECT_EQ(typeid(*a), typeid(*b));
  EXPECT_EQ(typeid(*a), typeid(*c));
  EXPECT_EQ(a->getType(), b->getType());
  delete a;
  delete b;
  delete c;

  // Start values: nil Guid not marked as set, UNKNOWN thread mode, zero numbers.
  TypedArgumentPointerInstanced<Guid> guid;
  String text;
  guid.serialize(false, text);
  EXPECT_EQ(text, "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(guid.instanceData.isNull());
  TypedArgumentPointerInstanced<ThreadModes> mode;
  EXPECT_EQ(mode.instanceData, ThreadModes::UNKNOWN);
  TypedArgumentValueInstanced<double> number;
  EXPECT_EQ(number.instanceData, 0.0);

  // A text that does not convert leaves the default; "__output__" in an input is text.
  Argument* bad = TypedArgumentSignature<int>().createArgument("twelve");
  bad->serialize(false, text);
  EXPECT_EQ(text, "0");
  delete bad;
  Argument* marker = TypedArgumentSignature<const String&>().createArgument("__output__");
  marker->serialize(true, text);
  EXPECT_EQ(text, "__output__");
  EXPECT_EQ(*static_cast<String*>(marker->getData()), "__output__");
  delete marker;

  // The calling end wraps its variables: outputs are written straight into them.
  int variable = 7;
  TypedArgumentPointer<int> out(&variable);
  out.serialize(false, text);
  EXPECT_EQ(text, "7");
  out.serialize(true, text);
  EXPECT_EQ(text, "__output__");
  out.unserialize("12");
  EXPECT_EQ(variable, 12);
  const String value("held");
  TypedArgumentValue<String> in(value);
  EXPECT_EQ(in.getData(), &value);
  in.serialize(true, text);
  EXPECT_EQ(text, "held");
}

// ---- registration and callers

struct CallCase {
  const char* method;
  std::vector<const char*> texts;
  Status status;
  const char* lastOutput;  // the last argument's reply text
};

TEST(TypedCallers, CalledByNameWithTextArguments) {
  const CallCase cases[] = {
      {"twice", {"21", ""}, STATUS_SUCCESS, "42"},
      {"sum", {"2", "3", ""}, STATUS_SUCCESS, "5"},  // the first of two registrations
      {"sum", {"two", "4", "99"}, STATUS_SUCCESS, "4"},  // a bad input keeps its default
      {"shout", {"hey", "true", ""}, STATUS_SUCCESS, "hey!"},
      {"describe", {"pump", "a/b", "false", ""}, STATUS_SUCCESS, "pump at a/b"},
      {"push", {"[a b]", "c", ""}, STATUS_SUCCESS, "3"},
      {"weigh", {"2", "1.5", "4", "10", "/srv", ""}, STATUS_SUCCESS, "17 in /srv"},
      {"root", {"-1", ""}, STATUS_FAILURE, "0"},  // the member's own failure
      {"label", {""}, STATUS_SUCCESS, "calc"},
  };
  Calc calc("calc");
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.method);
    List<Argument*> made;
    EXPECT_EQ(callByName(calc, c.method, c.texts, made), c.status);
    ASSERT_EQ(made.getCount(), Integer(c.texts.size()));
    String text;
    made[made.getCount() - 1]->serialize(false, text);
    EXPECT_EQ(text, c.lastOutput);
    if (String(c.method) == "push") {
      // The non-const reference's change stays in the argument; the input is not an output.
      made[0]->serialize(false, text);
      EXPECT_EQ(text, "[a b c]");
      EXPECT_TRUE(made[0]->isValue());
    }
    if (String(c.method) == "shout") {
      made[0]->serialize(false, text);
      EXPECT_EQ(text, "hey");  // the member changed its own copy
    }
    for (Argument* a : made) delete a;
  }
  List<Argument*> none;
  EXPECT_EQ(callByName(calc, "clear", {}, none), STATUS_SUCCESS);
  EXPECT_EQ(calc.cleared, 1);
}

TEST(TypedCallers, SubclassesVirtualMembersAndLookup) {
  CalcPlus plus("plus");
  List<Argument*> made;
  // The subclass's own "sum"; the inherited names; the virtual member's override.
  EXPECT_EQ(callByName(plus, "sum", {"2", "3", ""}, made), STATUS_SUCCESS);
  EXPECT_EQ(callByName(plus, "twice", {"4", ""}, made), STATUS_SUCCESS);
  EXPECT_EQ(callByName(plus, "label", {""}, made), STATUS_SUCCESS);
  String text;
  made[2]->serialize(false, text);
  EXPECT_EQ(text, "6");
  made[4]->serialize(false, text);
  EXPECT_EQ(text, "8");
  made[5]->serialize(false, text);
  EXPECT_EQ(text, "calc plus");
  for (Argument* a : made) delete a;
  // Through the base's descriptor the base's method, which runs on the subclass object too.
  const Method* baseSum = Calc::getClassDescriptor()->getMethod("sum");
  ASSERT_TRUE(baseSum);
  EXPECT_NE(baseSum, CalcPlus::getClassDescriptor()->getMethod("sum"));
  int a = 2, b = 3, out = 0;
  TypedArgumentValue<int> first(a), second(b);
  TypedArgumentPointer<int> result(&out);
  List<const Argument*> arguments;
  arguments.pushBackItem(&first);
  arguments.pushBackItem(&second);
  arguments.pushBackItem(&result);
  EXPECT_EQ(baseSum->call(&plus, arguments), STATUS_SUCCESS);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(baseSum->getArguments().getCount(), 3);
  EXPECT_EQ(Calc::getClassDescriptor()->getMethod("nothing"), nullptr);
}

TEST(TypedCallers, RefusalsLeaveEverythingAlone) {
  Calc calc("calc");
  Stone stone("stone");
  const Method* describe = Calc::getClassDescriptor()->getMethod("describe");
  ASSERT_TRUE(describe);
  String what("w"), output("untouched");
  Name where("x");
  bool loud = true;
  TypedArgumentValue<String> a0(what);
  TypedArgumentValue<Name> a1(where);
  TypedArgumentValue<bool> a2(loud);
  TypedArgumentPointer<String> a3(&output);
  List<const Argument*> arguments;
  for (const Argument* a : {static_cast<const Argument*>(&a0), static_cast<const Argument*>(&a1),
                            static_cast<const Argument*>(&a2), static_cast<const Argument*>(&a3)})
    arguments.pushBackItem(a);
  {
    // An object of another class: -1, the member does not run, the two log lines.
    LogCapture log(Log::DEV);
    EXPECT_EQ(describe->call(&stone, arguments), STATUS_FAILURE);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "TypedMethodCaller - call: Object owner casting\n");
    EXPECT_EQ(log.lines[1], "TypedMethodCaller - call: Casting Failed!\n");
    EXPECT_EQ(output, "untouched");
  }
  {
    LogCapture log(Log::DEV);
    EXPECT_EQ(describe->call(&calc, arguments), STATUS_SUCCESS);
    EXPECT_EQ(log.count("TypedMethodCaller - call: Execute method"), 1);
    EXPECT_EQ(output, "w at x!");
  }
  // Fewer arguments than parameters, or a missing one: -1 and the member does not run.
  const int runs = calc.runs;
  List<const Argument*> shorter(arguments);
  shorter.popBackItem();
  EXPECT_EQ(describe->call(&calc, shorter), STATUS_FAILURE);
  List<const Argument*> holed(arguments);
  holed[1] = nullptr;
  EXPECT_EQ(describe->call(&calc, holed), STATUS_FAILURE);
  EXPECT_EQ(describe->call(nullptr, arguments), STATUS_FAILURE);
  EXPECT_EQ(calc.runs, runs);
  // More arguments than parameters: the extra ones are left alone.
  int spare = 5;
  TypedArgumentPointer<int> extra(&spare);
  arguments.pushBackItem(&extra);
  EXPECT_EQ(describe->call(&calc, arguments), STATUS_SUCCESS);
  EXPECT_EQ(spare, 5);
  // A caller that does not override call refuses.
  MethodCaller plain;
  EXPECT_EQ(plain.call(describe, &calc, arguments), STATUS_FAILURE);
}

TEST(TypedCallers, BuildersGoAndCallersStayWithTheStoredMethods) {
  ASSERT_TRUE(CalcPlus::getClassDescriptor());
  int kept = 0, dropped = 0;
  for (Registration& r : registrations()) {
    EXPECT_FALSE(r.signature.lock()) << r.name;
    Vexa::SharedPtr<MethodCaller> caller = r.caller.lock();
    if (!caller) {
      ++dropped;  // the second "sum" of Calc
      continue;
    }
    ++kept;
    // The stored Method and the lock taken here.
    EXPECT_EQ(caller->getRefCountedData()->getDataRefCount(), 2) << r.name;
  }
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(kept, 10);
  // The signatures follow the declaration order.
  const Method* weigh = Calc::getClassDescriptor()->getMethod("weigh");
  ASSERT_EQ(weigh->getArguments().getCount(), 6);
  const char* types[] = {"F64", "F32", "U32", "U64", "Path", "String"};
  for (Integer i = 0; i < 6; ++i) {
    Argument* a = weigh->getArguments()[i]->createInstance();
    EXPECT_EQ(a->getType()->getName().getFullName(), types[i]);
    EXPECT_EQ(a->isValue(), i < 5);
    delete a;
  }
  // Filling again appends a second identical run.
  TypedMethodSignatureBuilder<Calc, Status(int, int, int*)> builder;
  List<const ArgumentSignature*> list;
  builder.fillArguments(list);
  builder.fillArguments(list);
  ASSERT_EQ(list.getCount(), 6);
  EXPECT_NE(list[0], list[1]);
  EXPECT_EQ(typeid(*list[2]), typeid(*list[5]));
  for (const ArgumentSignature* s : list) delete s;
}

// ---- functors

struct Counter {
  int calls = 0;
  Status answer = STATUS_SUCCESS;
  String seen;
  Status take(const Instance&, const String& text) {
    ++calls;
    seen = text;
    return answer;
  }
  bool check(int) {
    ++calls;
    return false;
  }
  void touch(int& value) {
    ++calls;
    ++value;
  }
};

TEST(Functors, ResultsRepeatsAndCopies) {
  Counter counter;
  String text("first");
  Functors::Functor2<Status, const Instance&, const String&> status(
      Delegate<Status(const Instance&, const String&)>(&counter, &Counter::take), Instance(), text);
  text = "changed";  // the functor copied the text when it was built
  Functors::Functor1<bool, int> flag(Delegate<bool(int)>(&counter, &Counter::check), 3);
  Functors::Functor1<void, int&> plain(Delegate<void(int&)>(&counter, &Counter::touch), 1);
  struct Row {
    Functors::FunctorBase* functor;
    bool before;
    bool after;
  } rows[] = {{&status, true, false}, {&flag, false, false}, {&plain, false, false}};
  for (Row& r : rows) {
    EXPECT_EQ(r.functor->resultIsFailure(), r.before);
    r.functor->exec();
    EXPECT_EQ(r.functor->resultIsFailure(), r.after);
  }
  EXPECT_EQ(counter.seen, "first");
  counter.answer = STATUS_FAILURE;
  status.exec();
  EXPECT_TRUE(status.resultIsFailure());
  EXPECT_EQ(counter.seen, "first");
  // A reference parameter works on the stored copy, which keeps the change between runs.
  plain.exec();
  EXPECT_EQ(plain.p0, 3);
  EXPECT_EQ(counter.calls, 5);
  // Destroyed through the base.
  Functors::FunctorBase* owned =
      new Functors::Functor1<bool, int>(Delegate<bool(int)>(&counter, &Counter::check), 1);
  owned->exec();
  delete owned;
}

// ---- field callbacks

struct Tank {
  int level = 0;
  int setterRuns = 0;
  bool failGet = false;
  Status getLevel(int& out) {
    if (failGet) return STATUS_FAILURE;
    out = level * 10;
    return STATUS_SUCCESS;
  }
  Status setLevel(const int& value) {
    ++setterRuns;
    level = value;
    return STATUS_SUCCESS;
  }
  InfoStatus checkLevel(const int& value) const { return value >= 0 ? InfoStatus() : InfoStatus(STATUS_FAILURE); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Tank>::build("CalcFixture::Tank", [](auto& b) {
      b.template virtualField<int>("reading")->setCustomGetter(&Tank::getLevel);
      Field* level = b.field("level", &Tank::level);
      level->setCustomSetter(new TypedSetter<int, Tank>(&Tank::setLevel));
      level->setValidator(new TypedValidatorMethod<int, Tank>(&Tank::checkLevel));
      level->setChangedCallback([](const Instance&, const Field*) { ++changes(); });
    });
  }
  static int& changes() {
    static int n = 0;
    return n;
  }
};

TEST(FieldCallbacks, GettersSettersAndValidators) {
  const Descriptor* type = Tank::getClassDescriptor();
  Tank tank;
  tank.level = 4;
  Instance self(&tank, type);
  const Field* reading = type->getField("reading");
  const Field* level = type->getField("level");
  ASSERT_TRUE(reading && level);

  String text = "keep";
  EXPECT_EQ(reading->get(self, text), STATUS_SUCCESS);
  EXPECT_EQ(text, "40");
  tank.failGet = true;
  text = "keep";
  EXPECT_EQ(reading->get(self, text), STATUS_FAILURE);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(reading->getGetCallback()->get(self, Instance(&text, nullptr)), STATUS_FAILURE);

  const int changesBefore = Tank::changes();
  EXPECT_EQ(level->set(self, String("12")), STATUS_SUCCESS);
  EXPECT_EQ(tank.level, 12);
  EXPECT_EQ(Tank::changes(), changesBefore + 1);
  EXPECT_EQ(level->set(self, String("twelve")), STATUS_FAILURE);
  EXPECT_EQ(tank.setterRuns, 1);
  EXPECT_EQ(Tank::changes(), changesBefore + 1);

  int proposed = -3;
  EXPECT_EQ(level->getFieldValidationCallback()->validate(self, Instance(&proposed)).getStatus(), STATUS_FAILURE);
  proposed = 3;
  EXPECT_EQ(level->getFieldValidationCallback()->validate(self, Instance(&proposed)).getStatus(), STATUS_SUCCESS);

  // A copy owns clones: deleting one copy leaves the other's callbacks working.
  auto* copy = new Field(*level);
  EXPECT_NE(copy->getSetCallback(), level->getSetCallback());
  Field second(*copy);
  delete copy;
  EXPECT_EQ(second.set(self, String("5")), STATUS_SUCCESS);
  EXPECT_EQ(tank.level, 5);
  Field reader(*reading);
  tank.failGet = false;
  EXPECT_EQ(reader.get(self, text), STATUS_SUCCESS);
  EXPECT_EQ(text, "50");

  // "hasSetter" of a Field seen through Field's own descriptor.
  const Field* hasSetter = Field::getClassDescriptor()->getField("hasSetter");
  ASSERT_TRUE(hasSetter);
  for (const Field* f : {level, reading}) {
    bool value = !f->hasSetter();
    EXPECT_EQ(hasSetter->getInstance(Instance(const_cast<Field*>(f), Field::getClassDescriptor()), Instance(&value)),
              STATUS_SUCCESS);
    EXPECT_EQ(value, f->hasSetter());
  }
}

struct Bin {
  List<int> items;
  List<int> inserted;
  Status onInsert(const int& item) {
    inserted.pushBackItem(item);
    return STATUS_FAILURE;  // dropped by the insert path
  }
};

TEST(FieldCallbacks, InsertCallbackGetsTheItemUnconverted) {
  Field field("items", nullptr);
  field.setInsertCallback(new AlreadyTypedSetter<int, Bin>(&Bin::onInsert));
  Bin bin;
  int item = 9;
  field.onInsert(Instance(&bin, nullptr), Instance(&item));
  ASSERT_EQ(bin.inserted.getCount(), 1);
  EXPECT_EQ(bin.inserted[0], 9);
}

TEST(FieldCallbacks, WritingTheNameRenamesAndRegisters) {
  Objects root("fcroot");
  Calc calc;
  calc.addToRoot(&root, Name("first"));
  const Field* name = Object::getClassDescriptor()->getField("name");
  ASSERT_TRUE(name && name->hasSetter());
  static int changed;
  changed = 0;
  Field watched(*name);
  watched.setChangedCallback([](const Instance&, const Field*) { ++changed; });
  Instance self(static_cast<Object*>(&calc), Object::getClassDescriptor());
  const Name before = calc.getName();
  EXPECT_EQ(watched.set(self, String("second")), STATUS_SUCCESS);
  EXPECT_NE(calc.getName(), before);
  EXPECT_EQ(root.getObject(calc.getName()), &calc);
  EXPECT_EQ(changed, 1);
  // A rename that fails does not call the changed callback.
  struct Refuser : Calc {
    Status onAddedToRoot() override { return STATUS_FAILURE; }
  } refuser;
  refuser.parent = &root;
  Instance refused(static_cast<Object*>(&refuser), Object::getClassDescriptor());
  EXPECT_EQ(watched.set(refused, String("third")), STATUS_FAILURE);
  EXPECT_EQ(changed, 1);
  refuser.unregisterFromRoot();
  calc.unregisterFromRoot();
}

}  // namespace
