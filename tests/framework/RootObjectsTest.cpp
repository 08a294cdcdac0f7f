// The root object: its text commands prepared as functors, its life in the process (who
// owns the command names and the local search), the structural commands' faults and a
// table of hostile command words.
#include <gtest/gtest.h>

#include <string>

#include "framework/LogCapture.h"
#include "framework/ShellFixtures.h"
#include "framework/object/RecordText.h"
#include "framework/reflection/HashSetDescriptor.h"

namespace {

List<String> words(std::initializer_list<const char*> items) {
  List<String> out;
  for (const char* w : items) out.pushBackItem(String(w));
  return out;
}

std::string run(std::initializer_list<const char*> items, Status& status) {
  String reply;
  status = Commands::run(words(items), reply);
  return std::string(reply.get(), size_t(reply.getCount()));
}

std::string run(const char* line) {
  String reply;
  Commands::run(String(line), reply);
  return std::string(reply.get(), size_t(reply.getCount()));
}

struct Sentinel;

}  // namespace

// A value whose default construction would change process-wide state.
template <>
struct DescriptorTraits<Sentinel> {
  static constexpr bool copyable = true;
  static constexpr bool remoteCreatable = false;
};

namespace {

struct Sentinel {
  I32 x = 0;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Sentinel>::build("RootTest::Sentinel", [](auto& b) { b.field("x", &Sentinel::x); });
  }
};

class Store : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  List<Sentinel> guarded;
  HashSet<String> hashed;
  String caption = "long enough to live on the heap, not in a small buffer";
  Status readCaption(String& out) {
    out = caption;
    return STATUS_SUCCESS;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Store, Object>::build("RootTest::Store", [](auto& b) {
      b.field("guarded", &Store::guarded);
      b.field("hashed", &Store::hashed);
      b.template virtualField<String>("caption")->setCustomGetter(&Store::readCaption);
    });
  }
};

// A method whose every argument comes as a text over the wire: how many calls reached it, and
// what the last one was given.
class Valve : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  int calls = 0;
  bool open = false;
  double gain = 0;
  U32 count = 0;
  List<String> names;
  Status set(const bool& o, const double& g, const U32& c, const List<String>& n) {
    ++calls;
    open = o;
    gain = g;
    count = c;
    names = n;
    return STATUS_SUCCESS;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Valve, Object>::build("RootTest::Valve", [](auto& b) {
      MethodBuilder set;
      set.create(&Valve::set);
      b.descriptor().addMethod("set", set);
    });
  }
};

// An object whose link names a type (a descriptor, which the running program holds).
class Typed : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  Link<Descriptor> kind;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Typed, Object>::build("RootTest::Typed",
                                                        [](auto& b) { b.field("kind", &Typed::kind); });
  }
};

// The text of what a holder holds.
std::string heldText(const Instance& held) {
  String text;
  if (!held.descriptor || held.descriptor->get(held, Instance(&text, getStringDescriptor())) == STATUS_FAILURE)
    return "<none>";
  return std::string(text.get(), size_t(text.getCount()));
}

// ---- reads and writes prepared as functors

TEST(CommandFunctors, ComputedValuesGoIntoTheCreatorsStorageOnlyWhenTheyFit) {
  Shell::Tree tree;
  tree.root.createChildObject<Store>(Name("store"));
  struct Case {
    const char* object;
    const char* field;
    size_t storage;
    bool inStorage;
    std::string text;
  } cases[] = {
      {"r/calc", "doubled", 8, true, "10"},
      {"r/calc", "doubled", 2, false, "10"},  // an I32 does not fit two bytes
      {"r/store", "caption", 64, false, Store().caption.get()},  // a String needs its own constructor
  };
  for (const Case& c : cases) {
    alignas(8) unsigned char storage[64];
    std::memset(storage, 0xAB, sizeof storage);
    {
      Vexa::StaticallyManagedInstance holder(storage, c.storage);
      FunctorSlot f;
      String reply;
      ASSERT_EQ(tree.root.makeFunctorForGetCommand(words({"get", c.object, c.field}), f, holder, reply), STATUS_SUCCESS);
      ASSERT_TRUE(f);
      f->exec();
      EXPECT_FALSE(f->resultIsFailure());
      EXPECT_EQ(holder.isInStorage(), c.inStorage) << c.field << " " << c.storage;
      EXPECT_EQ(heldText(holder.getInstance()), c.text);
    }
    // Past the size given, the creator's storage is untouched.
    for (size_t i = c.storage; i < sizeof storage; ++i) ASSERT_EQ(storage[i], 0xAB) << c.field << " byte " << i;
  }
}

TEST(CommandFunctors, TheDynamicHolderOwnsAComputedValueAndRefersToOthers) {
  Shell::Tree tree;
  struct Case {
    const char* path;
    const void* inPlace;  // null: a computed value the holder made
    std::string text;
  } cases[] = {{"doubled", nullptr, "10"}, {"level", &tree.calc->level, "5"}, {"values/2", &tree.calc->values[2], "3"}};
  for (const Case& c : cases) {
    FieldInstance data(tree.calc);
    ASSERT_TRUE(data.moveToField(c.path));
    Vexa::DynamicallyManagedInstance holder;
    FunctorSlot f;
    ASSERT_EQ(do_getInstance(words({"get", "r/calc", c.path}), data, holder, f), STATUS_SUCCESS);
    f->exec();
    ASSERT_FALSE(f->resultIsFailure()) << c.path;
    const void* at = holder.getInstance().instance;
    if (c.inPlace) {
      EXPECT_EQ(at, c.inPlace) << c.path;
    } else {
      EXPECT_NE(at, &tree.calc->level) << c.path;
    }
    EXPECT_EQ(heldText(holder.getInstance()), c.text) << c.path;
  }
}

TEST(CommandFunctors, PreparationTable) {
  Shell::Tree tree;
  struct Case {
    bool set;
    std::initializer_list<const char*> words;
    Status status;
    bool prepared;
    const char* reply;
  } cases[] = {
      {false, {"get", "r/calc"}, STATUS_SUCCESS, true, ""},
      {false, {"get", "r/calc", "values/1"}, STATUS_SUCCESS, true, ""},
      // A validation request is answered only by the command itself.
      {false, {"get", "r/calc", "level/_validate_/3"}, STATUS_FAILURE, false, ""},
      {false, {"get", "r/none"}, STATUS_FAILURE, false, "object not found: r/none\n"},
      {false, {"get"}, STATUS_FAILURE, false, "usage: get <name> [<field>] [<format>] [<linkedObjectsMode>]\n"},
      {false, {"get", "r/calc", "values/3"}, STATUS_FAILURE, false, "object field not found: values/3\n"},
      {true, {"set", "r/calc", "values", "4"}, STATUS_FAILURE, false, "invalid index\n"},
      {true, {"set", "r/calc", "level"}, STATUS_SUCCESS, true, ""},  // the object from the text "level"
      {true, {"set", "r/calc", "a", "b", "c"}, STATUS_FAILURE, false, "usage: set <name> [<field>] <value>\n"},
      {true, {"set", "r/none", "1"}, STATUS_FAILURE, false, "object not found: r/none\n"},
  };
  for (const Case& c : cases) {
    FunctorSlot f(new Functors::Functor1<bool, int>(Delegate<bool(int)>([](int) { return true; }), 0));
    String reply;
    Status status;
    if (c.set) {
      status = tree.root.makeFunctorForSetCommand(words(c.words), f, reply);
    } else {
      I64 storage;
      Vexa::StaticallyManagedInstance holder(&storage, sizeof storage);
      status = tree.root.makeFunctorForGetCommand(words(c.words), f, holder, reply);
    }
    std::string line = *c.words.begin() + std::string(" ") + *(c.words.begin() + (c.words.size() > 1 ? 1 : 0));
    EXPECT_EQ(status, c.status) << line;
    // The slot is emptied first, whatever happens next.
    EXPECT_EQ(bool(f), c.prepared) << line;
    EXPECT_STREQ(reply.get(), c.reply) << line;
  }
}

TEST(CommandFunctors, AWriteKeepsItsOwnCopyOfTheWords) {
  Shell::Tree tree;
  FunctorSlot field, item, object;
  String reply;
  {
    List<String> w = words({"set", "r/calc", "label", "renamed"});
    ASSERT_EQ(tree.root.makeFunctorForSetCommand(w, field, reply), STATUS_SUCCESS);
    List<String> v = words({"set", "r/calc", "values/0", "77"});
    ASSERT_EQ(tree.root.makeFunctorForSetCommand(v, item, reply), STATUS_SUCCESS);
    List<String> o = words({"set", "r/part1", "{\"Shell::Part\":{\"size\":9}}"});
    ASSERT_EQ(tree.root.makeFunctorForSetCommand(o, object, reply), STATUS_SUCCESS);
  }
  // Preparing changed nothing; running does.
  EXPECT_STREQ(tree.calc->label.get(), "calc");
  for (FunctorSlot* f : {&field, &item, &object}) {
    (*f)->exec();
    EXPECT_FALSE((*f)->resultIsFailure());
  }
  EXPECT_STREQ(tree.calc->label.get(), "renamed");
  EXPECT_EQ(tree.calc->values[0], 77);
  EXPECT_EQ(tree.part->size, 9);
}

TEST(CommandFunctors, ListItemReadsNeverFailAndLinksTakeOnlyTheirClass) {
  Shell::Tree tree;
  Vexa::DynamicallyManagedInstance holder;
  FieldInstance data(tree.calc);
  ASSERT_TRUE(data.moveToField("values/0"));
  FunctorSlot f;
  ASSERT_EQ(do_getInstance(words({}), data, holder, f), STATUS_SUCCESS);
  tree.calc->values.clear();
  f->exec();
  EXPECT_FALSE(f->resultIsFailure());

  // parts holds links to parts: the calculator itself is refused, the link stays.
  String reply;
  EXPECT_EQ(tree.root.makeFunctorForSetCommand(words({"set", "r/calc", "parts/0", "r/calc"}), f, reply), STATUS_FAILURE);
  EXPECT_FALSE(f);
  EXPECT_EQ(tree.calc->parts[0].get(), tree.part);
  // A derived class fits.
  ASSERT_EQ(tree.root.makeFunctorForSetCommand(words({"set", "r/calc", "parts/0", "r/gear1"}), f, reply), STATUS_SUCCESS);
  f->exec();
  EXPECT_EQ(tree.calc->parts[0].get(), tree.gear);
}

TEST(RecordText, RecordsAppendTheirTextOrTheirClassInBrackets) {
  const Descriptor* type = Shell::Calc::getClassDescriptor();
  String text = "x";
  int n = valueToString(*type->getField("level"), text);
  EXPECT_GT(n, 0);
  EXPECT_EQ(n, text.getCount() - 1);
  EXPECT_NE(std::string(text.get()).find("I32"), std::string::npos) << text.get();
  // A link to a type has no text form through its descriptor.
  Link<Descriptor> link(type);
  String linkText = "ab";
  n = valueToString(link, linkText);
  EXPECT_STREQ(linkText.get(), "ab[Link<Descriptor>]");
  EXPECT_EQ(n, 18);
}

// ---- the root's place in the process

TEST(RootLife, TheNewestRootOwnsTheCommandsAndTheLocalSearch) {
  Shell::Tree tree;
  EXPECT_TRUE(ObjectPtr("r/calc"));
  {
    RootObjects second("second");
    Status status;
    // "r/calc" is not in the second root's registry.
    EXPECT_EQ(run({"get", "r/calc", "level"}, status), "object not found: r/calc\n");
    EXPECT_FALSE(ObjectPtr("r/calc"));
    EXPECT_TRUE(ObjectPtr("second"));
    // The type commands are registered again.
    run({"type_search", "Objects"}, status);
    EXPECT_EQ(status, STATUS_SUCCESS);
  }
  // The second root took its search with it; nothing dangles.
  EXPECT_FALSE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::LOCAL));
  EXPECT_FALSE(ObjectPtr("r/calc"));
  EXPECT_EQ(run("get r/calc"), "command not found: get\n");
}

TEST(RootLife, AssigningARootTakesNoCommandsAway) {
  RootObjects copy;
  RootObjects source("src");
  source.createChildObject<Shell::Part>(Name("p"));
  copy = source;
  EXPECT_EQ(copy.getName(), source.getName());
  // The commands stay with the root that registered them: renaming the source shows it.
  source.setName(Name("moved"));
  Status status;
  std::string reply = run({"root", "text"}, status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_NE(reply.find("name=moved"), std::string::npos) << reply;
  source.deleteAllObjects();
}

TEST(RootLife, ARootCreatedThroughItsDescriptorAnswersAtOnce) {
  const Descriptor* type = RootObjects::getClassDescriptor();
  EXPECT_FALSE(type->remoteCreatable);
  auto* made = static_cast<RootObjects*>(type->createInstance());
  ASSERT_TRUE(made);
  EXPECT_EQ(run("search type RootObjects"), "");
  type->deleteInstance(made);
}

// ---- structural commands: the faults they must not have

TEST(StructuralCommands, CreateRefusesWhatOutsideInputMayNotMake) {
  Shell::Tree tree;
  Store* store = tree.root.createChildObject<Store>(Name("store"));
  LogCapture log(Log::WARNING | Log::ERROR);
  Status status;
  EXPECT_EQ(run({"create", "r/store", "guarded", "1"}, status), "");
  EXPECT_EQ(status, STATUS_FAILURE);
  EXPECT_EQ(store->guarded.getCount(), 0);
  EXPECT_EQ(log.count("cannot be created from outside input"), 1);
  // Key-based containers store a copy of their free item, which goes (the sanitizer sees
  // no leak).
  EXPECT_EQ(run({"create", "r/store", "hashed", "k"}, status), "");
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(store->hashed.getCount(), 1);
  for (const char* tag : {"a", "b", "a"}) {
    run({"create", "r/calc", "tags", tag}, status);
    EXPECT_EQ(status, STATUS_SUCCESS);
  }
  EXPECT_EQ(tree.calc->tags.getCount(), 2);
}

TEST(StructuralCommands, SearchSkipsEmptiedEntriesAndDeleteSparesTheRoot) {
  Shell::Tree tree;
  Shell::Part* gone = tree.root.createChildObject<Shell::Part>(Name("gone"));
  // Its entry stays in the index, emptied.
  gone->resetLinksAndEntries();
  delete gone;
  EXPECT_EQ(run("search type Shell::Part"), "r/part1\nr/gear1\nr/spare\n");
  Status status;
  run({"set", "r/calc", "peer", "r"}, status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  run({"delete", "r/calc", "peer"}, status);
  EXPECT_EQ(status, STATUS_FAILURE);
  EXPECT_EQ(tree.calc->peer.get(), &tree.root);
  EXPECT_EQ(run("get r/calc label text"), "VEXA-1.0 Object\r\nString=calc");
}

TEST(StructuralCommands, DeleteThroughALinkDestroysOnlyWhatAPeerMadeAndNothingElseHolds) {
  Shell::Tree tree;
  Status status;
  // A peer's objects: r/calc/p2 held by the list of parts, r/calc/p3 by the calculator's link
  // and by the parent link of its child p4.
  struct Made {
    std::initializer_list<const char*> line;
    const char* reply;
  };
  const Made made[] = {
      {{"create", "r/calc", "parts", "json", R"({"Shell::Part":{"name":"p2"}})"}, "r/calc/p2"},
      {{"create", "r/calc", "peer", "json", R"({"Shell::Part":{"name":"p3"}})"}, "r/calc/p3"},
      {{"create", "r/calc/p3", "json", R"({"Shell::Part":{"name":"p4"}})"}, "r/calc/p3/p4"},
  };
  for (const Made& m : made) {
    EXPECT_EQ(run(m.line, status), m.reply);
    EXPECT_EQ(status, STATUS_SUCCESS) << m.reply;
  }
  // Each link names an object that must outlive the refusal.
  struct Case {
    std::initializer_list<const char*> line;
    const char* target;
  } cases[] = {
      // The process's own objects, whoever made the object whose link names them.
      {{"delete", "r/calc", "parent"}, "r"},
      {{"delete", "r/calc/p3", "parent"}, "r/calc"},
      {{"delete", "r/part1", "parent"}, "r"},
      // A peer's object that another link still holds: its child's parent link.
      {{"delete", "r/calc", "peer"}, "r/calc/p3"},
      {{"delete", "r/calc/p3/p4", "parent"}, "r/calc/p3"},
  };
  for (const Case& c : cases) {
    const Object* before = tree.root.getObject(Name(c.target));
    ASSERT_NE(before, nullptr) << c.target;
    EXPECT_EQ(run(c.line, status), std::string("object held by the running program: ") + c.target + "\n");
    EXPECT_EQ(status, STATUS_FAILURE) << c.target;
    EXPECT_EQ(tree.root.getObject(Name(c.target)), before) << c.target;
  }
  ASSERT_NE(tree.calc->peer.get(), nullptr);
  EXPECT_EQ(tree.calc->peer.get()->getName().getFullName(), "r/calc/p3");
  // Once the child has let go, nothing but the link holds p3: the peer may delete it.
  run({"set", "r/calc/p3/p4", "parent", "r"}, status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(run({"delete", "r/calc", "peer"}, status), "");
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(tree.root.getObject(Name("r/calc/p3")), nullptr);
  EXPECT_EQ(tree.calc->peer.get(), nullptr);
  // p2 is the list's: a link that also names it may not destroy it.
  run({"set", "r/calc", "peer", "r/calc/p2"}, status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(run({"delete", "r/calc", "peer"}, status), "object held by the running program: r/calc/p2\n");
  EXPECT_NE(tree.root.getObject(Name("r/calc/p2")), nullptr);
}

// A type is the running program's, whoever set the link: a link that names one is never
// emptied from outside, the type stays registered, and the refusal names it.
TEST(StructuralCommands, DeleteThroughALinkThatNamesATypeIsRefusedAndKeepsTheType) {
  Shell::Tree tree;
  Typed* typed = tree.root.createChildObject<Typed>(Name("typed"));
  const Descriptor* types[] = {Shell::Part::getClassDescriptor(), DescriptorHelper<I32>::getDescriptor()};
  for (const Descriptor* type : types) {
    SCOPED_TRACE(type->getClassName().get());
    typed->kind = const_cast<Descriptor*>(type);
    Status status = STATUS_SUCCESS;
    EXPECT_EQ(run({"delete", "r/typed", "kind"}, status),
              std::string("object held by the running program: ") + type->getClassName().get() + "\n");
    EXPECT_EQ(status, STATUS_FAILURE);
    EXPECT_EQ(typed->kind.get(), type);
    EXPECT_EQ(Descriptors::get(type->getClassName()), type);
  }
}

// A document is one value, and every object in it has a name: "create" refuses anything after
// the value, or an empty name, and registers nothing of it.
TEST(StructuralCommands, CreateRefusesADocumentWithMoreThanItsValueOrAnEmptyName) {
  Shell::Tree tree;
  struct Case {
    const char* field;  // null: a new object under r/calc
    const char* document;
  } cases[] = {
      {"parts", R"({"Shell::Part":{"name":"n"}6})"},
      {"parts", R"({"Shell::Part":{"name"""}n:})"},
      {"parts", R"({"Shell::Part":{"name":""}})"},
      {"peer", R"({"Shell::Part":{"name":"n"}6})"},
      {"peer", R"({"Shell::Part":{"name":"n"}} {"Shell::Part":{"name":"m"}})"},
      {"peer", R"({"Shell::Part":{"name":"n"}}"m":{"Shell::Part":{}})"},
      {"peer", R"({"r/part1", "Shell::Part":{"name":"n"}})"},
      {"peer", R"({"r/part1", "r/gear1"})"},
      {nullptr, R"({"Shell::Part":{"name":"n"}6})"},
      {nullptr, R"({"Shell::Part":{"name":"n"}}x)"},
  };
  const Object* peer = tree.calc->peer.get();
  for (const Case& c : cases) {
    Status status;
    std::string reply = c.field ? run({"create", "r/calc", c.field, "json", c.document}, status)
                                : run({"create", "r/calc", "json", c.document}, status);
    EXPECT_EQ(status, STATUS_FAILURE) << c.document;
    EXPECT_EQ(reply, std::string("failed to create object from \"") + c.document + "\"\n");
    EXPECT_EQ(run("search type Shell::Part"), "r/part1\nr/gear1\nr/spare\n") << c.document;
    for (const char* name : {"r/calc/n", "r/calc/m", "r/calc/6", "r/calc/x"})
      EXPECT_EQ(tree.root.getObject(Name(name)), nullptr) << c.document << " " << name;
    EXPECT_EQ(tree.root.getObject(Name("r/calc")), tree.calc) << c.document;
  }
  EXPECT_EQ(tree.calc->peer.get(), peer);
  // The same document without what follows its value is taken (a document that is a name
  // alone, the link editor's, is judged in the browser).
  Status status;
  EXPECT_EQ(run({"create", "r/calc", "parts", "json", R"({"Shell::Part":{"name":"n"}})"}, status), "r/calc/n");
  EXPECT_EQ(status, STATUS_SUCCESS);
}

// Every argument of a call comes as a text: one that does not read as its type (a number out
// of range or not finite, a Boolean that is no Boolean, a list that is no list) fails the call
// with the reason, and the method is not called.
TEST(StructuralCommands, RunRefusesAnArgumentThatDoesNotConvert) {
  Shell::Tree tree;
  Valve* valve = tree.root.createChildObject<Valve>(Name("valve"));
  struct Case {
    std::initializer_list<const char*> line;
    const char* reply;
  } refused[] = {
      {{"run", "r/valve", "set", "maybe", "1.5", "3", "[a b]"}, "argument 0 does not convert to Boolean: maybe\n"},
      {{"run", "r/valve", "set", "true", "abc", "3", "[a b]"}, "argument 1 does not convert to F64: abc\n"},
      {{"run", "r/valve", "set", "true", "1e999", "3", "[a b]"}, "argument 1 does not convert to F64: 1e999\n"},
      {{"run", "r/valve", "set", "true", "nan", "3", "[a b]"}, "argument 1 does not convert to F64: nan\n"},
      {{"run", "r/valve", "set", "true", "", "3", "[a b]"}, "argument 1 does not convert to F64: \n"},
      {{"run", "r/valve", "set", "true", "1.5", "-1", "[a b]"}, "argument 2 does not convert to U32: -1\n"},
      {{"run", "r/valve", "set", "true", "1.5", "4294967296", "[a b]"}, "argument 2 does not convert to U32: 4294967296\n"},
      {{"run", "r/valve", "set", "true", "1.5", "3", "not a list"}, "argument 3 does not convert to List<String>: not a list\n"},
      {{"run", "r/calc", "sum", "2", "x", "__output__"}, "argument 1 does not convert to I32: x\n"},
  };
  for (const Case& c : refused) {
    Status status;
    EXPECT_EQ(run(c.line, status), c.reply);
    EXPECT_EQ(status, STATUS_FAILURE) << c.reply;
  }
  EXPECT_EQ(valve->calls, 0);
  Status status;
  EXPECT_EQ(run({"run", "r/valve", "set", "on", "-2.5e3", "4294967295", "[a b]"}, status), "0\n");
  EXPECT_EQ(valve->calls, 1);
  EXPECT_TRUE(valve->open);
  EXPECT_EQ(valve->gain, -2500.0);
  EXPECT_EQ(valve->count, 4294967295u);
  EXPECT_EQ(valve->names.getCount(), 2);
  EXPECT_EQ(run({"run", "r/calc", "sum", "2", "3", "__output__"}, status), "0\n2>5\n");
}

// ---- hostile words

TEST(CommandWords, EveryBadLineGetsItsUsageOrNotFoundLine) {
  Shell::Tree tree;
  // A placeholder and an emptied entry among the registered names.
  PlaceHolder* placeholder = tree.root.createChildObject<PlaceHolder>(Name("ph"));
  Object* gone = tree.root.createChildObject<Shell::Part>(Name("gone"));
  gone->resetLinksAndEntries();
  delete gone;
  const std::string huge(1 << 20, 'z');
  const std::string usageGet = "usage: get <name> [<field>] [<format>] [<linkedObjectsMode>]\n";
  const std::string usageRun = "usage: run <name> <method> [<arg0>] [<arg1>] ... [<argN>]\n";
  struct Case {
    std::vector<std::string> words;
    Status status;
    std::string reply;  // "*" : any reply
  } cases[] = {
      {{}, STATUS_FAILURE, ""},
      {{""}, STATUS_FAILURE, "command not found: \n"},
      {{huge}, STATUS_FAILURE, "command not found: " + huge + "\n"},
      {{"get", "r/calc", "a", "b", "c", "d"}, STATUS_FAILURE, usageGet},
      {{"get", ""}, STATUS_FAILURE, "object not found: \n"},
      {{"get", "r/gone"}, STATUS_FAILURE, "object not found: r/gone\n"},
      {{"get", huge}, STATUS_FAILURE, "object not found: " + huge + "\n"},
      {{"get", "r/calc", ""}, STATUS_FAILURE, "object field not found: \n"},
      {{"get", "r/calc", huge}, STATUS_FAILURE, "object field not found: " + huge + "\n"},
      {{"get", "r/calc", "values/-1"}, STATUS_FAILURE, "object field not found: values/-1\n"},
      {{"get", "r/calc", "values/99999999999"}, STATUS_FAILURE, "object field not found: values/99999999999\n"},
      {{"get", "r/calc", "values/x"}, STATUS_FAILURE, "object field not found: values/x\n"},
      {{"get", "r/calc", "peer/label"}, STATUS_FAILURE, "object field not found: peer/label\n"},
      {{"get", "r/calc", "level", "json", huge}, STATUS_SUCCESS, "*"},
      {{"get", "r/calc", "/_validate_/1"}, STATUS_FAILURE, "object field not found: /_validate_/1\n"},
      {{"get", "r/calc", "x/_validate_"}, STATUS_FAILURE, "object field not found: x\n"},
      {{"set", "r/calc", "values/-1", "1"}, STATUS_FAILURE, "object field not found: values/-1\n"},
      {{"set", "r/calc", "values/99999999999", "1"}, STATUS_FAILURE, "object field not found: values/99999999999\n"},
      {{"set", "r/calc", "values/0", huge}, STATUS_SUCCESS, ""},
      {{"set", "r/calc", "level", "__output__"}, STATUS_FAILURE, ""},
      {{"set", "r/calc", "label", huge}, STATUS_SUCCESS, ""},
      {{"create", "r/calc", "values/x", "1"}, STATUS_FAILURE, "object field not found: values/x\n"},
      {{"create", "r/calc", "json", ""}, STATUS_FAILURE, "failed to create object from \"\"\n"},
      {{"create", "r/calc", "json", huge}, STATUS_FAILURE, "failed to create object from \"" + huge + "\"\n"},
      {{"create", "", "parts", "json", "{}"}, STATUS_FAILURE, "object not found: \n"},
      {{"delete", "r/calc", "values/-1"}, STATUS_FAILURE, "object field not found: values/-1\n"},
      {{"delete", "r/calc", "values/x"}, STATUS_FAILURE, "object field not found: values/x\n"},
      {{"set", "r/calc", "peer", "r/ph"}, STATUS_SUCCESS, ""},
      {{"delete", "r/calc", "peer"}, STATUS_SUCCESS, ""},  // a link to a placeholder reads null
      {{"delete", "r/calc", "peer"}, STATUS_SUCCESS, ""},  // an empty link: nothing to destroy
      {{"delete", "r/calc", "a", "b"}, STATUS_FAILURE, "usage: delete <name> [<field>]\n"},
      {{"search", "type", ""}, STATUS_FAILURE, "type not found : \n"},
      {{"search", "type", "Shell::Part", "x"}, STATUS_FAILURE, "usage: search type <criteria>\n"},
      {{"run"}, STATUS_FAILURE, usageRun},
      {{"run", "r/calc", ""}, STATUS_FAILURE, "method not found: \n"},
      // An input that does not read as its type is no call.
      {{"run", "r/calc", "sum", "__output__", "__output__", "__output__"}, STATUS_FAILURE,
       "argument 0 does not convert to I32: __output__\n"},
      {{"run", "r/calc", "sum", huge, "1", "__output__"}, STATUS_FAILURE, "argument 0 does not convert to I32: " + huge + "\n"},
      {{"run", "r/calc", "sum", "1", "2"}, STATUS_FAILURE, "method not same amount of arguments, need: 3\n"},
      {{"run", "r/gone", "sum"}, STATUS_FAILURE, "object not found: r/gone\n"},
      {{"get", "r/ph", "size"}, STATUS_FAILURE, "*"},
      {{"run", "r/ph", "sum", "1", "2", "__output__"}, STATUS_FAILURE, "*"},
      {{"set", "r/calc", "parts/0", "r/ph"}, STATUS_FAILURE, ""},
      {{"create", "r/ph", "json", "{}"}, STATUS_FAILURE, "failed to create object from \"{}\"\n"},
      {{"search", "type", "PlaceHolder"}, STATUS_SUCCESS, "*"},
      {{"root", "json", "x"}, STATUS_SUCCESS, "*"},
      {{"root", "a", "b", "c"}, STATUS_FAILURE, "usage: root [<format>] [<linkedObjectsMode>]\n"},
      {{"type", huge}, STATUS_FAILURE, "object not found: " + huge + "\n"},
      {{"type_search", ""}, STATUS_FAILURE, "type not found : \n"},
  };
  for (const Case& c : cases) {
    List<String> w;
    for (const std::string& word : c.words) w.pushBackItem(String(word.c_str()));
    String reply;
    Status status = Commands::run(w, reply);
    std::string label = c.words.empty() ? "<none>" : c.words[0] + " " + (c.words.size() > 1 ? c.words[1].substr(0, 20) : "");
    if (c.words.size() > 2) label += " " + c.words[2].substr(0, 20);
    EXPECT_EQ(status, c.status) << label;
    if (c.reply != "*") {
      EXPECT_EQ(std::string(reply.get(), size_t(reply.getCount())), c.reply) << label;
    }
  }
  // What survived the storm: the tree answers as before.
  EXPECT_EQ(run("run r/calc sum 2 3 __output__"), "0\n2>5\n");
  EXPECT_EQ(tree.calc->values.getCount(), 3);
  // The registry releases placeholders' entries but not the placeholders.
  placeholder->resetLinksAndEntries();
  delete placeholder;
}

}  // namespace
