#pragma once
// Bit-array data points: a run of bits of an unsigned 8-, 16-, 32- or 64-bit word presented
// as a data point of its own, so that a connection can carry one bit or a bit field of a
// register-like word. Bits are numbered from 0 at the least significant bit of the word.
//
// A bit-array descriptor offers no value access; values move in and out only through
// connection creators registered for the pair of descriptors, which find the selected bits
// in the extra data attached to every bit-array point (getRange, and mask, nbBits and
// bitsOffset for a partial one).
#include "exchange/DataPointQueryResult.h"
#include "framework/reflection/Descriptors.h"
#include "system/containers/ListMap.h"
#include "system/core/Memory.h"
#include "system/core/Types.h"

namespace BitArray {

// The point covers every bit of its word.
struct Full {
  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
  static bool registrator;
};

// The point covers a run of bits of its word.
struct Partial {
  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
  static bool registrator;
};

// The query result of a bit array of nbBits bits from bitsOffset over word: Full when it
// covers the whole word. The caller guarantees 1 <= nbBits and bitsOffset + nbBits <= width.
Vexa::DataPoint::QueryResult getDataPoint(unsigned char& word, U32 nbBits, U32 bitsOffset);
Vexa::DataPoint::QueryResult getDataPoint(unsigned short& word, U32 nbBits, U32 bitsOffset);
Vexa::DataPoint::QueryResult getDataPoint(unsigned int& word, U32 nbBits, U32 bitsOffset);
Vexa::DataPoint::QueryResult getDataPoint(unsigned long long& word, U32 nbBits, U32 bitsOffset);
// The same over the word of width bits (8, 16, 32 or 64) at address, which need not be
// aligned: narrowed words and exchanged-data pages are packed.
Vexa::DataPoint::QueryResult getDataPointAt(void* address, int width, U32 nbBits, U32 bitsOffset);

}  // namespace BitArray

// "BitArray": the common superclass of every bit-array descriptor.
class BitArrayDescriptor : public Descriptor {
 public:
  explicit BitArrayDescriptor(const String& name) : Descriptor(name) {}
  ~BitArrayDescriptor() override;

  // The one "BitArray" descriptor, made on first use.
  static const Descriptor* getBase() { return getUniqueDescriptor<BitArrayDescriptor>("BitArray"); }
};

// The type of a bit-array point of one tag and word type, "TypedBitArray<BitArray::Full,U16>".
template <class Tag, class T>
class TypedBitArrayDescriptor : public Descriptor {
 public:
  explicit TypedBitArrayDescriptor(const String& name) : Descriptor(name, BitArrayDescriptor::getBase()) {}
  ~TypedBitArrayDescriptor() override = default;

  // The name of the tag's and T's descriptor.
  static String makeName();
  // The one descriptor of Tag and T, made on first use.
  static const Descriptor* get();
};

// The extra data of every bit-array point.
class BaseBitArrayExtraData : public Vexa::DataPoint::ExtraData {
 public:
  ~BaseBitArrayExtraData() override = default;
  // The selected run (first and last bit) and the word width.
  virtual void getRange(int& first, int& last, int& width) const = 0;
};

template <class Tag, class T>
class TypedBitArray;

template <class T>
class TypedBitArray<BitArray::Full, T> {
 public:
  static constexpr int WIDTH = int(sizeof(T) * 8);
  class ExtraData : public BaseBitArrayExtraData {
   public:
    ~ExtraData() override = default;
    // Tracked allocation, labelled "Full BitArray Extra data"; null when it fails.
    static void* operator new(std::size_t size) noexcept {
      return createNew(size, 1, "Full BitArray Extra data", __FILE__, __LINE__);
    }
    static void operator delete(void* memory) noexcept { Memory::release(memory); }
    const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
    void getRange(int& first, int& last, int& width) const override {
      first = 0;
      last = WIDTH - 1;
      width = WIDTH;
    }
    // "TypedBitArrayExtraData<BitArray::Full,U8>" and so on.
    static const Descriptor* getClassDescriptor();
  };
};

template <class T>
class TypedBitArray<BitArray::Partial, T> {
 public:
  static constexpr int WIDTH = int(sizeof(T) * 8);
  class ExtraData : public BaseBitArrayExtraData {
   public:
    ~ExtraData() override = default;
    // Tracked allocation, labelled "Partial BitArray Extra data"; null when it fails.
    static void* operator new(std::size_t size) noexcept {
      return createNew(size, 1, "Partial BitArray Extra data", __FILE__, __LINE__);
    }
    static void operator delete(void* memory) noexcept { Memory::release(memory); }
    const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
    void getRange(int& first, int& last, int& width) const override {
      first = int(bitsOffset);
      last = int(bitsOffset + nbBits) - 1;
      width = WIDTH;
    }
    // "TypedBitArrayExtraData<U8>" and so on: the partial form carries no tag in its name.
    static const Descriptor* getClassDescriptor();

    // Every bit outside the run set, every bit of the run clear.
    T mask = 0;
    U32 nbBits = 0;
    U32 bitsOffset = 0;
  };
};

// Makers of the bit-array point over a word of one width, kept by width.
class BaseBitArrayCreator {
 public:
  // The point of nbBits bits from bitsOffset over the word at data.
  virtual Vexa::DataPoint::QueryResult getNewQueryResult(void* data, unsigned int nbBits,
                                                        unsigned int bitsOffset) const = 0;
  virtual ~BaseBitArrayCreator() = default;
};

template <class T>
class BitArrayCreator : public BaseBitArrayCreator {
 public:
  Vexa::DataPoint::QueryResult getNewQueryResult(void* data, unsigned int nbBits,
                                                unsigned int bitsOffset) const override {
    return BitArray::getDataPointAt(data, int(sizeof(T) * 8), nbBits, bitsOffset);
  }
};

// The supported word widths in bits (8, 16, 32, 64), each with the creator of its word.
using SupportedSizeTable = ListMap<int, BaseBitArrayCreator*>;
const SupportedSizeTable& getSupportedSizes();
// Fills the table when it is empty. The library fills it at start-up.
void setupSupportedSize();
// The creator of a supported width, or null.
const BaseBitArrayCreator* findBitArrayCreator(int width);

// Where bits first..last of a word of width bits lie once the word is cut down to the
// smallest supported word that holds them: whole bytes above last (bytesAbove) and below
// first are dropped; nbBits = last - first + 1, bitsOffset = first minus 8 per byte dropped
// below, newWidth the supported width. 0 when no supported width holds the remaining bits
// (nbBits, bitsOffset and newWidth then unchanged). Requires 0 <= first <= last < width.
int getRealignedInfo(int first, int last, int width, int& nbBits, int& bitsOffset, int& bytesAbove, int& newWidth);
