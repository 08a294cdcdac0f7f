// The model-side adapter's stand-in: look-ups through whatever address tables a model
// registered, and the text-parameter reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rtbase/Neighbours.h"

namespace {

// A model of three parameter rows (doubles, a 4-byte integer, an empty row, a byte pair)
// and two signal rows, held in the same form a generated model keeps them.
struct SmallModel {
  double gains[3] = {1.5, -2.5, 3.5};
  int32_t small = 42;
  double unused = 0;
  uint8_t flags[2] = {1, 0};
  double signals[4] = {10, 11, 12, 13};
  uint8_t booleans[1] = {1};

  void* parameterAddresses[4] = {gains, &small, &unused, flags};
  int32_t parameterSizes[4] = {8, 4, 8, 1};
  int32_t parameterCounts[4] = {3, 1, 0, 2};
  void* signalAddresses[2] = {signals, booleans};
  int32_t signalSizes[2] = {8, 1};
  int32_t signalCounts[2] = {4, 1};
  uint32_t numParameters = 4;
  uint32_t numSignals = 2;
  void** pa = parameterAddresses;
  int32_t* ps = parameterSizes;
  int32_t* pc = parameterCounts;
  void** sa = signalAddresses;
  int32_t* ss = signalSizes;
  int32_t* sc = signalCounts;
  VexaAddressTableRefs refs{&numParameters, &pa, &ps, &pc, &numSignals, &sa, &ss, &sc};
};

class AddressLookups : public ::testing::Test {
 protected:
  void SetUp() override { VexaAdapter_SetAddressTables(&m.refs); }
  void TearDown() override { VexaAdapter_SetAddressTables(nullptr); }
  SmallModel m;
};

struct Record {
  uint32_t entry;
  uint32_t element;
  uint64_t bits;
  bool operator==(const Record&) const = default;
};
uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
constexpr uint64_t kNotEightBytes = 0x7FFFFFFFFFFFFFFFull;

TEST_F(AddressLookups, ElementsAreFoundInsideTheCountsOnly) {
  struct Case {
    bool parameter;
    unsigned entry;
    unsigned element;
    const void* expected;
  } cases[] = {
      {true, 0, 2, &m.gains[2]},  {true, 0, 3, nullptr},   {true, 1, 0, &m.small},
      {true, 2, 0, nullptr},      {true, 3, 1, &m.flags[1]}, {true, 4, 0, nullptr},
      {true, 0xFFFFFFFFu, 0, nullptr},
      {false, 0, 3, &m.signals[3]}, {false, 1, 0, &m.booleans[0]}, {false, 1, 1, nullptr},
      {false, 2, 0, nullptr},
  };
  for (const Case& c : cases) {
    const void* got = c.parameter ? VexaGetParameterAdress(c.entry, c.element) : VexaGetSignalAdress(c.entry, c.element);
    EXPECT_EQ(c.expected, got) << (c.parameter ? "parameter " : "signal ") << c.entry << "/" << c.element;
  }
  EXPECT_EQ(6u, VexaGetTotalNumParameters());
}

TEST_F(AddressLookups, OnlyEightByteElementsAreWritten) {
  VexaSetParameterValueF64(0, 1, 9.25);   // written
  VexaSetParameterValueF64(1, 0, 9.25);   // a 4-byte integer: an 8-byte store would overrun it
  VexaSetParameterValueF64(3, 0, 9.25);   // one-byte elements
  VexaSetParameterValueF64(0, 3, 9.25);   // past the row
  VexaSetParameterValueF64(2, 0, 9.25);   // empty row
  VexaSetParameterValueF64(4, 0, 9.25);   // past the count
  EXPECT_EQ((std::vector<double>{1.5, 9.25, 3.5}), std::vector<double>(m.gains, m.gains + 3));
  EXPECT_EQ(42, m.small);
  EXPECT_EQ(0.0, m.unused);
  EXPECT_EQ(1, m.flags[0]);
  EXPECT_EQ(0, m.flags[1]);
}

TEST_F(AddressLookups, BulkCopyMarksElementsOfOtherWidths) {
  const std::vector<Record> all{{0, 0, bitsOf(1.5)},     {0, 1, bitsOf(-2.5)},   {0, 2, bitsOf(3.5)},
                                {1, 0, kNotEightBytes},  {3, 0, kNotEightBytes}, {3, 1, kNotEightBytes}};
  struct Case {
    unsigned n;
    unsigned skip;
    size_t first;
    size_t count;
  } cases[] = {{6, 0, 0, 6}, {10, 0, 0, 6}, {2, 2, 2, 2}, {10, 3, 3, 3}, {10, 6, 6, 0}, {10, 99, 6, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    std::vector<Record> out(8, Record{0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEEEEEEEEEEull});
    VexaCopyParametersWithIdAndIndex(out.data(), c.n, c.skip);
    std::vector<Record> expected(all.begin() + c.first, all.begin() + c.first + c.count);
    expected.resize(8, Record{0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEEEEEEEEEEull});
    EXPECT_EQ(expected, out) << "n " << c.n << " skip " << c.skip;
  }
}

TEST_F(AddressLookups, NothingIsFoundWithoutWholeTables) {
  auto expectNothing = [](const char* what) {
    EXPECT_EQ(nullptr, VexaGetParameterAdress(0, 0)) << what;
    EXPECT_EQ(nullptr, VexaGetSignalAdress(0, 0)) << what;
    EXPECT_EQ(0u, VexaGetTotalNumParameters()) << what;
    Record r{1, 2, 3};
    VexaCopyParametersWithIdAndIndex(&r, 1, 0);
    EXPECT_EQ((Record{1, 2, 3}), r) << what;
    VexaSetParameterValueF64(0, 0, 77.0);
  };
  m.pc = nullptr;  // a count table missing while the count says 4
  m.sc = nullptr;
  expectNothing("a missing table");
  m.pc = m.parameterCounts;
  m.sc = m.signalCounts;
  m.numParameters = m.numSignals = 0;
  expectNothing("counts at 0");
  m.numParameters = 4;
  VexaAdapter_SetAddressTables(nullptr);
  expectNothing("no model registered");
  EXPECT_EQ(1.5, m.gains[0]);
}

}  // namespace
