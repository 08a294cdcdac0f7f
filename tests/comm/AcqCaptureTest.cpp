// Per-step capture and the frames and files of the acquisition, in one process: the test
// model's time and a few signals of the test's own, a group registered and sized as a model
// would, its settings applied, VexaAcq_Data called once per step, and the host on the data
// connection reading the frames; write-to-file groups store MAT files that SciPy reads.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AcqTarget.h"

using namespace acqtest;

namespace {

// Which calls a frame's rows come from, for decimation and repeat factor.
TEST(AcqCapture, RowsFollowDecimationAndRepeatFactor) {
  struct Case {
    const char* what;
    Settings s;
    std::vector<double> calls;
  } cases[] = {
      {"every call", {4, 4, 1, 1, 1}, {1, 2, 3, 4}},
      {"decimation 3: calls 1, 4, 7, 10", {4, 4, 3, 1, 1}, {1, 4, 7, 10}},
      {"decimation 2", {3, 3, 2, 1, 1}, {1, 3, 5}},
  };
  for (const auto& c : cases) {
    AcqTarget t;
    t.apply(c.s);
    t.hostReady();
    t.steps(40);
    auto f = t.frames(1);
    ASSERT_EQ(f.size(), 1u) << c.what;
    EXPECT_EQ(AcqTarget::firstColumn(f[0]), c.calls) << c.what;
    EXPECT_EQ(f[0].startPass, 0) << c.what;
    EXPECT_EQ(f[0].fixedSignals, kSignals) << c.what;
    // Every row holds the three signals of its call.
    for (size_t r = 0; r < f[0].rows(); ++r)
      for (int i = 0; i < kSignals; ++i)
        EXPECT_EQ(f[0].values[r * kSignals + i], (i + 1) * c.calls[r]) << c.what << " row " << r;
  }
}

// Continuous frames follow each other without a gap once the host takes each one; a host
// that is not ready gets nothing, and the group waits for it.
TEST(AcqCapture, ContinuousFramesNeedTheHostReadyForEach) {
  AcqTarget t;
  t.apply({5, 5, 2, 1, 1});
  t.steps(30);
  EXPECT_TRUE(t.frames(1, 300).empty());  // never ready: nothing sent
  t.hostReady();
  t.steps(30);
  auto first = t.frames(1);
  ASSERT_EQ(first.size(), 1u);
  t.hostReady();
  t.steps(12);
  auto second = t.frames(1);
  ASSERT_EQ(second.size(), 1u);
  // The second frame's rows continue where the first stopped, every 2nd call.
  const auto a = AcqTarget::firstColumn(first[0]), b = AcqTarget::firstColumn(second[0]);
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  for (size_t r = 1; r < 5; ++r) EXPECT_EQ(b[r] - b[r - 1], 2) << r;
  EXPECT_GT(b[0], a[4]);
  EXPECT_EQ(second[0].startPass, b[0] - 1);  // the pass counter of the frame's first row
}

// Single shot: one frame, then the group stays disarmed until an arm command.
TEST(AcqCapture, SingleShotDisarmsAfterOneFrame) {
  AcqTarget t;
  t.apply({4, 4, 1, 1, 0});
  t.hostReady();
  t.steps(10);
  ASSERT_EQ(t.frames(1).size(), 1u);
  t.hostReady();
  t.steps(20);
  EXPECT_TRUE(t.frames(1, 300).empty());
  EXPECT_EQ(AcqLocal.control[0].armed, 0);
  AcqLocal.param[0].armRequest = 2;
  AcqLocal.param[0].updateState = 1;
  t.steps(20);
  EXPECT_EQ(t.frames(1).size(), 1u);
}

// A rising-edge trigger with offset -10 keeps ten rows before the crossing: the crossing is
// row 10 of the frame, and the frame's start pass is the pass of its first row.
TEST(AcqCapture, PreTriggerOffsetPutsTheCrossingAtRowTen) {
  AcqTarget t(0, true, 2, -10);
  t.apply({20, 20, 1, 1, 1});
  t.hostReady();
  t.level = 30.5;  // the first signal is the call number: it crosses on call 31
  t.steps(80);
  auto f = t.frames(1);
  ASSERT_EQ(f.size(), 1u);
  const auto col = AcqTarget::firstColumn(f[0]);
  ASSERT_EQ(col.size(), 20u);
  EXPECT_EQ(col[10], 31);
  EXPECT_EQ(col[9], 30);
  EXPECT_EQ(col[0], 21);
  EXPECT_EQ(f[0].startPass, 20);  // call 21 ran at pass 20
}


// The write-to-file group stores a 4 x N double matrix: the step end times, then 1, 2 and
// 3 times them (the test's signals are i x the call number, the step 1 ms).
TEST(AcqFiles, WriteToFileGroupStoresAMatrixSciPyReads) {
  FileTarget t("run1.mat");
  ASSERT_EQ(*t.state, ACQ_FILE_OPEN);
  t.steps(35);
  ASSERT_EQ(VexaAcq_WriteFileChangeName(25, nullptr, nullptr), 0);
  t.steps(5);
  for (int i = 0; i < 200 && *t.state != ACQ_FILE_CLOSED; ++i) t.steps(1);
  ASSERT_EQ(*t.state, ACQ_FILE_CLOSED);
  const std::string text = loadMat(t.dir.path + "/run1.mat", "data");
  std::istringstream in(text);
  size_t rows = 0, cols = 0;
  ASSERT_TRUE(in >> rows >> cols) << text;
  EXPECT_EQ(rows, 4u);
  ASSERT_GE(cols, 30u) << text;  // three whole blocks of ten
  EXPECT_EQ(cols % 10, 0u);
  std::vector<std::vector<double>> m(rows, std::vector<double>(cols));
  for (auto& r : m)
    for (auto& v : r) in >> v;
  for (size_t k = 0; k < cols; ++k) {
    EXPECT_NEAR(m[0][k], 0.001 * static_cast<double>(k + 1), 1e-12) << k;
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(m[i][k], static_cast<double>(i * (k + 1))) << i << "," << k;
  }
  // The host was told of the file's opening (30) and closing (33).
  for (uint16_t code : {uint16_t{30}, uint16_t{33}}) {
    bool seen = waitFor(
        [&] {
          for (auto& r : t.host.ofCommand(code))
            if (recordText(r) == t.dir.path + "/run1.mat") return true;
          return false;
        },
        5000);
    EXPECT_TRUE(seen) << "notification " << code;
  }
}

TEST(AcqFiles, RegistrationChecksGroupAndRaisesTheBuffer) {
  AcqTarget t(0);
  double* sig[kSignals] = {&t.values[0], &t.values[1], &t.values[2]};
  EXPECT_EQ(VexaAcq_WriteFileRegister(kSignals, sig, 0.001, 0, "a.mat", "v", 24, 1, 10, 100, 0), nullptr);
  EXPECT_EQ(VexaAcq_WriteFileRegister(kSignals, sig, 0.001, 0, "a.mat", "v", 30, 1, 10, 100, 0), nullptr);
  EXPECT_STREQ(AcqLocal.message,
               "ZqWriteFile (filename=a.mat): bad acquisition group number 31 (must be between 26 et 30 incl.)");
  EXPECT_EQ(VexaAcq_WriteFileRegister(kSignals, sig, 0.001, 0, "", "v", 26, 1, 10, 100, 0), nullptr);
  ASSERT_NE(VexaAcq_WriteFileRegister(kSignals, sig, 0.001, 0, "run1.mat", "v", 27, 1, 10, 100, 0), nullptr);
  EXPECT_EQ(AcqLocal.control[27].connection.bufferSize, 4142 + 11 + 346);
  EXPECT_EQ(std::string(AcqLocal.control[27].filePath), t.dir.path + "/run1.mat");
  EXPECT_EQ(VexaAcq_WriteFileRegister(kSignals, sig, 0.001, 0, "b.mat", "v", 27, 1, 10, 100, 0), nullptr);
  const std::string tooLong = "/" + std::string(300, 'x');
  EXPECT_EQ(VexaAcq_WriteFileChangeName(27, tooLong.c_str(), "v"), -1);
  EXPECT_EQ(VexaAcq_WriteFileChangeName(24, "c.mat", "v"), -1);
  EXPECT_EQ(VexaAcq_WriteFileStatus(24), nullptr);
  EXPECT_EQ(VexaAcq_WriteFileStatus(27), &AcqLocal.control[27].fileState);
}

// A size limit stops logging before the block that would pass it: with the header of
// 4 + 21 bytes and blocks of 10 x 4 doubles, a limit of 1000 bytes holds three blocks.
TEST(AcqFiles, SizeLimitStopsBeforeTheBlockThatWouldPassIt) {
  FileTarget t("limited.mat", 1000);
  t.steps(80);
  for (int i = 0; i < 200 && *t.state != ACQ_FILE_CLOSED; ++i) t.steps(1);
  ASSERT_EQ(*t.state, ACQ_FILE_CLOSED);
  const std::string text = loadMat(t.dir.path + "/limited.mat", "data");
  EXPECT_EQ(text.substr(0, text.find('\n')), "4 30") << text;
}

// Renaming while open closes the file on one pass and opens the new one on a later pass.
TEST(AcqFiles, RenamingWhileOpenClosesThenOpensTheNewFile) {
  FileTarget t("first.mat");
  t.steps(20);
  ASSERT_EQ(VexaAcq_WriteFileChangeName(25, "second.mat", "data"), 0);
  std::vector<int> states;
  for (int i = 0; i < 60; ++i) {
    t.step();
    if (states.empty() || states.back() != *t.state) states.push_back(*t.state);
  }
  // Closing, closed, opening, open again (a full block buffer may show as 4 on the way).
  std::vector<int> seen;
  for (int s : states)
    if (s != ACQ_FILE_FULL && (seen.empty() || seen.back() != s)) seen.push_back(s);
  EXPECT_EQ(seen, (std::vector<int>{ACQ_FILE_CLOSING, ACQ_FILE_CLOSED, ACQ_FILE_OPENING, ACQ_FILE_OPEN}));
  VexaAcq_WriteFileChangeName(25, nullptr, nullptr);
  for (int i = 0; i < 200 && *t.state != ACQ_FILE_CLOSED; ++i) t.steps(1);
  EXPECT_EQ(loadMat(t.dir.path + "/first.mat", "data").substr(0, 4), "4 20");
  const std::string second = loadMat(t.dir.path + "/second.mat", "data");
  EXPECT_EQ(second.substr(0, 2), "4 ") << second;
}

// A file that cannot take its blocks (disk full) puts the group in the error state; what
// failed is not counted as written.
TEST(AcqFiles, DiskFullSetsTheErrorState) {
  FileTarget t("/dev/full");
  t.steps(40);
  EXPECT_EQ(*t.state, ACQ_FILE_ERROR);
  EXPECT_EQ(AcqLocal.descriptor[25].rowsWritten, 0);
}

}  // namespace
