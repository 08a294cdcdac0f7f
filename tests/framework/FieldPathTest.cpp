#include <gtest/gtest.h>

#include <cstring>

#include "framework/PathFixtures.h"

using namespace PathFixture;

namespace {

class FieldPath : public ::testing::Test {
 protected:
  Graph g;
  const Descriptor* typeNamed(const char* name) { return Descriptors::get(name); }
};

struct Reach {
  const char* path;
  const char* type;   // registered name of the reached value's descriptor
  const char* text;   // the value as text ("-": none)
  Integer listItemIndex;
  const char* object;  // name of the cursor's object, "" for none
};

TEST_F(FieldPath, EveryLevelOfTheGraph) {
  const Reach cases[] = {
      {"title", "String", "north", -1, "p"},
      {"title/", "String", "north", -1, "p"},
      {"records", "List<PathFixture::Record>", "-", -1, "p"},
      {"records/1", "PathFixture::Record", "-", 1, "p"},
      {"records/1/id", "I32", "8", -1, "p"},
      {"records/0/id", "I32", "7", -1, "p"},
      {"records/1/channels", "ListMap<String,PathFixture::Channel>", "[/x gain idle spare]", -1, "p"},
      {"records/1/channels/gain", "PathFixture::Channel", "-", -1, "p"},
      // A key that starts with '/' takes the whole rest of the path.
      {"records/1/channels//x", "PathFixture::Channel", "-", -1, "p"},
      {"records/1/channels/gain/level", "F64", "1.25", -1, "p"},
      // The last step stays on the link; more steps continue in the linked object.
      {"records/1/channels/gain/target", "Link<PathFixture::Controller>", "-", -1, "p"},
      {"records/1/channels/gain/target/mode", "I32", "3", -1, "c"},
      {"records/1/channels/gain/target/modifier", "UniquePtr<PathFixture::Modifier>", "-", -1, "c"},
      // Through the owned item into its concrete class (and its base class's fields).
      {"records/1/channels/gain/target/modifier/factor", "F64", "2", -1, ""},
      {"records/1/channels/gain/target/modifier/offset", "F64", "0.5", -1, ""},
  };
  for (const Reach& c : cases) {
    SCOPED_TRACE(c.path);
    FieldInstance cursor(&g.plant);
    ASSERT_TRUE(cursor.moveToField(c.path));
    ASSERT_NE(cursor.getInstance().descriptor, nullptr);
    EXPECT_EQ(cursor.getInstance().descriptor, typeNamed(c.type));
    EXPECT_STREQ(textOf(cursor.getInstance()).get(), c.text);
    EXPECT_EQ(cursor.getListItemIndex(), c.listItemIndex);
    EXPECT_STREQ(cursor.getObject() ? cursor.getObject()->getName().toString().get() : "", c.object);
  }
}

TEST_F(FieldPath, MalformedAndMissingStepsAreRefused) {
  const char* refused[] = {
      "",                                                 // empty path
      "/title",                                           // empty field name on a class
      "nosuch",                                           // unknown field
      "records/2",                                        // index out of range
      "records/10",                                       //
      "records/-1",                                       // negative index
      "records/x",                                        // no index at all
      "records/99999999999",                              // does not fit an index
      "records/4294967297",                               // 2^32 + 1 and 2^64 + 1: digits that
      "records/18446744073709551617",                     // overflow would wrap to 1
      "records/2147483648",                               // one past the largest index
      "records/01",                                       // "1" left over: no such field on a record
      "records/1/channels/missing",                       // missing key
      "records/1/channels/idle/target/mode",              // null link
      "records/1/channels/spare/target/modifier/factor",  // empty owned item
      "records/1/channels/gain/target/nosuch",            // unknown field in the linked object
      "records/1/id/more",                                // a native has no fields
      "computed/x",                                       // a virtual field must be the last step
      "records/1/",                                       // a list step leaves an empty rest
      "records/1/channels//x/level",                      // the key is "/x/level"
  };
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    FieldInstance cursor(&g.plant);
    EXPECT_FALSE(cursor.moveToField(path));
    EXPECT_TRUE(Instance(&g.plant, Plant::getClassDescriptor()).getSubInstance(path).isNull());
  }
}

TEST_F(FieldPath, LongPathsWalkWithoutRecursion) {
  // A link to itself walked 100000 times: the stack does not grow with the path.
  const char step[] = "next/";
  const int n = 100000, len = int(sizeof step - 1);
  String deep;
  deep.set(n * len + 4);
  for (int i = 0; i < n; ++i) std::memcpy(deep.editData() + i * len, step, size_t(len));
  std::memcpy(deep.editData() + n * len, "mode", 4);
  FieldInstance cursor(&g.controller);
  ASSERT_TRUE(cursor.moveToField(deep));
  EXPECT_EQ(cursor.getInstance().instance, &g.controller.mode);
  deep.editData()[n * len] = 'x';
  EXPECT_FALSE(FieldInstance(&g.controller).moveToField(deep));
}

TEST_F(FieldPath, CursorMembersAfterListMapAndFieldSteps) {
  FieldInstance cursor(&g.plant);
  ASSERT_TRUE(cursor.moveToField("records/1"));
  EXPECT_EQ(cursor.getInstance().instance, &g.plant.records[1]);
  EXPECT_EQ(cursor.getInstanceField().instance, &g.plant.records);
  EXPECT_EQ(cursor.getField(), Plant::getClassDescriptor()->getField("records"));

  ASSERT_TRUE(cursor.set(&g.plant, "records/1/channels/gain"));
  const auto* pair = g.plant.records[1].channels.findItem(String("gain"));
  EXPECT_EQ(cursor.getParent().instance, pair);
  EXPECT_EQ(cursor.getInstance().instance, &pair->value);
  EXPECT_EQ(cursor.getInstanceField().instance, &pair->value);
  EXPECT_EQ(cursor.getField()->getName(), "value");
  EXPECT_EQ(cursor.getListItemIndex(), -1);
  // The generic parent is the record whose field was entered, with the rest of the path.
  EXPECT_EQ(cursor.getGenericParent().instance, &g.plant.records[1]);
  EXPECT_EQ(cursor.getValidableField()->getName(), "channels");
  EXPECT_EQ(cursor.getValidableInstancePath(), "gain");

  // An empty path positions on the object and fails.
  EXPECT_FALSE(cursor.set(&g.plant, ""));
  EXPECT_EQ(cursor.getInstance().instance, &g.plant);
  EXPECT_EQ(cursor.getObject(), &g.plant);
  EXPECT_EQ(cursor.getField(), nullptr);

  // A routed field hands the rest of the path to its router.
  FieldInstance routed(&g.plant);
  EXPECT_TRUE(routed.moveToField("routed/a/b"));
  EXPECT_EQ(routed.getValidableInstancePath(), "a/b");

  // From an instance: a class instance is the generic parent, an object of the tree the
  // cursor's object.
  FieldInstance onRecord(Instance(&g.plant.records[0], Record::getClassDescriptor()));
  EXPECT_EQ(onRecord.getObject(), nullptr);
  EXPECT_EQ(onRecord.getGenericParent().instance, &g.plant.records[0]);
  FieldInstance onPlant(Instance(&g.plant, Plant::getClassDescriptor()));
  EXPECT_EQ(onPlant.getObject(), &g.plant);
  EXPECT_EQ(Instance(&g.plant, Plant::getClassDescriptor()).getSubInstance("records/0/id").instance,
            &g.plant.records[0].id);
}

TEST_F(FieldPath, WriteThroughThePathNotifiesOnce) {
  FieldInstance cursor(&g.plant);
  ASSERT_TRUE(cursor.moveToField("records/1/channels/gain/target/modifier/factor"));
  Scale* scale = static_cast<Scale*>(g.controller.modifier.get());
  EXPECT_EQ(cursor.getParent().instance, static_cast<Modifier*>(scale));
  int before = changes();
  EXPECT_EQ(cursor.getField()->set(cursor.getParent(), String("2.5")), STATUS_SUCCESS);
  EXPECT_EQ(scale->factor, 2.5);
  EXPECT_EQ(changes(), before + 1);
  // A refused text changes nothing and notifies no one.
  EXPECT_EQ(cursor.getField()->set(cursor.getParent(), String("fast")), STATUS_FAILURE);
  EXPECT_EQ(scale->factor, 2.5);
  EXPECT_EQ(changes(), before + 1);
}

TEST(InstanceList, YieldsEachItemOnceWithTheListDescriptor) {
  U64 items[3] = {1, 2, 3};
  const Descriptor* u64 = DescriptorHelper<unsigned long long>::getDescriptor();
  InstanceList list(items, 8, 3, u64);
  StoredEnumerator<Instance> e;
  list.getEnumerable(e);
  Instance item;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(e->getNext(item));
    EXPECT_EQ(item.instance, &items[i]);
    EXPECT_EQ(item.descriptor, u64);
  }
  EXPECT_FALSE(e->getNext(item));
  InstanceList empty(items, 8, 0, u64);
  empty.getEnumerable(e);
  EXPECT_FALSE(e->getNext(item));
}

TEST(PolymorphicItems, ConcreteClassAndOwnership) {
  const Descriptor* holder = DescriptorHelper<UniquePtr<Modifier>>::getDescriptor();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(Descriptors::get("UniquePtr<PathFixture::Modifier>"), holder);
  EXPECT_EQ(DescriptorHelper<UniquePtr<Modifier>>::getDescriptor(), holder);
  EXPECT_EQ(holder->getChildType("item"), Modifier::getClassDescriptor());
  EXPECT_TRUE(holder->isPolymorphicItem());
  auto owner = static_cast<const UniquePtrBaseDescriptor*>(holder);

  UniquePtr<Modifier> p;
  Instance empty = owner->getReferencedItem(&p);
  EXPECT_EQ(empty.instance, nullptr);
  EXPECT_EQ(empty.descriptor, nullptr);

  int deleted = modifiersDeleted();
  Scale* first = new Scale();
  owner->setInstance(&p, first);
  EXPECT_EQ(owner->getReferencedItem(&p).descriptor, Scale::getClassDescriptor());
  owner->setInstance(&p, first);  // the same item: kept
  EXPECT_EQ(modifiersDeleted(), deleted);
  owner->setInstance(&p, new Modifier());  // the old one goes, once
  EXPECT_EQ(modifiersDeleted(), deleted + 1);
  EXPECT_EQ(owner->getReferencedItem(&p).descriptor, Modifier::getClassDescriptor());
  UniquePtr<Modifier> other;
  String text("x");
  EXPECT_EQ(holder->get(Instance(&p, holder), Instance(&other, holder)), STATUS_FAILURE);
  EXPECT_EQ(holder->set(Instance(&p, holder), Instance(&text, getStringDescriptor())), STATUS_FAILURE);
  owner->setInstance(&p, nullptr);
  EXPECT_EQ(modifiersDeleted(), deleted + 2);
  EXPECT_FALSE(p);

  // The concrete class answers for its bases, not for unrelated classes.
  Scale s;
  EXPECT_EQ(s.getAsClass(Modifier::getClassDescriptor()), &s);
  EXPECT_EQ(s.getAsClass(Record::getClassDescriptor()), nullptr);
  EXPECT_EQ(Modifier().editAsClass(Scale::getClassDescriptor()), nullptr);

  const Descriptor* large = Vexa::BaseLargeArrayDescriptor::getBase();
  EXPECT_EQ(Descriptors::get("Vexa::BaseLargeArray"), large);
  EXPECT_EQ(static_cast<const Vexa::BaseLargeArrayDescriptor*>(large)->getArrayItemDescriptor(), nullptr);
}

}  // namespace
