// Connection points: a lookup's answer narrowed to the identifier's index range and presented
// as one value. Ranges come from files and peers, so every range is checked against the data
// point; each value here is the whole of its allocation, so that ASan reports any point that
// reaches past it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "exchange/BitArray.h"
#include "exchange/ConnectionPoint.h"
#include "framework/reflection/ListBasedDescriptor.h"
#include "framework/reflection/UniquePtrDescriptor.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace connection_point_test {

using Vexa::ConnectionPoint;
using Vexa::DataPoint::QueryResult;

namespace {

// The vector and large-array types that a provider registers.
class VectorType : public BaseVectorDescriptor {
 public:
  VectorType(const String& name, int size, const Descriptor* item) : BaseVectorDescriptor(name), size(size), item(item) {
    superclass = const_cast<Descriptor*>(BaseVectorDescriptor::getBase());
  }
  int getVectorSize() const override { return size; }
  const Descriptor* getVectorItemDescriptor() const override { return item; }
  MemSize getTypeSize() const override { return MemSize(size) * item->getTypeSize(); }
  int size;
  const Descriptor* item;
};

class LargeArrayType : public Vexa::BaseLargeArrayDescriptor {
 public:
  LargeArrayType(const String& name, const Descriptor* item) : BaseLargeArrayDescriptor(name), item(item) {
    superclass = const_cast<Descriptor*>(BaseLargeArrayDescriptor::getBase());
  }
  const Descriptor* getArrayItemDescriptor() const override { return item; }
  const Descriptor* item;
};

// An element type for which no provider registers vectors or large arrays.
class CellType : public Descriptor {
 public:
  CellType() : Descriptor(String("ConnectionPointTest::Cell")) {}
  MemSize getTypeSize() const override { return 4; }
};

const Descriptor* f64() { return DescriptorHelper<double>::getDescriptor(); }

const Descriptor* vectorOfF64(int n) {
  String name = String::format("Vector<F64,%0>", n);
  if (const Descriptor* found = Descriptors::get(name)) return found;
  return new VectorType(name, n, f64());
}

class ConnectionPointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (int n = 2; n <= 4; ++n) vectorOfF64(n);
    if (!Descriptors::get("Vexa::LargeArray<F64>")) new LargeArrayType("Vexa::LargeArray<F64>", f64());
    if (!Descriptors::get("ConnectionPointTest::Cell")) new CellType();
  }
  // count values of type as the whole of one allocation.
  struct Storage {
    Storage(const Descriptor* type, int count) : bytes(type->getTypeSize() * MemSize(count)) {
      data = static_cast<char*>(std::malloc(bytes));
      std::memset(data, 0, bytes);
      result.value = Instance(data, type);
      result.count = count;
    }
    ~Storage() { std::free(data); }
    // The point's bytes lie inside the allocation; reading them lets ASan check it too.
    void expectInside(const char* at, MemSize size) const {
      EXPECT_GE(at, data);
      EXPECT_LE(at + size, data + bytes);
      char copy[1024];
      std::memcpy(copy, at, size);
    }
    MemSize bytes;
    char* data;
    QueryResult result;
  };
};

TEST_F(ConnectionPointTest, ArrayShapesAndRefusedRanges) {
  struct {
    const char* id;
    const char* type;  // null: no point
    int offset;        // bytes from the storage's start
    int count;
    int elements;      // selected
  } cases[] = {
      {"sig", "Vexa::LargeArray<F64>", 0, 10, 10},
      {"sig[2:5]", "Vector<F64,4>", 16, 1, 4},
      {"sig[9]", "F64", 72, 1, 1},
      {"sig[8:end]", "Vector<F64,2>", 64, 1, 2},
      {"sig[4:end]", "Vexa::LargeArray<F64>", 32, 6, 6},
      {"sig[0:9]", "Vexa::LargeArray<F64>", 0, 10, 10},
      {"sig[1,3:4 7]", "Vexa::LargeArray<F64>", 8, 7, 7},
      {"sig[10]", nullptr, 0, 0, 0},
      {"sig[100]", nullptr, 0, 0, 0},
      {"sig[9:10]", nullptr, 0, 0, 0},
      {"sig[10:end]", nullptr, 0, 0, 0},
      {"sig[5:2]", nullptr, 0, 0, 0},
      {"sig[0:2147483646]", "Vexa::LargeArray<F64>", 0, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Storage storage(f64(), 10);
    ConnectionPoint point(DataPointInfo(c.id, ""), storage.result);
    EXPECT_EQ(point.info.id, String(c.id));
    if (!c.type) {
      EXPECT_EQ(point.value.instance, nullptr);
      EXPECT_EQ(point.elementDescriptor, nullptr);
      continue;
    }
    ASSERT_TRUE(point.value.instance);
    ASSERT_TRUE(point.value.descriptor);
    EXPECT_EQ(point.value.descriptor->getClassName(), String(c.type));
    EXPECT_EQ(static_cast<char*>(point.value.instance) - storage.data, c.offset);
    EXPECT_EQ(point.count, c.count);
    EXPECT_EQ(point.elementDescriptor, f64());
    storage.expectInside(static_cast<char*>(point.value.instance), MemSize(c.elements) * 8);
  }
}

TEST_F(ConnectionPointTest, ScalarsAndVectorValues) {
  struct {
    const Descriptor* type;
    int count;
    const char* id;
    const char* shape;  // null: no point
    int offset;
    int elements;
  } cases[] = {
      {f64(), 1, "x", "F64", 0, 1},
      {f64(), 1, "x[0]", "F64", 0, 1},
      {f64(), 1, "x[0:end]", "F64", 0, 1},
      {f64(), 1, "x[1]", nullptr, 0, 0},
      {f64(), 3, "w3", "Vector<F64,3>", 0, 3},
      // A vector value is split into its elements and rebuilt from the selection.
      {vectorOfF64(3), 1, "v", "Vector<F64,3>", 0, 3},
      {vectorOfF64(3), 1, "v[1]", "F64", 8, 1},
      {vectorOfF64(3), 1, "v[1:2]", "Vector<F64,2>", 8, 2},
      {vectorOfF64(3), 1, "v[3]", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Storage storage(c.type, c.count);
    ConnectionPoint point(DataPointInfo(c.id, ""), storage.result);
    if (!c.shape) {
      EXPECT_EQ(point.value.instance, nullptr);
      continue;
    }
    ASSERT_TRUE(point.value.descriptor);
    EXPECT_EQ(point.value.descriptor->getClassName(), String(c.shape));
    EXPECT_EQ(point.count, 1);
    EXPECT_EQ(point.elementDescriptor, f64());
    EXPECT_EQ(static_cast<char*>(point.value.instance) - storage.data, c.offset);
    storage.expectInside(static_cast<char*>(point.value.instance), MemSize(c.elements) * 8);
  }
}

// Without a registered vector or large-array type the point keeps its address and count but
// has no type, so no connection is made from it.
TEST_F(ConnectionPointTest, NoTypeRegisteredForTheSelection) {
  const Descriptor* cell = Descriptors::get("ConnectionPointTest::Cell");
  Storage storage(cell, 10);
  ConnectionPoint selection(DataPointInfo("c[2:5]", ""), storage.result);
  EXPECT_EQ(selection.value.descriptor, nullptr);
  EXPECT_EQ(selection.value.instance, storage.data + 8);
  EXPECT_EQ(selection.count, 1);
  EXPECT_EQ(selection.elementDescriptor, cell);
  ConnectionPoint whole(DataPointInfo("c", ""), storage.result);
  EXPECT_EQ(whole.value.descriptor, nullptr);
  EXPECT_EQ(whole.value.instance, storage.data);
  EXPECT_EQ(whole.count, 10);
}

TEST_F(ConnectionPointTest, UnresolvedDefaultCopiedAndRetargetedPoints) {
  ConnectionPoint empty;
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.value.instance, nullptr);
  EXPECT_EQ(QueryResult().count, 1);

  // A null address stays unresolved whatever the identifier says.
  QueryResult notFound;
  notFound.value.descriptor = f64();
  ConnectionPoint missing(DataPointInfo("sig[2:5]", ""), notFound);
  EXPECT_EQ(missing.value.instance, nullptr);
  EXPECT_EQ(missing.elementDescriptor, nullptr);

  Storage storage(f64(), 10);
  ConnectionPoint point(DataPointInfo("sig[4:end]", "ctx"), storage.result);
  double buffer[6] = {};
  ConnectionPoint moved(point, buffer);
  EXPECT_EQ(moved.value.instance, buffer);
  EXPECT_EQ(moved.value.descriptor, point.value.descriptor);
  EXPECT_EQ(moved.count, 6);
  EXPECT_EQ(moved.elementDescriptor, f64());
  EXPECT_EQ(moved.info.id, String("sig[4:end]"));

  // Re-targeting keeps the identifier; a null address keeps the element type.
  Storage other(f64(), 3);
  point.set(other.result, true, 1, 1);
  EXPECT_EQ(point.value.instance, other.data + 8);
  EXPECT_EQ(point.value.descriptor, f64());
  EXPECT_EQ(point.info.id, String("sig[4:end]"));
  point.set(notFound, true, 0, 0);
  EXPECT_EQ(point.value.instance, nullptr);
  EXPECT_EQ(point.elementDescriptor, f64());
  // Ranges given without identifier are checked too.
  point.set(other.result, true, -1, 1);
  EXPECT_EQ(point.value.instance, nullptr);
  ConnectionPoint unnamed(other.result, true, 2, 3);
  EXPECT_EQ(unnamed.value.instance, nullptr);
  ConnectionPoint whole(other.result, false, 0, 0);
  EXPECT_EQ(whole.value.descriptor, Descriptors::get("Vector<F64,3>"));
}

TEST_F(ConnectionPointTest, ExtractDataPointDescribesThePointAsItStands) {
  Storage storage(f64(), 10);
  ConnectionPoint scalar(DataPointInfo("sig[3]", "ctx"), storage.result);
  DataPointInfo info;
  QueryResult result;
  scalar.extractDataPoint(info, result);
  EXPECT_EQ(info.id, String("sig[3]"));
  EXPECT_EQ(info.first, 3);
  EXPECT_EQ(result.value.instance, storage.data + 24);

  ConnectionPoint array(DataPointInfo("sig[4:end]", "ctx"), storage.result);
  array.extractDataPoint(info, result);
  EXPECT_EQ(info.id, String("sig[4:end][0:5]"));
  EXPECT_EQ(info.name, String("sig[4:end]"));
  EXPECT_TRUE(info.hasRange);
  EXPECT_EQ(info.first, 0);
  EXPECT_EQ(info.last, 5);
  EXPECT_EQ(info.context, String("ctx"));
  EXPECT_EQ(result.count, 6);
  EXPECT_EQ(result.value.instance, storage.data + 32);
}

// Narrowing a bit array: the realigned word lies inside the presented word (each word is
// its whole allocation), and presents exactly the requested bits.
TEST_F(ConnectionPointTest, BitArraysNarrowedInsideTheirWord) {
  struct {
    int width;
    const char* id;
    const char* type;  // null: no point
    int byteOffset;
    int first, last;  // of the narrowed word
  } cases[] = {
      {32, "w", "TypedBitArray<BitArray::Full,U32>", 0, 0, 31},
      {32, "w[0:31]", "TypedBitArray<BitArray::Full,U32>", 0, 0, 31},
      {32, "w[4:11]", "TypedBitArray<BitArray::Partial,U16>", 0, 4, 11},
      {32, "w[8:15]", "TypedBitArray<BitArray::Full,U8>", 1, 0, 7},
      {32, "w[5]", "TypedBitArray<BitArray::Partial,U8>", 0, 5, 5},
      {32, "w[16:23]", "TypedBitArray<BitArray::Full,U8>", 2, 0, 7},
      {32, "w[24:31]", "TypedBitArray<BitArray::Full,U8>", 3, 0, 7},
      {32, "w[0:8]", "TypedBitArray<BitArray::Partial,U16>", 0, 0, 8},
      {32, "w[4:19]", "TypedBitArray<BitArray::Partial,U32>", 0, 4, 19},
      // 24 bits kept would need a 32-bit word one byte past this one: fewer bytes dropped.
      {32, "w[8:31]", "TypedBitArray<BitArray::Partial,U32>", 0, 8, 31},
      {32, "w[12:27]", "TypedBitArray<BitArray::Partial,U32>", 0, 12, 27},
      {64, "l[8:55]", "TypedBitArray<BitArray::Partial,U64>", 0, 8, 55},
      {64, "l[40:43]", "TypedBitArray<BitArray::Partial,U8>", 5, 0, 3},
      {64, "l[16:47]", "TypedBitArray<BitArray::Full,U32>", 2, 0, 31},
      {64, "l[24:63]", "TypedBitArray<BitArray::Partial,U64>", 0, 24, 63},
      {16, "s[8:15]", "TypedBitArray<BitArray::Full,U8>", 1, 0, 7},
      {8, "b[3:5]", "TypedBitArray<BitArray::Partial,U8>", 0, 3, 5},
      {32, "w[32]", nullptr, 0, 0, 0},
      {32, "w[0:32]", nullptr, 0, 0, 0},
      {32, "w[4:end]", nullptr, 0, 0, 0},
      {32, "w[9:3]", nullptr, 0, 0, 0},
      {8, "b[8]", nullptr, 0, 0, 0},
      {64, "l[64]", nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const int bytes = c.width / 8;
    char* word = static_cast<char*>(std::malloc(bytes));
    std::memset(word, 0, bytes);
    QueryResult presented;
    switch (c.width) {
      case 8: presented = BitArray::getDataPoint(*reinterpret_cast<unsigned char*>(word), 8, 0); break;
      case 16: presented = BitArray::getDataPoint(*reinterpret_cast<unsigned short*>(word), 16, 0); break;
      case 32: presented = BitArray::getDataPoint(*reinterpret_cast<unsigned int*>(word), 32, 0); break;
      default: presented = BitArray::getDataPoint(*reinterpret_cast<unsigned long long*>(word), 64, 0); break;
    }
    {
      ConnectionPoint point(DataPointInfo(c.id, ""), presented);
      if (!c.type) {
        EXPECT_EQ(point.value.instance, nullptr);
      } else {
        ASSERT_TRUE(point.value.descriptor);
        EXPECT_EQ(point.value.descriptor->getClassName(), String(c.type));
        EXPECT_EQ(static_cast<char*>(point.value.instance) - word, c.byteOffset);
        EXPECT_EQ(point.count, 1);
        EXPECT_EQ(point.elementDescriptor, presented.value.descriptor);
        int first = -1, last = -1, width = -1;
        static_cast<const BaseBitArrayExtraData*>(point.extraData.get())->getRange(first, last, width);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        char copy[8];
        const char* at = static_cast<char*>(point.value.instance);
        EXPECT_LE(at + width / 8, word + bytes);
        std::memcpy(copy, at, width / 8);
      }
    }
    std::free(word);
  }
}

}  // namespace

}  // namespace connection_point_test
