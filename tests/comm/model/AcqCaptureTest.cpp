// Per-step capture and the frames and files of the acquisition, in one process: the test
// model's time and a few signals of the test's own, a group registered and sized as a model
// would, its settings applied, VexaAcq_Data called once per step, and the host on the data
// connection reading the frames; write-to-file groups store MAT files that SciPy reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// A disarmed group holds the step in the no-data-loss wait. The wait runs the executive's
// status exchange on each pass once it is installed; without one (the host link on its own)
// it only waits, and both end with the loop.
int exchanges = 0;
void countedExchange() {
  if (++exchanges == 3) GBLbuf[0] = 1;
}

TEST(AcqCapture, NoDataLossWaitRunsTheInstalledStatusExchange) {
  AcqTarget t;
  t.apply(Settings{});
  AcqLocal.param[0].armRequest = 1;  // disarm
  VexaNoDataLoss = 1;
  VexaAcq_SetStatusExchange(nullptr);
  GBLbuf[0] = 1;
  t.step();
  GBLbuf[0] = 0;
  exchanges = 0;
  VexaAcq_SetStatusExchange(countedExchange);
  t.step();
  EXPECT_EQ(exchanges, 3);
  VexaAcq_SetStatusExchange(nullptr);
  VexaNoDataLoss = 0;
  GBLbuf[0] = 0;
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

// A rising trigger fires on the step where the signal reaches the level exactly; with a
// pre-trigger offset of -k it is looked at once k rows are there, so that a crossing after
// exactly k rows starts the frame with those rows before it.
TEST(AcqCapture, RisingTriggerFiresWhereTheSignalMeetsTheLevel) {
  struct Case {
    const char* what;
    int offset;
    double level;      // the first signal is the call number
    double firstCall;  // of the frame's first row
    size_t crossingRow;
  } cases[] = {
      {"level met exactly", 0, 31, 31, 0},
      {"level passed between two steps", 0, 30.5, 31, 0},
      {"-5: level met after exactly 5 rows", -5, 6, 1, 5},
      {"-5: level passed after exactly 5 rows", -5, 5.5, 1, 5},
      {"-5: a later crossing keeps the last 5 rows", -5, 31, 26, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AcqTarget t(0, true, 2, c.offset);
    t.level = c.level;
    t.apply({20, 20, 1, 1, 1});
    t.hostReady();
    t.steps(80);
    auto f = t.frames(1, 30000);
    ASSERT_EQ(f.size(), 1u);
    const auto col = AcqTarget::firstColumn(f[0]);
    ASSERT_EQ(col.size(), 20u);
    EXPECT_EQ(col[0], c.firstCall);
    EXPECT_EQ(col[c.crossingRow], std::ceil(c.level));
  }
}

// A host reading the data connection knowing only how every client's frames travel, not our
// decoders: each transmission starts with the 39-byte client header (u16 39, u16 client, u32
// chunk index, u8 last-chunk flag, ..., u32 length at 35 = 39 + the chunk's data); a message's
// chunks are numbered from 0, and more of it follow only a chunk of 1400 data bytes that is
// not flagged last.
struct PlainChunkReader {
  std::vector<Bytes> messages;
  std::string fault;
  Bytes current;
  uint32_t next = 0;
  bool open = false;

  void feed(const Bytes& t) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(t[at] | t[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (!fault.empty()) return;
    if (t.size() < 39 || u16(0) != 39 || u32(35) != t.size() || t.size() - 39 > 1400 || t[8] > 1) {
      fault = "a transmission of " + std::to_string(t.size()) + " bytes with a malformed client header";
      return;
    }
    const uint32_t index = u32(4), data = static_cast<uint32_t>(t.size() - 39);
    const bool last = t[8] == 1;
    if (index != (open ? next : 0)) {
      fault = "chunk " + std::to_string(index) + " where " + std::to_string(open ? next : 0) + " was due";
      return;
    }
    if (data < 1400 && !last) {
      fault = "chunk " + std::to_string(index) + " of " + std::to_string(data) + " bytes is not flagged last";
      return;
    }
    if (!open) current.clear();
    open = !last;
    next = index + 1;
    current.insert(current.end(), t.begin() + 39, t.end());
    if (last) messages.push_back(current);
  }
};

// Acquisition frames sent in low-water pieces read whole by that host: each piece is one
// message, the first starting with the 7-byte prefix whose frame length says how many bytes
// the pieces carry in all; the rows are the calls in order, signal i being i x the call.
TEST(AcqCapture, FramesInLowWaterPiecesReadWholeByAPlainChunkReader) {
  struct Case {
    const char* what;
    Settings s;
    bool preTrigger;   // rising edge at call 31, ten rows kept before it
    size_t messages;   // one per piece
    double firstCall;
  } cases[] = {
      {"200 rows in pieces of 50 (1233 then 1200 bytes)", {200, 50, 1, 1, 1}, false, 4, 1},
      {"pieces longer than a chunk (2433 then 2400 bytes)", {200, 100, 1, 1, 1}, false, 2, 1},
      {"one piece: the whole frame in chunks of 1400", {200, 200, 1, 1, 1}, false, 1, 1},
      {"a last piece of what remains", {110, 50, 1, 1, 1}, false, 3, 1},
      {"pre-trigger rows in the first piece", {40, 5, 1, 1, 1}, true, 4, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AcqTarget t(0, c.preTrigger, 2, c.preTrigger ? -10 : 0);
    t.level = 30.5;
    t.apply(c.s);
    t.hostReady();
    t.steps(c.s.samples + 40);
    PlainChunkReader reader;
    size_t used = 0;
    Bytes frame;
    size_t pieces = 0;
    uint64_t announced = 0;
    waitFor(
        [&] {
          VexaTargetRequest_Handle(-1, nullptr);
          auto chunks = t.host.ofClient(static_cast<uint16_t>(kAcqFirstClient));
          for (; used < chunks.size() && reader.fault.empty(); ++used) {
            const size_t before = reader.messages.size();
            reader.feed(chunks[used]);
            if (reader.messages.size() == before || (announced && frame.size() >= announced)) continue;
            const Bytes& m = reader.messages.back();
            if (pieces++ == 0 && m.size() >= 7) announced = (m[2] | m[3] << 8 | m[4] << 16 | uint64_t{m[5]} << 24) + 7;
            frame.insert(frame.end(), m.begin(), m.end());
          }
          return !reader.fault.empty() || (announced && frame.size() >= announced);
        },
        30000);  // a guard against a hang only
    ASSERT_EQ(reader.fault, "");
    ASSERT_GT(announced, 7u);
    EXPECT_EQ(pieces, c.messages);
    ASSERT_EQ(frame.size(), announced);
    const size_t rows = static_cast<size_t>(c.s.samples), values = 7 + 26;
    ASSERT_EQ(frame.size(), values + 8 * kSignals * rows);
    for (size_t r = 0; r < rows; ++r)
      for (int i = 0; i < kSignals; ++i) {
        double v;
        std::memcpy(&v, &frame[values + 8 * (r * kSignals + i)], 8);
        ASSERT_EQ(v, (i + 1) * (c.firstCall + static_cast<double>(r))) << "row " << r << " signal " << i;
      }
  }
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
