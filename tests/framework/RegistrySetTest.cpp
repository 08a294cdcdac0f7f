// The registry's hash set of entries through its descriptor, on a real root: read as the
// registered full names, found by full path, walked in storage order; removals and writes
// from outside are refused. Detached sets show the copy and text rules.
#include <gtest/gtest.h>

#include <string>

#include "framework/ReflectionFixtures.h"
#include "framework/object/ObjectLinkDescriptor.h"
#include "framework/reflection/HashSetDescriptor.h"

namespace {

using ObjectsInternal::ObjectLink;
using Entries = HashSet<ObjectLink>;

struct RegistrySet : ::testing::Test {
  Objects root{"r"};
  std::vector<FixtureObject*> objects;
  const Field* field = ObjectsInternal::ObjectsList::getClassDescriptor()->getField("mItems");
  KeyBasedListBasedDescriptor* type =
      static_cast<KeyBasedListBasedDescriptor*>(const_cast<Descriptor*>(field->getType()));
  ObjectsInternal::ObjectsList& list() { return root.getItems(); }
  Instance entries() { return Instance(const_cast<Entries*>(&list().getEntries()), type); }
  void registerMany(int n) {
    for (int i = 0; i < n; ++i) {
      auto* o = new FixtureObject();
      o->addToRoot(&root, Name(String::format("c%0", i)));
      objects.push_back(o);
    }
  }
  ~RegistrySet() override { root.deleteAllObjects(); }
};

TEST_F(RegistrySet, ReadFoundAndWalkedButNeverShrunkThroughTheDescriptor) {
  registerMany(1000);
  EXPECT_EQ(type, DescriptorHelper<Entries>::getDescriptor());
  EXPECT_EQ(Descriptors::get("HashSet<ObjectsInternal::ObjectLink>"), type);
  EXPECT_EQ(type->child, Descriptors::get("ObjectsInternal::ObjectLink"));
  EXPECT_EQ(type->getChildType("item"), type->child);

  std::string expected = "[r";
  for (int i = 0; i < 1000; ++i) expected += " r/c" + std::to_string(i);
  expected += "]";
  String text;
  ASSERT_EQ(type->get(entries(), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(std::string(text.get()), expected);

  Instance found;
  ASSERT_TRUE(type->getInstanceItem(field, &list(), "r/c737", found));
  EXPECT_EQ(found.get<ObjectLink>()->getTarget(), objects[737]);
  EXPECT_EQ(found.descriptor, type->child);
  Instance untouched;
  EXPECT_FALSE(type->getInstanceItem(field, &list(), "r/c1000", untouched));
  EXPECT_FALSE(type->getInstanceItem(field, &list(), "", untouched));
  EXPECT_EQ(untouched.instance, nullptr);

  for (int index : {-1, 0, 500, 1001}) EXPECT_EQ(type->removeIndex(field, &list(), index), STATUS_FAILURE);
  EXPECT_EQ(type->removeItem(field, &list(), "r/c5"), STATUS_FAILURE);
  EXPECT_EQ(list().getCount(), 1001);

  // Storage order, the root's own entry first; positions past the end reach nothing.
  StoredEnumerator<Instance> walk;
  type->getEnumerable(walk, entries());
  Instance entry;
  ASSERT_TRUE(walk->getNext(entry));
  EXPECT_EQ(entry.get<ObjectLink>()->getTarget(), &root);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(walk->getNext(entry));
    ASSERT_EQ(entry.get<ObjectLink>()->getTarget(), objects[i]) << i;
  }
  EXPECT_FALSE(walk->getNext(entry));
  EXPECT_FALSE(walk->getNext(entry));
  EXPECT_TRUE(type->getInstanceIndex(field, &list(), 1000, entry));
  EXPECT_EQ(entry.get<ObjectLink>()->getTarget(), objects[999]);
  EXPECT_FALSE(type->getInstanceIndex(field, &list(), 1001, entry));
  EXPECT_FALSE(type->getInstanceIndex(field, &list(), -1, entry));
  // The enumerable made from the set instance walks the same; a foreign instance nothing.
  HashSetDescriptor<ObjectLink>::HashSetEnumerable fromInstance(entries());
  ASSERT_TRUE(fromInstance.getNext(entry));
  EXPECT_EQ(entry.get<ObjectLink>()->getTarget(), &root);
  EXPECT_EQ(entry.descriptor, type->child);
  String notASet;
  type->getEnumerable(walk, Instance(&notASet, getStringDescriptor()));
  EXPECT_FALSE(walk->getNext(entry));
  HashSetDescriptor<ObjectLink>::HashSetEnumerable foreign(Instance(&notASet, getStringDescriptor()));
  EXPECT_FALSE(foreign.getNext(entry));
}

TEST_F(RegistrySet, WritesFromOutsideAndFreeItemsAreRefused) {
  registerMany(3);
  String empty("[x y]");
  EXPECT_EQ(field->setInstance(Instance(&list(), ObjectsInternal::ObjectsList::getClassDescriptor()),
                               Instance(&empty, getStringDescriptor())),
            STATUS_FAILURE);
  EXPECT_EQ(list().getCount(), 4);
  EXPECT_EQ(root.getObject(Name("r/c1")), objects[1]);
  // Entries cannot be made free, and a null item is not stored.
  EXPECT_EQ(type->newInstance(field, &list()), nullptr);
  EXPECT_EQ(type->newInstance(field, &list(), 2), nullptr);
  EXPECT_EQ(type->addInstance(field, &list(), nullptr), nullptr);
  EXPECT_EQ(list().getCount(), 4);
}

TEST_F(RegistrySet, DetachedSetsCopyAndReadTextByTheSetRules) {
  registerMany(2);
  // A registry list of no root, reached through the same field.
  ObjectsInternal::ObjectsList detached;
  auto* set = static_cast<Entries*>(field->getInstance(&detached));
  Instance copy(set, type);
  ASSERT_EQ(type->get(entries(), copy), STATUS_SUCCESS);
  EXPECT_EQ(set->getCount(), 3);
  EXPECT_EQ(set->findItem(String("r/c1"))->getTarget(), objects[1]);

  // Another object of a name already there takes the stored entry over; the caller keeps
  // its own entry.
  FixtureObject other;
  other.name = objects[0]->name;
  ObjectLink toOther(&other);
  auto* stored = static_cast<ObjectLink*>(type->addInstance(field, &detached, &toOther));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored, set->findItem(String("r/c0")));
  EXPECT_EQ(stored->getTarget(), &other);
  EXPECT_EQ(toOther.getTarget(), &other);
  EXPECT_EQ(set->getCount(), 3);
  EXPECT_EQ(root.getObject(Name("r/c0")), objects[0]);

  Name untouched("keep");
  EXPECT_EQ(type->get(copy, Instance(&untouched, DescriptorHelper<Name>::getDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(untouched, Name("keep"));

  // Text: unbracketed refused; each token an entry without object and hash 0.
  for (const char* bad : {"x y]", "[x y", " [x]"}) {
    String t(bad);
    EXPECT_EQ(type->set(copy, Instance(&t, getStringDescriptor())), STATUS_FAILURE) << bad;
  }
  EXPECT_EQ(set->getCount(), 3);
  String two("[r/c0 r/c1]");
  EXPECT_EQ(type->set(copy, Instance(&two, getStringDescriptor())), STATUS_SUCCESS);
  ASSERT_EQ(set->getCount(), 2);
  for (const ObjectLink& e : *set) {
    EXPECT_EQ(e.getTarget(), nullptr);
    EXPECT_EQ(e.getHash(), 0u);
  }
  String out;
  EXPECT_EQ(type->get(copy, Instance(&out, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(out, String("[ ]"));
  String none("[]");
  EXPECT_EQ(type->set(copy, Instance(&none, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(set->getCount(), 0);
  void* made = type->createInstance();
  ASSERT_TRUE(made);
  EXPECT_EQ(type->set(Instance(made, type), entries()), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<Entries*>(made)->getCount(), 3);
  type->deleteInstance(made);
  type->deleteInstance(nullptr);
  // The registry itself kept its entries through all of it.
  EXPECT_EQ(list().getCount(), 3);
  EXPECT_EQ(root.getObject(Name("r/c0")), objects[0]);
}

}  // namespace
