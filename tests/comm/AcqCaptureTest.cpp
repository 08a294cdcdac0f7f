// Per-step capture and the frames and files of the acquisition, in one process: the test
// model's time and a few signals of the test's own, a group registered and sized as a model
// would, its settings applied, VexaAcq_Data called once per step, and the host on the data
// connection reading the frames; write-to-file groups store MAT files that SciPy reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaAcq.h"
#include "hostpeer/ScriptAcq.h"
#include "rt/Executive.h"
#include "rt/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rt/RodiZoMain.h"
#include "tmodel_1_sm_master.h"

using namespace hostpeer;
using namespace linktest;

namespace {

constexpr int kSignals = 3;

struct Settings {
  int samples = 10, lowWater = 10, decimation = 1, repeat = 1, continuous = 1;
};

// One subsystem with target requests, a host on the data connection and group `group` of
// three signals; signal i reads i x the call number once `ramp` is on.
struct AcqTarget {
  SysMem mem{"acq", 2005};
  TempDir dir;
  DataHost host;
  ChunkAssembler assembler;
  SimStruct* model = nullptr;
  double values[kSignals] = {};
  double* pointers[kSignals] = {};
  double level = 0, output = 0;
  double* levelPointer = &level;
  double* triggerSignal = &values[0];
  long calls = 0;
  int group;

  explicit AcqTarget(int g = 0, bool trigger = false, int type = 2, int offset = 0) : group(g) {
    VexaHostPrint_SetEcho(false);
    VexaHostLink_SetAllowedHost(0);
    VexaMaster = 1;
    nbSubSys = 1;
    FWrate = 1;
    StatusLocal = StatusRequest = StatusAcqSync = Union_Status{};
    for (auto& w : ACTIVE_ACQGR_MASK) w = 0;
    GBLbuf[0] = 0;
    model = tmodel_1_sm_master();
    if (!startTargetRequests(mem, host)) ADD_FAILURE() << "target requests not set up";
    AcqParam* params = nullptr;
    EXPECT_EQ(VexaAcq_Init(&params), 0);
    for (int i = 0; i < kSignals; ++i) pointers[i] = &values[i];
    if (g < kAcqFirstFileGroup) {
      EXPECT_EQ(VexaAcq_Register(pointers, kSignals, g), 0);
      if (trigger) {
        EXPECT_EQ(VexaAcq_TriggerRegister(&triggerSignal, &levelPointer, &output, g, type, offset), 0);
      }
      EXPECT_EQ(VexaAcq_FinishRegister(), 0);
      setenv("AcquisitionMemory", (std::to_string(g) + ",1000").c_str(), 1);
      EXPECT_EQ(VexaAcq_MemInit(nullptr), 0);
      unsetenv("AcquisitionMemory");
    }
  }
  ~AcqTarget() {
    VexaAcq_CloseAll();
    VexaTargetRequest_Close();
  }

  void apply(const Settings& s) {
    AcqParam& p = AcqLocal.param[group];
    p.samples = s.samples;
    p.lowWater = s.lowWater;
    p.decimation = s.decimation;
    p.decimationChanged = s.decimation != 1;
    p.repeat = s.repeat;
    p.continuous = s.continuous;
    p.armRequest = 2;
    p.updateState = 1;
  }
  void hostReady() { VexaAcqSetBits(&StatusLocal, group, ACQ_BIT_HOST_READY); }

  // One computed step: the model's time, the signals (i x the call number), the capture.
  void step() {
    ++calls;
    tmodel_M->Timing.t[0] = 0.001 * static_cast<double>(calls - 1);
    for (int i = 0; i < kSignals; ++i) values[i] = (i + 1) * static_cast<double>(calls);
    VexaAcq_Data(model, 1);
    VexaTargetRequest_Handle(-1, nullptr);
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) step();
  }

  // The next `count` frames the host received (fewer after `waitMs`).
  size_t used = 0;
  std::vector<AcqFrame> frames(size_t count, int waitMs = 5000) {
    std::vector<AcqFrame> out;
    waitFor(
        [&] {
          VexaTargetRequest_Handle(-1, nullptr);
          auto chunks = host.ofClient(static_cast<uint16_t>(group + kAcqFirstClient));
          for (; used < chunks.size() && out.size() < count; ++used) {
            TransmissionHeader h;
            std::string e;
            if (!decodeTransmissionHeader(chunks[used].data(), h, e)) continue;
            auto m = assembler.feed(h, chunks[used].data(), e);
            if (!m) continue;
            AcqFrame f;
            EXPECT_TRUE(decodeAcqFrame(*m, f, e)) << e;
            out.push_back(f);
          }
          return out.size() >= count;
        },
        waitMs);
    return out;
  }
  // The first signal's values of a frame, one per row.
  static std::vector<double> firstColumn(const AcqFrame& f) {
    std::vector<double> v;
    for (size_t r = 0; r < f.rows(); ++r) v.push_back(f.values[r * f.signalsPerRow]);
    return v;
  }
};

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

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

// SciPy's reading of a MAT file: "rows cols" then the matrix row by row, or the error.
std::string loadMat(const std::string& path, const std::string& variable) {
  const std::string out = path + ".txt";
  // The system Python, where Debian's python3-scipy lives.
  const std::string cmd = "/usr/bin/python3 -c \"import scipy.io,sys; m=scipy.io.loadmat(sys.argv[1])[sys.argv[2]]; "
                          "print(m.shape[0], m.shape[1]); [print(' '.join('%.17g' % v for v in r)) for r in m]\" '" +
                          path + "' '" + variable + "' > '" + out + "' 2>&1";
  std::system(cmd.c_str());
  return readText(out);
}

struct FileTarget : AcqTarget {
  int* state = nullptr;
  explicit FileTarget(const std::string& name, int limit = 0, int samples = 10, int bytes = 100)
      : AcqTarget(25) {
    state = VexaAcq_WriteFileRegister(kSignals, pointers, 0.001, 0, name.c_str(), "data", 25, 1, samples, bytes, limit);
    EXPECT_NE(state, nullptr);
    VexaAcq_OpenCloseFile(-1, 1);  // the step loop does this when execution starts
  }
};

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
