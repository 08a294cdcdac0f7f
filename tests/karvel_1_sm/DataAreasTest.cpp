// Layout and defaults of the model's data areas, read through the entry tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "karvel_1_sm/karvel_1_sm_master_data.h"

namespace {

using karvel::kParamLayout;
using karvel::kSignalLayout;

// A fresh image with the registration's infinities, restored after each test.
class DataAreas : public ::testing::Test {
 public:
  void SetUp() override { karvel::loadParamDefaults(p); }
  void TearDown() override { karvel::loadParamDefaults(karvel_1_sm_master_P); }
  P_karvel_1_sm_master_T& p = karvel_1_sm_master_P;
  double at(int entry, int element = 0) { return *karvel::paramAddress(p, entry, element); }
};

TEST_F(DataAreas, ParameterEntriesCoverTheAreaExceptTheTwoUnlistedStretches) {
  EXPECT_EQ(723u * 8u, sizeof(P_karvel_1_sm_master_T));
  EXPECT_EQ(5784u, sizeof(P_karvel_1_sm_master_T));  // the size the snapshot routines report
  std::vector<int> owner(karvel::kNumParamDoubles, -1);
  unsigned elements = 0;
  for (int e = 0; e < karvel::kNumParamEntries; ++e) {
    const karvel::EntryRow& r = kParamLayout.rows[e];
    EXPECT_EQ(8u, r.width);
    ASSERT_GT(r.count, 0u);
    if (e > 0) {
      EXPECT_GT(r.offset, kParamLayout.rows[e - 1].offset) << "entry " << e << " out of order";
    }
    for (unsigned k = 0; k < r.count; ++k) {
      double* a = karvel::paramAddress(p, e, k);
      ASSERT_NE(nullptr, a);
      const long i = a - p.values;
      ASSERT_GE(i, 0);
      ASSERT_LT(i, karvel::kNumParamDoubles);
      EXPECT_EQ(-1, owner[i]) << "entries " << owner[i] << " and " << e << " overlap";
      owner[i] = e;
      ++elements;
    }
  }
  EXPECT_EQ(669u, elements);
  // The 54 doubles no entry reaches: 4 right after entry 12, 50 right after entry 444.
  std::vector<int> unlisted;
  for (int i = 0; i < karvel::kNumParamDoubles; ++i)
    if (owner[i] < 0) unlisted.push_back(i);
  ASSERT_EQ(54u, unlisted.size());
  const int after12 = karvel::paramIndex(12) + 4;
  const int after444 = int(kParamLayout.rows[444].offset / 8 + kParamLayout.rows[444].count);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(after12 + k, unlisted[k]);
    EXPECT_EQ(0.0, p.values[after12 + k]);
  }
  for (int k = 0; k < 50; ++k) EXPECT_EQ(after444 + k, unlisted[4 + k]);
  EXPECT_EQ(karvel::paramIndex(13), after12 + 4);
  EXPECT_EQ(karvel::paramIndex(445), after444 + 50);
  EXPECT_EQ(karvel::kNumParamDoubles, karvel::paramIndex(468) + 1);
}

TEST_F(DataAreas, AddressLookUpsRejectOutOfRangeNumbers) {
  EXPECT_NE(nullptr, karvel::paramAddress(p, 12, 3));
  EXPECT_EQ(nullptr, karvel::paramAddress(p, 12, 4)) << "the memory after it is not entry 12's";
  EXPECT_EQ(nullptr, karvel::paramAddress(p, 469, 0));
  EXPECT_EQ(nullptr, karvel::paramAddress(p, 0xFFFFFFFFu, 0));
  EXPECT_EQ(nullptr, karvel::paramAddress(p, 0, 1));
  EXPECT_EQ(nullptr, karvel::signalAddress(karvel_1_sm_master_B, 604, 0));
  EXPECT_EQ(nullptr, karvel::signalAddress(karvel_1_sm_master_B, 130, 18));
  EXPECT_NE(nullptr, karvel::signalAddress(karvel_1_sm_master_B, 130, 17));
}

// Dialog parameters decoded from the area as a child block reads them: a size entry
// (rows, columns) and, unless empty, a values entry right after it.
struct Decoded {
  int rows, cols;
  std::vector<double> values;
  std::string text() const {
    std::string s;
    for (double v : values) s += char(int(v));
    return s;
  }
};

struct ChildRange {
  int child, first, last, params;
};
const ChildRange kChildren[] = {{0, 40, 67, 14},    {1, 80, 83, 2},     {2, 88, 107, 10},  {3, 108, 117, 5},
                                {4, 123, 126, 2},   {5, 152, 153, 1},   {6, 256, 275, 10}, {7, 276, 285, 5},
                                {8, 307, 310, 2},   {9, 375, 400, 13},  {10, 401, 444, 27}};

std::vector<Decoded> decodeChild(DataAreas* f, const ChildRange& c, int* firstValuesEntry = nullptr) {
  std::vector<Decoded> out;
  int e = c.first;
  while (e <= c.last) {
    const karvel::EntryRow& size = kParamLayout.rows[e];
    EXPECT_EQ(2u, size.count) << "size entry " << e;
    Decoded d{int(f->p.values[size.offset / 8]), int(f->p.values[size.offset / 8 + 1]), {}};
    ++e;
    if (d.rows * d.cols > 0) {
      const karvel::EntryRow& v = kParamLayout.rows[e];
      EXPECT_EQ(unsigned(d.rows * d.cols), v.count) << "values entry " << e;
      EXPECT_EQ(size.offset + 16, v.offset) << "values follow their size entry";
      if (firstValuesEntry && out.size() == 2) *firstValuesEntry = e;
      for (unsigned k = 0; k < v.count; ++k) d.values.push_back(f->p.values[v.offset / 8 + k]);
      ++e;
    }
    out.push_back(d);
  }
  EXPECT_EQ(c.last + 1, e) << "child " << c.child;
  return out;
}

TEST_F(DataAreas, DialogParametersDecodeAsTheirBlocksReadThem) {
  int dialogEntries = 0, dialogElements = 0, dialogParams = 0;
  std::vector<std::vector<Decoded>> children;
  for (const ChildRange& c : kChildren) {
    children.push_back(decodeChild(this, c));
    EXPECT_EQ(size_t(c.params), children.back().size()) << "child " << c.child;
    dialogParams += int(children.back().size());
    for (int e = c.first; e <= c.last; ++e) {
      ++dialogEntries;
      dialogElements += int(kParamLayout.rows[e].count);
    }
  }
  EXPECT_EQ(91, dialogParams);
  EXPECT_EQ(172, dialogEntries);
  EXPECT_EQ(349, dialogElements);
  // Block parameters are the rest: 297 entries, 320 elements.
  int blockEntries = 0, blockElements = 0;
  for (int e = 0; e < karvel::kNumParamEntries; ++e) {
    bool dialog = false;
    for (const ChildRange& c : kChildren) dialog |= e >= c.first && e <= c.last;
    if (dialog) continue;
    ++blockEntries;
    blockElements += int(kParamLayout.rows[e].count);
    const unsigned expected = e == 12 ? 4 : (e == 121 || e == 122 || e == 305 || e == 306) ? 6 : 1;
    EXPECT_EQ(expected, kParamLayout.rows[e].count) << "block entry " << e;
  }
  EXPECT_EQ(297, blockEntries);
  EXPECT_EQ(320, blockElements);

  const auto& recv = children[0];
  EXPECT_EQ((std::vector<double>{2}), recv[3].values);
  for (int k = 0; k < 5; ++k) EXPECT_EQ("string" + std::to_string(k + 1), recv[7 + k].text());
  EXPECT_EQ(55.0, recv[13].values.at(0));
  EXPECT_EQ(3, children[1][1].rows);
  EXPECT_EQ(1, children[1][1].cols);
  EXPECT_EQ((std::vector<double>{0, 0, 0}), children[1][1].values);
  EXPECT_EQ(5e-05, children[7][4].values.at(0));
  EXPECT_EQ("string5", children[9][12].text());
  const auto& ctrl = children[10];
  EXPECT_EQ(23002.0, ctrl[2].values.at(0));
  EXPECT_EQ(23001.0, ctrl[3].values.at(0));
  EXPECT_EQ(13u, ctrl[13].values.size()) << "the peer address text";
  EXPECT_EQ("0.0.0.0", ctrl[14].text());
  for (int k = 15; k < 25; ++k) {
    EXPECT_EQ(0, ctrl[k].rows * ctrl[k].cols);
    EXPECT_TRUE(ctrl[k].values.empty());
  }
  EXPECT_EQ("Dravnet", ctrl[25].text());
  EXPECT_EQ(0.0, ctrl[26].values.at(0));
}

TEST_F(DataAreas, InfinitiesAreWrittenByTheRegistrationNotTheImage) {
  int svpwm2 = 0, svpwm6 = 0;
  decodeChild(this, kChildren[2], &svpwm2);
  decodeChild(this, kChildren[6], &svpwm6);
  struct Case {
    int entry;
    double value;
  } cases[] = {{71, HUGE_VAL}, {72, -HUGE_VAL}, {157, HUGE_VAL}, {243, HUGE_VAL}, {244, -HUGE_VAL},
               {313, HUGE_VAL}, {svpwm2, HUGE_VAL}, {svpwm6, HUGE_VAL}};
  for (const Case& c : cases) EXPECT_EQ(0.0, at(c.entry)) << "image, entry " << c.entry;
  karvel::setNonFiniteParameters(p);
  int infinite = 0;
  for (int i = 0; i < karvel::kNumParamDoubles; ++i) infinite += std::isinf(p.values[i]);
  EXPECT_EQ(8, infinite);
  for (const Case& c : cases) EXPECT_EQ(c.value, at(c.entry)) << "after registration, entry " << c.entry;
}

TEST_F(DataAreas, BlockParameterDefaultsThroughTheEntryNumbers) {
  struct Case {
    int entry, element;
    double value;
  } cases[] = {
      {0, 0, 481.1252243246882}, {1, 0, 5e-05},   {5, 0, 5760},      {8, 0, 60},     {10, 0, 60},
      {12, 0, 0},                {12, 3, 3},      {14, 0, 6.283185307179586},        {19, 0, 0.3333333333333333},
      {36, 0, 1.5},              {39, 0, 2},      {70, 0, 6.283185307179586},        {73, 0, -1},
      {78, 0, 2.0943951023931953}, {85, 0, -1.1}, {118, 0, 0},       {119, 0, 0.017453292519943295},
      {121, 5, 0.001},           {122, 0, -0.001}, {131, 0, 57.29577951308232},       {141, 0, 2},
      {155, 0, 1000},            {164, 0, 5e-05}, {172, 0, -2},      {179, 0, -0.666}, {186, 0, 1},
      {223, 0, 0.5},             {225, 0, -0.866}, {230, 0, 376.99111843077515},      {231, 0, 92},
      {238, 0, 1},               {242, 0, 6.283185307179586},        {255, 0, 2},      {287, 0, 359.2584956081995},
      {297, 0, -0.8564473365755934}, {304, 0, -0.48358794857516113}, {306, 5, -0.001}, {311, 0, 1000},
      {320, 0, 1},               {340, 0, -2},    {363, 0, 92},      {364, 0, 376.99111843077515},
      {371, 0, 1},               {372, 0, 2},     {373, 0, 2},       {374, 0, 0},      {448, 0, 5e-05},
      {451, 0, 0.9},             {453, 0, 0.1},   {456, 0, 0.5},     {458, 0, 1},      {468, 0, 0.5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, at(c.entry, c.element)) << "entry " << c.entry << "[" << c.element << "]";
  // The constant table: the complex operator's parts, then the quadrature matrix.
  const double* k = karvel::constantTable(p);
  EXPECT_EQ(-0.5, k[0]);
  EXPECT_EQ(-0.8660254037844386, k[1]);
  EXPECT_EQ(0.8660254037844386, k[31 - 2]);
  EXPECT_TRUE(std::signbit(k[32 + 2])) << "negative zero kept";
  EXPECT_EQ(0.5773502691896258, k[32 + 5]);
  EXPECT_EQ(0.0, k[49]);
}

TEST_F(DataAreas, SignalEntriesAreDoublesExceptFiveBooleans) {
  EXPECT_EQ(12256u, sizeof(B_karvel_1_sm_master_T));
  unsigned doubles = 0, booleans = 0, end = 0;
  for (int e = 0; e < karvel::kNumSignalEntries; ++e) {
    const karvel::EntryRow& r = kSignalLayout.rows[e];
    const bool boolean = e >= 577 && e <= 581;
    EXPECT_EQ(boolean ? 1u : 8u, r.width) << "signal " << e;
    EXPECT_GE(r.offset, end) << "signal " << e << " overlaps";
    EXPECT_EQ(0u, r.offset % r.width);
    end = r.offset + r.width * r.count;
    (boolean ? booleans : doubles) += r.count;
    auto* first = static_cast<unsigned char*>(karvel::signalAddress(karvel_1_sm_master_B, e, 0));
    auto* last = static_cast<unsigned char*>(karvel::signalAddress(karvel_1_sm_master_B, e, r.count - 1));
    EXPECT_EQ(first + (r.count - 1) * r.width, last);
    EXPECT_LE(last + r.width, reinterpret_cast<unsigned char*>(&karvel_1_sm_master_B + 1));
  }
  EXPECT_EQ(1531u, doubles);
  EXPECT_EQ(5u, booleans);
  EXPECT_EQ(1536u, doubles + booleans);
  EXPECT_LE(end, 12256u);
  // Widths quoted where the signals are used.
  struct Case {
    int entry;
    unsigned count;
  } widths[] = {{0, 6}, {12, 6}, {13, 8}, {83, 6}, {111, 3}, {123, 6}, {130, 18}, {131, 6}, {136, 3},
                {203, 2}, {245, 2}, {429, 15}, {430, 6}, {492, 2}, {575, 1}, {582, 6}, {603, 6}};
  for (const Case& c : widths) EXPECT_EQ(c.count, kSignalLayout.rows[c.entry].count) << "signal " << c.entry;
}

TEST_F(DataAreas, WorkMemoryHoldsTheStatedMembers) {
  size_t counts[5] = {};
  size_t end = 0;
  int lastKind = -1;
  std::vector<int> sectionOrder;
  for (int m = 0; m < karvel::kNumDwMembers; ++m) {
    const karvel::DwMember& d = karvel::kDwMembers[m];
    EXPECT_GE(d.offset, end) << d.name << " overlaps its predecessor";
    const size_t width = d.kind == karvel::DwKind::Double      ? 8
                         : d.kind == karvel::DwKind::Reference ? sizeof(void*)
                         : d.kind == karvel::DwKind::Int       ? 4
                                                               : 1;
    end = d.offset + d.count * width;
    counts[int(d.kind)] += d.count;
    if (int(d.kind) != lastKind) sectionOrder.push_back(lastKind = int(d.kind));
  }
  EXPECT_LE(end, sizeof(DW_karvel_1_sm_master_T));
  EXPECT_EQ(397526u, counts[int(karvel::DwKind::Double)]);
  EXPECT_EQ(105u, counts[int(karvel::DwKind::Reference)]);
  EXPECT_EQ(203u, counts[int(karvel::DwKind::Int)]);
  EXPECT_EQ(7u, counts[int(karvel::DwKind::Flag)]);
  EXPECT_EQ(12u, counts[int(karvel::DwKind::Int8)]);
  using K = karvel::DwKind;
  EXPECT_EQ((std::vector<int>{int(K::Double), int(K::Reference), int(K::Int), int(K::Flag), int(K::Double),
                              int(K::Int8), int(K::Double), int(K::Int8)}),
            sectionOrder);
  // On the 32-bit target the members add up to 3,181,459 bytes, 3,181,464 once aligned.
  size_t target = 0;
  for (int m = 0; m < karvel::kNumDwMembers; ++m)
    target += karvel::kDwMembers[m].count * karvel::targetWidth(karvel::kDwMembers[m].kind);
  EXPECT_EQ(3181459u, target);
  EXPECT_EQ(3181464u, (target + 7) / 8 * 8);
  EXPECT_EQ(393216u, sizeof(karvel_1_sm_master_DW.TransportDelay_Buf) / 8);
  EXPECT_EQ(56u, sizeof(X_karvel_1_sm_master_T) / 8);
}

TEST_F(DataAreas, RegistrationClearsEverythingButTheParameters) {
  karvel_1_sm_master_B.signals[5] = 1;
  karvel_1_sm_master_B.comparisons[4] = 1;
  karvel_1_sm_master_DW.PulseCounter = 9;
  karvel_1_sm_master_DW.Tail_Sign1[5] = 2;
  karvel_1_sm_master_X.x[55] = 3;
  karvel_1_sm_master_PeriodicIndX[3] = 54;
  karvel_1_sm_master_PeriodicRngX[7] = 1;
  karvel_1_sm_master_PrevZCX[1] = 3;
  p.values[7] = 42;
  karvel::clearAreas();
  auto zero = [](const void* a, size_t n) {
    const auto* b = static_cast<const unsigned char*>(a);
    for (size_t i = 0; i < n; ++i)
      if (b[i]) return false;
    return true;
  };
  EXPECT_TRUE(zero(&karvel_1_sm_master_B, sizeof karvel_1_sm_master_B));
  EXPECT_TRUE(zero(&karvel_1_sm_master_DW, sizeof karvel_1_sm_master_DW));
  EXPECT_TRUE(zero(&karvel_1_sm_master_X, sizeof karvel_1_sm_master_X));
  EXPECT_TRUE(zero(karvel_1_sm_master_PeriodicIndX, sizeof karvel_1_sm_master_PeriodicIndX));
  EXPECT_TRUE(zero(karvel_1_sm_master_PeriodicRngX, sizeof karvel_1_sm_master_PeriodicRngX));
  EXPECT_TRUE(zero(karvel_1_sm_master_PrevZCX, sizeof karvel_1_sm_master_PrevZCX));
  EXPECT_EQ(42.0, p.values[7]);
}

}  // namespace
