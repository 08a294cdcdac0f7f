// The model's address tables and the adapter's look-ups that read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "karvel_1_sm/karvel_1_sm_adress.h"
#include "karvel_1_sm/karvel_1_sm_master_data.h"
#include "rtbase/Neighbours.h"
#include "simulink/SimStruct.h"

namespace {

struct Row {
  void* address;
  int32_t width;
  int32_t count;
  bool operator==(const Row&) const = default;
};

std::vector<Row> parameterRows() {
  std::vector<Row> rows;
  for (uint32_t i = 0; i < vexaNumParameters; ++i)
    rows.push_back({vexaParametersAdressMapping[i], vexaParametersSizeMapping[i], vexaParametersNumElementsMapping[i]});
  return rows;
}
std::vector<Row> signalRows() {
  std::vector<Row> rows;
  for (uint32_t i = 0; i < vexaNumSignals; ++i)
    rows.push_back({vexaSignalsAdressMapping[i], vexaSignalsSizeMapping[i], vexaSignalsNumElementsMapping[i]});
  return rows;
}

bool allTablesEmpty() {
  return vexaNumParameters == 0 && vexaNumSignals == 0 && !vexaParametersAdressMapping && !vexaParametersSizeMapping &&
         !vexaParametersNumElementsMapping && !vexaSignalsAdressMapping && !vexaSignalsSizeMapping &&
         !vexaSignalsNumElementsMapping;
}

// The look-ups a reader makes, none of which may find anything while the tables are empty.
void expectNothingReachable() {
  EXPECT_EQ(0u, VexaGetTotalNumParameters());
  for (unsigned entry : {0u, 12u, 468u})
    EXPECT_EQ(nullptr, VexaGetParameterAdress(entry, 0)) << "parameter entry " << entry;
  for (unsigned entry : {0u, 577u, 603u}) EXPECT_EQ(nullptr, VexaGetSignalAdress(entry, 0)) << "signal entry " << entry;
  unsigned char records[32];
  std::memset(records, 0xAB, sizeof records);
  VexaCopyParametersWithIdAndIndex(records, 2, 0);
  for (unsigned char b : records) ASSERT_EQ(0xAB, b);
}

class AdressTables : public ::testing::Test {
 protected:
  void SetUp() override {
    karvel::loadParamDefaults(karvel_1_sm_master_P);
    karvel::setNonFiniteParameters(karvel_1_sm_master_P);
    VexaInitAdress();
  }
  void TearDown() override {
    karvel::setAdressAllocator(nullptr);
    ssSetPrintfHook(nullptr);
    VexaUnInitAdress();
    karvel::loadParamDefaults(karvel_1_sm_master_P);
  }
  P_karvel_1_sm_master_T& p = karvel_1_sm_master_P;
};

TEST_F(AdressTables, RowsDescribeEveryEntryOfTheDataAreas) {
  ASSERT_EQ(469u, vexaNumParameters);
  ASSERT_EQ(604u, vexaNumSignals);
  // Each row names the element the model computes with, entry by entry.
  long paramElements = 0;
  for (uint32_t e = 0; e < vexaNumParameters; ++e) {
    ASSERT_EQ(karvel::paramAddress(p, e), vexaParametersAdressMapping[e]) << "parameter entry " << e;
    EXPECT_EQ(8, vexaParametersSizeMapping[e]);
    paramElements += vexaParametersNumElementsMapping[e];
  }
  long signalElements = 0;
  for (uint32_t e = 0; e < vexaNumSignals; ++e) {
    ASSERT_EQ(karvel::signalAddress(karvel_1_sm_master_B, e), vexaSignalsAdressMapping[e]) << "signal entry " << e;
    const bool boolean = e >= 577 && e <= 581;
    EXPECT_EQ(boolean ? 1 : 8, vexaSignalsSizeMapping[e]) << "signal entry " << e;
    if (boolean) {
      EXPECT_EQ(1, vexaSignalsNumElementsMapping[e]) << "signal entry " << e;
    }
    signalElements += vexaSignalsNumElementsMapping[e];
  }
  EXPECT_EQ(669, paramElements);
  EXPECT_EQ(1536, signalElements);
  EXPECT_EQ(669u, VexaGetTotalNumParameters());
  // The signal rows close up with no gap and end with the area.
  for (uint32_t e = 0; e + 1 < vexaNumSignals; ++e) {
    const auto* end = static_cast<unsigned char*>(vexaSignalsAdressMapping[e]) +
                      vexaSignalsSizeMapping[e] * vexaSignalsNumElementsMapping[e];
    EXPECT_LE(end, vexaSignalsAdressMapping[e + 1]) << "signal entry " << e;
  }
}

TEST_F(AdressTables, LookUpsStopAtTheEntryAndElementCounts) {
  const double* entry12 = karvel::paramAddress(p, 12);
  auto* booleans = reinterpret_cast<unsigned char*>(karvel::signalAddress(karvel_1_sm_master_B, 577));
  struct Case {
    const char* what;
    bool parameter;
    unsigned entry;
    unsigned element;
    const void* expected;
  };
  const Case cases[] = {
      {"last element of entry 12", true, 12, 3, entry12 + 3},
      {"element 4 of entry 12, inside the area but in no entry", true, 12, 4, nullptr},
      {"last parameter entry", true, 468, 0, karvel::paramAddress(p, 468)},
      {"first entry past the count", true, 469, 0, nullptr},
      {"entry number that is negative as a signed value", true, 0xFFFFFFFFu, 0, nullptr},
      {"element number that is negative as a signed value", true, 0, 0xFFFFFFFFu, nullptr},
      {"boolean signal 577", false, 577, 0, booleans},
      {"boolean signal 581, one byte after 580", false, 581, 0, booleans + 4},
      {"second element of a boolean signal", false, 577, 1, nullptr},
      {"last element of the 18-wide signal 130", false, 130, 17,
       static_cast<double*>(karvel::signalAddress(karvel_1_sm_master_B, 130)) + 17},
      {"element 18 of signal 130", false, 130, 18, nullptr},
      {"last signal entry", false, 603, 5, static_cast<double*>(karvel::signalAddress(karvel_1_sm_master_B, 603)) + 5},
      {"first signal past the count", false, 604, 0, nullptr},
  };
  for (const Case& c : cases) {
    const void* got = c.parameter ? VexaGetParameterAdress(c.entry, c.element) : VexaGetSignalAdress(c.entry, c.element);
    EXPECT_EQ(c.expected, got) << c.what;
  }
}

TEST_F(AdressTables, ParameterValuesReadAndWrittenThroughTheTables) {
  auto value = [](unsigned entry, unsigned element = 0) { return *static_cast<double*>(VexaGetParameterAdress(entry, element)); };
  EXPECT_EQ(481.1252243246882, value(0));
  EXPECT_EQ(INFINITY, value(71));
  EXPECT_EQ(-INFINITY, value(72));
  // The send block's group parameter: a 1 x 1 size entry, then its value.
  EXPECT_EQ(1.0, value(152, 0));
  EXPECT_EQ(1.0, value(152, 1));
  EXPECT_EQ(1.0, value(153));
  // A text parameter of the asynchronous receive block, read as its users read it.
  char text[16];
  EXPECT_EQ(0, rt_mxGetString(VexaGetParameterAdress(54, 0), text, sizeof text));
  EXPECT_STREQ("string1", text);

  // Writes land on the element named and nowhere else; a write outside the counts is dropped,
  // even where the memory after the entry belongs to the parameter area.
  const P_karvel_1_sm_master_T before = p;
  VexaSetParameterValueF64(12, 2, -7.5);
  VexaSetParameterValueF64(12, 4, 99.0);
  VexaSetParameterValueF64(469, 0, 99.0);
  VexaSetParameterValueF64(0xFFFFFFFFu, 0, 99.0);
  VexaSetParameterValueF64(5, 0, NAN);
  for (int i = 0; i < karvel::kNumParamDoubles; ++i) {
    const double* a = &p.values[i];
    if (a == karvel::paramAddress(p, 12, 2)) {
      EXPECT_EQ(-7.5, *a);
    } else if (a == karvel::paramAddress(p, 5)) {
      EXPECT_TRUE(std::isnan(*a));
    } else {
      EXPECT_EQ(0, std::memcmp(a, &before.values[i], 8)) << "double " << i << " changed";
    }
  }
}

TEST_F(AdressTables, BulkCopyWalksEveryElementInEntryOrder) {
  struct Record {
    uint32_t entry;
    uint32_t element;
    double value;
  };
  static_assert(sizeof(Record) == 16);
  // The whole walk in one call, checked against the tables; a sentinel after the last record
  // shows the copy stops at the last element whatever the room given.
  std::vector<Record> all(670);
  std::memset(&all[669], 0xCD, sizeof(Record));
  VexaCopyParametersWithIdAndIndex(all.data(), 1000, 0);
  size_t k = 0;
  for (uint32_t e = 0; e < vexaNumParameters; ++e)
    for (int32_t el = 0; el < vexaParametersNumElementsMapping[e]; ++el, ++k) {
      ASSERT_EQ(e, all[k].entry) << "record " << k;
      ASSERT_EQ(uint32_t(el), all[k].element) << "record " << k;
      ASSERT_EQ(0, std::memcmp(&all[k].value, static_cast<double*>(vexaParametersAdressMapping[e]) + el, 8));
    }
  ASSERT_EQ(669u, k);
  const unsigned char* tail = reinterpret_cast<const unsigned char*>(&all[669]);
  for (size_t b = 0; b < sizeof(Record); ++b) ASSERT_EQ(0xCD, tail[b]);

  // Pages of any size put together give the same walk, whatever the split.
  for (unsigned page : {1u, 7u, 100u, 669u}) {
    std::vector<Record> joined;
    for (unsigned skip = 0; skip < 669; skip += page) {
      std::vector<Record> part(page);
      VexaCopyParametersWithIdAndIndex(part.data(), page, skip);
      const unsigned n = std::min(page, 669 - skip);
      joined.insert(joined.end(), part.begin(), part.begin() + n);
    }
    ASSERT_EQ(0, std::memcmp(joined.data(), all.data(), 669 * sizeof(Record))) << "pages of " << page;
  }
}

TEST_F(AdressTables, EmptyAfterReleaseAndRebuiltIdentically) {
  const std::vector<Row> params = parameterRows();
  const std::vector<Row> signals = signalRows();
  VexaInitAdress();  // on top of the first build
  EXPECT_EQ(params, parameterRows());
  EXPECT_EQ(signals, signalRows());

  VexaUnInitAdress();
  EXPECT_TRUE(allTablesEmpty());
  expectNothingReachable();
  VexaUnInitAdress();  // a second release finds nothing to free
  EXPECT_TRUE(allTablesEmpty());

  VexaInitAdress();
  EXPECT_EQ(params, parameterRows());
  EXPECT_EQ(signals, signalRows());
}

// Allocations of the six tables in build order; the n-th (from 1) fails.
int failAt = 0;
int allocations = 0;
void* failingAlloc(std::size_t n) { return ++allocations == failAt ? nullptr : std::malloc(n); }
std::string printed;
int capturePrint(const char* format, va_list args) {
  char line[256];
  std::vsnprintf(line, sizeof line, format, args);
  printed += line;
  return 0;
}

TEST_F(AdressTables, AFailedAllocationLeavesNoEntryReachable) {
  ssSetPrintfHook(capturePrint);
  karvel::setAdressAllocator(failingAlloc);
  // Each table in turn, built on top of a whole build so that the old tables go as well.
  for (int table = 1; table <= 6; ++table) {
    failAt = table;
    allocations = 0;
    printed.clear();
    VexaInitAdress();
    EXPECT_TRUE(allTablesEmpty()) << "table " << table;
    EXPECT_NE(std::string::npos, printed.find("Address tables")) << printed;
    expectNothingReachable();
    karvel::setAdressAllocator(nullptr);
    VexaInitAdress();
    ASSERT_EQ(469u, vexaNumParameters);
    karvel::setAdressAllocator(failingAlloc);
  }
}

}  // namespace
