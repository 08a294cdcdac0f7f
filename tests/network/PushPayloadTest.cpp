// The payload of a push: the binary forms of the pushed values one after another, whichever
// way a type writes them, byte for byte what binarizing the values one by one gives.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "framework/LogCapture.h"
#include "framework/reflection/PairDescriptor.h"
#include "network/PushConnectionRemote.h"
#include "system/io/Writer.h"

namespace {

const PushPayloadSite kSite{"site", "payload-test", 18, 19};

std::string bytesOf(const Writer& w) { return std::string(w.getData().getBegin(), size_t(w.getCount())); }

// The values as one writer holds them after binarizing them one at a time.
std::string oneByOne(const char* first, Integer stride, Integer count, const Descriptor* type) {
  Writer w;
  for (Integer i = 0; i < count; ++i)
    EXPECT_EQ(type->binarize(Instance(const_cast<char*>(first) + size_t(i) * size_t(stride), type), &w),
              STATUS_SUCCESS);
  return bytesOf(w);
}

// count pairs of distinct keys and values stride bytes apart, the bytes around and between
// them (a pair's padding included) set to a pattern that no binary form holds in that place.
template <class V>
std::vector<char> pairsAt(Integer stride, Integer count) {
  std::vector<char> bytes(size_t(stride) * size_t(count) + 1, char(0xA5));
  for (Integer i = 0; i < count; ++i) {
    auto* p = reinterpret_cast<Pair<U64, V>*>(bytes.data() + size_t(i) * size_t(stride));
    p->index = U64(i) * 100 + 7;
    if constexpr (std::is_same_v<V, bool>)
      p->value = i % 3 == 0;
    else
      p->value = V(i % 251 - 120);
  }
  return bytes;
}

// Around the first pieces the pairs are packed or written in, and a batch of a million pairs.
const Integer kCounts[] = {0, 1, 2, 255, 256, 257, 341, 342, 455, 456, 1000, 65536, 65537, 1 << 20};

template <class V>
void expectSameAsOneByOne() {
  const Descriptor* type = DescriptorHelper<Pair<U64, V>>::getDescriptor();
  ASSERT_NE(type, nullptr);
  SCOPED_TRACE(type->getClassName().get());
  // Packed as a list holds them, and inside records with room after each pair (the million
  // only as a list holds them: it adds no other path).
  const Integer packed = Integer(sizeof(Pair<U64, V>));
  for (const Integer stride : {packed, Integer(packed + 8)})
    for (const Integer count : kCounts) {
      if (stride != packed && count == kCounts[std::size(kCounts) - 1]) continue;
      SCOPED_TRACE("stride " + std::to_string(stride) + ", " + std::to_string(count) + " pairs");
      std::vector<char> pairs = pairsAt<V>(stride, count);
      Writer payload;
      EXPECT_EQ(binarizePushPayload(InstanceList(pairs.data(), stride, count, type), type, payload, kSite),
                STATUS_SUCCESS);
      const std::string expected = oneByOne(pairs.data(), stride, count, type);
      EXPECT_EQ(expected.size(), size_t(count) * (sizeof(U64) + sizeof(V)));
      EXPECT_TRUE(bytesOf(payload) == expected);
    }
}

template <class... V>
void expectSameAsOneByOneFor() {
  (expectSameAsOneByOne<V>(), ...);
}

TEST(PushPayload, SamplePairsOfEveryElementTypeAsBinarizedOneByOne) {
  expectSameAsOneByOneFor<double, float, long long, int, short, signed char, unsigned long long, unsigned int,
                          unsigned short, unsigned char, char, bool>();
}

// Types written value by value, and an empty list, which leaves the payload as it was.
TEST(PushPayload, OtherTypesAndEmptyLists) {
  using Named = Pair<String, U32>;
  std::vector<Named> named{Named(String("ab"), 7), Named(String(""), 0), Named(String("xyz"), 9)};
  const Descriptor* namedType = DescriptorHelper<Named>::getDescriptor();
  const Descriptor* sampleType = DescriptorHelper<Pair<U64, F64>>::getDescriptor();
  std::vector<double> doubles{1.5, -2.0};
  const Descriptor* doubleType = DescriptorHelper<F64>::getDescriptor();
  struct Case {
    const char* name;
    InstanceList values;
    const Descriptor* type;
    std::string bytes;
  };
  const Case cases[] = {
      {"string-keyed pairs", InstanceList(named.data(), Integer(sizeof(Named)), 3, namedType), namedType,
       oneByOne(reinterpret_cast<const char*>(named.data()), Integer(sizeof(Named)), 3, namedType)},
      {"doubles", InstanceList(doubles.data(), 8, 2, doubleType), doubleType,
       oneByOne(reinterpret_cast<const char*>(doubles.data()), 8, 2, doubleType)},
      {"no sample and no storage", InstanceList(nullptr, 16, 0, sampleType), sampleType, ""},
      {"samples of no size", InstanceList(doubles.data(), 0, 2, sampleType), sampleType, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogCapture log;
    Writer payload;
    EXPECT_EQ(binarizePushPayload(k.values, k.type, payload, kSite), STATUS_SUCCESS);
    EXPECT_EQ(bytesOf(payload), k.bytes);
    EXPECT_TRUE(log.lines.empty());
  }
}

}  // namespace
