// The composite accessors in a fresh process, before anything asked for them: a name
// registered beforehand is adopted, the element descriptors come before the composite, and
// a refused allocation leaves nothing cached so that the next call makes the descriptor.
#include <gtest/gtest.h>

#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"

namespace {

using MapList = List<ListMap<String, String>>;
const char* const u64Family[] = {"I64", "U64", "U32", "I32", "U16", "I16", "U8", "I8", "Char"};

TEST(CompositeAccessorsFirstUse, ElementsFirstAdoptedNamesAndRetriedAllocations) {
  // Neither the U64 family's own descriptors nor F64 exist yet in this process (the
  // framework's own classes made the I32 family at start-up).
  for (const char* name : {"U64", "I64", "F64"}) ASSERT_EQ(Descriptors::get(name), nullptr) << name;

  // A descriptor registered under Pair<U64,F64> beforehand is the answer, unchanged; the
  // element descriptors were made on the way: the U64 family and F64.
  Descriptor* registered = new Descriptor("Pair<U64,F64>");
  EXPECT_EQ((DescriptorHelper<Pair<U64, F64>>::getDescriptor()), registered);
  EXPECT_EQ(registered->getFields().getCount(), 0);
  for (const char* name : u64Family) EXPECT_TRUE(Descriptors::get(name)) << name;
  EXPECT_TRUE(Descriptors::get("F64"));

  // A refused allocation: null, elements made, nothing registered or cached; then made.
  ASSERT_EQ(Descriptors::get("F32"), nullptr);
  setCreateNewFailures(1);
  EXPECT_EQ((DescriptorHelper<Pair<U64, F32>>::getDescriptor()), nullptr);
  EXPECT_TRUE(Descriptors::get("F32"));
  EXPECT_EQ(Descriptors::get("Pair<U64,F32>"), nullptr);
  const Descriptor* made = DescriptorHelper<Pair<U64, F32>>::getDescriptor();
  ASSERT_TRUE(made);
  EXPECT_EQ(Descriptors::get("Pair<U64,F32>"), made);
  EXPECT_EQ(made->getChildType("key"), Descriptors::get("U64"));
  EXPECT_EQ(made->getChildType("value"), Descriptors::get("F32"));

  // The list of maps: the pair, then the map, then the list. A refused pair leaves no
  // half-built map or list behind; the next call makes all three.
  setCreateNewFailures(1);
  EXPECT_EQ(DescriptorHelper<MapList>::getDescriptor(), nullptr);
  for (const char* name : {"Pair<String,String>", "ListMap<String,String>", "List<ListMap<String,String>>"})
    EXPECT_EQ(Descriptors::get(name), nullptr) << name;
  const Descriptor* maps = DescriptorHelper<MapList>::getDescriptor();
  ASSERT_TRUE(maps);
  EXPECT_EQ(maps->getChildType("item"), Descriptors::get("ListMap<String,String>"));
  EXPECT_EQ(Descriptors::get("ListMap<String,String>")->getChildType("value"), Descriptors::get("String"));
  setCreateNewFailures(2);
  EXPECT_EQ(DescriptorHelper<List<Guid>>::getDescriptor(), nullptr);
  setCreateNewFailures(0);
  EXPECT_TRUE(DescriptorHelper<List<Guid>>::getDescriptor());
}

}  // namespace
