#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "system/text/Guid.h"
#include "system/text/Hashing.h"

namespace {

TEST(Hashing, Crc32IsTheIeeeVariant) {
  // The standard check value of CRC-32/IEEE.
  EXPECT_EQ(Hashing::computeCRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Hashing::computeCRC32("", 0), 0u);
  CRC32 running;
  running.update(String("1234"));
  running.update("56789", 5);
  EXPECT_EQ(running.getHash(), 0xCBF43926u);
}

TEST(Hashing, SimpleKeysAreDeterministicAndSpread) {
  EXPECT_EQ(Hashing::computeSimpleKeyOver("abc", 3), Hashing::computeSimpleKeyOver(String("abc")));
  EXPECT_EQ(Hashing::computeSimpleKeyOver(nullptr, 5), Hashing::computeSimpleKeyOver("", 0));
  std::set<Natural> buckets;
  for (int k = 0; k < 64; ++k) buckets.insert(Hashing::computeSimpleKeyFrom(k) % 64);
  EXPECT_GT(buckets.size(), 32u);
}

// Texts are hashed a word at a time with the last partial word read by wider loads: the
// hash must see every byte of the text, and none of the bytes around it.
TEST(Hashing, SimpleKeyOfATextSeesEachOfItsBytesAndNothingAround) {
  for (int count = 0; count <= 24; ++count) {
    unsigned char a[48], b[48];
    for (int k = 0; k < 48; ++k) a[k] = b[k] = static_cast<unsigned char>(k * 37 + 11);
    for (int k = 0; k < 12; ++k) b[k] ^= 0x5A;  // bytes before the text
    for (int k = 12 + count; k < 48; ++k) b[k] ^= 0xA5;  // bytes after it
    const Natural base = Hashing::computeSimpleKeyOver(a + 12, count);
    ASSERT_EQ(Hashing::computeSimpleKeyOver(b + 12, count), base) << "count " << count;
    for (int at = 0; at < count; ++at) {
      unsigned char c[48];
      std::memcpy(c, a, sizeof c);
      c[12 + at] ^= 0x01;
      EXPECT_NE(Hashing::computeSimpleKeyOver(c + 12, count), base) << "count " << count << ", byte " << at;
    }
  }
}

TEST(Guid, NewIdentifiersAreUpperCaseVersion4AndDistinct) {
  Guid nil;
  EXPECT_TRUE(nil.isNull());
  EXPECT_EQ(nil.toString(), String("00000000-0000-0000-0000-000000000000"));
  std::set<std::string> seen;
  for (int k = 0; k < 100; ++k) {
    Guid g = Guid::getNew();
    const String& t = g.toString();
    ASSERT_EQ(t.getCount(), 36);
    for (int i : {8, 13, 18, 23}) EXPECT_EQ(t.get()[i], '-');
    EXPECT_EQ(t.get()[14], '4');
    EXPECT_EQ(t, t.toUpper());
    EXPECT_TRUE(seen.insert(t.get()).second);
  }
  Guid named(String("vexa_topology_v1"));
  EXPECT_EQ(named.toString(), String("VEXA_TOPOLOGY_V1"));
  EXPECT_FALSE(named.isNull());
  EXPECT_EQ(String::format("<%0>", named), String("<VEXA_TOPOLOGY_V1>"));
}

}  // namespace
