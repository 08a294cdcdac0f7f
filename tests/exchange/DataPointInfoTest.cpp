// Data-point identifiers: parsing of index suffixes, sub-range identifiers, sub-points and
// the order by identifier text, with identifiers as files and peers may send them.
#include <gtest/gtest.h>

#include <string>

#include "exchange/DataPointInfo.h"
#include "system/containers/ListMap.h"

namespace {

std::string rangesOf(const DataPointInfo& info) {
  std::string text;
  for (Integer i = 0; i < info.ranges.getCount(); ++i) {
    if (i) text += ",";
    text += std::to_string(info.ranges[i].begin) + ":" + std::to_string(info.ranges[i].end);
  }
  return text;
}

std::string subsOf(const DataPointInfo& info) {
  List<DataPointInfo> subs;
  info.getSubPoints(subs);
  std::string text;
  for (Integer i = 0; i < subs.getCount(); ++i) text += (i ? "|" : "") + std::string(subs[i].id.get());
  return text;
}

struct ParseCase {
  const char* id;
  const char* name;
  bool hasRange;
  Integer first, last;
  const char* ranges;
  const char* subs;
};

const Integer END = DataPointInfo::END;

TEST(DataPointInfo, ParsesSuffixesAsWritten) {
  const ParseCase cases[] = {
      {"pump/speed", "pump/speed", false, 0, 0, "", "pump/speed"},
      {"", "", false, 0, 0, "", ""},
      {"sig[3]", "sig", true, 3, 3, "3:3", "sig[3]"},
      {"sig[2:5]", "sig", true, 2, 5, "2:5", "sig[2:5]"},
      {"sig[4:end]", "sig", true, 4, END, "4:2147483647", "sig[4:end]"},
      {"sig[1,3:4 7]", "sig", true, 1, 7, "1:1,3:4,7:7", "sig[1]|sig[3:4]|sig[7]"},
      {"sig[0:2147483646]", "sig", true, 0, END, "0:2147483647", "sig[0:end]"},
      {"sig[1,,2]", "sig", true, 0, 2, "1:1,0:0,2:2", "sig[1]|sig[0]|sig[2]"},
      {"sig[1, 2]", "sig", true, 0, 2, "1:1,0:0,2:2", "sig[1]|sig[0]|sig[2]"},
      {"a[1]/b[2]", "a[1]/b", true, 2, 2, "2:2", "a[1]/b[2]"},
      {"Drivers/DriverInterface/io[3]", "Drivers/DriverInterface/io[3]", false, 0, 0, "",
       "Drivers/DriverInterface/io[3]"},
      // Accepted, every item dropped: a range flag without ranges, one sub-point without suffix.
      {"sig[5:2]", "sig", true, END, -1, "", "sig"},
      {"sig[0:2147483647]", "sig", true, END, -1, "", "sig"},
      // Digit runs past 2147483646 drop their item; they never wrap to a small index.
      {"sig[99999999999]", "sig", true, END, -1, "", "sig"},
      {"sig[4294967297]", "sig", true, END, -1, "", "sig"},
      {"sig[2,4294967297:4294967299,5]", "sig", true, 2, 5, "2:2,5:5", "sig[2]|sig[5]"},
      {"sig[000000000000000000003]", "sig", true, 3, 3, "3:3", "sig[3]"},
      // Refused suffixes leave the text as the name.
      {"sig[", "sig[", false, 0, 0, "", "sig["},
      {"]", "]", false, 0, 0, "", "]"},
      {"sig]3[", "sig]3[", false, 0, 0, "", "sig]3["},
      {"sig[3]x", "sig[3]x", false, 0, 0, "", "sig[3]x"},
      {"sig[]", "sig[]", false, 0, 0, "", "sig[]"},
      {"sig[:4]", "sig[:4]", false, 0, 0, "", "sig[:4]"},
      {"sig[end]", "sig[end]", false, 0, 0, "", "sig[end]"},
      {"sig[4:endless]", "sig[4:endless]", false, 0, 0, "", "sig[4:endless]"},
      {"sig[-1]", "sig[-1]", false, 0, 0, "", "sig[-1]"},
      // A tab is no separator: read as a range it would connect fewer elements than written.
      {"sig[1\t2]", "sig[1\t2]", false, 0, 0, "", "sig[1\t2]"},
      {"sig[0:3,\t5]", "sig[0:3,\t5]", false, 0, 0, "", "sig[0:3,\t5]"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.id);
    const DataPointInfo info(String(c.id), String("ctx"));
    EXPECT_EQ(info.id, c.id);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.context, "ctx");
    EXPECT_EQ(info.hasRange, c.hasRange);
    EXPECT_EQ(info.first, c.first);
    EXPECT_EQ(info.last, c.last);
    EXPECT_EQ(rangesOf(info), c.ranges);
    EXPECT_EQ(subsOf(info), c.subs);
  }
}

TEST(DataPointInfo, DefaultIsTheEmptyIdentifier) {
  const DataPointInfo empty;
  const DataPointInfo parsed(String(""), String(""));
  for (const DataPointInfo* info : {&empty, &parsed}) {
    EXPECT_TRUE(info->id.isEmpty() && info->name.isEmpty() && info->context.isEmpty());
    EXPECT_EQ(info->first, 0);
    EXPECT_EQ(info->last, 0);
    EXPECT_EQ(info->ranges.getCount(), 0);
    EXPECT_FALSE(info->hasRange);
    EXPECT_EQ(info->isDriverInterface, 0);
  }
  EXPECT_EQ(DataPointInfo(String("Drivers/DriverInterface/io[3]"), String()).isDriverInterface, 1);
}

TEST(DataPointInfo, SubRangeIdentifiersAndTheirTexts) {
  struct {
    Integer first, last;
    const char* id;
  } cases[] = {{3, 3, "sig[3]"}, {2, END, "sig[2:end]"}, {2, 5, "sig[2:5]"}, {5, 2, "sig[5:2]"}};
  for (const auto& c : cases) {
    EXPECT_EQ(reformatId(String("sig"), c.first, c.last), c.id);
  }
  // The parent's own ranges do not matter, nor whether it had any.
  for (const char* parentId : {"sig[0:9]", "sig"}) {
    SCOPED_TRACE(parentId);
    DataPointInfo parent(String(parentId), String("ctx"));
    const DataPointInfo sub(parent, 2, 2);
    EXPECT_EQ(sub.id, "sig[2]");
    EXPECT_EQ(sub.name, "sig");
    EXPECT_EQ(sub.context, "ctx");
    EXPECT_TRUE(sub.hasRange);
    EXPECT_EQ(rangesOf(sub), "2:2");
  }
  const DataPointInfo driver(DataPointInfo(String("Drivers/DriverInterface/io"), String()), 1, 4);
  EXPECT_EQ(driver.isDriverInterface, 1);
  EXPECT_EQ(driver.id, "Drivers/DriverInterface/io[1:4]");
}

TEST(DataPointInfo, SubPointsAppendAndCarryTheFields) {
  List<DataPointInfo> out;
  out.pushBackItem(DataPointInfo(String("kept"), String()));
  DataPointInfo(String("sig[1,3:end]"), String("ctx")).getSubPoints(out);
  ASSERT_EQ(out.getCount(), 3);
  EXPECT_EQ(out[0].id, "kept");
  EXPECT_EQ(out[2].id, "sig[3:end]");
  EXPECT_EQ(out[2].name, "sig");
  EXPECT_EQ(out[2].context, "ctx");
  EXPECT_EQ(out[2].first, 3);
  EXPECT_EQ(out[2].last, END);
  EXPECT_TRUE(out[2].hasRange);
  EXPECT_EQ(out[2].ranges.getCount(), 0);
}

TEST(DataPointInfo, CopiesOwnTheirFields) {
  DataPointInfo a(String("sig[1,2]"), String("ctx"));
  DataPointInfo b(a);
  DataPointInfo c;
  c = a;
  a.ranges[0].begin = 9;
  a.id = "other";
  for (const DataPointInfo* copy : {&b, &c}) {
    EXPECT_EQ(copy->id, "sig[1,2]");
    EXPECT_EQ(rangesOf(*copy), "1:1,2:2");
    EXPECT_EQ(copy->context, "ctx");
  }
  DataPointInfo& self = c;
  c = self;
  EXPECT_EQ(rangesOf(c), "1:1,2:2");
}

TEST(DataPointInfo, KeyedByTheIdentifierTextOnly) {
  ListMap<DataPointInfo, int, LessThan<DataPointInfo>> points;
  points.insertItem(DataPointInfo(String("sig[1]"), String()), 1);
  points.insertItem(DataPointInfo(String("sig[1:1]"), String()), 2);
  DataPointInfo sameText(String("sig[1]"), String("other context"));
  points.insertItem(sameText, 3);
  EXPECT_EQ(points.getCount(), 2);
  EXPECT_EQ(points.findItem(sameText)->value, 1);
}

// A megabyte of suffix, as a peer could send: read once, without a fault, item by item.
TEST(DataPointInfo, MegabyteIdentifiersParseWithoutFault) {
  std::string items = "sig[";
  int count = 0;
  while (items.size() < (1u << 20)) {
    items += std::to_string(count % 1000) + (count % 2 ? " " : ",");
    ++count;
  }
  items += "]";
  const DataPointInfo many(String(items.c_str(), int(items.size())), String());
  EXPECT_TRUE(many.hasRange);
  // The final separator before ']' reads one more empty item, as index 0.
  EXPECT_EQ(many.ranges.getCount(), count + 1);

  const std::string digits = "sig[" + std::string((1u << 20), '9') + "]";
  const DataPointInfo huge(String(digits.c_str(), int(digits.size())), String());
  EXPECT_TRUE(huge.hasRange);
  EXPECT_EQ(huge.ranges.getCount(), 0);

  std::string brackets;
  for (int i = 0; i < (1 << 18); ++i) brackets += "[:,]";
  const DataPointInfo noise(String(brackets.c_str(), int(brackets.size())), String());
  EXPECT_FALSE(noise.hasRange);
  EXPECT_EQ(noise.name.getCount(), int(brackets.size()));
}

}  // namespace
