// A write-to-file group against the file output in the send thread: blocks are stored while
// the step thread writes the next ones. The file holds whole columns (the three signals and
// the time of one call) in contiguous blocks: the pending-block count and the buffer
// counters hand the blocks over without a torn or overwritten one.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AcqTarget.h"

using namespace acqtest;

namespace {

TEST(AcqSendThread, FileBlocksAreStoredWhileTheNextIsWritten) {
  FileTarget t("threaded.mat", 0, 10, 4000, true);  // room for several blocks
  ASSERT_EQ(*t.state, ACQ_FILE_OPEN);
  t.steps(300);
  ASSERT_TRUE(t.stop());
  std::istringstream in(loadMat(t.dir.path + "/threaded.mat", "data"));
  size_t rows = 0, cols = 0;
  ASSERT_TRUE(in >> rows >> cols);
  EXPECT_EQ(rows, 4u);
  EXPECT_GE(cols, 100u);
  EXPECT_EQ(cols % 10, 0u);
  std::vector<std::vector<double>> m(rows, std::vector<double>(cols));
  for (auto& r : m)
    for (auto& v : r) in >> v;
  for (size_t k = 0; k < cols; ++k) {
    for (size_t i = 1; i < rows; ++i) EXPECT_EQ(m[i][k], i * m[1][k]) << k;
    EXPECT_NEAR(m[0][k], 0.001 * m[1][k], 1e-12) << k;
    if (k % 10) {
      EXPECT_EQ(m[1][k], m[1][k - 1] + 1) << k;
    } else if (k) {
      EXPECT_GT(m[1][k], m[1][k - 1]) << k;
    }
  }
}

}  // namespace
