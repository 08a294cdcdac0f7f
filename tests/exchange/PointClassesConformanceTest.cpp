// The bit-array and modifier classes through the conformance kit: the state their
// descriptors create, their copies and the sources they refuse; and what the kit's generic
// rows cannot say: copies between the modifier classes, text written through the base
// descriptor, shared modifier lists, bit-array extra data made and decoded by reflection.
#include <algorithm>

#include "exchange/BitArray.h"
#include "exchange/Modifiers.h"
#include "framework/ReflectedClassConformance.h"

using namespace Vexa::Modifiers;
using Vexa::DataPoint::ExtraData;
using Vexa::SharedPtr;
using Vexa::WeakPtr;

template <>
struct ConformanceTraits<BitArray::Full> {
  static constexpr const char* name = "BitArray::Full";
  using Base = void;
  using Derived = void;
  static void expectDefault(const BitArray::Full&) {}
  static void fill(BitArray::Full&) {}
  static void expectCopied(const BitArray::Full&, const BitArray::Full&) {}
};

template <>
struct ConformanceTraits<BitArray::Partial> {
  static constexpr const char* name = "BitArray::Partial";
  using Base = void;
  using Derived = void;
  static void expectDefault(const BitArray::Partial&) {}
  static void fill(BitArray::Partial&) {}
  static void expectCopied(const BitArray::Partial&, const BitArray::Partial&) {}
};

// A copy has counts of its own: no holder of the source holds it.
template <class T, const char* Name>
struct FullExtraDataTraits {
  static constexpr const char* name = Name;
  using Base = ExtraData;
  using Derived = void;
  static void expectDefault(const T& e) { EXPECT_FALSE(e.hasRefCountedData()); }
  static void fill(T&) {}
  static void expectCopied(const T& to, const T&) { EXPECT_FALSE(to.hasRefCountedData()); }
};

// A partial extra data made by reflection holds zeros until its fields are decoded.
template <class T, const char* Name>
struct PartialExtraDataTraits {
  static constexpr const char* name = Name;
  using Base = ExtraData;
  using Derived = void;
  static void expectDefault(const T& e) {
    EXPECT_EQ(e.mask, 0u);
    EXPECT_EQ(e.nbBits, 0u);
    EXPECT_EQ(e.bitsOffset, 0u);
    EXPECT_FALSE(e.hasRefCountedData());
  }
  static void fill(T& e) {
    e.mask = decltype(e.mask)(~7ull);
    e.nbBits = 3;
    e.bitsOffset = 0;
  }
  static void expectCopied(const T& to, const T& from) {
    EXPECT_EQ(to.mask, from.mask);
    EXPECT_EQ(to.nbBits, from.nbBits);
    EXPECT_EQ(to.bitsOffset, from.bitsOffset);
    EXPECT_FALSE(to.hasRefCountedData());
  }
};

#define VX_BIT_ARRAY_ROWS(T, N)                                                                     \
  inline constexpr char fullName##N[] = "TypedBitArrayExtraData<BitArray::Full," #N ">";           \
  inline constexpr char partialName##N[] = "TypedBitArrayExtraData<" #N ">";                       \
  template <>                                                                                       \
  struct ConformanceTraits<TypedBitArray<BitArray::Full, T>::ExtraData>                             \
      : FullExtraDataTraits<TypedBitArray<BitArray::Full, T>::ExtraData, fullName##N> {};          \
  template <>                                                                                       \
  struct ConformanceTraits<TypedBitArray<BitArray::Partial, T>::ExtraData>                          \
      : PartialExtraDataTraits<TypedBitArray<BitArray::Partial, T>::ExtraData, partialName##N> {};
VX_BIT_ARRAY_ROWS(unsigned char, U8)
VX_BIT_ARRAY_ROWS(unsigned short, U16)
VX_BIT_ARRAY_ROWS(unsigned int, U32)
VX_BIT_ARRAY_ROWS(unsigned long long, U64)
#undef VX_BIT_ARRAY_ROWS

// Modifiers without parameters: a copy leaves the reference counts alone.
template <class T, const char* Name, class B, class D = void>
struct PlainModifierTraits {
  static constexpr const char* name = Name;
  using Base = B;
  using Derived = D;
  static void expectDefault(const T& m) { EXPECT_FALSE(m.hasRefCountedData()); }
  static void fill(T&) {}
  static void expectCopied(const T& to, const T&) { EXPECT_FALSE(to.hasRefCountedData()); }
};

inline constexpr char modifierName[] = "Vexa::Modifiers::Modifier";
inline constexpr char noneName[] = "Vexa::Modifiers::None";
inline constexpr char copyName[] = "Vexa::Modifiers::Copy";
inline constexpr char listName[] = "Vexa::Modifiers::ModifierList";

// The base takes any modifier and copies nothing of it.
template <>
struct ConformanceTraits<Modifier> : PlainModifierTraits<Modifier, modifierName, void, Saturation> {};
template <>
struct ConformanceTraits<None> : PlainModifierTraits<None, noneName, Modifier> {};
template <>
struct ConformanceTraits<Copy> : PlainModifierTraits<Copy, copyName, Modifier> {};

template <>
struct ConformanceTraits<ModifierList> {
  static constexpr const char* name = listName;
  using Base = Modifier;
  using Derived = void;
  static void expectDefault(const ModifierList& l) { EXPECT_EQ(l.modifiers.getCount(), 0); }
  static void fill(ModifierList& l) {
    l.insert(SharedPtr<Modifier>(new Copy()));
    l.insert(SharedPtr<Modifier>());
  }
  // Shared, not cloned: the same objects in the same order.
  static void expectCopied(const ModifierList& to, const ModifierList& from) {
    ASSERT_EQ(to.modifiers.getCount(), from.modifiers.getCount());
    for (Integer i = 0; i < to.modifiers.getCount(); ++i) EXPECT_EQ(to.modifiers[i].get(), from.modifiers[i].get());
  }
};

template <>
struct ConformanceTraits<Scale> {
  static constexpr const char* name = "Vexa::Modifiers::Scale";
  using Base = Modifier;
  using Derived = void;
  static void expectDefault(const Scale& s) { EXPECT_EQ(s.factor, 0.0); }
  static void fill(Scale& s) { s.factor = -2.5; }
  static void expectCopied(const Scale& to, const Scale& from) { EXPECT_EQ(to.factor, from.factor); }
};

template <>
struct ConformanceTraits<Threshold> {
  static constexpr const char* name = "Vexa::Modifiers::Threshold";
  using Base = Modifier;
  using Derived = void;
  static void expectDefault(const Threshold& t) { EXPECT_EQ(t.threshold, 0.0); }
  static void fill(Threshold& t) { t.threshold = 0.75; }
  static void expectCopied(const Threshold& to, const Threshold& from) { EXPECT_EQ(to.threshold, from.threshold); }
};

template <>
struct ConformanceTraits<Saturation> {
  static constexpr const char* name = "Vexa::Modifiers::Saturation";
  using Base = Modifier;
  using Derived = void;
  static void expectDefault(const Saturation& s) {
    EXPECT_EQ(s.minimum, 0.0);
    EXPECT_EQ(s.maximum, 0.0);
  }
  static void fill(Saturation& s) {
    s.minimum = -10;
    s.maximum = 10;
  }
  static void expectCopied(const Saturation& to, const Saturation& from) {
    EXPECT_EQ(to.minimum, from.minimum);
    EXPECT_EQ(to.maximum, from.maximum);
    EXPECT_FALSE(to.hasRefCountedData());
  }
};

using BitArrayBundle =
    ::testing::Types<BitArray::Full, BitArray::Partial, TypedBitArray<BitArray::Full, unsigned char>::ExtraData,
                     TypedBitArray<BitArray::Partial, unsigned char>::ExtraData,
                     TypedBitArray<BitArray::Full, unsigned short>::ExtraData,
                     TypedBitArray<BitArray::Partial, unsigned short>::ExtraData,
                     TypedBitArray<BitArray::Full, unsigned int>::ExtraData,
                     TypedBitArray<BitArray::Partial, unsigned int>::ExtraData,
                     TypedBitArray<BitArray::Full, unsigned long long>::ExtraData,
                     TypedBitArray<BitArray::Partial, unsigned long long>::ExtraData>;
INSTANTIATE_TYPED_TEST_SUITE_P(BitArrays, ReflectedClass, BitArrayBundle);

using ModifierBundle = ::testing::Types<Modifier, None, Copy, Scale, Threshold, Saturation, ModifierList>;
INSTANTIATE_TYPED_TEST_SUITE_P(Modifiers, ReflectedClass, ModifierBundle);

namespace {

TEST(PointClasses, FieldsAndSuperclassesOfTheDescriptors) {
  struct {
    const Descriptor* type;
    const char* name;
    const char* fields;  // name:type, in declaration order
    const char* superclass;
  } cases[] = {
      {BitArray::Full::getClassDescriptor(), "BitArray::Full", "", ""},
      {BitArray::Partial::getClassDescriptor(), "BitArray::Partial", "", ""},
      {TypedBitArray<BitArray::Full, unsigned short>::ExtraData::getClassDescriptor(),
       "TypedBitArrayExtraData<BitArray::Full,U16>", "", "Vexa::DataPoint::ExtraData"},
      {TypedBitArray<BitArray::Partial, unsigned char>::ExtraData::getClassDescriptor(), "TypedBitArrayExtraData<U8>",
       "mask:U8 nbBits:U32 bitsOffset:U32", "Vexa::DataPoint::ExtraData"},
      {TypedBitArray<BitArray::Partial, unsigned int>::ExtraData::getClassDescriptor(), "TypedBitArrayExtraData<U32>",
       "mask:U32 nbBits:U32 bitsOffset:U32", "Vexa::DataPoint::ExtraData"},
      {TypedBitArray<BitArray::Partial, unsigned long long>::ExtraData::getClassDescriptor(),
       "TypedBitArrayExtraData<U64>", "mask:U64 nbBits:U32 bitsOffset:U32", "Vexa::DataPoint::ExtraData"},
      {Modifier::getClassDescriptor(), "Vexa::Modifiers::Modifier", "", ""},
      {ModifierList::getClassDescriptor(), "Vexa::Modifiers::ModifierList", "", "Vexa::Modifiers::Modifier"},
      {Copy::getClassDescriptor(), "Vexa::Modifiers::Copy", "", "Vexa::Modifiers::Modifier"},
      {None::getClassDescriptor(), "Vexa::Modifiers::None", "", "Vexa::Modifiers::Modifier"},
      {Saturation::getClassDescriptor(), "Vexa::Modifiers::Saturation", "minimum:F64 maximum:F64",
       "Vexa::Modifiers::Modifier"},
      {Scale::getClassDescriptor(), "Vexa::Modifiers::Scale", "factor:F64", "Vexa::Modifiers::Modifier"},
      {Threshold::getClassDescriptor(), "Vexa::Modifiers::Threshold", "threshold:F64", "Vexa::Modifiers::Modifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.type);
    EXPECT_EQ(c.type->getClassName(), String(c.name));
    EXPECT_EQ(Descriptors::get(c.name), c.type);
    EXPECT_TRUE(c.type->structureType);
    // Declaration order is the order of the fields' offsets.
    List<const Field*> own;
    for (const auto& entry : c.type->getFields()) own.pushBackItem(&entry.value);
    std::sort(own.begin(), own.end(), [](const Field* a, const Field* b) { return a->getOffset() < b->getOffset(); });
    String fields;
    for (const Field* f : own) {
      if (!fields.isEmpty()) fields.append(' ');
      fields.append(String::format("%0:%1", f->getName(), f->getType()->getClassName()));
      EXPECT_FALSE(f->transient);
    }
    EXPECT_EQ(fields, String(c.fields));
    EXPECT_EQ(String(c.type->getSuperclass() ? c.type->getSuperclass()->getClassName().get() : ""), c.superclass);
  }
}

// A base destination copies nothing, also when it is itself of the source's class; a
// subclass refuses its siblings.
TEST(PointClasses, CopiesBetweenModifierClasses) {
  Scale source;
  source.factor = 4;
  Scale destination;
  destination.factor = 7;
  EXPECT_EQ(Modifier::getClassDescriptor()->set(Instance(&destination, Modifier::getClassDescriptor()),
                                                Instance(&source, Scale::getClassDescriptor())),
            STATUS_SUCCESS);
  EXPECT_EQ(destination.factor, 7);

  Threshold threshold;
  threshold.threshold = 1;
  EXPECT_EQ(Scale::getClassDescriptor()->set(Instance(&destination, Scale::getClassDescriptor()),
                                             Instance(&threshold, Threshold::getClassDescriptor())),
            STATUS_FAILURE);
  EXPECT_EQ(destination.factor, 7);

  // The extra data of two word types do not accept each other; their base takes either.
  TypedBitArray<BitArray::Partial, unsigned long long>::ExtraData wide;
  wide.mask = 0xFFFF0000FFFFFFFFull;
  wide.nbBits = 16;
  wide.bitsOffset = 32;
  TypedBitArray<BitArray::Partial, unsigned int>::ExtraData narrow;
  narrow.nbBits = 3;
  const Descriptor* wideType = wide.getClassDescriptor();
  EXPECT_EQ(wideType->set(Instance(&wide, wideType), Instance(&narrow, narrow.getClassDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(ExtraData::getClassDescriptor()->set(Instance(&wide, ExtraData::getClassDescriptor()),
                                                 Instance(&narrow, narrow.getClassDescriptor())),
            STATUS_SUCCESS);
  EXPECT_EQ(wide.mask, 0xFFFF0000FFFFFFFFull);
  EXPECT_EQ(wide.nbBits, 16u);
}

// Text decoded through the base descriptor fills the concrete class of the destination.
TEST(PointClasses, TextThroughTheModifierDescriptorFillsTheConcreteClass) {
  Saturation written;
  written.minimum = -10;
  written.maximum = 25.5;
  String text;
  ASSERT_EQ(instanceToString(Instance(&written, Saturation::getClassDescriptor()), text), STATUS_SUCCESS);

  Saturation target;
  Modifier* held = &target;
  ASSERT_EQ(Modifier::getClassDescriptor()->set(Instance(held, Modifier::getClassDescriptor()),
                                                Instance(&text, getStringDescriptor())),
            STATUS_SUCCESS);
  EXPECT_EQ(target.minimum, -10);
  EXPECT_EQ(target.maximum, 25.5);
  EXPECT_EQ(held->getDescriptor(), Saturation::getClassDescriptor());

  // And read back through the base descriptor, the text is the concrete class's.
  String back;
  ASSERT_EQ(Modifier::getClassDescriptor()->get(Instance(held, Modifier::getClassDescriptor()),
                                                Instance(&back, getStringDescriptor())),
            STATUS_SUCCESS);
  EXPECT_EQ(back, text);
}

TEST(PointClasses, ModifierListCopySharesTheModifiers) {
  SharedPtr<Modifier> scale(new Scale());
  SharedPtr<Modifier> saturation(new Saturation());
  ModifierList source;
  source.insert(scale);
  source.insert(saturation);

  ModifierList destination;
  WeakPtr<Modifier> formerlyHeld;
  {
    SharedPtr<Modifier> old(new Threshold());
    formerlyHeld = old;
    destination.insert(old);
  }
  const Descriptor* type = ModifierList::getClassDescriptor();
  ASSERT_EQ(type->set(Instance(&destination, type), Instance(&source, type)), STATUS_SUCCESS);
  ASSERT_EQ(destination.modifiers.getCount(), 2);
  EXPECT_EQ(destination.modifiers[0].get(), scale.get());
  EXPECT_EQ(destination.modifiers[1].get(), saturation.get());
  EXPECT_EQ(scale->getRefCountedData()->getDataRefCount(), 3);
  EXPECT_FALSE(formerlyHeld.lock());

  ModifierList empty;
  ASSERT_EQ(type->set(Instance(&destination, type), Instance(&empty, type)), STATUS_SUCCESS);
  EXPECT_EQ(destination.modifiers.getCount(), 0);
  EXPECT_EQ(scale->getRefCountedData()->getDataRefCount(), 2);
}

TEST(PointClasses, BitArrayExtraDataMadeAndDecodedByReflection) {
  const Descriptor* fullType = TypedBitArray<BitArray::Full, unsigned short>::ExtraData::getClassDescriptor();
  auto* full = static_cast<BaseBitArrayExtraData*>(fullType->createInstance());
  ASSERT_TRUE(full);
  int first = -1, last = -1, width = -1;
  full->getRange(first, last, width);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 15);
  EXPECT_EQ(width, 16);
  fullType->deleteInstance(full);

  const Descriptor* partialType = TypedBitArray<BitArray::Partial, unsigned char>::ExtraData::getClassDescriptor();
  auto* partial = static_cast<TypedBitArray<BitArray::Partial, unsigned char>::ExtraData*>(partialType->createInstance());
  ASSERT_TRUE(partial);
  String text("[{\"version\":2},{\"TypedBitArrayExtraData<U8>\":{\"mask\":227,\"nbBits\":3,\"bitsOffset\":2}}]");
  ASSERT_EQ(partialType->set(Instance(partial, partialType), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  partial->getRange(first, last, width);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(partial->mask, 0xE3);
  partialType->deleteInstance(partial);
}

}  // namespace
