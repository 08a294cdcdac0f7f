// Documents read back into live objects and values: links to objects defined later, the
// notifications, what a load releases, class values set from JSON text, the wrapper of one
// object, what outside input may create, and cloning.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "framework/reflection/EnumDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/SystemEnums.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/CloneSerializer.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/ObjectLoader.h"
#include "framework/serialization/SerializableInstance.h"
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
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Part, Object>::build("LoaderPart", [](auto& b) {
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
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Rec>::build("LoaderRec", [](auto& b) {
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

std::string saveJson(Object& top, Serializer::LinkedObjects::Type mode = Serializer::LinkedObjects::EXPORT_LIST) {
  Serializer serializer;
  serializer.setLinkedObjects(mode);
  String text;
  StringStream stream(&text, 1024);
  serializer.save(Instance(&top, top.getDescriptor()), static_cast<StreamProvider*>(&stream), nullptr);
  return std::string(text.get(), size_t(text.getCount()));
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
  std::string first = saveJson(*a);
  const Object* loaded = InstanceLoader<Object>::loadFromFile<JsonDecoder>(Path(folder.write("first.json", first).c_str()));
  ASSERT_TRUE(loaded);
  std::string second = saveJson(*const_cast<Object*>(loaded));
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
      // A truncated body keeps what came before the end.
      {"{\"LoaderRec\":{\"a\":\"5\",\"s\":\"t", STATUS_SUCCESS, 5, "t"},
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
  Rec copy;
  ASSERT_EQ(setFromText(Instance(&copy, Rec::getClassDescriptor()), textOf(Instance(&one, Rec::getClassDescriptor())).get()),
            STATUS_SUCCESS);
  EXPECT_EQ(textOf(Instance(&copy, Rec::getClassDescriptor())), textOf(Instance(&one, Rec::getClassDescriptor())));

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

}  // namespace
