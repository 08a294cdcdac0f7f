// Pair descriptors (structure, text form, value transfer, binary form) and the composite
// descriptor accessors that name and create each of them once.
#include <gtest/gtest.h>

#include "framework/ContainerFixtures.h"
#include "framework/object/Memento.h"
#include "framework/reflection/BitsetDescriptor.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace pair_descriptor_test {

namespace {

const Descriptor* stringType() { return getStringDescriptor(); }
using IntPair = Pair<I32, I32>;
using SamplePair = Pair<U64, F64>;
using LinkPair = Pair<String, Link<Descriptor>>;
using FieldPair = Pair<String, Field>;
using StringPair = Pair<String, String>;
using BoolSample = Pair<U64, bool>;
using LongLongSample = Pair<unsigned long long, double>;

template <class P>
const PairBaseDescriptor* pairType() {
  return static_cast<const PairBaseDescriptor*>(DescriptorHelper<P>::getDescriptor());
}

TEST(PairDescriptor, FieldsChildTypesAndParts) {
  const PairBaseDescriptor* type = pairType<Pair<String, U32>>();
  ASSERT_TRUE(type);
  EXPECT_EQ(type->getClassName(), String("Pair<String,U32>"));
  ASSERT_EQ(type->getFields().getCount(), 2);
  EXPECT_EQ(type->field_key, type->getField("key"));
  EXPECT_EQ(type->field_value, type->getField("value"));
  EXPECT_EQ(type->field_key->getOffset(), 0);
  EXPECT_EQ(type->field_key->getType(), stringType());
  EXPECT_STREQ(type->field_value->uiDescription.get(), "No description");
  EXPECT_EQ(type->key_descriptor, type->getChildType("key"));
  EXPECT_EQ(type->value_descriptor, DescriptorHelper<U32>::getDescriptor());

  Pair<String, U32> pair("k", 7);
  Instance key, value;
  ASSERT_TRUE(type->getKeyInstance(Instance(&pair, type), key));
  ASSERT_TRUE(type->getValueInstance(Instance(&pair, type), value));
  EXPECT_EQ(key.instance, &pair.index);
  EXPECT_EQ(value.instance, &pair.value);
  EXPECT_EQ(value.descriptor, type->value_descriptor);
  // The key decides whether a pair may be saved, even when the value is a link.
  LinkPair linked;
  Instance candidate;
  pairType<LinkPair>()->getSerializableCandidate(Instance(&linked, pairType<LinkPair>()), candidate);
  EXPECT_EQ(candidate.instance, &linked.index);
  EXPECT_EQ(candidate.descriptor, stringType());

  // New pairs: native parts zeroed; deleting null does nothing.
  auto* made = static_cast<SamplePair*>(pairType<SamplePair>()->createInstance());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->index, 0u);
  EXPECT_EQ(made->value, 0.0);
  pairType<SamplePair>()->deleteInstance(made);
  pairType<SamplePair>()->deleteInstance(nullptr);
}

TEST(PairDescriptor, TextFormNeedsExactlyTwoParts) {
  const PairBaseDescriptor* type = pairType<IntPair>();
  struct Case {
    const char* in;
    Status status;
    I32 key, value;
  } cases[] = {
      {"3 4", STATUS_SUCCESS, 3, 4}, {"3", STATUS_FAILURE, 1, 2},   {"3 4 5", STATUS_FAILURE, 1, 2},
      {"", STATUS_FAILURE, 1, 2},    {"x 4", STATUS_SUCCESS, 1, 4}, {"3  4", STATUS_FAILURE, 1, 2},
  };
  for (const Case& c : cases) {
    IntPair pair(1, 2);
    EXPECT_EQ(type->setValue(nullptr, &pair, c.in), c.status) << c.in;
    EXPECT_EQ(pair.index, c.key) << c.in;
    EXPECT_EQ(pair.value, c.value) << c.in;
  }
  // getValue and get into a String append to what is there.
  IntPair pair(3, 4);
  String text("was ");
  EXPECT_EQ(type->getValue(nullptr, &pair, text), STATUS_SUCCESS);
  EXPECT_EQ(type->get(Instance(&pair, type), Instance(&text, stringType())), STATUS_SUCCESS);
  EXPECT_STREQ(text.get(), "was 3 43 4");

  // A link value has no text: it shows bracketed and reading text leaves it alone.
  LinkPair linked("k", Link<Descriptor>(type));
  String linkText;
  pairType<LinkPair>()->getValue(nullptr, &linked, linkText);
  EXPECT_STREQ(linkText.get(), "k [Link<Descriptor>]");
  EXPECT_EQ(pairType<LinkPair>()->setValue(nullptr, &linked, "k2 x"), STATUS_SUCCESS);
  EXPECT_STREQ(linked.index.get(), "k2");
  EXPECT_EQ(linked.value.get(), type);
}

TEST(PairDescriptor, ValueTransferOnlyBetweenPairsOfOneType) {
  const PairBaseDescriptor* f64 = pairType<SamplePair>();
  const PairBaseDescriptor* f32 = pairType<Pair<U64, F32>>();
  SamplePair a(5, 1.5), b(0, 0);
  Pair<U64, F32> other(9, 2.5f);
  EXPECT_EQ(f64->get(Instance(&a, f64), Instance(&b, f64)), STATUS_SUCCESS);
  EXPECT_EQ(b, a);
  EXPECT_EQ(f64->get(Instance(&a, f64), Instance(&other, f32)), STATUS_SUCCESS);  // left alone
  EXPECT_EQ(other.index, 9u);
  EXPECT_EQ(f64->set(Instance(&a, f64), Instance(&other, f32)), STATUS_FAILURE);
  EXPECT_EQ(f32->set(Instance(&other, f32), Instance(&a, f64)), STATUS_FAILURE);
  I32 number = 1;
  const PairBaseDescriptor* i32 = pairType<Pair<U64, I32>>();
  EXPECT_EQ(i32->set(Instance(&other, i32), Instance(&number)), STATUS_FAILURE);
  EXPECT_EQ(other.index, 9u);
  String text("7 0.25");
  EXPECT_EQ(f64->set(Instance(&b, f64), Instance(&text, stringType())), STATUS_SUCCESS);
  EXPECT_EQ(b, SamplePair(7, 0.25));
  // Links are re-pointed, not moved: the source keeps its target.
  LinkPair from("a", Link<Descriptor>(f64)), to;
  EXPECT_EQ(pairType<LinkPair>()->set(Instance(&to, pairType<LinkPair>()), Instance(&from, pairType<LinkPair>())),
            STATUS_SUCCESS);
  EXPECT_EQ(to.value.get(), f64);
  EXPECT_EQ(from.value.get(), f64);
}

TEST(PairDescriptor, BinaryFormsWithoutAPartAndRefusedStrings) {
  struct Case {
    const PairBaseDescriptor* type;
    bool binary;
  } cases[] = {{pairType<Pair<U64, bool>>(), true},
               {pairType<Pair<String, String>>(), true},
               {pairType<FieldPair>(), false},
               {pairType<Pair<String, Method>>(), false},
               {pairType<LinkPair>(), false}};
  for (const Case& c : cases) EXPECT_EQ(c.type->canBinarize(), c.binary) << c.type->getClassName().get();

  // A Field value writes and reads nothing; the key goes through.
  FieldPair withField("fk", Field());
  withField.value.uiName = "kept";
  Writer writer;
  EXPECT_EQ(pairType<FieldPair>()->binarize(Instance(&withField, pairType<FieldPair>()), &writer), STATUS_SUCCESS);
  EXPECT_EQ(writer.getCount(), 6);
  FieldPair back;
  back.value.uiName = "own";
  Reader reader(writer.getData().get(), writer.getCount());
  EXPECT_EQ(pairType<FieldPair>()->unbinarize(&reader, Instance(&back, pairType<FieldPair>())), STATUS_SUCCESS);
  EXPECT_STREQ(back.index.get(), "fk");
  EXPECT_STREQ(back.value.uiName.get(), "own");
  EXPECT_EQ(reader.getRemaining(), 0);

  // A string count that is negative, or larger than what is left, or a short value:
  // refused, nothing consumed, the pair unchanged.
  const PairBaseDescriptor* strings = pairType<Pair<String, String>>();
  const PairBaseDescriptor* samples = pairType<SamplePair>();
  struct Bad {
    const PairBaseDescriptor* type;
    std::vector<unsigned char> bytes;
  } bad[] = {
      {strings, {0xff, 0xff, 0xff, 0xff, 'a'}},
      {strings, {0x01, 0x00, 0x00, 0x00, 'a', 0x09, 0x00, 0x00, 0x00, 'b'}},
      {strings, {0x00, 0x00, 0x00, 0x7f}},
      {samples, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Bad& b : bad) {
    Pair<String, String> textPair("old", "pair");
    SamplePair samplePair(1, 2.0);
    void* target = b.type == strings ? static_cast<void*>(&textPair) : static_cast<void*>(&samplePair);
    Reader r(reinterpret_cast<const char*>(b.bytes.data()), Integer(b.bytes.size()));
    EXPECT_EQ(b.type->unbinarize(&r, Instance(target, b.type)), STATUS_FAILURE);
    EXPECT_EQ(r.getPosition(), 0);
    EXPECT_EQ(textPair, (Pair<String, String>("old", "pair")));
    EXPECT_EQ(samplePair, SamplePair(1, 2.0));
  }
}

// The composite accessors: exact names, one descriptor per accessor, found in the registry.
TEST(CompositeAccessors, ExactNamesOneDescriptorEach) {
  struct Case {
    const Descriptor* (*accessor)();
    const char* name;
    const char* childRole;  // null: no child types
  } cases[] = {
      {&DescriptorHelper<List<String>>::getDescriptor, "List<String>", "item"},
      {&DescriptorHelper<List<Guid>>::getDescriptor, "List<Guid>", "item"},
      {&DescriptorHelper<List<Name>>::getDescriptor, "List<Name>", "item"},
      {&DescriptorHelper<List<U32>>::getDescriptor, "List<U32>", "item"},
      {&DescriptorHelper<List<bool>>::getDescriptor, "List<Boolean>", "item"},
      {&DescriptorHelper<List<StringMap>>::getDescriptor, "List<ListMap<String,String>>", "item"},
      {&DescriptorHelper<Pair<U64, F64>>::getDescriptor, "Pair<U64,F64>", "key"},
      {&DescriptorHelper<Pair<U64, F32>>::getDescriptor, "Pair<U64,F32>", "key"},
      {&DescriptorHelper<Pair<U64, I64>>::getDescriptor, "Pair<U64,I64>", "key"},
      {&DescriptorHelper<Pair<U64, I32>>::getDescriptor, "Pair<U64,I32>", "key"},
      {&DescriptorHelper<Pair<U64, I16>>::getDescriptor, "Pair<U64,I16>", "key"},
      {&DescriptorHelper<Pair<U64, I8>>::getDescriptor, "Pair<U64,I8>", "key"},
      {&DescriptorHelper<Pair<U64, U64>>::getDescriptor, "Pair<U64,U64>", "key"},
      {&DescriptorHelper<Pair<U64, U32>>::getDescriptor, "Pair<U64,U32>", "key"},
      {&DescriptorHelper<Pair<U64, U16>>::getDescriptor, "Pair<U64,U16>", "key"},
      {&DescriptorHelper<Pair<U64, U8>>::getDescriptor, "Pair<U64,U8>", "key"},
      {&DescriptorHelper<Pair<U64, char>>::getDescriptor, "Pair<U64,Char>", "key"},
      {&DescriptorHelper<Pair<U64, bool>>::getDescriptor, "Pair<U64,Boolean>", "key"},
      {&DescriptorHelper<Link<Descriptor>>::getDescriptor, "Link<Descriptor>", "link"},
      {&DescriptorHelper<Link<Object>>::getDescriptor, "Link<Object>", "link"},
      {&DescriptorHelper<Link<Vexa::Memento>>::getDescriptor, "Link<Vexa::Memento>", "link"},
      {&DescriptorHelper<Bitset<1>>::getDescriptor, "Bitset<1>", nullptr},
      {&DescriptorHelper<Bitset<2>>::getDescriptor, "Bitset<2>", nullptr},
      {&DescriptorHelper<Bitset<3>>::getDescriptor, "Bitset<3>", nullptr},
      {&DescriptorHelper<Bitset<4>>::getDescriptor, "Bitset<4>", nullptr},
      {&DescriptorHelper<Bitset<5>>::getDescriptor, "Bitset<5>", nullptr},
      {&DescriptorHelper<Bitset<8>>::getDescriptor, "Bitset<8>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Descriptor* first = c.accessor();
    ASSERT_TRUE(first);
    EXPECT_EQ(c.accessor(), first);
    EXPECT_EQ(Descriptors::get(c.name), first);
    EXPECT_EQ(first->getTypeName(), String(c.name));
    if (c.childRole)
      EXPECT_TRUE(first->getChildType(c.childRole));
    else
      EXPECT_EQ(first->getChildTypes().getCount(), 0);
  }
  // The list of maps holds the one map descriptor, itself over the one pair descriptor.
  auto* maps = static_cast<const ListBasedDescriptor*>(DescriptorHelper<List<StringMap>>::getDescriptor());
  EXPECT_EQ(maps->child, DescriptorHelper<StringMap>::getDescriptor());
  EXPECT_EQ(static_cast<const ListBasedDescriptor*>(maps->child)->child, pairType<StringPair>());
  EXPECT_EQ(pairType<BoolSample>()->getChildType("value"), DescriptorHelper<bool>::getDescriptor());
  // U64 of <cstdint> and unsigned long long share the descriptors.
  EXPECT_EQ(pairType<LongLongSample>(), pairType<SamplePair>());
}

}  // namespace

}  // namespace pair_descriptor_test
