#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ssn/Matrix.h"
#include "ssn/SsnServices.h"

namespace {
struct Registration {
  const void* address;
  int size;
  std::string tag;
};
std::vector<Registration>& registrations() {
  static std::vector<Registration> r;
  return r;
}

// Snapshot registrations are recorded while it lives.
struct SnapshotCapture {
  SnapshotCapture() {
    registrations().clear();
    ssnSetSnapshotSink([](void* a, int s, const char* t) {
      registrations().push_back({a, s, t});
      return 1;
    });
  }
  ~SnapshotCapture() { ssnSetSnapshotSink(nullptr); }
};

bool paddingIsZero(const Matrix& m, bool rowLayout) {
  const int lines = rowLayout ? m.x : m.y, used = rowLayout ? m.y : m.x;
  for (int l = 0; l < lines; ++l)
    for (int i = used; i < m.pitch; ++i)
      if (m.m[l * m.pitch + i] != 0.0) return false;
  return true;
}
}  // namespace

TEST(Matrix, SizesLayoutsAndAlignment) {
  struct Case {
    bool rowLayout;
    int x, y, pitch, count, bytes;
  };
  const Case cases[] = {{false, 5, 3, 8, 24, 320}, {true, 5, 3, 4, 20, 288}, {false, 0, 0, 0, 0, 128},
                        {true, 7, 1, 4, 28, 352},  {false, 4, 2, 4, 8, 192}};
  for (const Case& c : cases) {
    Matrix m;
    c.rowLayout ? m.set2(c.x, c.y) : m.set(c.x, c.y);
    EXPECT_EQ(m.pitch, c.pitch) << c.x << "x" << c.y;
    EXPECT_EQ(m.count, c.count);
    EXPECT_EQ(m.bytes, c.bytes);
    ASSERT_NE(m.m, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.m) % 128, 0u);
    EXPECT_GE(reinterpret_cast<char*>(m.m) + m.count * 8, reinterpret_cast<char*>(m.p));
    EXPECT_LE(reinterpret_cast<char*>(m.m) + m.count * 8, reinterpret_cast<char*>(m.p) + m.bytes);
  }
}

TEST(Matrix, CopiesKeepPaddingZero) {
  const double items[] = {1, 2, 3, 4, 5, 6};  // 2 x 3, column-major
  Matrix row;
  row.set2(items, 2, 3);
  EXPECT_EQ(std::vector<double>(row.m, row.m + 8), (std::vector<double>{1, 3, 5, 0, 2, 4, 6, 0}));

  Matrix col;
  col.set(2, 3);
  col.copy(items);
  EXPECT_EQ(std::vector<double>(col.m, col.m + 12), (std::vector<double>{1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0}));
  EXPECT_TRUE(paddingIsZero(col, false));

  Matrix reduced;
  reduced.set2(2, 2);
  reduced.copy2ReducedY(row);
  EXPECT_EQ(std::vector<double>(reduced.m, reduced.m + 8), (std::vector<double>{1, 3, 0, 0, 2, 4, 0, 0}));

  Matrix other;
  other.set2(2, 3);
  other.set(row);
  EXPECT_EQ(std::vector<double>(other.m, other.m + 8), std::vector<double>(row.m, row.m + 8));

  Matrix v;
  v.set(5);
  for (int i = 0; i < 8; ++i) v.m[i] = 1.0;
  v.setZero();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v.m[i], 0.0);
  EXPECT_EQ(v.getCacheLineCount(), 1u);
  Matrix big;
  big.set(14, 16);  // 16 x 16 values: 2048 bytes
  EXPECT_EQ(big.getCacheLineCount(), 32u);
}

TEST(Matrix, ClearKeepsSizesAndResizingReleases) {
  Matrix m;
  m.clear();  // nothing held: nothing happens
  EXPECT_EQ(m.p, nullptr);
  createMatrix(&m, 5, 3);
  createMatrix(&m, 3, 2);  // the first block is released (the leak checker sees it)
  deleteMatrix(&m);
  EXPECT_EQ(m.p, nullptr);
  EXPECT_EQ(m.m, nullptr);
  EXPECT_EQ(m.x, 3);
  EXPECT_EQ(m.y, 2);
  EXPECT_EQ(m.pitch, 4);
  EXPECT_EQ(m.count, 8);
}

TEST(Matrix, RegistersSizesAndColumnDataForSnapshots) {
  SnapshotCapture capture;
  Matrix m;
  ASSERT_EQ(registrations().size(), 5u);
  const void* fields[] = {&m.count, &m.pitch, &m.bytes, &m.x, &m.y};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(registrations()[i].address, fields[i]);
    EXPECT_EQ(registrations()[i].size, 4);
    EXPECT_EQ(registrations()[i].tag, "SSN");
  }
  m.set2(3, 3);  // row layout: nothing registered
  EXPECT_EQ(registrations().size(), 5u);
  m.set(3, 3);
  ASSERT_EQ(registrations().size(), 6u);
  EXPECT_EQ(registrations()[5].address, m.m);
  EXPECT_EQ(registrations()[5].size, m.count * 8);
}

TEST(SparseIndex, RuleThresholds) {
  struct Case {
    int rows, cols;
    std::vector<std::pair<int, int>> used;
    double trigger;
    int expectedCount;  // 0: stays dense
  };
  const Case cases[] = {
      {2, 5, {{0, 1}}, 0.0, 0},                 // 10 positions are never enough
      {3, 4, {{0, 1}, {2, 3}}, 0.8, 2},         // 1 - 2/12 = 0.83 >= 0.8
      {3, 4, {{0, 1}, {1, 1}, {2, 3}}, 0.8, 0},  // 1 - 3/12 = 0.75 < 0.8
  };
  for (const Case& c : cases) {
    Matrix a, b;
    a.set2(c.rows, c.cols);
    b.set2(c.rows, c.cols);
    for (size_t i = 0; i < c.used.size(); ++i)  // spread over both: one matrix suffices
      (i % 2 ? b : a).at2(c.used[i].first, c.used[i].second) = 2.0;
    a.at2(1, 0) = 1e-9;  // equal to epsilon: unused
    Matrix* set[] = {&a, &b};
    SparseIndex index;
    getSparseIndices(set, 2, 1e-9, c.trigger, index);
    EXPECT_EQ(index.count, c.expectedCount) << c.rows << "x" << c.cols;
    if (!c.expectedCount) {
      EXPECT_EQ(index.p, nullptr);
    }
  }
}

TEST(SparseIndex, CompressedRowsAndGather) {
  Matrix a;
  a.set2(2, 6);
  a.at2(0, 1) = 10;
  a.at2(0, 3) = 11;
  a.at2(1, 0) = 12;
  Matrix* set[] = {&a};
  SparseIndex index;
  getSparseIndices(set, 1, 0.0, 0.5, index);
  ASSERT_EQ(index.count, 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(index.xIndices) % 128, 0u);
  EXPECT_EQ(std::vector<int>(index.xIndices, index.xIndices + 3), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(std::vector<int>(index.yIndices, index.yIndices + 3), (std::vector<int>{1, 3, 0}));
  SparseMatrix s;
  s.set(a, index);
  s.set(a, index);  // re-gathering releases the previous block
  EXPECT_EQ(std::vector<double>(s.sparseValues, s.sparseValues + 3), (std::vector<double>{10, 11, 12}));
}
