// Query results: the empty result, and extra data shared between copies and released with
// the last holder.
#include <gtest/gtest.h>

#include "exchange/DataPointQueryResult.h"
#include "framework/reflection/Descriptors.h"

namespace {

using Vexa::DataPoint::ExtraData;
using Vexa::DataPoint::QueryResult;
using Vexa::DataPoint::TaggedData;

struct CountedExtra : ExtraData {
  explicit CountedExtra(int& alive) : alive(alive) { ++alive; }
  ~CountedExtra() override { --alive; }
  int& alive;
};

TEST(QueryResult, DefaultIsTheEmptyResult) {
  const QueryResult result;
  EXPECT_EQ(result.value.instance, nullptr);
  EXPECT_EQ(result.value.descriptor, nullptr);
  EXPECT_EQ(result.group, nullptr);
  EXPECT_EQ(result.extraData.get(), nullptr);
  EXPECT_EQ(result.count, 1);
  EXPECT_FALSE(result.isFound());
}

TEST(QueryResult, CopiesShareExtraDataAndAssignmentReleasesTheOld) {
  int alive = 0;
  double value = 2.5;
  QueryResult a;
  a.value = Instance(&value, nullptr);
  a.count = 4;
  a.extraData = new CountedExtra(alive);
  {
    QueryResult copy(a);
    EXPECT_EQ(copy.extraData.get(), a.extraData.get());
    EXPECT_EQ(copy.count, 4);
    EXPECT_EQ(copy.value.instance, &value);
  }
  EXPECT_EQ(alive, 1);

  QueryResult b;
  b.extraData = new CountedExtra(alive);
  EXPECT_EQ(alive, 2);
  // b's extra data had b as its only holder: it goes; a's is now held twice.
  b = a;
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(b.extraData.get(), a.extraData.get());
  a = QueryResult();
  EXPECT_EQ(alive, 1);
  b = QueryResult();
  EXPECT_EQ(alive, 0);
  // Self-assignment keeps the only holder's data.
  QueryResult c;
  c.extraData = new CountedExtra(alive);
  QueryResult& self = c;
  c = self;
  EXPECT_EQ(alive, 1);
}

TEST(QueryResult, TaggedDataReportsTheExtraDataDescriptor) {
  const Descriptor* base = ExtraData::getClassDescriptor();
  ASSERT_TRUE(base);
  EXPECT_EQ(Descriptors::get("Vexa::DataPoint::ExtraData"), base);
  EXPECT_EQ(base->getFields().getCount(), 0);
  EXPECT_EQ(base->getSuperclass(), nullptr);
  Vexa::SharedPtr<ExtraData> tagged(new TaggedData("MasterPtCtxData", "context text"));
  EXPECT_EQ(tagged->getDescriptor(), base);
  EXPECT_EQ(static_cast<TaggedData*>(tagged.get())->data, "context text");
}

}  // namespace
