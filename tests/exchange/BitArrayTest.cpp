// Bit-array data points: the tag, names and masks of the points made over words of each
// width, and where a run of bits lies once its word is cut down to the smallest width.
#include <gtest/gtest.h>

#include "exchange/BitArray.h"

namespace {

struct Made {
  const Descriptor* type;
  const BaseBitArrayExtraData* extra;
  void* address;
  Integer count;
};

template <class T>
Made make(T& word, U32 nbBits, U32 bitsOffset, Vexa::DataPoint::QueryResult& keep) {
  keep = BitArray::getDataPoint(word, nbBits, bitsOffset);
  return {keep.value.descriptor, static_cast<const BaseBitArrayExtraData*>(keep.extraData.get()), keep.value.instance,
          keep.count};
}

template <class T>
T maskOf(const Vexa::DataPoint::QueryResult& r) {
  return static_cast<const typename TypedBitArray<BitArray::Partial, T>::ExtraData*>(r.extraData.get())->mask;
}

// Loading the library registers the classes that files and peers name and fills the widths,
// before any code of this program asks for them.
TEST(BitArrayPoints, ClassesAndWidthsExistFromStartUp) {
  EXPECT_TRUE(BitArray::Full::registrator);
  EXPECT_TRUE(BitArray::Partial::registrator);
  EXPECT_EQ(getSupportedSizes().getCount(), 4);
  for (const char* name : {"BitArray::Full", "BitArray::Partial", "Vexa::DataPoint::ExtraData", "Vexa::Modifiers::ModifierList",
                           "Vexa::Modifiers::Modifier", "Vexa::Modifiers::Copy", "Vexa::Modifiers::None",
                           "Vexa::Modifiers::Saturation", "Vexa::Modifiers::Scale", "Vexa::Modifiers::Threshold",
                           "BitArray", "TypedBitArray<BitArray::Partial,U64>", "TypedBitArrayExtraData<U16>"})
    EXPECT_TRUE(Descriptors::get(name)) << name;
}

TEST(BitArrayPoints, TagNameMaskAndRangeByWordAndRun) {
  unsigned char b = 0;
  unsigned short s = 0;
  unsigned int w = 0;
  unsigned long long l = 0;
  struct {
    Vexa::DataPoint::QueryResult result;
    const char* type;
    const char* extra;
    int first, last, width;
  } cases[] = {
      {BitArray::getDataPoint(s, 16, 0), "TypedBitArray<BitArray::Full,U16>", "TypedBitArrayExtraData<BitArray::Full,U16>", 0, 15, 16},
      {BitArray::getDataPoint(s, 15, 1), "TypedBitArray<BitArray::Partial,U16>", "TypedBitArrayExtraData<U16>", 1, 15, 16},
      {BitArray::getDataPoint(s, 15, 0), "TypedBitArray<BitArray::Partial,U16>", "TypedBitArrayExtraData<U16>", 0, 14, 16},
      {BitArray::getDataPoint(b, 3, 2), "TypedBitArray<BitArray::Partial,U8>", "TypedBitArrayExtraData<U8>", 2, 4, 8},
      {BitArray::getDataPoint(b, 8, 0), "TypedBitArray<BitArray::Full,U8>", "TypedBitArrayExtraData<BitArray::Full,U8>", 0, 7, 8},
      {BitArray::getDataPoint(w, 32, 0), "TypedBitArray<BitArray::Full,U32>", "TypedBitArrayExtraData<BitArray::Full,U32>", 0, 31, 32},
      {BitArray::getDataPoint(l, 4, 40), "TypedBitArray<BitArray::Partial,U64>", "TypedBitArrayExtraData<U64>", 40, 43, 64},
      {BitArray::getDataPoint(l, 64, 0), "TypedBitArray<BitArray::Full,U64>", "TypedBitArrayExtraData<BitArray::Full,U64>", 0, 63, 64},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(c.result.value.descriptor);
    EXPECT_EQ(c.result.value.descriptor->getClassName(), String(c.type));
    EXPECT_EQ(Descriptors::get(c.type), c.result.value.descriptor);
    EXPECT_TRUE(c.result.value.descriptor->isADescriptor(BitArrayDescriptor::getBase()));
    EXPECT_EQ(c.result.count, 1);
    EXPECT_EQ(c.result.group, nullptr);
    ASSERT_TRUE(c.result.extraData);
    EXPECT_EQ(c.result.extraData->getDescriptor()->getClassName(), String(c.extra));
    int first = -1, last = -1, width = -1;
    static_cast<const BaseBitArrayExtraData*>(c.result.extraData.get())->getRange(first, last, width);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(width, c.width);
  }
  EXPECT_EQ(cases[0].result.value.instance, &s);
}

// The mask is computed in the word's own width: a 64-bit word gets all 64 bits.
TEST(BitArrayPoints, MasksClearExactlyTheRunInEveryWidth) {
  unsigned char b = 0;
  unsigned short s = 0;
  unsigned int w = 0;
  unsigned long long l = 0;
  EXPECT_EQ(maskOf<unsigned char>(BitArray::getDataPoint(b, 3, 2)), 0xE3);
  EXPECT_EQ(maskOf<unsigned char>(BitArray::getDataPoint(b, 1, 7)), 0x7F);
  EXPECT_EQ(maskOf<unsigned short>(BitArray::getDataPoint(s, 8, 4)), 0xF00F);
  EXPECT_EQ(maskOf<unsigned short>(BitArray::getDataPoint(s, 15, 1)), 0x0001);
  EXPECT_EQ(maskOf<unsigned int>(BitArray::getDataPoint(w, 8, 4)), 0xFFFFF00Fu);
  EXPECT_EQ(maskOf<unsigned int>(BitArray::getDataPoint(w, 31, 0)), 0x80000000u);
  EXPECT_EQ(maskOf<unsigned long long>(BitArray::getDataPoint(l, 4, 40)), 0xFFFFF0FFFFFFFFFFull);
  EXPECT_EQ(maskOf<unsigned long long>(BitArray::getDataPoint(l, 63, 1)), 0x1ull);
  EXPECT_EQ(maskOf<unsigned long long>(BitArray::getDataPoint(l, 1, 63)), 0x7FFFFFFFFFFFFFFFull);
}

// One descriptor per tag and word, one extra data per point; no value access.
TEST(BitArrayPoints, SharedDescriptorOwnExtraDataNoValueAccess) {
  unsigned int a = 0, b = 0;
  auto first = BitArray::getDataPoint(a, 4, 4);
  auto second = BitArray::getDataPoint(b, 2, 9);
  EXPECT_EQ(first.value.descriptor, second.value.descriptor);
  EXPECT_NE(first.extraData.get(), second.extraData.get());
  const Descriptor* type = first.value.descriptor;
  unsigned int value = 5;
  EXPECT_EQ(type->set(first.value, Instance(&value, DescriptorHelper<unsigned int>::getDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(type->get(first.value, Instance(&value, DescriptorHelper<unsigned int>::getDescriptor())), STATUS_FAILURE);
  EXPECT_FALSE(type->isNative());
  EXPECT_FALSE(type->isNumeric());
  EXPECT_EQ(type->getTypeSize(), 0u);
  EXPECT_EQ(a, 0u);
}

TEST(BitArrayRealignment, WorkedTableOfA32BitWord) {
  struct {
    int first, last;
    int bytesAbove, newWidth, nbBits, bitsOffset;
  } cases[] = {
      {0, 31, 0, 32, 32, 0}, {0, 7, 3, 8, 8, 0},  {5, 5, 3, 8, 1, 5},   {8, 15, 2, 8, 8, 0},  {4, 11, 2, 16, 8, 4},
      {0, 8, 2, 16, 9, 0},   {16, 23, 1, 8, 8, 0}, {4, 19, 1, 32, 16, 4}, {24, 31, 0, 8, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ":" << c.last);
    int nbBits = -1, bitsOffset = -1, bytesAbove = -1, newWidth = -1;
    ASSERT_EQ(getRealignedInfo(c.first, c.last, 32, nbBits, bitsOffset, bytesAbove, newWidth), 1);
    EXPECT_EQ(bytesAbove, c.bytesAbove);
    EXPECT_EQ(newWidth, c.newWidth);
    EXPECT_EQ(nbBits, c.nbBits);
    EXPECT_EQ(bitsOffset, c.bitsOffset);
  }
}

TEST(BitArrayRealignment, OtherWidthsAndWordsTooWide) {
  struct {
    int first, last, width;
    int bytesAbove, newWidth, nbBits, bitsOffset;
  } cases[] = {
      {2, 4, 8, 0, 8, 3, 2},        {0, 15, 16, 0, 16, 16, 0},   {9, 9, 16, 0, 8, 1, 1},     {3, 10, 16, 0, 16, 8, 3},
      {40, 43, 64, 2, 8, 4, 0},     {8, 63, 64, 0, 64, 56, 0},   {16, 47, 64, 2, 32, 32, 0}, {60, 63, 64, 0, 8, 4, 4},
      {0, 63, 64, 0, 64, 64, 0},    {7, 8, 64, 6, 16, 2, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ":" << c.last << " of " << c.width);
    int nbBits = -1, bitsOffset = -1, bytesAbove = -1, newWidth = -1;
    ASSERT_EQ(getRealignedInfo(c.first, c.last, c.width, nbBits, bitsOffset, bytesAbove, newWidth), 1);
    EXPECT_EQ(bytesAbove, c.bytesAbove);
    EXPECT_EQ(newWidth, c.newWidth);
    EXPECT_EQ(nbBits, c.nbBits);
    EXPECT_EQ(bitsOffset, c.bitsOffset);
  }
  // No supported word holds the bits of a 128-bit word: outputs but bytesAbove unchanged.
  int nbBits = -1, bitsOffset = -1, bytesAbove = -1, newWidth = -1;
  EXPECT_EQ(getRealignedInfo(0, 127, 128, nbBits, bitsOffset, bytesAbove, newWidth), 0);
  EXPECT_EQ(bytesAbove, 0);
  EXPECT_EQ(nbBits, -1);
  EXPECT_EQ(newWidth, -1);
}

TEST(BitArrayRealignment, SupportedWidthsAreFixedAtStartUp) {
  setupSupportedSize();
  const SupportedSizeTable& table = getSupportedSizes();
  ASSERT_EQ(table.getCount(), 4);
  const int widths[] = {8, 16, 32, 64};
  int i = 0;
  for (const auto& entry : table) {
    EXPECT_EQ(entry.index, widths[i++]);
    EXPECT_EQ(findBitArrayCreator(entry.index), entry.value);
  }
  EXPECT_EQ(findBitArrayCreator(24), nullptr);
  // The creator of a width builds a point over a word of that width.
  unsigned short word = 0;
  auto made = findBitArrayCreator(16)->getNewQueryResult(&word, 8, 4);
  EXPECT_EQ(made.value.descriptor->getClassName(), String("TypedBitArray<BitArray::Partial,U16>"));
  EXPECT_EQ(made.value.instance, &word);
}

}  // namespace
