#include <gtest/gtest.h>

#include <vector>

#include "framework/ReflectionFixtures.h"
#include "framework/object/ObjectLinkDescriptor.h"
#include "framework/reflection/HashSetDescriptor.h"
#include "framework/reflection/ListDescriptor.h"

namespace {

// Links in every place a walk must find them: a plain field, list items, a nested record,
// and a virtual field whose offset 0 must not be taken for a link.
struct LinkPair {
  Link<Object> first;
  I32 n = 0;
  Link<Object> second;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<LinkPair>::build("LinkPair", [](auto& b) {
      b.field("first", &LinkPair::first);
      b.field("n", &LinkPair::n);
      b.field("second", &LinkPair::second);
    });
  }
};

class LinkHolder : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  Link<Object> peer;
  List<Link<Object>> peers;
  LinkPair pair;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<LinkHolder, Object>::build("LinkHolder", [](auto& b) {
      b.field("peer", &LinkHolder::peer);
      b.field("peers", &LinkHolder::peers);
      b.field("pair", &LinkHolder::pair);
      b.template virtualField<Link<Object>>("computed");
    });
  }
};

// A class derived from the registry class whose descriptor says it is no registry.
class NotARegistry : public Objects {
 public:
  using Objects::Objects;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<NotARegistry, Object>::build("NotARegistry", [](auto&) {});
  }
};

class SubRegistry : public Objects {
 public:
  using Objects::Objects;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<SubRegistry, Objects>::build("SubRegistry", [](auto&) {});
  }
};

struct LinkRecorder {
  std::vector<Link<Object>*> seen;
  void record(Link<Object>* link) { seen.push_back(link); }
};

struct Reflected : ::testing::Test {
  Objects root{"r"};
  ~Reflected() override { root.deleteAllObjects(); }
  template <class T = FixtureObject>
  T* add(const char* name, Object* parent = nullptr) {
    auto* o = new T();
    o->addToRoot(parent ? parent : &root, Name(name));
    return o;
  }
};

TEST_F(Reflected, ClassTestsFollowTheDescriptorChainByName) {
  FixtureObject* a = add("a");
  struct Case {
    const Descriptor* type;
    bool matches;
  } cases[] = {{FixtureObject::getClassDescriptor(), true},
               {Object::getClassDescriptor(), true},
               {Objects::getClassDescriptor(), false},
               {FixtureRecord::getClassDescriptor(), false},
               {nullptr, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(a->getAsObject(c.type), c.matches ? a : nullptr) << (c.type ? c.type->getClassName().get() : "null");
    EXPECT_EQ(a->editAsObject(c.type), c.matches ? a : nullptr);
  }
  EXPECT_EQ(root.getAsObject(Object::getClassDescriptor()), &root);
}

TEST_F(Reflected, ChildrenCreatedByTypeAreObjectsOfThatClassRegisteredUnderTheParent) {
  FixtureObject* p = add("p");
  Object* child = p->createChildObject(Name("x"), FixtureObject::getClassDescriptor());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->getDescriptor(), FixtureObject::getClassDescriptor());
  EXPECT_EQ(child->getParent(), p);
  EXPECT_EQ(root.getObject(Name("r/p/x")), child);
  // A type that does not describe an object of the tree creates nothing.
  EXPECT_EQ(p->createChildObject(Name("y"), FixtureRecord::getClassDescriptor()), nullptr);
  EXPECT_EQ(p->createChildObject(Name("y"), nullptr), nullptr);
  EXPECT_EQ(root.getObject(Name("r/p/y")), nullptr);
}

TEST(RegistryRoot, OnlyARootWhoseClassIsARegistryRegisters) {
  struct Case {
    const char* label;
    bool registers;
  } cases[] = {{"Objects", true}, {"SubRegistry", true}, {"NotARegistry", false}};
  for (const Case& c : cases) {
    Objects plain("r");
    SubRegistry sub("r");
    NotARegistry other("r");
    Objects* root = c.label[0] == 'O' ? &plain : c.label[0] == 'S' ? static_cast<Objects*>(&sub) : &other;
    auto* named = new FixtureObject();
    auto* automatic = new FixtureObject();
    EXPECT_EQ(named->addToRoot(root, Name("a")), STATUS_SUCCESS) << c.label;
    automatic->parent = root;
    EXPECT_EQ(automatic->setName(), c.registers ? STATUS_SUCCESS : STATUS_FAILURE) << c.label;
    EXPECT_EQ(named->getName(), Name("r/a")) << c.label;  // named either way
    EXPECT_EQ(root->getObject(Name("r/a")) == named, c.registers) << c.label;
    if (c.registers) {
      root->deleteObject(named);
      root->deleteObject(automatic);
    } else {
      delete named;
      delete automatic;
    }
  }
}

TEST_F(Reflected, LinkWalkMeetsEveryStoredLinkOnce) {
  auto* holder = add<LinkHolder>("h");
  FixtureObject* target = add("t");
  holder->peer = target;
  holder->peers.pushBackItem(Link<Object>(target));
  holder->peers.pushBackItem(Link<Object>());
  holder->pair.first = target;
  holder->pair.second = target;

  LinkRecorder recorder;
  holder->applyChangeToLinks(Object::LinkChange(&recorder, &LinkRecorder::record));
  // Own fields in name order (pair, peer, peers), then the superclass's (parent).
  std::vector<Link<Object>*> expected = {&holder->pair.first, &holder->pair.second, &holder->peer,
                                         &holder->peers[0],   &holder->peers[1],    &holder->parent};
  EXPECT_EQ(recorder.seen, expected);

  recorder.seen.clear();
  holder->applyChangeToLinks(Object::LinkChange());
  EXPECT_TRUE(recorder.seen.empty());

  // A change applied through the walk: every link of the holder forgets its target.
  holder->applyChangeToLinks(Object::LinkChange([](Link<Object>* l) { l->set(static_cast<const Object*>(nullptr)); }));
  EXPECT_EQ(holder->peer.get(), nullptr);
  EXPECT_EQ(holder->peers[0].get(), nullptr);
  EXPECT_EQ(holder->pair.second.get(), nullptr);
  EXPECT_EQ(holder->pair.first.get(), nullptr);
  holder->parent = &root;  // for the registry's orderly deletion
}

TEST_F(Reflected, InstancesByTextReachObjectsAndTheirFields) {
  FixtureObject* a = add("a");
  struct Case {
    const char* path;
    void* address;
    const Descriptor* type;
  } cases[] = {
      {"r/a", a, FixtureObject::getClassDescriptor()},
      {"r/a$value", &a->value, DescriptorHelper<I32>::getDescriptor()},
      {"r/a$", a, FixtureObject::getClassDescriptor()},
      {"$r/a", nullptr, nullptr},  // a leading "$" belongs to the name
      {"r/b$value", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Instance found = root.getInstance(c.path);
    EXPECT_EQ(found.instance, c.address) << c.path;
    EXPECT_EQ(found.descriptor, c.type) << c.path;
  }
}

TEST_F(Reflected, TheRegistryReadsAsTheFullNamesOfItsEntries) {
  add("a");
  FixtureObject* b = add("b");

  const Field* items = Objects::getClassDescriptor()->getField("items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->getType(), ObjectsInternal::ObjectsList::getClassDescriptor());
  Instance set = root.getInstance("r$items/mItems");
  ASSERT_EQ(set.instance, &root.getItems().getEntries());
  EXPECT_EQ(set.descriptor->getTypeName(), String("HashSet<ObjectsInternal::ObjectLink>"));

  String text;
  ASSERT_EQ(set.descriptor->get(set, Instance(&text)), STATUS_SUCCESS);
  EXPECT_EQ(text, String("[r r/a r/b]"));  // storage order

  const auto* hashSet = static_cast<const KeyBasedListBasedDescriptor*>(set.descriptor);
  const Field* mItems = ObjectsInternal::ObjectsList::getClassDescriptor()->getField("mItems");
  Instance entry;
  ASSERT_TRUE(hashSet->getInstanceItem(mItems, &root.getItems(), "r/b", entry));
  EXPECT_EQ(entry.get<ObjectsInternal::ObjectLink>()->getTarget(), b);
  EXPECT_FALSE(hashSet->getInstanceItem(mItems, &root.getItems(), "r/none", entry));
  EXPECT_EQ(hashSet->removeIndex(mItems, &root.getItems(), 0), STATUS_FAILURE);
  EXPECT_EQ(root.getItems().getCount(), 3);
}

TEST(ObjectLinkText, AnEntryReadsAsItsTargetsFullNameAndIsNeverRead) {
  Objects root("r");
  auto* a = new FixtureObject();
  a->addToRoot(&root, Name("a"));
  ObjectsInternal::ObjectLink full(a), empty;
  const Descriptor* d = DescriptorHelper<ObjectsInternal::ObjectLink>::getDescriptor();
  EXPECT_EQ(d->getTypeName(), String("ObjectsInternal::ObjectLink"));

  String text("x");
  EXPECT_EQ(ObjectsInternal::valueToString(full, text), 3);
  EXPECT_EQ(text, String("xr/a"));
  EXPECT_EQ(ObjectsInternal::valueToString(empty, text), 0);
  EXPECT_EQ(text, String("xr/a"));

  I32 number = 5;
  EXPECT_EQ(d->get(Instance(&full, d), Instance(&number)), STATUS_FAILURE);
  EXPECT_EQ(number, 5);
  EXPECT_FALSE(ObjectsInternal::stringToValue(String("r/a"), empty));
  EXPECT_EQ(empty.getTarget(), nullptr);
  EXPECT_EQ(d->set(Instance(&empty, d), Instance(&text)), STATUS_FAILURE);
  root.deleteObject(a);
}

}  // namespace
