#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/io/Reader.h"
#include "system/io/Writer.h"

namespace {

struct Base : ::testing::Test {
  static void SetUpTestSuite() { Descriptors::registerBaseTypes(); }
};

// A lone value of a registered type, made and freed through its descriptor.
struct Value {
  const Descriptor* type;
  void* data;
  explicit Value(const char* typeName) : type(Descriptors::get(typeName)), data(type ? type->createInstance() : nullptr) {}
  ~Value() {
    if (type) type->deleteInstance(data);
  }
  Instance instance() const { return Instance(data, type); }
  bool parse(const char* text) const {
    if (type == getStringDescriptor()) {
      *static_cast<String*>(data) = text;
      return true;
    }
    return type->setValue(nullptr, data, String(text)) == STATUS_SUCCESS;
  }
  std::string text() const {
    String out;
    type->getValue(nullptr, data, out);
    return out.get();
  }
};

// One conversion through the destination's set: the source parsed from its text, the
// destination pre-set to a sentinel, the expected status and the destination's text after.
struct Conversion {
  const char* from;
  const char* value;
  const char* to;
  Status status;
  const char* expected;  // destination text; for a refusal the sentinel must stay
};

const char* sentinelFor(const char* type) { return std::string(type) == "Boolean" ? "true" : "7"; }

class NativeConversions : public Base, public ::testing::WithParamInterface<Conversion> {};

TEST_P(NativeConversions, ConvertOrRefuse) {
  const Conversion& c = GetParam();
  Value source(c.from), destination(c.to);
  ASSERT_TRUE(source.type && destination.type);
  ASSERT_TRUE(source.parse(c.value)) << c.value;
  ASSERT_TRUE(destination.parse(sentinelFor(c.to)));
  EXPECT_EQ(destination.type->set(destination.instance(), source.instance()), c.status);
  EXPECT_EQ(destination.text(), c.status == STATUS_SUCCESS ? c.expected : sentinelFor(c.to));
}

const Conversion conversions[] = {
    // implicit casters: same width keeps the bits, narrower sources extend by their sign
    {"U8", "200", "I8", 0, "-56"},
    {"I16", "-1", "U32", 0, "4294967295"},
    {"U64", "18446744073709551615", "I64", 0, "-1"},
    {"I32", "-1", "U64", 0, "18446744073709551615"},
    {"I8", "-1", "Char", 0, "\xff"},
    {"Char", "\xff", "U8", 0, "255"},
    {"Char", "\xff", "U16", 0, "65535"},
    {"U32", "4294967295", "F64", 0, "4294967295"},
    {"U64", "18446744073709551615", "F64", 0, "18446744073709551616"},
    {"Boolean", "true", "F64", 0, "1"},
    {"I64", "9007199254740993", "F32", 0, "9.007199e+15"},
    {"U16", "65535", "I32", 0, "65535"},
    // refusals: wider or floating sources, booleans, other families
    {"U64", "1", "I32", -1, ""},
    {"I64", "1", "I32", -1, ""},
    {"U32", "1", "U16", -1, ""},
    {"U16", "1", "U8", -1, ""},
    {"F32", "1.5", "I32", -1, ""},
    {"F32", "1.5", "F64", -1, ""},
    {"I32", "1", "Boolean", -1, ""},
    {"Boolean", "true", "I32", -1, ""},
    {"String", "x", "I32", -1, ""},
    // F64 sources: truncation toward zero, "indefinite" values, low bits of the 32-bit result
    {"F64", "300.7", "I8", 0, "44"},
    {"F64", "300.7", "U8", 0, "44"},
    {"F64", "300.7", "I16", 0, "300"},
    {"F64", "-1.5", "U8", 0, "255"},
    {"F64", "-1.5", "U16", 0, "65535"},
    {"F64", "-1.5", "I32", 0, "-1"},
    {"F64", "70000", "U16", 0, "4464"},
    {"F64", "3e9", "I32", 0, "-2147483648"},
    {"F64", "3e9", "U16", 0, "24064"},
    {"F64", "3e9", "I16", 0, "0"},
    {"F64", "5e9", "U32", 0, "0"},
    {"F64", "-3e9", "U32", 0, "2147483648"},
    {"F64", "1e19", "I64", 0, "-9223372036854775808"},
    {"F64", "1e19", "U64", 0, "10000000000000000000"},
    {"F64", "-1", "U64", 0, "18446744073709551615"},
    {"F64", "nan", "U32", 0, "0"},
    {"F64", "nan", "U64", 0, "9223372036854775808"},
    {"F64", "nan", "I64", 0, "-9223372036854775808"},
    {"F64", "inf", "I32", 0, "-2147483648"},
    {"F64", "2147483647.9", "I32", 0, "2147483647"},  // the range's ends are in range
    {"F64", "-2147483648.9", "I32", 0, "-2147483648"},
    {"F64", "2147483648", "I32", 0, "-2147483648"},
    {"F64", "0.1", "F32", 0, "0.1"},
    {"F64", "1e300", "F32", 0, "inf"},
    {"F64", "0", "Boolean", 0, "false"},
    {"F64", "-3", "Boolean", 0, "false"},
    {"F64", "0.5", "Boolean", 0, "true"},
    {"F64", "nan", "Boolean", 0, "false"},
    // text sources parse; text that does not is refused
    {"String", "123", "I32", 0, "123"},
    {"String", " -5 ", "I16", 0, "-5"},
    {"String", "abc", "I32", -1, ""},
    {"String", "2147483648", "I32", -1, ""},
    {"String", "-1", "U8", -1, ""},
    {"String", "256", "U8", -1, ""},
    {"String", "1e400", "F64", 0, "inf"},
    {"String", "maybe", "Boolean", -1, ""},
    {"String", "", "Char", -1, ""},
};
INSTANTIATE_TEST_SUITE_P(Table, NativeConversions, ::testing::ValuesIn(conversions));

TEST_F(Base, GetCopiesOrWritesTextOnly) {
  Value i32("I32"), f64("F64"), text("String");
  i32.parse("-42");
  EXPECT_EQ(i32.type->get(i32.instance(), f64.instance()), STATUS_FAILURE);
  EXPECT_EQ(f64.text(), "0");
  EXPECT_EQ(i32.type->get(i32.instance(), text.instance()), STATUS_SUCCESS);
  EXPECT_EQ(*static_cast<String*>(text.data), "-42");
  // The conversion is asked of the destination's descriptor instead.
  EXPECT_EQ(f64.type->set(f64.instance(), i32.instance()), STATUS_SUCCESS);
  EXPECT_EQ(f64.text(), "-42");
  // A destination without a descriptor takes only an F64 source.
  int raw = 5;
  double d = 2.5;
  EXPECT_EQ(i32.type->set(Instance(&raw, nullptr), Instance(&raw, i32.type)), STATUS_FAILURE);
  EXPECT_EQ(f64.type->set(Instance(&d, nullptr), f64.instance()), STATUS_SUCCESS);
  EXPECT_EQ(d, -42.0);
  // A source without a descriptor is refused, never dereferenced.
  EXPECT_EQ(f64.type->set(f64.instance(), Instance(&raw, nullptr)), STATUS_FAILURE);
}

TEST_F(Base, TablesAndAnswers) {
  struct Row {
    const char* name;
    int casters;
    MemSize size;
    bool numeric;
  } rows[] = {{"F64", 10, 8, true}, {"F32", 9, 4, true}, {"I64", 8, 8, true},  {"I32", 6, 4, true},
              {"I16", 4, 2, true},  {"I8", 2, 1, true},  {"U64", 8, 8, true},  {"U32", 6, 4, true},
              {"U16", 4, 2, true},  {"U8", 2, 1, true},  {"Char", 2, 1, false}, {"Boolean", 0, 1, true}};
  int total = 0;
  for (const Row& r : rows) {
    const Descriptor* d = Descriptors::get(r.name);
    ASSERT_TRUE(d) << r.name;
    EXPECT_TRUE(d->isNative() && d->canBinarize());
    EXPECT_EQ(d->isNumeric(), r.numeric) << r.name;
    EXPECT_EQ(d->getTypeSize(), r.size) << r.name;
    EXPECT_FALSE(d->isGenericDescriptor() || d->isEnum() || d->isArray() || d->isLink());
    Integer written = 0;
    EXPECT_EQ(d->getAsStringRT(Instance(), 8, nullptr, written), STATUS_FAILURE);
    int n = 0;
#define VX_COUNT(T) \
  if (d == DescriptorHelper<T>::getDescriptor()) n = static_cast<const NativeDescriptor<T>*>(d)->getImplicitCasters().getCount();
    VX_COUNT(double) VX_COUNT(float) VX_COUNT(long long) VX_COUNT(int) VX_COUNT(short) VX_COUNT(signed char)
    VX_COUNT(unsigned long long) VX_COUNT(unsigned int) VX_COUNT(unsigned short) VX_COUNT(unsigned char)
    VX_COUNT(char) VX_COUNT(bool)
#undef VX_COUNT
    EXPECT_EQ(n, r.casters) << r.name;
    total += n;
  }
  EXPECT_EQ(total, 61);
  EXPECT_EQ(Descriptors::get("Integer"), Descriptors::get("I32"));
  // Caster tables stay sorted by the source type's name.
  const auto& f64 = static_cast<const NativeDescriptor<double>*>(DescriptorHelper<double>::getDescriptor())->getImplicitCasters();
  for (Integer i = 1; i < f64.getCount(); ++i)
    EXPECT_LT(f64.get(i - 1).index.get()->getTypeName(), f64.get(i).index.get()->getTypeName());
}

// The binary image of one value of every native, in the order of typed data, against the
// golden bytes; read back it gives the same values and consumes every byte.
TEST_F(Base, BinarizeRoundTripsAgainstGoldenBytes) {
  struct Item {
    const char* type;
    const char* text;
  } items[] = {{"F64", "-1.5"}, {"F32", "0.25"}, {"I64", "-2"},  {"I32", "305419896"}, {"I16", "-3"},
               {"I8", "-4"},    {"U64", "18446744073709551615"}, {"U32", "4000000000"}, {"U16", "65534"},
               {"U8", "200"},   {"Char", "A"},   {"Boolean", "true"}, {"String", "ab"}, {"String", ""}};
  Writer writer;
  for (const Item& item : items) {
    Value v(item.type);
    ASSERT_TRUE(v.parse(item.text)) << item.type;
    ASSERT_EQ(v.type->binarize(v.instance(), &writer), STATUS_SUCCESS);
  }
  std::ostringstream hex;
  for (Integer i = 0; i < writer.getCount(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", (unsigned char)writer.getData()[i]);
    hex << (i == 0 ? "" : i % 16 ? " " : "\n") << b;
  }
  hex << "\n";
  std::ifstream golden(VX_GOLDEN_DIR "/natives.hex");
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(hex.str(), expected.str());

  Reader reader(writer.getData().getBegin(), writer.getCount());
  for (const Item& item : items) {
    Value v(item.type);
    ASSERT_EQ(v.type->unbinarize(&reader, v.instance()), STATUS_SUCCESS) << item.type;
    if (std::string(item.type) != "String") EXPECT_EQ(v.text(), item.text);
    else EXPECT_EQ(std::string(static_cast<String*>(v.data)->get()), item.text);
  }
  EXPECT_EQ(reader.getRemaining(), 0);
  // A short read leaves the value as it was.
  Value last("U64");
  last.parse("9");
  EXPECT_EQ(last.type->unbinarize(&reader, last.instance()), STATUS_FAILURE);
  EXPECT_EQ(last.text(), "9");
}

// A Boolean is one stored byte: every byte other than 0 is true, both when it is read from
// binary data and when the Boolean is converted, and a short read changes nothing.
TEST_F(Base, BooleanBytesOtherThanZeroAreTrue) {
  const Descriptor* boolean = Descriptors::get("Boolean");
  const Descriptor* f64 = Descriptors::get("F64");
  for (unsigned char byte : {0x00, 0x01, 0x02, 0x80, 0xff}) {
    const bool expected = byte != 0;
    char image[1] = {char(byte)};
    Reader reader(image, 1);
    Value read("Boolean");
    ASSERT_EQ(boolean->unbinarize(&reader, read.instance()), STATUS_SUCCESS) << int(byte);
    EXPECT_EQ(read.text(), expected ? "true" : "false") << int(byte);
    EXPECT_EQ(reader.getRemaining(), 0);

    // A stored byte that no bool of ours holds, as shared memory or a peer could leave it.
    unsigned char stored = byte;
    double converted = -1;
    ASSERT_EQ(f64->set(Instance(&converted, f64), Instance(&stored, boolean)), STATUS_SUCCESS);
    EXPECT_EQ(converted, expected ? 1.0 : 0.0) << int(byte);
  }
  Value untouched("Boolean");
  untouched.parse("true");
  Reader empty(nullptr, 0);
  EXPECT_EQ(boolean->unbinarize(&empty, untouched.instance()), STATUS_FAILURE);
  EXPECT_EQ(untouched.text(), "true");
}

}  // namespace
