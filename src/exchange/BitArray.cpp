#include "exchange/BitArray.h"

#include "framework/reflection/GenericDescriptor.h"
#include "system/core/Memory.h"

namespace BitArray {

const Descriptor* Full::getClassDescriptor() {
  return ClassDescriptorBuilder<Full>::build("BitArray::Full", [](auto&) {});
}

const Descriptor* Partial::getClassDescriptor() {
  return ClassDescriptorBuilder<Partial>::build("BitArray::Partial", [](auto&) {});
}

bool Full::registrator = false;
bool Partial::registrator = false;

}  // namespace BitArray

BitArrayDescriptor::~BitArrayDescriptor() = default;

namespace {

template <class Tag>
constexpr bool isFull = std::is_same_v<Tag, BitArray::Full>;

// "U8" ... "U64": the class name of the word's native descriptor.
template <class T>
String elementName() {
  return DescriptorHelper<T>::getDescriptor()->getClassName();
}

// The word is only addressed, never read, so it may lie at any address.
template <class T>
Vexa::DataPoint::QueryResult makeDataPoint(void* word, U32 nbBits, U32 bitsOffset) {
  constexpr U32 width = U32(sizeof(T) * 8);
  Vexa::DataPoint::QueryResult result;
  result.count = 1;
  if (nbBits == width && bitsOffset == 0) {
    using Extra = typename TypedBitArray<BitArray::Full, T>::ExtraData;
    // A point without its extra data would not say which bits it selects: none at all.
    auto* extra = new Extra();
    if (!extra) return Vexa::DataPoint::QueryResult();
    result.value = Instance(word, TypedBitArrayDescriptor<BitArray::Full, T>::get());
    result.extraData = extra;
  } else {
    using Extra = typename TypedBitArray<BitArray::Partial, T>::ExtraData;
    auto* extra = new Extra();
    if (!extra) return Vexa::DataPoint::QueryResult();
    extra->nbBits = nbBits;
    extra->bitsOffset = bitsOffset;
    // Computed in 64 bits so that a run of all 64 bits does not shift by the full width.
    const unsigned long long run = nbBits >= 64 ? ~0ull : (1ull << nbBits) - 1;
    extra->mask = T(~(run << bitsOffset));
    result.value = Instance(word, TypedBitArrayDescriptor<BitArray::Partial, T>::get());
    result.extraData = extra;
  }
  return result;
}

}  // namespace

template <class Tag, class T>
String TypedBitArrayDescriptor<Tag, T>::makeName() {
  return String::format("TypedBitArray<%0,%1>", Tag::getClassDescriptor()->getClassName(), elementName<T>());
}

template <class Tag, class T>
const Descriptor* TypedBitArrayDescriptor<Tag, T>::get() {
  const Descriptor* found = UniqueDescriptorCache<TypedBitArrayDescriptor>::instance.load(std::memory_order_acquire);
  return found ? found : getUniqueDescriptor<TypedBitArrayDescriptor>(makeName());
}

template <class T>
const Descriptor* TypedBitArray<BitArray::Full, T>::ExtraData::getClassDescriptor() {
  static const String name = String::format("TypedBitArrayExtraData<%0,%1>",
                                            BitArray::Full::getClassDescriptor()->getClassName(), elementName<T>());
  return ClassDescriptorBuilder<ExtraData, Vexa::DataPoint::ExtraData>::build(name.get(), [](auto&) {});
}

template <class T>
const Descriptor* TypedBitArray<BitArray::Partial, T>::ExtraData::getClassDescriptor() {
  static const String name = String::format("TypedBitArrayExtraData<%0>", elementName<T>());
  return ClassDescriptorBuilder<ExtraData, Vexa::DataPoint::ExtraData>::build(name.get(), [](auto& b) {
    b.field("mask", &ExtraData::mask);
    b.field("nbBits", &ExtraData::nbBits);
    b.field("bitsOffset", &ExtraData::bitsOffset);
  });
}

#define VX_BIT_ARRAY_WORD(T)                                                                       \
  template class TypedBitArrayDescriptor<BitArray::Full, T>;                                       \
  template class TypedBitArrayDescriptor<BitArray::Partial, T>;                                    \
  template class TypedBitArray<BitArray::Full, T>::ExtraData;                                      \
  template class TypedBitArray<BitArray::Partial, T>::ExtraData;                                   \
  Vexa::DataPoint::QueryResult BitArray::getDataPoint(T& word, U32 nbBits, U32 bitsOffset) {       \
    return makeDataPoint<T>(&word, nbBits, bitsOffset);                                            \
  }
VX_BIT_ARRAY_WORD(unsigned char)
VX_BIT_ARRAY_WORD(unsigned short)
VX_BIT_ARRAY_WORD(unsigned int)
VX_BIT_ARRAY_WORD(unsigned long long)
#undef VX_BIT_ARRAY_WORD

Vexa::DataPoint::QueryResult BitArray::getDataPointAt(void* address, int width, U32 nbBits, U32 bitsOffset) {
  switch (width) {
    case 8: return makeDataPoint<unsigned char>(address, nbBits, bitsOffset);
    case 16: return makeDataPoint<unsigned short>(address, nbBits, bitsOffset);
    case 32: return makeDataPoint<unsigned int>(address, nbBits, bitsOffset);
    case 64: return makeDataPoint<unsigned long long>(address, nbBits, bitsOffset);
    default: return Vexa::DataPoint::QueryResult();
  }
}

// ---- the supported widths

namespace {

// Made empty at start-up and filled right after (see the registration below), so that the
// step of narrowing never fills it from two threads at once. Its creators live until the
// process ends.
SupportedSizeTable& supportedSizes() {
  static SupportedSizeTable* table = new SupportedSizeTable();
  return *table;
}

template <class T>
void addCreator(SupportedSizeTable& table) {
  const int width = int(sizeof(T) * 8);
  if (table.hasItem(width)) return;
  void* storage = createNew(sizeof(BitArrayCreator<T>), 1, "BitArray creator", __FILE__, __LINE__);
  if (storage) table.insertItem(width, new (storage) BitArrayCreator<T>());
}

}  // namespace

const SupportedSizeTable& getSupportedSizes() { return supportedSizes(); }

void setupSupportedSize() {
  SupportedSizeTable& table = supportedSizes();
  if (table.getCount() != 0) return;
  addCreator<unsigned char>(table);
  addCreator<unsigned short>(table);
  addCreator<unsigned int>(table);
  addCreator<unsigned long long>(table);
}

const BaseBitArrayCreator* findBitArrayCreator(int width) {
  setupSupportedSize();
  auto found = supportedSizes().findItem(width);
  return found != supportedSizes().getEnd() ? found->value : nullptr;
}

int getRealignedInfo(int first, int last, int width, int& nbBits, int& bitsOffset, int& bytesAbove, int& newWidth) {
  setupSupportedSize();
  int n = width;
  bytesAbove = 0;
  while (n > 0 && last < n - 8) {
    n -= 8;
    ++bytesAbove;
  }
  int below = 0;
  int f = first;
  while (n > 0 && f >= 8) {
    f -= 8;
    n -= 8;
    below += 8;
  }
  for (const auto& entry : supportedSizes()) {
    if (entry.index < n) continue;
    newWidth = entry.index;
    nbBits = last - first + 1;
    bitsOffset = first - below;
    return 1;
  }
  return 0;
}

// ---- start-up of the connection library

#include "exchange/Modifiers.h"

namespace {

// The classes that peers and files name are registered before anything can name them, in
// one place so that the order is fixed; the supported widths and the bit-array descriptors
// are made here too, so that no first use races another.
template <class T>
void registerWord() {
  TypedBitArrayDescriptor<BitArray::Full, T>::get();
  TypedBitArrayDescriptor<BitArray::Partial, T>::get();
  TypedBitArray<BitArray::Full, T>::ExtraData::getClassDescriptor();
  TypedBitArray<BitArray::Partial, T>::ExtraData::getClassDescriptor();
}

struct ConnectionLibraryRegistration {
  ConnectionLibraryRegistration() {
    BitArray::Full::registrator = BitArray::Full::getClassDescriptor() != nullptr;
    BitArray::Partial::registrator = BitArray::Partial::getClassDescriptor() != nullptr;
    setupSupportedSize();
    Vexa::DataPoint::ExtraData::getClassDescriptor();
    Vexa::Modifiers::ModifierList::getClassDescriptor();
    Vexa::Modifiers::Modifier::getClassDescriptor();
    Vexa::Modifiers::Copy::getClassDescriptor();
    Vexa::Modifiers::None::getClassDescriptor();
    Vexa::Modifiers::Saturation::getClassDescriptor();
    Vexa::Modifiers::Scale::getClassDescriptor();
    Vexa::Modifiers::Threshold::getClassDescriptor();
    registerWord<unsigned char>();
    registerWord<unsigned short>();
    registerWord<unsigned int>();
    registerWord<unsigned long long>();
  }
} connectionLibraryRegistration;

}  // namespace
