// The second model's address tables, read through the adapter's look-ups as the runtime and
// the host's services read them. The tables' build, release and allocation failures are the
// runtime's, shared with the first model and tested there.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rtbase/Neighbours.h"
#include "tolvane__1_sm/tolvane__1_sm_adress.h"
#include "tolvane__1_sm/tolvane__1_sm_master_data.h"

namespace {

struct Row {
  void* address;
  int32_t width;
  int32_t count;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows(uint32_t n, void* const* addresses, const int32_t* widths, const int32_t* counts) {
  std::vector<Row> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back({addresses[i], widths[i], counts[i]});
  return v;
}
std::vector<Row> parameterRows() {
  return rows(vexaNumParameters, vexaParametersAdressMapping, vexaParametersSizeMapping, vexaParametersNumElementsMapping);
}
std::vector<Row> signalRows() {
  return rows(vexaNumSignals, vexaSignalsAdressMapping, vexaSignalsSizeMapping, vexaSignalsNumElementsMapping);
}

bool allTablesEmpty() {
  return vexaNumParameters == 0 && vexaNumSignals == 0 && !vexaParametersAdressMapping && !vexaParametersSizeMapping &&
         !vexaParametersNumElementsMapping && !vexaSignalsAdressMapping && !vexaSignalsSizeMapping &&
         !vexaSignalsNumElementsMapping;
}

void expectNothingReachable() {
  EXPECT_EQ(0u, VexaGetTotalNumParameters());
  for (unsigned entry : {0u, 51u, 166u}) EXPECT_EQ(nullptr, VexaGetParameterAdress(entry, 0)) << "entry " << entry;
  for (unsigned signal : {0u, 5u, 31u}) EXPECT_EQ(nullptr, VexaGetSignalAdress(signal, 0)) << "signal " << signal;
}

// The number of values a look-up reaches in a row: the first element number that finds nothing.
unsigned reachable(bool parameter, unsigned row) {
  unsigned k = 0;
  while ((parameter ? VexaGetParameterAdress(row, k) : VexaGetSignalAdress(row, k)) && k < 1000) ++k;
  return k;
}

std::string text(unsigned sizeEntry) {
  char buffer[64];
  EXPECT_EQ(0, rt_mxGetString(VexaGetParameterAdress(sizeEntry, 0), buffer, sizeof buffer)) << "entry " << sizeEntry;
  return buffer;
}
double value(unsigned entry, unsigned element = 0) {
  const double* a = static_cast<const double*>(VexaGetParameterAdress(entry, element));
  return a ? *a : NAN;
}

class TolvaneAdressTables : public ::testing::Test {
 protected:
  void SetUp() override {
    tolvane::loadParamDefaults(tolvane__1_sm_master_P);
    VexaInitAdress();
  }
  void TearDown() override {
    VexaUnInitAdress();
    tolvane::loadParamDefaults(tolvane__1_sm_master_P);
  }
};

TEST_F(TolvaneAdressTables, RowsCoverBothAreasEntryByEntry) {
  ASSERT_EQ(167u, vexaNumParameters);
  ASSERT_EQ(32u, vexaNumSignals);
  EXPECT_EQ(450u, VexaGetTotalNumParameters());
  // Entries lie one after another from the start of their area to its end, 8 bytes a value.
  struct Area {
    const char* what;
    std::vector<Row> rows;
    const void* begin;
    std::size_t bytes;
  };
  for (const Area& a : {Area{"parameters", parameterRows(), &tolvane__1_sm_master_P, sizeof tolvane__1_sm_master_P},
                        Area{"signals", signalRows(), &tolvane__1_sm_master_B, sizeof tolvane__1_sm_master_B}}) {
    const auto* next = static_cast<const unsigned char*>(a.begin);
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
      ASSERT_EQ(next, a.rows[i].address) << a.what << " row " << i;
      ASSERT_EQ(8, a.rows[i].width) << a.what << " row " << i;
      ASSERT_GT(a.rows[i].count, 0) << a.what << " row " << i;
      next += 8 * a.rows[i].count;
    }
    EXPECT_EQ(static_cast<const unsigned char*>(a.begin) + a.bytes, next) << a.what;
  }
  // The rows' value counts as look-ups find them: they stop at the row's last value.
  struct Count {
    bool parameter;
    unsigned row;
    unsigned values;
  };
  const Count counts[] = {{true, 0, 1},   {true, 5, 2},   {true, 20, 7},  {true, 51, 36}, {true, 74, 36},
                          {true, 75, 18}, {true, 78, 6},  {true, 150, 13}, {true, 153, 2}, {true, 162, 2},
                          {true, 164, 7}, {true, 166, 1}, {true, 167, 0}, {false, 0, 1},  {false, 5, 3},
                          {false, 9, 6},  {false, 13, 3}, {false, 17, 6}, {false, 31, 1}, {false, 32, 0}};
  for (const Count& c : counts)
    EXPECT_EQ(c.values, reachable(c.parameter, c.row)) << (c.parameter ? "parameter " : "signal ") << c.row;
  EXPECT_EQ(nullptr, VexaGetParameterAdress(0xFFFFFFFFu, 0));
  EXPECT_EQ(nullptr, VexaGetSignalAdress(5, 0xFFFFFFFFu));
}

// What a reader finds at the rows: the initial values of the model's data, the matrices
// column by column and the children's parameters as size entries followed by their values.
TEST_F(TolvaneAdressTables, RowsReachTheModelsInitialData) {
  struct Scalar {
    unsigned entry, element;
    double expected;
  };
  // An expected NaN: the element lies past its entry and no look-up reaches it.
  const Scalar scalars[] = {
      {0, 0, 60},  {1, 0, 60},  {2, 0, 0},   {4, 0, 2},   {5, 0, 1},   {5, 1, 1},  {6, 0, 1},  {18, 0, 5},
      {30, 0, 54}, {31, 0, 1},  {32, 0, 55}, {39, 1, NAN}, {44, 0, -0.5242831828275689},  // sine B's phase cosine
      // the first network's matrix at (0,0), (1,0), (3,0), (0,3), (3,3)
      {51, 0, -2}, {51, 1, 0},  {51, 3, 1},  {51, 18, 1}, {51, 21, 0},
      // the second network's B at (0,0), (1,1), (2,1)
      {75, 0, 412.87062661880805}, {75, 7, 0}, {75, 8, 412.87062661880805},
      {78, 2, -31895.260305061936}, {87, 0, 1}, {87, 1, 1}, {88, 0, 1}, {94, 0, 2}, {95, 0, 2},
      {102, 0, 3},  // the asynchronous send block's send mode
      {126, 0, 1}, {128, 0, 25000}, {130, 0, 0}, {153, 0, 0}, {153, 1, 0}, {162, 1, 0}, {166, 0, 0},
  };
  for (const Scalar& s : scalars) {
    if (std::isnan(s.expected)) {
      EXPECT_EQ(nullptr, VexaGetParameterAdress(s.entry, s.element)) << "entry " << s.entry << " element " << s.element;
    } else {
      EXPECT_EQ(s.expected, value(s.entry, s.element)) << "entry " << s.entry << " element " << s.element;
    }
  }
  struct Text {
    unsigned sizeEntry;
    const char* expected;
  };
  for (const Text& t : {Text{19, "string1"}, Text{27, "string5"}, Text{113, "string1"}, Text{151, "0.0.0.0"},
                        Text{153, ""}, Text{163, "Dravnet"}})
    EXPECT_EQ(t.expected, text(t.sizeEntry)) << "entry " << t.sizeEntry;
  // The controller's peer: a dotted IPv4 address of 13 characters.
  const std::string peer = text(149);
  in_addr address{};
  EXPECT_EQ(13u, peer.size()) << peer;
  EXPECT_EQ(1, inet_pton(AF_INET, peer.c_str(), &address)) << peer;
}

TEST_F(TolvaneAdressTables, WritesLandOnTheNamedValueOnly) {
  const P_tolvane__1_sm_master_T before = tolvane__1_sm_master_P;
  VexaSetParameterValueF64(51, 35, -7.5);
  VexaSetParameterValueF64(2, 0, NAN);
  VexaSetParameterValueF64(51, 36, 99.0);   // one past the matrix: entry 52's first value
  VexaSetParameterValueF64(167, 0, 99.0);
  VexaSetParameterValueF64(0xFFFFFFFFu, 0, 99.0);
  for (int i = 0; i < tolvane::kNumParamValues; ++i) {
    const double* a = &tolvane__1_sm_master_P.values[i];
    if (a == tolvane::paramAddress(tolvane__1_sm_master_P, 51, 35)) {
      EXPECT_EQ(-7.5, *a);
    } else if (a == tolvane::paramAddress(tolvane__1_sm_master_P, 2)) {
      EXPECT_TRUE(std::isnan(*a));
    } else {
      EXPECT_EQ(0, std::memcmp(a, &before.values[i], 8)) << "value " << i << " changed";
    }
  }
}

TEST_F(TolvaneAdressTables, EmptyAfterReleaseAndRebuiltIdentically) {
  const std::vector<Row> params = parameterRows();
  const std::vector<Row> signals = signalRows();
  VexaInitAdress();  // on top of the first build
  EXPECT_EQ(params, parameterRows());
  EXPECT_EQ(signals, signalRows());
  VexaUnInitAdress();
  EXPECT_TRUE(allTablesEmpty());
  expectNothingReachable();
  VexaUnInitAdress();
  EXPECT_TRUE(allTablesEmpty());
  VexaInitAdress();
  EXPECT_EQ(params, parameterRows());
  EXPECT_EQ(signals, signalRows());
}

}  // namespace
