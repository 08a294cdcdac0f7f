// Documents read back into live objects and values: links to objects defined later, the
// notifications, what a load releases, class values set from JSON text, the wrapper of one
// object, what outside input may create, and cloning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LinkListFixtures.h"
#include "LogCapture.h"
#include "SavedDocument.h"
#include "ScratchDir.h"
#include "framework/object/DeferredCommands.h"
#include "framework/reflection/EnumDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/ListSetDescriptor.h"
#include "framework/reflection/SystemEnums.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/CloneSerializer.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/ObjectLoader.h"
#include "framework/serialization/LinkObjectTranslator.h"
#include "framework/serialization/ListItemObjectTranslator.h"
#include "framework/serialization/SerializableInstance.h"
#include "framework/serialization/TextDecoder.h"
#include "system/io/Stream.h"

namespace {

std::vector<std::string> events;

// An object of the tree that logs its notifications and its end.
class Part : public Object {
 public:
  Part() = default;
  ~Part() override { events.push_back("~" + std::string(getName().toString().get())); }
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  void onLoad() override { events.push_back("load " + std::string(getName().toString().get())); }
  void onDeserialized() override { events.push_back("deserialized " + std::string(getName().toString().get())); }
  I32 level = 0;
  String label;
  Link<Object> peer;
  List<String> tags;
  Name ref;
  List<List<I32>> grid;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Part, Object>::build("LoaderPart", [](auto& b) {
      b.field("grid", &Part::grid);
      b.field("ref", &Part::ref);
      b.field("level", &Part::level);
      b.field("label", &Part::label);
      b.field("peer", &Part::peer)->expendable = true;
      b.field("tags", &Part::tags);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

struct Rec {
  I32 a = 0;
  String s;
  F64 x = 0;
  List<I32> l;
  List<List<I32>> grid;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Rec>::build("LoaderRec", [](auto& b) {
      b.field("grid", &Rec::grid);
      b.field("a", &Rec::a);
      b.field("s", &Rec::s);
      b.field("x", &Rec::x);
      b.field("l", &Rec::l);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

String textOf(const Instance& value) {
  String text;
  EXPECT_EQ(value.descriptor->get(value, Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  return text;
}

Status setFromText(const Instance& value, const char* text) {
  String source(text);
  return value.descriptor->set(value, Instance(&source, getStringDescriptor()));
}

// A folder of its own for the files of one test, removed with everything in it.
struct Folder {
  Folder() {
    char name[] = "/tmp/vx_loader_XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { std::system(("rm -rf " + path).c_str()); }
  std::string write(const char* file, const std::string& text) const {
    std::string full = path + "/" + file;
    std::ofstream(full, std::ios::binary) << text;
    return full;
  }
  static std::string read(const std::string& full) {
    std::ifstream in(full, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string path;
};

// A, whose peer is B, defined after it; then C, which nothing links to.
const char* const kDocument =
    "[{\"version\":2},{\"LoaderPart\":{\"name\":\"A\",\"level\":\"1\",\"peer\":\"B\"},"
    "\"LoaderPart\":{\"name\":\"B\",\"level\":\"2\"},\"LoaderPart\":{\"name\":\"C\",\"level\":\"3\"}}]";

void deleteObject(const Object* object) {
  if (object) object->getDescriptor()->deleteInstance(const_cast<Object*>(object));
}

TEST(InstanceLoader, LinkToAnObjectDefinedLaterFollowsThePlaceholder) {
  Folder folder;
  events.clear();
  const Object* a = InstanceLoader<Object>::loadFromFile<JsonDecoder>(Path(folder.write("ab.json", kDocument).c_str()));
  ASSERT_TRUE(a);
  const Part* part = static_cast<const Part*>(a);
  EXPECT_EQ(a->getDescriptor(), Part::getClassDescriptor());
  EXPECT_EQ(part->level, 1);
  // The scratch container is gone: the returned object has no parent.
  EXPECT_EQ(a->getParent(), nullptr);
  const Part* b = static_cast<const Part*>(part->peer.get());
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->isPlaceHolder());
  EXPECT_EQ(b->level, 2);
  // Each object is loaded when its structure ends, told after the whole document, and C,
  // which nothing holds, is released.
  EXPECT_EQ(events, (std::vector<std::string>{"load A", "load B", "load C", "deserialized A", "deserialized B",
                                              "deserialized C", "~C"}));
  deleteObject(b);
  EXPECT_EQ(part->peer.get(), nullptr);
  deleteObject(a);
}

TEST(InstanceLoader, UnderACallersContextNoPlaceholderStaysRegistered) {
  Folder folder;
  Objects root;
  Context context(&root);
  const char* doc =
      "[{\"version\":2},{\"LoaderPart\":{\"name\":\"A\",\"peer\":\"B\"},\"LoaderPart\":{\"name\":\"B\"}}]";
  const Object* a = InstanceLoader<Object>::loadFromFile<JsonDecoder>(Path(folder.write("ab.json", doc).c_str()), context);
  ASSERT_TRUE(a);
  EXPECT_EQ(context.getFileName(), String((folder.path + "/ab.json").c_str()));
  std::vector<std::string> registered;
  for (const auto& entry : root.getItems().getEntries()) {
    ASSERT_TRUE(entry.getTarget());
    EXPECT_FALSE(entry.getTarget()->isPlaceHolder());
    registered.push_back(entry.getTarget()->getName().toString().get());
  }
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(registered, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(static_cast<const Part*>(a)->peer.get(), root.getObject(Name("B")));
  root.deleteAllObjects();
}

TEST(InstanceLoader, SaveLoadSaveIsByteIdentical) {
  Folder folder;
  Objects root;
  Part* a = root.createChildObject<Part>(Name("A"));
  Part* b = root.createChildObject<Part>(Name("B"));
  a->level = 7;
  a->label = "x \"y\" \\ {z}";
  a->tags.pushBackItem("t1");
  a->tags.pushBackItem("");
  a->peer.set(b);
  b->level = -3;
  std::string first = saveAs(*a);
  const Object* loaded = InstanceLoader<Object>::loadFromFile<JsonDecoder>(Path(folder.write("first.json", first).c_str()));
  ASSERT_TRUE(loaded);
  std::string second = saveAs(*const_cast<Object*>(loaded));
  EXPECT_EQ(second, first);
  deleteObject(static_cast<const Part*>(loaded)->peer.get());
  deleteObject(loaded);
  root.deleteAllObjects();
}

TEST(InstanceLoader, WhatALoadDoesNotReturnIsReleased) {
  events.clear();
  LogCapture log;
  struct Case {
    const char* doc;
    bool returned;
    std::vector<std::string> released;
  } cases[] = {
      // A failed parse returns nothing, also what it had already made.
      {"[{\"version\":2},{\"LoaderPart\":{\"name\":\"A\",\"peer\":{\"NoSuchType\":{}}}}]", false, {"~A"}},
      // Only an object of another class: nothing is returned.
      {"{\"LoaderRec\":{\"a\":\"1\"}}", false, {}},
      // An unknown type is skipped; the object after it is the result.
      {"{\"NoSuchType\":{\"a\":\"1\"},\"LoaderPart\":{\"name\":\"P\"}}", true, {}},
  };
  for (const auto& c : cases) {
    events.clear();
    String text(c.doc);
    StringStream stream(&text, 1024);
    const Object* got = InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream);
    EXPECT_EQ(got != nullptr, c.returned) << c.doc;
    std::vector<std::string> released;
    for (auto& e : events)
      if (e[0] == '~') released.push_back(e);
    EXPECT_EQ(released, c.released) << c.doc;
    deleteObject(got);
  }
}

// An object that holds parts through each kind of container of links.
class Keeper : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  List<Link<Part>> list;
  ListSet<Link<Part>> set;
  ListMap<String, Link<Part>, LessThan<String>> map;
  // Containers of links inside containers.
  List<List<Link<Part>>> lists;
  ListMap<String, List<Link<Part>>, LessThan<String>> listMap;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Keeper, Object>::build("LoaderKeeper", [](auto& b) {
      b.field("list", &Keeper::list);
      b.field("set", &Keeper::set);
      b.field("map", &Keeper::map);
      b.field("lists", &Keeper::lists);
      b.field("listMap", &Keeper::listMap);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

// A part that only an object the load does not return holds, through a list, a set or a map
// of links (or such a container inside another), goes with that object; the returned part
// stays.
TEST(InstanceLoader, WhatOnlyAReleasedObjectsContainersHoldIsReleased) {
  const struct {
    const char* container;
    const char* body;
  } cases[] = {
      {"list", "  list {\n    C\n  }\n"},
      {"set", "  set {\n    C\n  }\n"},
      {"map", "  map {\n    item {\n      key=k\n      value=C\n    }\n  }\n"},
      {"lists", "  lists {\n    item {\n      C\n    }\n  }\n"},
      {"listMap", "  listMap {\n    item {\n      key=k\n      value {\n        C\n      }\n    }\n  }\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    const std::string doc = std::string("VEXA-1.0 Object\nLoaderPart {\n  name=A\n}\nLoaderKeeper {\n  name=K\n") +
                            c.body + "}\nLoaderPart {\n  name=C\n}\n";
    String text(doc.c_str());
    StringStream stream(&text, 1024);
    events.clear();
    const Object* got = InstanceLoader<Object>::loadFromStream<TextDecoder>(&stream);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got->getName().toString().get()), "A");
    EXPECT_EQ(std::count(events.begin(), events.end(), "~C"), 1);
    deleteObject(got);
  }
}

// A stop asked while one large document is decoded ends the decode there: the load gives
// nothing, made no more than the structures read before the stop, and releases them. Without
// a stop the same document loads whole.
int stopCalls = 0;
int stopAfterTen() { return ++stopCalls > 10 ? 1 : 0; }

TEST(InstanceLoader, AStopEndsTheDecodeOfOneLargeDocumentPartWay) {
  ScratchDir dir;
  std::string doc = "VEXA-1.0 Object\n";
  for (int i = 0; i < 1000; ++i) doc += "LoaderPart {\n  name=P" + std::to_string(i) + "\n}\n";
  const std::string path = dir / "parts.vexa";
  std::ofstream(path) << doc;
  const struct {
    const char* what;
    int (*stop)();
    bool loaded;
    long loads;
  } cases[] = {{"no stop", nullptr, true, 1000}, {"a stop after ten structures", &stopAfterTen, false, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    stopCalls = 0;
    const Object* got = InstanceLoader<Object>::loadFromFile(Path(path.c_str()), "text", c.stop);
    EXPECT_EQ(got != nullptr, c.loaded);
    const long loads = std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("load ", 0) == 0; });
    const long released = std::count_if(events.begin(), events.end(), [](const std::string& e) { return e[0] == '~'; });
    EXPECT_EQ(loads, c.loads);
    EXPECT_EQ(released, c.loaded ? c.loads - 1 : c.loads);
    if (c.stop) {
      EXPECT_EQ(stopCalls, 11);
    }
    deleteObject(got);
  }
}

TEST(InstanceLoader, TypedListsAndMissingFiles) {
  // A list of texts as a top-level document; its descriptor is made once and found later.
  String text("{\"List<String>\":[\"a\",\"\",\"c d\"]}");
  for (int round = 0; round < 2; ++round) {
    StringStream stream(&text, 1024);
    const List<String>* words = InstanceLoader<List<String>>::loadFromStream<JsonDecoder>(&stream);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->getCount(), 3);
    EXPECT_STREQ((*words)[0].get(), "a");
    EXPECT_TRUE((*words)[1].isEmpty());
    EXPECT_STREQ((*words)[2].get(), "c d");
    delete words;
  }
  LogCapture log;
  EXPECT_EQ(InstanceLoader<Object>::loadFromFile<JsonDecoder>(Path("/nonexistent/x.json")), nullptr);
  EXPECT_EQ(log.count("File not found: /nonexistent/x.json"), 1);
  // A format that no decoder reads: nothing read, nothing said.
  EXPECT_EQ(InstanceLoader<Object>::loadFromFile(Path("/nonexistent/x.json"), String("xml")), nullptr);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(ClassValue, SetFromJsonText) {
  struct Case {
    const char* text;
    Status status;
    I32 a;
    const char* s;
  } cases[] = {
      {"{\"LoaderRec\":{\"a\":\"5\",\"s\":\"t\",\"x\":\"2.5\",\"l\":[\"1\",\"2\"]}}", STATUS_SUCCESS, 5, "t"},
      // A member of the wrong type is not written; the parse goes on.
      {"{\"LoaderRec\":{\"s\":\"t\",\"a\":\"zz\",\"x\":\"2.5\"}}", STATUS_SUCCESS, 1, "t"},
      // An unknown member is dropped.
      {"{\"LoaderRec\":{\"a\":\"5\",\"nope\":\"1\",\"s\":\"t\"}}", STATUS_SUCCESS, 5, "t"},
      // Members in any order, and one given twice (the last one stays).
      {"{\"LoaderRec\":{\"x\":\"2.5\",\"s\":\"t\",\"l\":[\"1\"],\"a\":\"5\"}}", STATUS_SUCCESS, 5, "t"},
      {"{\"LoaderRec\":{\"a\":\"5\",\"s\":\"t\",\"a\":\"6\",\"s\":\"u\"}}", STATUS_SUCCESS, 6, "u"},
      // A body cut short fails; like any failure, the members before it keep their values.
      {"{\"LoaderRec\":{\"a\":\"5\",\"s\":\"t", STATUS_FAILURE, 5, "t"},
      // Another class at the top is refused.
      {"{\"LoaderPart\":{\"level\":\"5\"}}", STATUS_FAILURE, 1, "old"},
      // Not a document at all.
      {"x {", STATUS_FAILURE, 1, "old"},
      // The empty text changes nothing.
      {"", STATUS_SUCCESS, 1, "old"},
  };
  for (const auto& c : cases) {
    Rec value;
    value.a = 1;
    value.s = "old";
    EXPECT_EQ(setFromText(Instance(&value, Rec::getClassDescriptor()), c.text), c.status) << c.text;
    EXPECT_EQ(value.a, c.a) << c.text;
    EXPECT_STREQ(value.s.get(), c.s) << c.text;
  }
}

TEST(ClassValue, TextRoundTripsThroughTheDescriptors) {
  Rec one;
  one.a = 3;
  one.s = "p q";
  one.x = 0.25;
  one.l.pushBackItem(4);
  // A list whose items are lists.
  one.grid.pushBackItem(List<I32>());
  one.grid.pushBackItem(List<I32>());
  one.grid[1].pushBackItem(5);
  one.grid[1].pushBackItem(-6);
  Rec copy;
  ASSERT_EQ(setFromText(Instance(&copy, Rec::getClassDescriptor()), textOf(Instance(&one, Rec::getClassDescriptor())).get()),
            STATUS_SUCCESS);
  EXPECT_EQ(textOf(Instance(&copy, Rec::getClassDescriptor())), textOf(Instance(&one, Rec::getClassDescriptor())));
  ASSERT_EQ(copy.grid.getCount(), 2);
  EXPECT_EQ(copy.grid[1][1], -6);

  // A list of records is "[json json]", and reads back item by item.
  List<Rec> records;
  records.pushBackItem(one);
  records.pushBackItem(Rec());
  records[1].s = "second";
  const Descriptor* listType = DescriptorHelper<List<Rec>>::getDescriptor();
  String listText = textOf(Instance(&records, listType));
  String expected = "[" + textOf(Instance(&records[0], Rec::getClassDescriptor())) + " " +
                    textOf(Instance(&records[1], Rec::getClassDescriptor())) + "]";
  EXPECT_EQ(listText, expected);
  List<Rec> back;
  ASSERT_EQ(setFromText(Instance(&back, listType), listText.get()), STATUS_SUCCESS);
  ASSERT_EQ(back.getCount(), 2);
  EXPECT_EQ(textOf(Instance(&back, listType)), listText);

  // An enum descriptor's items read back from their text.
  using Items = List<BaseEnumDescriptor::EnumItem>;
  const auto* enumType = static_cast<const BaseEnumDescriptor*>(getSystemEnumDescriptors()[0]);
  const Descriptor* itemsType = DescriptorHelper<Items>::getDescriptor();
  String itemsText = textOf(Instance(const_cast<Items*>(&enumType->getItems()), itemsType));
  Items items;
  ASSERT_EQ(setFromText(Instance(&items, itemsType), itemsText.get()), STATUS_SUCCESS);
  ASSERT_EQ(items.getCount(), enumType->getItems().getCount());
  for (Integer i = 0; i < items.getCount(); ++i) {
    EXPECT_EQ(items[i].value, enumType->getItems()[i].value);
    EXPECT_EQ(items[i].text, enumType->getItems()[i].text);
  }
}

TEST(ClassValue, SerializableInstanceHoldsTheObjectItsTextDeclares) {
  Objects root;
  Part* source = root.createChildObject<Part>(Name("S"));
  source->level = 9;
  source->label = "held";
  String json;
  ASSERT_EQ(instanceToString(Instance(source, source->getDescriptor()), json), STATUS_SUCCESS);

  const Descriptor* type = SerializableInstance::getClassDescriptor();
  EXPECT_EQ(Descriptors::get("SerializableInstance"), type);
  auto* wrapper = static_cast<SerializableInstance*>(type->createInstance());
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->object, nullptr);
  ASSERT_EQ(setFromText(Instance(wrapper, type), json.get()), STATUS_SUCCESS);
  ASSERT_TRUE(wrapper->object);
  EXPECT_EQ(wrapper->object->getDescriptor(), Part::getClassDescriptor());
  EXPECT_EQ(static_cast<Part*>(wrapper->object)->level, 9);
  // Its text is the held object's, and reading it again replaces (and releases) the first.
  EXPECT_EQ(textOf(Instance(wrapper, type)), json);
  events.clear();
  ASSERT_EQ(setFromText(Instance(wrapper, type), json.get()), STATUS_SUCCESS);
  EXPECT_EQ(events.size(), 3u);  // load, deserialized, then the first copy's end
  EXPECT_EQ(events.back(), "~S");
  // A copy from another wrapper would give one object two owners.
  SerializableInstance other;
  EXPECT_EQ(type->set(Instance(&other, type), Instance(wrapper, type)), STATUS_FAILURE);
  EXPECT_EQ(setFromText(Instance(wrapper, type), ""), STATUS_SUCCESS);
  EXPECT_EQ(wrapper->object, nullptr);
  EXPECT_EQ(textOf(Instance(wrapper, type)), String());
  type->deleteInstance(wrapper);
  root.deleteAllObjects();
}

TEST(ClassValue, OutsideTextMayNotCreateTreeMachinery) {
  SerializableInstance wrapper;
  const Descriptor* type = SerializableInstance::getClassDescriptor();
  LogCapture log;
  for (const char* declared : {"PlaceHolder", "Descriptor"}) {
    std::string text = std::string("{\"") + declared + "\":{\"name\":\"x\"}}";
    EXPECT_EQ(setFromText(Instance(&wrapper, type), text.c_str()), STATUS_FAILURE) << declared;
    EXPECT_EQ(wrapper.object, nullptr);
    EXPECT_EQ(log.count((std::string("type ") + declared + " cannot be created from outside input").c_str()), 1);
  }
}

TEST(Clone, CopyUnderANewNameKeepsTheSourceAndItsLinks) {
  for (const char* rootName : {"", "tree"}) {
    Objects root(rootName);
    Part* target = root.createChildObject<Part>(Name("T"));
    Part* a = root.createChildObject<Part>(Name("A"));
    a->level = 4;
    a->label = "copied";
    a->tags.pushBackItem("k");
    a->peer.set(target);
    // A name held by another field is copied as it stands; the object it names stays put.
    a->ref = target->getName();
    Link<Object> watcher(target);
    Object* b = a->clone(Name("B"));
    ASSERT_TRUE(b) << rootName;
    EXPECT_EQ(b->getDescriptor(), Part::getClassDescriptor());
    EXPECT_EQ(root.getObject(b->getName()), b);
    EXPECT_EQ(b->getParent(), &root);
    // A keeps its name and its registration.
    EXPECT_EQ(root.getObject(a->getName()), a);
    EXPECT_STREQ(a->getName().getShortName().get(), "A");
    EXPECT_STREQ(b->getName().getShortName().get(), "B");
    Part* copy = static_cast<Part*>(b);
    EXPECT_EQ(copy->level, 4);
    EXPECT_EQ(copy->label, a->label);
    EXPECT_EQ(copy->tags.getCount(), 1);
    EXPECT_EQ(copy->peer.get(), target);
    EXPECT_EQ(a->peer.get(), target);
    EXPECT_EQ(copy->ref, target->getName());
    EXPECT_EQ(root.getObject(target->getName()), target);
    EXPECT_EQ(watcher.get(), target);
    root.deleteAllObjects();
  }
}


TEST(Clone, ATextTooLongForTinyBinaryFailsTheCopy) {
  Objects root;
  Part* a = root.createChildObject<Part>(Name("A"));
  a->label = String(std::string(70000, 'x').c_str());
  EXPECT_EQ(a->clone(Name("B")), nullptr);
  EXPECT_EQ(root.getObject(Name("B")), nullptr);
  a->label = String(std::string(65535, 'x').c_str());
  Object* b = a->clone(Name("B"));
  ASSERT_TRUE(b);
  EXPECT_EQ(static_cast<Part*>(b)->label, a->label);
  root.deleteAllObjects();
}

// One object written in each format reads back to the same JSON.
TEST(ObjectLoader, EveryFormatReadsBackToTheSameObject) {
  Objects root;
  Part* source = root.createChildObject<Part>(Name("P"));
  source->level = -12;
  // Braces, quotes, backslashes, an equals sign, a comment mark and outer blanks.
  source->label = " {a} \"b\" \\ c=d // e ";
  source->tags.pushBackItem("x y");
  source->tags.pushBackItem("");
  source->grid.pushBackItem(List<I32>());
  source->grid.pushBackItem(List<I32>());
  source->grid[0].pushBackItem(3);
  std::string json = saveAs(*source);
  for (auto [format, name] : {std::pair{Serializer::Format::JSON, "json"}, std::pair{Serializer::Format::TEXT, "text"},
                              std::pair{Serializer::Format::TINY_BINARY, "tiny_bin"}}) {
    std::string bytes = saveAs(*source, format);
    String doc(bytes.data(), int(bytes.size()));
    StringStream stream(&doc, 1024);
    Object* back = ObjectLoader::loadWithFormat<StreamProvider*>(&stream, name);
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(saveAs(*back), json) << name;
    deleteObject(back);
  }
  root.deleteAllObjects();
}

// A document cut short at any byte loads nothing, in every stream format: no partial object
// passes for the whole one, and nothing the cut document made stays under the caller's
// root. Only the whole document loads. (Text and tiny binary have no outer bracket: a
// document of several top-level objects cut between two of them is a whole document of the
// first ones; these documents hold one top-level object each.)
TEST(ObjectLoader, EveryCutOfADocumentLoadsNothing) {
  Objects sources;
  Part* full = sources.createChildObject<Part>(Name("A"));
  Part* peer = sources.createChildObject<Part>(Name("B"));
  full->level = 7;
  full->label = "q\"{x}\\ =// \n\t";
  full->tags.pushBackItem("t u");
  full->tags.pushBackItem("");
  full->grid.pushBackItem(List<I32>());
  full->grid[0].pushBackItem(1);
  full->grid[0].pushBackItem(2);
  full->grid.pushBackItem(List<I32>());
  full->ref = Name("B");
  full->peer.set(peer);
  peer->label = "inner";
  Part* small = sources.createChildObject<Part>(Name("S"));
  small->level = 3;
  struct Format {
    Serializer::Format::Type type;
    const char* name;
  } formats[] = {{Serializer::Format::JSON, "json"},
                 {Serializer::Format::JSON_V1, "json"},
                 {Serializer::Format::JSON_NOVERSION, "json"},
                 {Serializer::Format::TEXT, "text"},
                 {Serializer::Format::TINY_BINARY, "tiny_bin"}};
  LogCapture quiet;
  for (Part* source : {full, small})
    for (const Format& f : formats) {
      // The linked object nested inside its field.
      std::string whole = saveAs(*source, f.type, Serializer::LinkedObjects::EXPORT_INLINE);
      for (size_t cut = 0; cut <= whole.size(); ++cut) {
        String doc(whole.data(), int(cut));
        StringStream stream(&doc, 5);
        Objects root;
        Context context(&root);
        Object* back = ObjectLoader::loadWithFormat<StreamProvider*>(&stream, f.name, &context);
        const std::string where = std::to_string(int(f.type)) + " " + source->getName().toString().get() + " cut " +
                                  std::to_string(cut) + " of " + std::to_string(whole.size());
        if (cut < whole.size()) {
          EXPECT_EQ(back, nullptr) << where;
          EXPECT_EQ(root.getItems().getCount(), 0) << where;
        } else {
          ASSERT_TRUE(back) << where;
          EXPECT_EQ(saveAs(*back, f.type, Serializer::LinkedObjects::EXPORT_INLINE), whole) << where;
        }
        root.deleteAllObjects();
      }
    }
  sources.deleteAllObjects();
}

struct Holder {
  Link<Object> one;
  List<Link<Object>> many;
  List<Rec> records;
  Link<Descriptor> kind;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Holder>::build("LoaderHolder", [](auto& b) {
      b.field("kind", &Holder::kind);
      b.field("one", &Holder::one);
      b.field("many", &Holder::many);
      b.field("records", &Holder::records);
    });
  }
};

Status parseText(DecoderTranslator& translator, const char* text) {
  String doc(text);
  StringStream stream(&doc, 1024);
  return Decoder::parse<StreamProvider*>(&stream, &translator, "text");
}

TEST(ObjectTranslators, NewObjectsIntoALinkAndIntoAListOfLinks) {
  Objects root;
  Context context(&root);
  Holder holder;
  Instance owner(&holder, Holder::getClassDescriptor());
  const Descriptor* type = Holder::getClassDescriptor();
  {
    LinkObjectTranslator translator(owner, type->getField("one"), &context);
    ASSERT_EQ(parseText(translator, "VEXA-1.0 Object\nLoaderPart {\n  name=L\n  level=3\n}\n"), STATUS_SUCCESS);
    ASSERT_TRUE(translator.getCreatedInstance());
    EXPECT_EQ(holder.one.get(), translator.getCreatedInstance());
    EXPECT_EQ(static_cast<Part*>(holder.one.edit())->level, 3);
    EXPECT_EQ(root.getObject(Name("L")), holder.one.get());
  }
  {
    // An unknown type leaves the link as it was.
    LinkObjectTranslator translator(owner, type->getField("one"), &context);
    EXPECT_EQ(parseText(translator, "VEXA-1.0 Object\nNoSuchType {\n  name=M\n}\n"), STATUS_FAILURE);
    EXPECT_EQ(holder.one.get(), root.getObject(Name("L")));
  }
  for (int index : {-1, 0}) {
    ListItemObjectTranslator translator(owner, type->getField("many"), &context, index);
    std::string doc = std::string("VEXA-1.0 Object\nLoaderPart {\n  name=I") + char('1' + index) + "\n}\n";
    ASSERT_EQ(parseText(translator, doc.c_str()), STATUS_SUCCESS);
    ASSERT_TRUE(translator.getCreatedInstance());
    EXPECT_EQ(holder.many[holder.many.getCount() - 1].get(), translator.getCreatedInstance());
  }
  {
    // A plain item is made in place at the given position.
    holder.records.pushBackItem(Rec());
    ListItemObjectTranslator translator(owner, type->getField("records"), &context, 0);
    ASSERT_EQ(parseText(translator, "VEXA-1.0 Object\nitem {\n  s=first\n}\n"), STATUS_SUCCESS);
    ASSERT_EQ(holder.records.getCount(), 2);
    EXPECT_STREQ(holder.records[0].s.get(), "first");
    EXPECT_EQ(translator.getCreatedInstance(), nullptr);
  }
  root.deleteAllObjects();
}

TEST(ObjectTranslators, SingleValuesConvertFromTheTypeTheyName) {
  struct Case {
    const char* text;
    Status status;
    double expected;
  } cases[] = {
      {"F64=2.5\n", STATUS_SUCCESS, 2.5},   // another type: read as F64, then converted
      {"F32=-0.5\n", STATUS_SUCCESS, -0.5},  // the value's own type
      {"NoSuchType=1\n", STATUS_FAILURE, 7},
      {"F64=abc\n", STATUS_FAILURE, 7},
  };
  for (const auto& c : cases) {
    F32 value = 7;
    SingleValueTranslator<F32> translator(value);
    EXPECT_EQ(parseText(translator, (std::string("VEXA-1.0 Object\n") + c.text).c_str()), c.status) << c.text;
    EXPECT_EQ(value, F32(c.expected)) << c.text;
  }
  // A value held through its base class is decoded under its own class.
  Part part;
  Object& base = part;
  String doc("{\"LoaderPart\":{\"level\":\"6\"}}");
  StringStream stream(&doc, 1024);
  EXPECT_EQ((SingleValueLoader::loadFromStream<JsonDecoder, Object>(&stream, base)), STATUS_SUCCESS);
  EXPECT_EQ(part.level, 6);
  // A link to a type takes its text as a type name.
  Holder holder;
  String kind("{\"LoaderHolder\":{\"kind\":\"LoaderRec\"}}");
  StringStream kindStream(&kind, 1024);
  EXPECT_EQ((SingleValueLoader::loadFromStream<JsonDecoder, Holder>(&kindStream, holder)), STATUS_SUCCESS);
  EXPECT_EQ(holder.kind.get(), Rec::getClassDescriptor());
}

TEST(ObjectTranslators, NamesLinksAndMissingTypesInAPlainLoad) {
  Objects root;
  Context context(&root);
  Part* old = root.createChildObject<Part>(Name("X"));
  Part* watcher = root.createChildObject<Part>(Name("W"));
  watcher->peer.set(old);
  // A decoded name equal to an existing object's takes its place: the old object leaves the
  // registry, and its links move to the newcomer.
  String doc("{\"LoaderPart\":{\"name\":\"X\",\"level\":\"2\"}}");
  StringStream stream(&doc, 1024);
  const Object* made = InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream, context);
  ASSERT_TRUE(made);
  EXPECT_EQ(root.getObject(Name("X")), made);
  EXPECT_EQ(watcher->peer.get(), made);
  EXPECT_TRUE(old->getName() == Name("X"));
  deleteObject(old);

  // A type the registry does not know goes to the Context's callback.
  static const Descriptor* answer = nullptr;
  context.register_descriptor_callback([](const String&, const Descriptor*& found) {
    found = answer;
    return STATUS_SUCCESS;
  });
  LogCapture log;
  String unknown("{\"Renamed\":{\"level\":\"4\"}}");
  StringStream first(&unknown, 1024);
  EXPECT_EQ(InstanceLoader<Object>::loadFromStream<JsonDecoder>(&first, context), nullptr);
  EXPECT_EQ(log.count("impossible to find the descriptor for Renamed type"), 1);
  answer = Part::getClassDescriptor();
  StringStream second(&unknown, 1024);
  const Object* renamed = InstanceLoader<Object>::loadFromStream<JsonDecoder>(&second, context);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(static_cast<const Part*>(renamed)->level, 4);
  deleteObject(renamed);
  root.deleteAllObjects();
}

TEST(JsonReader, AnInvalidTokenNamesTheFileItCameFrom) {
  Folder folder;
  std::string path = folder.write("bad.json", "{\"LoaderPart\":{\"level\":\\}}");
  for (bool withFile : {false, true}) {
    LogCapture log;
    Objects scratch;
    Context context(&scratch);
    if (withFile) context.setFileName(String(path.c_str()));
    String doc(Folder::read(path).c_str());
    StringStream stream(&doc, 1024);
    EXPECT_EQ(InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream, context), nullptr);
    std::string expected = withFile ? "form file:" + path : std::string("form a stream");
    EXPECT_EQ(log.count(("Invalid token read during file parsing " + expected).c_str()), 1) << expected;
  }
}


// Shaped like the framework's settings: a record of paths, numbers and a flag, read whole
// from a file in either text format.
struct SettingsLike {
  Path libraryPath;
  Path modulesPath = "/usr/rodizo";
  Integer masterNodeHttpPort = 17510;
  bool isInit = false;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<SettingsLike>::build("LoaderSettings", [](auto& b) {
      b.field("libraryPath", &SettingsLike::libraryPath);
      b.field("modulesPath", &SettingsLike::modulesPath);
      b.field("masterNodeHttpPort", &SettingsLike::masterNodeHttpPort);
      b.field("isInit", &SettingsLike::isInit);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

TEST(InstanceLoader, SettingsFromAFileInEitherFormat) {
  Folder folder;
  std::string json = folder.write(
      "settings.json", "[{\"version\":2},{\"LoaderSettings\":{\"libraryPath\":\"/opt/lib\",\"masterNodeHttpPort\":\"18000\"}}]");
  std::string text = folder.write("settings.vexa",
                                  "VEXA-1.0 Object\nLoaderSettings {\n  libraryPath=/opt/lib\n  masterNodeHttpPort=18000\n}\n");
  const SettingsLike* loaded[] = {
      InstanceLoader<SettingsLike>::loadFromFile<JsonDecoder>(Path(json.c_str())),
      InstanceLoader<SettingsLike>::loadFromFile<TextDecoder>(Path(text.c_str())),
      InstanceLoader<SettingsLike>::loadFromFile(Path(text.c_str()), String("text")),
  };
  for (const SettingsLike* settings : loaded) {
    ASSERT_TRUE(settings);
    EXPECT_STREQ(settings->libraryPath.get(), "/opt/lib");
    EXPECT_STREQ(settings->modulesPath.get(), "/usr/rodizo");
    EXPECT_EQ(settings->masterNodeHttpPort, 18000);
    delete settings;
  }
  // A document of another type gives nothing, and what it made is released.
  EXPECT_EQ(InstanceLoader<SettingsLike>::loadFromFile(Path(text.c_str()), String("json")), nullptr);
}

TEST(ClassValue, DeletingAWrapperDeletesItsObject) {
  Objects root;
  const Descriptor* type = SerializableInstance::getClassDescriptor();
  auto* wrapper = static_cast<SerializableInstance*>(type->createInstance());
  Part* held = root.createChildObject<Part>(Name("H"));
  Link<Object> watcher(held);
  wrapper->reset(held);
  events.clear();
  type->deleteInstance(wrapper);
  EXPECT_EQ(events, std::vector<std::string>{"~H"});
  EXPECT_EQ(root.getObject(Name("H")), nullptr);
  EXPECT_EQ(watcher.get(), nullptr);
}


TEST(ObjectLoader, TypedObjectsFromATextFileOrAStream) {
  Folder folder;
  std::string path = folder.write("part.vexa", "VEXA-1.0 Object\nLoaderPart {\n  name=F\n  level=5\n}\n");
  events.clear();
  Part* part = ObjectLoader::loadFromFile<Part>(Path(path.c_str()));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->level, 5);
  deleteObject(part);
  // Another class than the one asked for: nothing, and the object read is released.
  events.clear();
  EXPECT_EQ(ObjectLoader::loadFromFile<Objects>(Path(path.c_str())), nullptr);
  EXPECT_EQ(events.back(), "~F");
  String json("{\"LoaderPart\":{\"level\":\"8\"}}");
  StringStream stream(&json, 1024);
  Part* fromStream = ObjectLoader::loadFromStream<Part, JsonDecoder>(&stream);
  ASSERT_TRUE(fromStream);
  EXPECT_EQ(fromStream->level, 8);
  deleteObject(fromStream);
}


// Events straight from a script, for what no format's reader emits (numbers) and for
// nesting no reader would let through.
class ScriptedDecoder : public Decoder {
 public:
  struct Event {
    enum Kind { BEGIN, END, NAMED_TEXT, NAMED_NUMBER, TEXT, NUMBER } kind;
    const char* name = nullptr;
    const char* text = nullptr;
    double number = 0;
  };
  ScriptedDecoder(DecoderTranslator* translator, std::vector<Event> events)
      : Decoder(translator), events(std::move(events)) {}
  Status parsePath(const Path&) override { return STATUS_FAILURE; }
  Status parseStream(StreamProvider*) override { return STATUS_FAILURE; }
  Status run() {
    currentLine = 1;
    return parseAll();
  }
  Status continueParse(DecoderContext& context, bool& finished) override {
    finished = false;
    while (next < events.size()) {
      const Event& e = events[next++];
      Status s = STATUS_SUCCESS;
      switch (e.kind) {
        case Event::BEGIN: s = translator->onStructureBegin(context, e.name); break;
        case Event::END: return translator->onStructureEnd(context);
        case Event::NAMED_TEXT: s = translator->onValue(context, e.name, String(e.text)); break;
        case Event::NAMED_NUMBER: s = translator->onValue(context, e.name, e.number); break;
        case Event::TEXT: s = translator->onValue(context, String(e.text)); break;
        case Event::NUMBER: s = translator->onValue(context, e.number); break;
      }
      if (s == STATUS_FAILURE) return s;
    }
    finished = true;
    return STATUS_SUCCESS;
  }

 private:
  std::vector<Event> events;
  size_t next = 0;
};

using Event = ScriptedDecoder::Event;

TEST(InstanceDecoderTranslator, NumbersEmptyItemsAndDepth) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    Status status;
    const char* logged;
  } cases[] = {
      {"a named number sets its field",
       {{Event::BEGIN, "LoaderPart"}, {Event::NAMED_NUMBER, "level", nullptr, 12}, {Event::END}},
       STATUS_SUCCESS,
       nullptr},
      {"a named number for no field",
       {{Event::BEGIN, "LoaderPart"}, {Event::NAMED_NUMBER, "nope", nullptr, 1}, {Event::END}},
       STATUS_FAILURE,
       "InstanceDecoderTranslator: invalid field: nope at line 1"},
      {"a named number for a link",
       {{Event::BEGIN, "LoaderPart"}, {Event::NAMED_NUMBER, "peer", nullptr, 1}, {Event::END}},
       STATUS_FAILURE,
       "InstanceDecoderTranslator: invalid field: peer at line 1"},
      {"a number without name",
       {{Event::BEGIN, "LoaderPart"}, {Event::NUMBER, nullptr, nullptr, 1}, {Event::END}},
       STATUS_FAILURE,
       nullptr},
      {"a text without name outside a list",
       {{Event::BEGIN, "LoaderPart"}, {Event::TEXT, nullptr, "x"}, {Event::END}},
       STATUS_FAILURE,
       "InstanceDecoderTranslator: invalid value: 'x'"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    InstanceTranslator<Object> translator(nullptr);
    ScriptedDecoder decoder(&translator, c.events);
    EXPECT_EQ(decoder.run(), c.status) << c.what;
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1) << c.what;
    }
    const Object* made = translator.getCreatedInstance();
    if (c.status == STATUS_SUCCESS) {
      ASSERT_TRUE(made) << c.what;
      EXPECT_EQ(static_cast<const Part*>(made)->level, 12);
    }
    translator.releaseUnreachedInstances(c.status == STATUS_SUCCESS ? made : nullptr, nullptr);
    if (c.status == STATUS_SUCCESS) deleteObject(made);
  }

  // An empty unnamed value in a list of records leaves one default record, and says so.
  {
    LogCapture log(Log::DEBUG);
    List<Rec> records;
    SingleValueTranslator<List<Rec>> translator(records);
    String listName = DescriptorHelper<List<Rec>>::getDescriptor()->getClassName();
    ScriptedDecoder decoder(&translator, {{Event::BEGIN, listName.get()}, {Event::TEXT, nullptr, ""}, {Event::END}});
    EXPECT_EQ(decoder.run(), STATUS_SUCCESS);
    EXPECT_EQ(records.getCount(), 1);
    EXPECT_EQ(log.count("Empty line found at line 1."), 1);
  }

  // Nesting deeper than any reader allows is refused by the translator too, without
  // exhausting the stack.
  std::vector<Event> deep{{Event::BEGIN, "LoaderRec"}};
  for (int i = 0; i < 100000; ++i) deep.push_back({Event::BEGIN, "nope"});
  LogCapture log;
  Rec value;
  SingleValueTranslator<Rec> translator(value);
  ScriptedDecoder decoder(&translator, deep);
  EXPECT_EQ(decoder.run(), STATUS_FAILURE);
  EXPECT_EQ(log.count("nesting deeper than 256 levels"), 1);
}


// Lists and keyed sets of links and of records read from a document: links resolve to the
// tree's objects, keyed sets take copies of the items read (each insert told once), and
// the document reads back to itself.
TEST(InstanceLoader, ListsAndKeyedSetsOfLinksAndRecords) {
  Objects root("r");
  Block* b1 = root.createChildObject<Block>(Name("b1"));
  Block* b2 = root.createChildObject<Block>(Name("b2"));
  BlockSets source;
  source.parent = &root;
  source.blocks.insertItem(Link<Block>(b2));
  source.blocks.insertItem(Link<Block>(b1));
  FixtureService service;
  service.service = "beta";
  service.port = 2;
  source.services.insertItem(service);
  service.service = "alpha";
  service.port = 1;
  source.services.insertItem(service);
  BlockQueue queue;
  queue.parent = &root;
  queue.items.pushBackItem(Link<Block>(b2));
  queue.items.pushBackItem(Link<Block>(b1));

  const auto names = Serializer::LinkedObjects::DONT_EXPORT;
  for (auto [original, inserts] : {std::pair{static_cast<Object*>(&source), 4u}, std::pair{static_cast<Object*>(&queue), 2u}}) {
    std::string json = saveAs(*original, Serializer::Format::JSON, names);
    String doc(json.c_str());
    StringStream stream(&doc, 1024);
    BlockSets::inserted.clear();
    BlockQueue::inserted.clear();
    Context context(&root);
    const Object* copy = InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream, context);
    ASSERT_TRUE(copy) << json;
    EXPECT_EQ(saveAs(*const_cast<Object*>(copy), Serializer::Format::JSON, names), json);
    EXPECT_EQ(BlockSets::inserted.size() + BlockQueue::inserted.size(), inserts) << json;
    if (copy->getDescriptor() == BlockSets::getClassDescriptor()) {
      const BlockSets* sets = static_cast<const BlockSets*>(copy);
      ASSERT_EQ(sets->blocks.getCount(), 2);
      EXPECT_EQ(sets->blocks[0].get(), b1);
      EXPECT_EQ(sets->services[1].port, 2);
    }
    deleteObject(copy);
  }
  root.deleteAllObjects();
}

// A list document of T parsed as outside input or as the process's own: the items it made, or
// -1 when it failed; reason receives why when it made more than its size allows.
template <class T>
long long parseList(const std::string& document, bool outside, std::string& reason) {
  const Descriptor* type = DescriptorHelper<List<T>>::getDescriptor();
  String doc(document.c_str());
  StringStream stream(&doc, 1024);
  Objects scratch;
  Context context(&scratch);
  InstanceTranslator<List<T>> translator(&context);
  translator.setOutsideInput(outside);
  const Status parsed = Decoder::parse<StreamProvider*>(&stream, &translator, "json");
  reason = translator.getMadeLimitReason().get();
  const List<T>* made = parsed == STATUS_SUCCESS ? translator.getCreatedInstance() : nullptr;
  translator.releaseUnreachedInstances(made, &scratch);
  const long long count = made ? made->getCount() : -1;
  if (made) type->deleteInstance(const_cast<List<T>*>(made));
  return count;
}

// A peer's document makes values of about its own size, and beyond that borrows from a pool
// shared by the parses of the process: a document whose short text stands for many values
// (empty texts, zeros) fails with the reason once the pool cannot give more, one whose values
// hold about what their text does loads, and so do a few such values and documents that are
// not a peer's. Nothing stays borrowed after a parse.
TEST(InstanceLoader, APeersDocumentMakesValuesOfAboutItsOwnSize) {
  struct Restore {
    ~Restore() { InstanceDecoderTranslator::setMadeBytesPool(InstanceDecoderTranslator::MADE_BYTES_POOL); }
  } restore;
  InstanceDecoderTranslator::setMadeBytesPool(256 * 1024);
  const std::string numbers = DescriptorHelper<List<F64>>::getDescriptor()->getClassName().get();
  auto document = [](const std::string& type, const std::string& item, int count) {
    std::string text = "{\"" + type + "\":[";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + item;
    return text + "]}";
  };
  const struct {
    const char* what;
    bool texts;  // List<String>, else a list of numbers
    std::string item;
    int count;
    bool outside, peer;
    long long made;
  } cases[] = {
      {"empty texts", true, "\"\"", 100000, true, true, -1},
      {"zeros", false, "0", 200000, true, true, -1},
      {"texts of a thousand characters", true, "\"" + std::string(1000, 'a') + "\"", 1000, true, true, 1000},
      {"numbers of ten characters", false, "1.23456789", 100000, true, true, 100000},
      {"a few zeros", false, "0", 20000, true, true, 20000},
      {"empty texts a client reads", true, "\"\"", 100000, true, false, 100000},
      {"the process's own empty texts", true, "\"\"", 100000, false, true, 100000},
  };
  for (const auto& k : cases) {
    std::string reason;
    long long made = 0;
    {
      DeferredCommands::PeerAddressScope peer(k.peer ? "127.0.0.1" : "");
      made = k.texts ? parseList<String>(document("List<String>", k.item, k.count), k.outside, reason)
                     : parseList<F64>(document(numbers, k.item, k.count), k.outside, reason);
    }
    EXPECT_EQ(made, k.made) << k.what;
    EXPECT_EQ(reason.find("makes more than") != std::string::npos, k.made < 0) << k.what << ": " << reason;
    EXPECT_EQ(InstanceDecoderTranslator::getMadeBytesBorrowed(), 0) << k.what;
  }
}

}  // namespace
