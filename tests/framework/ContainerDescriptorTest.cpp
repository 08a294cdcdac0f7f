// The list and map descriptors reached only through their descriptors, as generic code
// reaches them: the index rules on every list and map type, the refused texts, the insert
// callbacks, copies and foreign instances; then what maps and structure lists add.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "framework/ContainerFixtures.h"

namespace {

const Descriptor* stringType() { return getStringDescriptor(); }
using StringPair = Pair<String, String>;
using CountPair = Pair<String, U32>;

// One container field of FixtureContainers, filled through its descriptor only.
struct Container {
  explicit Container(const char* name) : field(FixtureContainers::getClassDescriptor()->getField(name)) {}
  const ListBasedDescriptor* type() const { return static_cast<const ListBasedDescriptor*>(field->getType()); }
  Instance value() { return Instance(field->getInstance(&object), type()); }
  Integer count() {
    Integer n = 0;
    StoredEnumerator<Instance> items;
    type()->getEnumerable(items, value());
    for (Instance item; items->getNext(item);) ++n;
    return n;
  }
  String text() {
    String out;
    EXPECT_EQ(type()->get(value(), Instance(&out, stringType())), STATUS_SUCCESS);
    return out;
  }
  // The item at index as text, through the item descriptor.
  String itemText(int index) {
    Instance item;
    if (!type()->getInstanceIndex(field, &object, index, item)) return "<none>";
    String out;
    item.descriptor->get(item, Instance(&out, stringType()));
    return out;
  }
  const Field* field;
  FixtureContainers object;
};

// The samples an item (or a map's pair) is set from, by index.
struct Samples {
  const char* field;
  std::function<Instance(int)> sample;
  const char* defaultText;  // text of a new item; null: a map (new items are free pairs)
};

Instance text(const char* t) {
  static List<String> kept;  // the instances must outlive the call
  kept.pushBackItem(String(t));
  return Instance(&kept[kept.getCount() - 1], stringType());
}
FixtureOwner& owner(int k) {
  static FixtureOwner owners[3];
  owners[k].label = String::format("o%0", k);
  return owners[k];
}

std::vector<Samples> everyContainer() {
  return {
      {"strings", [](int k) { return text(k == 0 ? "a" : k == 1 ? "b" : "c"); }, ""},
      {"numbers", [](int k) { return text(k == 0 ? "1" : k == 1 ? "2" : "3"); }, "0"},
      {"guids", [](int k) { return text(k == 0 ? "00000000-0000-0000-0000-00000000000A" : k == 1 ? "00000000-0000-0000-0000-00000000000B" : "00000000-0000-0000-0000-00000000000C"); },
       "00000000-0000-0000-0000-000000000000"},
      {"names", [](int k) { return text(k == 0 ? "x" : k == 1 ? "y" : "z"); }, ""},
      {"flags", [](int k) { return text(k == 1 ? "false" : "true"); }, "false"},
      {"maps", [](int k) { return text(k == 0 ? "[a 1]" : k == 1 ? "[b 2]" : "[c 3]"); }, "[]"},
      {"owners", [](int k) { return Instance(&owner(k), FixtureOwner::getClassDescriptor()); }, nullptr},
      {"map", [](int k) { return text(k == 0 ? "a x" : k == 1 ? "b y" : "c z"); }, nullptr},
      {"counts", [](int k) { return text(k == 0 ? "a 1" : k == 1 ? "b 2" : "c 3"); }, nullptr},
  };
}

// Three distinct items in order: lists open and set them, maps add filled free pairs.
void fill(Container& c, const Samples& s) {
  const ListBasedDescriptor* type = c.type();
  for (int k = 0; k < 3; ++k) {
    if (type->isMapArray()) {
      void* pair = type->newInstance(c.field, &c.object);
      ASSERT_TRUE(pair);
      ASSERT_EQ(type->child->set(Instance(pair, type->child), s.sample(k)), STATUS_SUCCESS);
      ASSERT_TRUE(type->addInstance(c.field, &c.object, pair));
      type->child->deleteInstance(pair);
    } else {
      ASSERT_TRUE(type->newInstance(c.field, &c.object));
      ASSERT_EQ(type->setListItemInstance(c.value(), k, s.sample(k)), STATUS_SUCCESS);
    }
  }
}

// What a container descriptor inherits when it overrides nothing: no item opened, found or
// removed; a plain "BaseVector" has no size and no element type.
TEST(ContainerBases, AnswerNeutrally) {
  struct Plain : KeyBasedListBasedDescriptor {
    Plain() : KeyBasedListBasedDescriptor("ContainerBasesPlain") {}
  };
  // Registered, so it lives as long as the registry.
  static Plain* const plain = new Plain();
  const ListBasedDescriptor& list = *plain;
  Instance item;
  item.set(plain, nullptr);
  EXPECT_TRUE(list.isArray() && plain->isKeyBased());
  EXPECT_FALSE(list.isMapArray());
  EXPECT_EQ(list.newInstance(nullptr, plain), nullptr);
  EXPECT_EQ(list.newInstance(nullptr, plain, 0), nullptr);
  EXPECT_EQ(list.addInstance(nullptr, plain, plain), nullptr);
  EXPECT_FALSE(list.addListItemInstance(item, item));
  EXPECT_FALSE(list.getListItemInstance(item, 0, item));
  EXPECT_FALSE(list.getInstanceIndex(nullptr, plain, 0, item));
  EXPECT_FALSE(plain->getInstanceItem(nullptr, plain, "k", item));
  EXPECT_EQ(item.instance, plain);
  EXPECT_EQ(list.setListItemInstance(item, 0, item), STATUS_FAILURE);
  EXPECT_EQ(list.removeIndex(nullptr, plain, 0), STATUS_FAILURE);
  EXPECT_EQ(plain->removeItem(nullptr, plain, "k"), STATUS_FAILURE);

  auto* vector = static_cast<const BaseVectorDescriptor*>(BaseVectorDescriptor::getBase());
  ASSERT_TRUE(vector);
  EXPECT_EQ(Descriptors::get("BaseVector"), vector);
  EXPECT_EQ(vector->getVectorSize(), -1);
  EXPECT_EQ(vector->getVectorItemDescriptor(), nullptr);
}

TEST(ContainerIndexRules, EveryListAndMap) {
  for (const Samples& s : everyContainer()) {
    SCOPED_TRACE(s.field);
    Container c(s.field);
    const ListBasedDescriptor* type = c.type();
    fill(c, s);
    ASSERT_EQ(c.count(), 3);
    const String first = c.itemText(0), second = c.itemText(1), third = c.itemText(2);
    EXPECT_NE(first, second);

    // Out of range: nothing found, written or removed, for -1 and for count.
    for (int index : {-1, 3}) {
      Instance item(&c, nullptr);
      EXPECT_FALSE(type->getInstanceIndex(c.field, &c.object, index, item));
      EXPECT_FALSE(type->getListItemInstance(c.value(), index, item));
      EXPECT_EQ(item.instance, &c);
      EXPECT_EQ(type->setListItemInstance(c.value(), index, s.sample(0)), STATUS_FAILURE);
      EXPECT_EQ(type->removeIndex(c.field, &c.object, index), STATUS_FAILURE);
    }
    EXPECT_EQ(c.count(), 3);
    EXPECT_EQ(c.itemText(2), third);

    // Removing the first moves the others down.
    EXPECT_EQ(type->removeIndex(c.field, &c.object, 0), STATUS_SUCCESS);
    EXPECT_EQ(c.itemText(0), second);
    EXPECT_EQ(c.itemText(1), third);
    EXPECT_EQ(c.count(), 2);

    if (type->isMapArray()) {
      // A free pair that the map does not hold, whatever the index; freed by its caller.
      for (int index : {-1, -7, 2, 7, 0}) {
        void* pair = type->newInstance(c.field, &c.object, index);
        ASSERT_TRUE(pair);
        Instance item;
        EXPECT_FALSE(type->getInstanceIndex(c.field, &c.object, 0, item) && item.instance == pair);
        EXPECT_EQ(c.count(), 2);
        type->child->deleteInstance(pair);
      }
      // Maps are never reached through the list-item operations.
      Instance probe;
      EXPECT_FALSE(type->getListItemInstance(c.value(), 0, probe));
      continue;
    }
    // New default items: appended for any index outside the list (-1, -7, count, count + 5),
    // first for 0.
    struct Opening {
      int index;    // added to the count when `fromCount`
      bool fromCount;
      bool first;   // lands first, else last
    } openings[] = {{-1, false, false}, {-7, false, false}, {0, true, false}, {5, true, false}, {0, false, true}};
    for (const Opening& o : openings) {
      Integer before = c.count();
      void* item = type->newInstance(c.field, &c.object, o.fromCount ? before + o.index : o.index);
      ASSERT_TRUE(item);
      Instance at;
      ASSERT_TRUE(type->getInstanceIndex(c.field, &c.object, o.first ? 0 : before, at));
      EXPECT_EQ(at.instance, item) << o.index;
      EXPECT_EQ(c.count(), before + 1);
      if (s.defaultText) {
        EXPECT_STREQ(c.itemText(o.first ? 0 : before).get(), s.defaultText);
      }
    }
  }
}

TEST(ContainerIndexRules, EmptyListsTakeAnyIndexAndRemoveNothing) {
  for (const Samples& s : everyContainer()) {
    if (!s.defaultText) continue;
    SCOPED_TRACE(s.field);
    Container c(s.field);
    EXPECT_EQ(c.type()->removeIndex(c.field, &c.object, 0), STATUS_FAILURE);
    EXPECT_TRUE(c.type()->newInstance(c.field, &c.object, 9));
    EXPECT_EQ(c.count(), 1);
  }
}

// Texts from outside that are not a bracketed list: refused, container unchanged.
TEST(ContainerText, MalformedTextIsRefusedAndChangesNothing) {
  const char* refused[] = {"a b", " [a b]", "[a b] ", "[", "]", "", "[a b", "a b]"};
  for (const Samples& s : everyContainer()) {
    SCOPED_TRACE(s.field);
    Container c(s.field);
    fill(c, s);
    const String before = c.text();
    for (const char* t : refused) {
      String bad(t);
      EXPECT_EQ(c.type()->set(c.value(), Instance(&bad, stringType())), STATUS_FAILURE) << '"' << t << '"';
      EXPECT_EQ(c.text(), before);
    }
    // Null destinations and descriptor-less sources are refused too.
    String good("[]");
    EXPECT_EQ(c.type()->set(Instance(nullptr, c.type()), Instance(&good, stringType())), STATUS_FAILURE);
    EXPECT_EQ(c.type()->set(c.value(), Instance(&good, nullptr)), STATUS_FAILURE);
    // The empty bracketed list empties it.
    EXPECT_EQ(c.type()->set(c.value(), Instance(&good, stringType())), STATUS_SUCCESS);
    EXPECT_EQ(c.count(), 0);
    EXPECT_STREQ(c.text().get(), "[]");
  }
}

TEST(ContainerText, ValueListsReadBackWhatTheyWrite) {
  struct Case {
    const char* field;
    const char* in;
    const char* out;
  } cases[] = {
      {"strings", "[a  b\tc]", "[a b c]"},
      // Texts that would not read back as one item are quoted.
      {"strings", R"(["first detail" "" plain])", R"(["first detail" "" plain])"},
      {"strings", R"(["say \"hi\"" "back\\slash" "[x]" "{y"])", R"(["say \"hi\"" "back\\slash" "[x]" "{y"])"},
      {"numbers", "[1 2 x]", "[1 2 0]"},  // a token that does not convert gives the default item
      {"numbers", "[-1 4294967296]", "[0 0]"},
      {"flags", "[true 0 yes x]", "[true false true false]"},
      {"names", "[a/b c]", "[a/b c]"},
      {"guids", "[00000000-0000-0000-0000-00000000000a]", "[00000000-0000-0000-0000-00000000000A]"},
      {"maps", "[[a 1 b 2] [c 3]]", "[[a 1 b 2] [c 3]]"},
      {"maps", "[[]]", "[[]]"},
      {"maps", "[a 1 [b]]", "[[] [] []]"},  // tokens a map refuses still give an (empty) map
      {"map", "[b y a x a z]", "[a x b y]"},
      {"counts", "[a 1 b x]", "[a 1 b 0]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    Container c(k.field);
    String in(k.in);
    ASSERT_EQ(c.type()->set(c.value(), Instance(&in, stringType())), STATUS_SUCCESS);
    EXPECT_STREQ(c.text().get(), k.out);
  }
}

TEST(ContainerCallbacks, ListsTellTheirFieldMapsDoNot) {
  for (const Samples& s : everyContainer()) {
    SCOPED_TRACE(s.field);
    Container c(s.field);
    FixtureContainers::told.clear();
    const ListBasedDescriptor* type = c.type();
    void* item = type->newInstance(c.field, &c.object);
    ASSERT_TRUE(item);
    if (type->isMapArray()) {
      type->child->set(Instance(item, type->child), s.sample(0));
      void* stored = type->addInstance(c.field, &c.object, item);
      EXPECT_NE(stored, item);
      EXPECT_EQ(FixtureContainers::told.getCount(), 0);
      type->child->deleteInstance(item);
      continue;
    }
    EXPECT_EQ(type->addInstance(c.field, &c.object, item), item);
    ASSERT_EQ(FixtureContainers::told.getCount(), 1);
    const auto& told = FixtureContainers::told[0];
    EXPECT_STREQ(told.field.get(), s.field);
    EXPECT_EQ(told.object, &c.object);
    EXPECT_EQ(told.item, item);
    EXPECT_EQ(told.itemType, type->child);
    // A field without a callback: the item comes back, nothing else happens.
    EXPECT_EQ(type->addInstance(nullptr, &c.object, item), item);
    EXPECT_EQ(FixtureContainers::told.getCount(), 1);
  }
}

TEST(ContainerCopies, SameTypeCopiesOtherTypesAndForeignInstancesAreRefused) {
  for (const Samples& s : everyContainer()) {
    SCOPED_TRACE(s.field);
    Container c(s.field), d(s.field);
    fill(c, s);
    const String text = c.text();
    // With itself: nothing changes.
    EXPECT_EQ(c.type()->get(c.value(), c.value()), STATUS_SUCCESS);
    EXPECT_EQ(c.type()->set(c.value(), c.value()), STATUS_SUCCESS);
    EXPECT_EQ(c.text(), text);
    // Into another container of the type, twice (the second replaces, not appends).
    EXPECT_EQ(c.type()->get(c.value(), d.value()), STATUS_SUCCESS);
    EXPECT_EQ(c.type()->set(d.value(), c.value()), STATUS_SUCCESS);
    EXPECT_EQ(d.text(), text);
    EXPECT_EQ(c.text(), text);
    // A container of another type is no list of this one.
    Container other(std::string(s.field) == "strings" ? "names" : "strings");
    EXPECT_EQ(c.type()->set(c.value(), Instance(other.value().instance, other.type())), STATUS_FAILURE);
    EXPECT_EQ(c.text(), text);
    // A foreign instance enumerates nothing and takes no item.
    U32 number = 5;
    StoredEnumerator<Instance> items;
    c.type()->getEnumerable(items, Instance(&number, DescriptorHelper<U32>::getDescriptor()));
    Instance item;
    EXPECT_FALSE(items->getNext(item));
    c.type()->getEnumerable(items, Instance(c.value().instance, nullptr));
    EXPECT_FALSE(items->getNext(item));
    String word("w");
    Instance foreign = std::string(s.field) == "numbers" ? Instance(&word, stringType())
                                                         : Instance(&number, DescriptorHelper<U32>::getDescriptor());
    EXPECT_FALSE(c.type()->addListItemInstance(Instance(&number, DescriptorHelper<U32>::getDescriptor()), foreign));
    if (!c.type()->isMapArray()) {
      Instance first;
      ASSERT_TRUE(c.type()->getInstanceIndex(c.field, &c.object, 0, first));
      EXPECT_FALSE(c.type()->addListItemInstance(c.value(), foreign));
      EXPECT_TRUE(c.type()->addListItemInstance(c.value(), first));
      EXPECT_EQ(c.count(), 4);
    }
  }
}

TEST(MapDescriptor, KeysDecideInsertionLookupAndRemoval) {
  Container c("map");
  const auto* type = static_cast<const ListMapBaseDescriptor*>(c.type());
  EXPECT_TRUE(type->isMapArray() && type->isArray() && type->isKeyBased());
  EXPECT_FALSE(type->canBinarize());
  EXPECT_EQ(type->child, DescriptorHelper<StringPair>::getDescriptor());
  EXPECT_EQ(type->getChildType("key"), stringType());
  const ListBasedDescriptor* counts = Container("counts").type();
  EXPECT_EQ(counts->child, DescriptorHelper<CountPair>::getDescriptor());
  EXPECT_EQ(counts->getChildType("value"), DescriptorHelper<U32>::getDescriptor());

  // Added b then a: key order; a second a keeps the first value and the same stored pair.
  auto add = [&](const char* t) {
    void* pair = type->newInstance(c.field, &c.object, 5);
    String s(t);
    type->child->set(Instance(pair, type->child), Instance(&s, stringType()));
    void* stored = type->addInstance(c.field, &c.object, pair);
    type->child->deleteInstance(pair);
    return stored;
  };
  add("b y");
  void* a = add("a x");
  EXPECT_EQ(add("a z"), c.object.map.findItem(String("a")));
  EXPECT_STREQ(c.text().get(), "[a x b y]");
  EXPECT_EQ(a, c.object.map.getBegin());  // inserted before b; b moved up

  Instance item;
  EXPECT_TRUE(type->getInstanceItem(c.field, &c.object, "b", item));
  EXPECT_STREQ(static_cast<StringPair*>(item.instance)->value.get(), "y");
  String key("a");
  EXPECT_TRUE(type->getInstanceItem(c.value(), &key, item));
  EXPECT_EQ(item.instance, c.object.map.getBegin());
  Instance untouched(&c, nullptr);
  EXPECT_FALSE(type->getInstanceItem(c.field, &c.object, "q", untouched));
  EXPECT_EQ(untouched.instance, &c);
  auto* editable = const_cast<ListMapBaseDescriptor*>(type);
  EXPECT_EQ(editable->removeItem(c.field, &c.object, "q"), STATUS_FAILURE);
  EXPECT_EQ(editable->removeItem(c.field, &c.object, "a"), STATUS_SUCCESS);
  EXPECT_STREQ(c.text().get(), "[b y]");

  // Repeated keys keep their first value; an odd token count is refused whole.
  struct Case {
    const char* in;
    Status status;
    const char* after;
  } cases[] = {{"[a 1 a 2]", STATUS_SUCCESS, "[a 1]"}, {"[c 3 d]", STATUS_FAILURE, "[a 1]"}, {"[]", STATUS_SUCCESS, "[]"}};
  for (const Case& k : cases) {
    String in(k.in);
    EXPECT_EQ(type->set(c.value(), Instance(&in, stringType())), k.status) << k.in;
    EXPECT_STREQ(c.text().get(), k.after) << k.in;
  }
  // Other destinations are left alone (0); other sources refused.
  U32 number = 7;
  EXPECT_EQ(type->get(c.value(), Instance(&number, DescriptorHelper<U32>::getDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(type->set(c.value(), Instance(&number, DescriptorHelper<U32>::getDescriptor())), STATUS_FAILURE);
}

// Structure items: default items, text that is not decodable, copies that leave the
// source whole, relocations that move, and owned members freed once.
TEST(StructureList, OwnedMembersAreClonedByCopiesMovedByRelocationsFreedOnce) {
  const int liveBefore = FixtureShape::live;
  {
    Container c("owners"), d("owners");
    const ListBasedDescriptor* type = c.type();
    EXPECT_EQ(type->getClassName(), String("List<FixtureOwner>"));
    EXPECT_EQ(type->child, FixtureOwner::getClassDescriptor());
    auto* item = static_cast<FixtureOwner*>(type->newInstance(c.field, &c.object));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->label.isEmpty());
    EXPECT_EQ(item->shape.get(), nullptr);
    item->shape.reset(new FixtureCircle());
    item->label = "first";

    // Growing and opening slots in front relocate: no shape is cloned.
    const int made = FixtureShape::made;
    for (int k = 0; k < 40; ++k) {
      auto* opened = static_cast<FixtureOwner*>(type->newInstance(c.field, &c.object, 0));
      opened->shape.reset(new FixtureShape());
    }
    EXPECT_EQ(FixtureShape::made, made + 40);
    EXPECT_EQ(FixtureShape::live, liveBefore + 41);
    EXPECT_STREQ(c.object.owners[40].label.get(), "first");
    EXPECT_EQ(c.object.owners[40].shape->getDescriptor(), FixtureCircle::getClassDescriptor());

    // Reading the list into another, or as text, leaves every source shape in place.
    const FixtureShape* kept = c.object.owners[40].shape.get();
    ASSERT_EQ(type->get(c.value(), d.value()), STATUS_SUCCESS);
    EXPECT_EQ(c.object.owners[40].shape.get(), kept);
    EXPECT_NE(d.object.owners[40].shape.get(), kept);
    EXPECT_EQ(d.object.owners[40].shape->getDescriptor(), FixtureCircle::getClassDescriptor());
    EXPECT_EQ(FixtureShape::live, liveBefore + 82);
    String text = c.text();
    EXPECT_EQ(c.object.owners[40].shape.get(), kept);
    Instance first(&c.object.owners[0], FixtureOwner::getClassDescriptor());
    EXPECT_TRUE(type->addListItemInstance(c.value(), first));
    EXPECT_TRUE(c.object.owners[0].shape.get());
    EXPECT_EQ(FixtureShape::live, liveBefore + 83);

    // The text is each item's text between brackets.
    String one;
    FixtureOwner::getClassDescriptor()->get(first, Instance(&one, stringType()));
    EXPECT_TRUE(text.beginsWith(String::format("[%0 ", one)));

    // removeIndex frees the removed item's shape once.
    EXPECT_EQ(type->removeIndex(c.field, &c.object, 40), STATUS_SUCCESS);
    EXPECT_EQ(FixtureShape::live, liveBefore + 82);

    // A token that does not decode gives one default item.
    String x("[x]");
    EXPECT_EQ(type->set(d.value(), Instance(&x, stringType())), STATUS_SUCCESS);
    ASSERT_EQ(d.count(), 1);
    EXPECT_TRUE(d.object.owners[0].label.isEmpty());
    EXPECT_EQ(d.object.owners[0].shape.get(), nullptr);
    EXPECT_EQ(FixtureShape::live, liveBefore + 41);

    // A list made through the descriptor frees its shapes when deleted through it.
    void* made2 = type->createInstance();
    ASSERT_EQ(type->set(Instance(made2, type), c.value()), STATUS_SUCCESS);
    EXPECT_EQ(FixtureShape::live, liveBefore + 82);
    type->deleteInstance(made2);
    EXPECT_EQ(FixtureShape::live, liveBefore + 41);
  }
  EXPECT_EQ(FixtureShape::live, liveBefore);
}

// The writing rule of an item, written out plainly: a text that would not read back as this
// one item is quoted, its quotes and back-slashes escaped.
std::string quotedItem(const std::string& s) {
  bool quote = s.empty() || s[0] == '[' || s[0] == '{' || s.find_first_of(" \t\r\n\"\\") != std::string::npos;
  if (!quote) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
// Every kind of item text, numbered so that no two are alike.
std::string sampleText(int k) {
  static const char* kinds[] = {"item", "", "two words", "say \"", "back\\", "[open", "{brace",
                                "tab\t",  "line\n", "cr\r", "mid]dle", "\xC3\xA9t\xC3\xA9"};
  constexpr int n = int(sizeof kinds / sizeof kinds[0]);
  return k % n == 1 && k < n ? std::string() : kinds[k % n] + std::to_string(k);
}

// Lists and maps of texts of every kind, from none to the largest a user sends, written as
// the rule above writes them, byte for byte, into a destination that held another text, and
// read back into the same items.
TEST(ContainerText, TextsOfEveryKindAndSizeWriteByTheRuleAndReadBack) {
  for (int count : {0, 1, 2, 12, 10000}) {
    SCOPED_TRACE(count);
    Container list("strings");
    std::string expected = "[";
    for (int k = 0; k < count; ++k) {
      std::string item = sampleText(k);
      list.object.strings.pushBackItem(String(item.data(), int(item.size())));
      if (k) expected += ' ';
      expected += quotedItem(item);
    }
    expected += ']';
    String out("a text that was there before");
    ASSERT_EQ(list.type()->get(list.value(), Instance(&out, stringType())), STATUS_SUCCESS);
    EXPECT_EQ(std::string(out.get(), size_t(out.getCount())), expected);
    EXPECT_EQ(out.get()[out.getCount()], 0);

    Container back("strings");
    back.object.strings.pushBackItem(String("replaced"));
    ASSERT_EQ(back.type()->set(back.value(), Instance(&out, stringType())), STATUS_SUCCESS);
    EXPECT_TRUE(back.object.strings == list.object.strings);

    // Maps keep their pairs sorted, so each insertion moves the later pairs: 1,000 at most.
    const int pairs = count < 1000 ? count : 1000;
    Container map("map");
    std::map<std::string, std::string> sorted;
    for (int k = 0; k < pairs; ++k) {
      std::string key = sampleText(pairs - 1 - k), value = sampleText(k + 3);
      map.object.map[String(key.data(), int(key.size()))] = String(value.data(), int(value.size()));
      sorted.emplace(key, value);
    }
    expected = "[";
    for (const auto& [key, value] : sorted) {
      if (expected.size() > 1) expected += ' ';
      expected += quotedItem(key) + ' ' + quotedItem(value);
    }
    expected += ']';
    ASSERT_EQ(map.type()->get(map.value(), Instance(&out, stringType())), STATUS_SUCCESS);
    EXPECT_EQ(std::string(out.get(), size_t(out.getCount())), expected);

    Container mapBack("map");
    mapBack.object.map[String("zz")] = String("gone");
    ASSERT_EQ(mapBack.type()->set(mapBack.value(), Instance(&out, stringType())), STATUS_SUCCESS);
    ASSERT_EQ(mapBack.object.map.getCount(), map.object.map.getCount());
    for (Integer k = 0; k < map.object.map.getCount(); ++k) {
      EXPECT_EQ(mapBack.object.map.data.data[k].index, map.object.map.data.data[k].index);
      EXPECT_EQ(mapBack.object.map.data.data[k].value, map.object.map.data.data[k].value);
    }
  }
}

// A list written into one of its own items: the item becomes the text of the list as it was.
TEST(ContainerText, AListWrittenIntoItsOwnItem) {
  Container c("strings");
  for (const char* t : {"a", "b c", ""}) c.object.strings.pushBackItem(String(t));
  ASSERT_EQ(c.type()->get(c.value(), Instance(&c.object.strings[1], stringType())), STATUS_SUCCESS);
  EXPECT_STREQ(c.object.strings[1].get(), R"([a "b c" ""])");
  EXPECT_STREQ(c.object.strings[0].get(), "a");
}

}  // namespace
