// Property trees: the map's order and replacement, the matching of maps, children shared by
// copies and destroyed only by the memento that made them, deep copies, the checksum's
// dependence on order and nesting, the class and list descriptors, and documents read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/ReflectedClassConformance.h"
#include "framework/SavedDocument.h"
#include "framework/object/Memento.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/serialization/ObjectLoader.h"

using Vexa::Memento;
using Vexa::MementoData;

template <>
struct ConformanceTraits<Memento> {
  static constexpr const char* name = "Vexa::Memento";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Memento& m) {
    EXPECT_TRUE(m.getData().isEmpty());
    EXPECT_EQ(m.children.getCount(), 0);
    EXPECT_TRUE(m.getName().isEmpty());
    EXPECT_EQ(m.getParent(), nullptr);
  }
  static void fill(Memento& m) {
    m.put("type", "driver").put("path", "/d");
    m.createChild(Name("c")).put("id", "7");
  }
  // The map is copied; the children are the source's own objects.
  static void expectCopied(const Memento& to, const Memento& from) {
    EXPECT_TRUE(Vexa::operator==(to.getData(), from.getData()));
    ASSERT_EQ(to.children.getCount(), from.children.getCount());
    for (Integer i = 0; i < to.children.getCount(); ++i) EXPECT_EQ(to.children[i].get(), from.children[i].get());
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(PropertyTrees, ReflectedClass, ::testing::Types<Memento>);

namespace {

MementoData mapOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  MementoData m;
  for (auto& [k, v] : pairs) m.insertItem(String(k), String(v));
  return m;
}

std::string keysOf(const MementoData& m) {
  std::string out;
  for (const auto& p : m) out += std::string(p.index.get()) + "=" + p.value.get() + " ";
  return out;
}

TEST(MementoProperties, PutReplacesAndKeysComeOutSorted) {
  Memento m;
  m.put("type", "a").put("id", "1").put("path", "/x").put("type", "b").put("", "empty key");
  EXPECT_EQ(keysOf(m.getData()), "=empty key id=1 path=/x type=b ");
  EXPECT_EQ(m.get("type"), "b");
  EXPECT_EQ(m.get("missing"), "");
  EXPECT_EQ(m.get(""), "empty key");
  // A key or value taken from the map itself.
  m.put(m.getData().get(1).index, m.getData().get(1).value);
  EXPECT_EQ(m.get("id"), "1");
  m.setData(m.getData());
  EXPECT_EQ(m.getData().getCount(), 4);
  m.setData(mapOf({{"k", "v"}}));
  EXPECT_EQ(keysOf(m.getData()), "k=v ");
  EXPECT_EQ(Memento::TAGS::PATH(), "path");
  EXPECT_EQ(Memento::TAGS::DIRECTION(), "direction");
}

TEST(MementoProperties, MapsCompareAndMatch) {
  struct Case {
    MementoData a, b;
    bool equal;
  } equality[] = {
      {mapOf({}), mapOf({}), true},
      {mapOf({{"a", "1"}, {"b", "2"}}), mapOf({{"b", "2"}, {"a", "1"}}), true},
      {mapOf({{"a", "1"}}), mapOf({{"a", "1"}, {"b", "2"}}), false},
      {mapOf({{"a", "1"}, {"b", "2"}}), mapOf({{"a", "1"}}), false},
      {mapOf({{"a", "1"}}), mapOf({{"a", "2"}}), false},
      {mapOf({{"a", "1"}}), mapOf({{"b", "1"}}), false},
  };
  for (const Case& c : equality) {
    SCOPED_TRACE(keysOf(c.a) + "| " + keysOf(c.b));
    EXPECT_EQ(Vexa::operator==(c.a, c.b), c.equal);
    EXPECT_EQ(Vexa::operator!=(c.a, c.b), !c.equal);
  }

  const MementoData subject = mapOf({{"type", "driver"}, {"path", "/d"}, {"id", "3"}});
  struct Match {
    MementoData conditions;
    bool all, any;
  } matches[] = {
      {mapOf({}), true, true},
      {mapOf({{"type", "driver"}}), true, true},
      {mapOf({{"type", "driver"}, {"id", "3"}}), true, true},
      {mapOf({{"type", "driver"}, {"id", "4"}}), false, true},
      {mapOf({{"direction", "in"}, {"id", "3"}}), false, true},
      {mapOf({{"direction", "in"}}), false, false},
      {mapOf({{"type", "model"}, {"id", "9"}}), false, false},
  };
  for (const Match& m : matches) {
    SCOPED_TRACE(keysOf(m.conditions));
    EXPECT_EQ(Memento::matchAll(m.conditions, subject), m.all);
    EXPECT_EQ(Memento::matchAny(m.conditions, subject), m.any);
  }
}

// Mementos in a registry, as drivers' trees are: children are named under their parent.
struct MementoTree : ::testing::Test {
  Objects root{"r"};
  ~MementoTree() override { root.deleteAllObjects(); }
  Memento* top(const char* name) {
    auto* m = new Memento();
    m->addToRoot(&root, Name(name));
    return m;
  }
};

TEST_F(MementoTree, ChildrenAreNamedUnderTheirParentAndRegistered) {
  Memento* m = top("m");
  Memento& a = m->createChild(Name("a"));
  Memento& automatic = m->createChild();
  a.put("id", "1").put("k", "v");
  Memento& added = m->addChild(a);
  EXPECT_EQ(a.getName().getFullName(), "r/m/a");
  EXPECT_EQ(root.getObject(Name("r/m/a")), &a);
  EXPECT_EQ(a.getParent(), m);
  EXPECT_TRUE(automatic.getName().getFullName().beginsWith("r/m/"));
  EXPECT_EQ(root.getObject(automatic.getName()), &automatic);
  // A copy of a with a GUID for a name.
  EXPECT_EQ(added.getName().getShortName().getCount(), 36);
  EXPECT_TRUE(Vexa::operator==(added.getData(), a.getData()));
  EXPECT_EQ(root.getObject(added.getName()), &added);
  ASSERT_EQ(m->children.getCount(), 3);
  EXPECT_EQ(m->children[2].get(), &added);
}

TEST(MementoChildren, WithoutARegistryAChildIsMadeAllTheSame) {
  Memento m;
  Memento& automatic = m.createChild();
  EXPECT_TRUE(automatic.getName().isEmpty());
  EXPECT_EQ(automatic.getParent(), &m);
  EXPECT_EQ(m.children.getCount(), 1);
}

TEST_F(MementoTree, CopiesShareChildrenAndOnlyTheMakerDestroysThem) {
  Memento* m = top("m");
  Memento& a = m->createChild(Name("a"));
  a.createChild(Name("x"));
  a.createChild(Name("y"));
  Link<Memento> watchA(&a), watchX(a.children[0].get());
  {
    Memento copy(*m);
    EXPECT_TRUE(copy.getName().isEmpty());
    EXPECT_EQ(copy.getParent(), nullptr);
    ASSERT_EQ(copy.children.getCount(), 1);
    EXPECT_EQ(copy.children[0].get(), &a);
    a.put("seen", "by both");
    EXPECT_EQ(copy.children[0]->get("seen"), "by both");
    Memento assigned;
    assigned = *m;
    EXPECT_EQ(assigned.children[0].get(), &a);
  }
  // The copies are gone; the children they listed live on.
  EXPECT_EQ(watchA.get(), &a);
  EXPECT_EQ(a.children.getCount(), 2);

  Memento lister(*m);
  const Descriptor* type = Memento::getClassDescriptor();
  type->deleteInstance(m);
  // The maker took its children, and theirs, with it; the lister's entry reads null.
  EXPECT_EQ(watchA.get(), nullptr);
  EXPECT_EQ(watchX.get(), nullptr);
  ASSERT_EQ(lister.children.getCount(), 1);
  EXPECT_EQ(lister.children[0].get(), nullptr);
  EXPECT_EQ(root.getObject(Name("r/m/a")), nullptr);
  EXPECT_EQ(root.getObject(Name("r/m/a/x")), nullptr);
  // Only the root's own entry is left: each destroyed child left the registry.
  EXPECT_EQ(root.getItems().getCount(), 1);
  EXPECT_EQ(lister.getCRC32(), 0u);
}

// The registry deletes the children before their parent; nothing is deleted twice.
TEST_F(MementoTree, TheRegistryDeletesATreeOnce) {
  Memento* m = top("m");
  m->createChild(Name("a")).createChild(Name("b"));
  m->addChild(*m);
  root.deleteAllObjects();
  EXPECT_EQ(root.getItems().getCount(), 0);
}

TEST(MementoChildren, RemoveChildDropsOneEntryAndDestroysNothing) {
  Memento m;
  Memento& a = m.createChild(Name("a"));
  Memento& b = m.createChild(Name("b"));
  Memento& gone = m.createChild(Name("gone"));
  m.children.pushBackItem(Link<Memento>(&a));  // listed twice
  delete &gone;
  Memento outsider;
  struct Case {
    Link<Memento> child;
    bool removed;
    std::vector<const Memento*> after;
  } cases[] = {
      {Link<Memento>(&outsider), false, {&a, &b, nullptr, &a}},
      {Link<Memento>(), true, {&a, &b, &a}},
      {Link<Memento>(), false, {&a, &b, &a}},
      {Link<Memento>(&a), true, {&b, &a}},
      {Link<Memento>(&b), true, {&a}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(m.removeChild(c.child), c.removed);
    std::vector<const Memento*> after;
    for (const Link<Memento>& l : m.children) after.push_back(l.get());
    EXPECT_EQ(after, c.after);
  }
  // The moved links still follow their targets.
  EXPECT_EQ(a.links.countLinks(), 2);  // m's entry and the case's link to a
  // b was dropped and is no longer m's to destroy.
  delete &b;
}

TEST(MementoChildren, ClearDropsLinksOnly) {
  Memento m;
  m.put("k", "v");
  Memento& a = m.createChild(Name("a"));
  m.clear();
  EXPECT_TRUE(m.getData().isEmpty());
  EXPECT_EQ(m.children.getCount(), 0);
  EXPECT_EQ(m.children.getTotal(), 0);
  EXPECT_EQ(a.getParent(), &m);
  delete &a;
}

// plant { a {x} b {} } with distinct maps at each node.
void buildPlant(Memento& top) {
  top.put("name", "plant");
  Memento& a = top.createChild(Name("a"));
  a.put("name", "a").put("rate", "1");
  a.createChild(Name("x")).put("name", "x");
  top.createChild(Name("b")).put("name", "b").put("rate", "2");
}

TEST(MementoChecksum, DependsOnValuesOrderAndNestingButNotNames) {
  Memento source;
  buildPlant(source);
  const Natural sum = source.getCRC32();
  EXPECT_EQ(sum, Hashing::computeCRC32("nameplantnamearate1namexnamebrate2", 34));

  Memento copied;
  source.copy(copied);
  EXPECT_EQ(copied.getCRC32(), sum);

  Memento swapped(source);
  Link<Memento> first(swapped.children[0]);
  swapped.children[0] = swapped.children[1];
  swapped.children[1] = first;
  EXPECT_NE(swapped.getCRC32(), sum);

  // x one level up: the same bytes in another tree shape are not the same walk.
  Memento flatter;
  flatter.put("name", "plant");
  Memento& a = flatter.createChild(Name("a"));
  a.put("name", "a").put("rate", "1");
  flatter.createChild(Name("b")).put("name", "b").put("rate", "2");
  flatter.createChild(Name("x")).put("name", "x");
  EXPECT_NE(flatter.getCRC32(), sum);

  Memento renamed;
  source.copy(renamed);
  renamed.children[0]->setName(Name("other"));
  EXPECT_EQ(renamed.getCRC32(), sum);
  source.children[1]->put("rate", "3");
  EXPECT_NE(source.getCRC32(), sum);
}

TEST(MementoCopy, AppendsAfterTheTargetsChildrenAndSkipsDeadLinks) {
  Memento source;
  buildPlant(source);
  delete &source.createChild(Name("gone"));
  Memento target;
  target.put("old", "1");
  Memento& own = target.createChild(Name("own"));
  source.copy(target);
  EXPECT_EQ(keysOf(target.getData()), "name=plant ");
  ASSERT_EQ(target.children.getCount(), 3);
  EXPECT_EQ(target.children[0].get(), &own);
  EXPECT_EQ(target.children[1]->get("name"), "a");
  EXPECT_EQ(target.children[1]->getName().getShortName(), "a");
  EXPECT_NE(target.children[1].get(), source.children[0].get());
  EXPECT_EQ(target.children[1]->getParent(), &target);
  ASSERT_EQ(target.children[1]->children.getCount(), 1);
  EXPECT_EQ(target.children[1]->children[0]->get("name"), "x");
  EXPECT_EQ(target.children[2]->get("name"), "b");
}

TEST(MementoCopy, IntoItselfCopiesEachChildOnce) {
  Memento m;
  buildPlant(m);
  m.copy(m);
  ASSERT_EQ(m.children.getCount(), 4);
  EXPECT_EQ(m.children[2]->get("name"), "a");
  EXPECT_EQ(m.children[2]->children.getCount(), 1);
  EXPECT_EQ(m.children[3]->get("name"), "b");
  // Into its own child: the walk reads what the child had before.
  Memento n;
  buildPlant(n);
  n.copy(*n.children[1].edit());
  EXPECT_EQ(n.children[1]->get("name"), "plant");
  EXPECT_EQ(n.children[1]->children.getCount(), 2);
}

// A child that lists its own ancestor, as a document can make it: the walks end.
TEST(MementoCycles, WalksSkipAChildThatIsItsOwnAncestor) {
  Memento m;
  buildPlant(m);
  const Natural sum = m.getCRC32();
  Memento& x = *m.children[0]->children[0].edit();
  x.children.pushBackItem(Link<Memento>(&m));
  EXPECT_EQ(m.getCRC32(), sum);
  Memento copied;
  m.copy(copied);
  EXPECT_EQ(copied.getCRC32(), sum);
  m.print("name", 0);
  x.children.clear();
}

TEST(MementoCompare, MapsChildCountAndChildMaps) {
  Memento a, b;
  buildPlant(a);
  buildPlant(b);
  EXPECT_TRUE(a == b);
  b.children[1]->put("rate", "9");
  EXPECT_TRUE(a != b);
  b.children[1]->put("rate", "2");
  b.createChild();
  EXPECT_FALSE(a == b);
  Memento c(a);
  EXPECT_TRUE(c == a);
  c.put("extra", "1");
  EXPECT_FALSE(c == a);
}

TEST(MementoDescriptors, ClassLinkAndListAreRegisteredUnderTheirNames) {
  const Descriptor* type = Memento::getClassDescriptor();
  ASSERT_TRUE(type);
  EXPECT_EQ(type->getSuperclass(), Object::getClassDescriptor());
  const Field* data = type->getField("data");
  const Field* children = type->getField("children");
  ASSERT_TRUE(data && children);
  EXPECT_EQ(data->getType(), DescriptorHelper<MementoData>::getDescriptor());
  EXPECT_TRUE(children->expendable);
  EXPECT_TRUE(children->uiName.isEmpty());
  EXPECT_EQ(children->uiDescription, "No description");

  const Descriptor* link = DescriptorHelper<Link<Memento>>::getDescriptor();
  const Descriptor* list = DescriptorHelper<List<Link<Memento>>>::getDescriptor();
  EXPECT_EQ(Descriptors::get("Link<Vexa::Memento>"), link);
  EXPECT_EQ(Descriptors::get("List<Link<Vexa::Memento>>"), list);
  EXPECT_EQ(children->getType(), list);
  EXPECT_EQ(link->getChildType("link"), type);
  EXPECT_EQ(list->getChildType("item"), link);

  // A list of links reads as one bracketed class name per item; text gives empty links.
  Memento m;
  Memento& a = m.createChild(Name("a"));
  m.createChild(Name("b"));
  String text;
  ASSERT_EQ(list->get(Instance(&m.children, list), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(text, "[[Link<Vexa::Memento>] [Link<Vexa::Memento>]]");
  String one;
  EXPECT_EQ(valueToString(m.children[0], one), 21);
  EXPECT_EQ(one, "[Link<Vexa::Memento>]");
  Memento other(m);
  String tokens("[p q r]");
  ASSERT_EQ(list->set(Instance(&other.children, list), Instance(&tokens, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(other.children.getCount(), 3);
  EXPECT_EQ(other.children[0].get(), nullptr);
  EXPECT_EQ(a.links.countLinks(), 1);  // m's entry only

  // Its JSON text read back into another memento gives the same map.
  m.put("path", "/x {\"y\"}").put("id", "");
  String json;
  ASSERT_EQ(type->get(Instance(&m, type), Instance(&json, getStringDescriptor())), STATUS_SUCCESS);
  Memento fromText;
  ASSERT_EQ(type->set(Instance(&fromText, type), Instance(&json, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(keysOf(fromText.getData()), keysOf(m.getData()));

  // A whole-value write from another memento is the assignment: shared children.
  Memento target;
  ASSERT_EQ(type->set(Instance(&target, type), Instance(&m, type)), STATUS_SUCCESS);
  ASSERT_EQ(target.children.getCount(), 2);
  EXPECT_EQ(target.children[0].get(), &a);
}

const std::pair<Serializer::Format::Type, const char*> kFormats[] = {
    {Serializer::Format::JSON, "json"}, {Serializer::Format::TEXT, "text"}, {Serializer::Format::TINY_BINARY, "tiny_bin"}};

// Everything a load made: the top memento and the mementos its links lead to, each once.
void deleteLoaded(Object* top) {
  std::vector<Object*> made;
  auto reach = [&made](auto& self, Object* o) -> void {
    if (!o || std::find(made.begin(), made.end(), o) != made.end()) return;
    made.push_back(o);
    if (o->getDescriptor() != Memento::getClassDescriptor()) return;
    for (Link<Memento>& l : static_cast<Memento*>(o)->children) self(self, l.edit());
  };
  reach(reach, top);
  for (Object* o : made) o->getDescriptor()->deleteInstance(o);
}

TEST(MementoDocuments, EveryFormatReadsATreeBackWithItsChecksum) {
  Objects root;
  auto* m = new Memento();
  m->addToRoot(&root, Name("m"));
  buildPlant(*m);
  m->children[0]->put("odd", " {a} \"b\" \\ c=d // e ");
  const Natural sum = m->getCRC32();
  const std::string json = saveAs(*m, Serializer::Format::JSON);
  for (auto [format, name] : kFormats) {
    SCOPED_TRACE(name);
    std::string bytes = saveAs(*m, format);
    String doc(bytes.data(), int(bytes.size()));
    StringStream stream(&doc, 1024);
    Object* back = ObjectLoader::loadWithFormat<StreamProvider*>(&stream, name);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->getDescriptor(), Memento::getClassDescriptor());
    auto* loaded = static_cast<Memento*>(back);
    EXPECT_EQ(loaded->getCRC32(), sum);
    EXPECT_EQ(loaded->children.getCount(), 2);
    EXPECT_EQ(saveAs(*loaded, Serializer::Format::JSON), json);
    deleteLoaded(back);
  }
  root.deleteAllObjects();
}

}  // namespace
