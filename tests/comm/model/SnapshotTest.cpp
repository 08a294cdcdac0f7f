// The snapshot service on the test model: the step-0 file and its layout, a restore that
// puts the model back (and leaves its reference members alone), host requests and their
// file names, feedback, refused files (every cut, a seeded mutation fuzz, other sizes, other
// regions), a failed write, and the disabled and parameters-only modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaSnapshot.h"
#include "hostpeer/HostServices.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/RunState.h"
#include "tmodel_1_sm_master.h"

using namespace hostpeer;
using namespace linktest;

namespace {

using Image = std::vector<uint8_t>;

Image readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const uint8_t* data, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// Everything a restore may change, byte for byte.
struct ModelState {
  Image p, b, dw, x, region;
  double step = 0, applied = 0;
  static ModelState now() {
    ModelState s;
    auto grab = [](const void* a, size_t n) { return Image(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(a) + n); };
    s.p = grab(&tmodel_P, sizeof tmodel_P);
    s.b = grab(&tmodel_B, sizeof tmodel_B);
    s.dw = grab(&tmodel_DW, vexaSizeDwork);
    s.x = grab(&tmodel_X, sizeof tmodel_X);
    s.region = grab(tmodel_Region, sizeof tmodel_Region);
    s.step = *VexaRtMemStepCounter();
    s.applied = *VexaRtMemAppliedStep();
    return s;
  }
  bool operator==(const ModelState&) const = default;
};

// Changes every part of the state a snapshot holds.
void disturb() {
  tmodel_P.IntegratorGain = 9.0;
  tmodel_B.Sum = -3.0;
  tmodel_DW.CounterState = 77.0;
  tmodel_DW.OutputCalls = 5;
  tmodel_DW.Work[3] = -1.5;
  tmodel_X.Integrator_CSTATE = 12.0;
  tmodel_Region[2] = 7.0;
  *VexaRtMemStepCounter() = 1234;
  *VexaRtMemAppliedStep() = 0.5;
}

// The test model set up as a subsystem with target requests, a host on the data connection
// and the snapshot service, in a folder of its own.
struct SnapTarget {
  SysMem mem{"snap", 2005};
  TempDir dir;
  DataHost host;
  ChunkAssembler assembler;
  SimStruct* model = nullptr;
  int init = 0;

  explicit SnapTarget(bool enabled = true, long workElements = 64) {
    VexaHostPrint_SetEcho(false);
    VexaHostLink_SetAllowedHost(0);
    setenv("VX_TMODEL_WORK", std::to_string(workElements).c_str(), 1);
    snapshotEnabled = enabled ? 1 : 0;
    VexaMaster = 1;
    statusSnapshot = 0;
    snapshotCommand = 0;
    StatusLocal = Union_Status{};
    std::snprintf(MODEL_NAME, sizeof MODEL_NAME, "%s", "tmodel_1_sm_master");
    std::snprintf(originalModelPath, sizeof originalModelPath, "%s", dir.path.c_str());
    model = tmodel_1_sm_master();
    MdlStart();
    *VexaRtMemStepCounter() = 0;
    *VexaRtMemAppliedStep() = 0.001;
    if (!startTargetRequests(mem, host)) ADD_FAILURE() << "target requests not set up";
    init = VexaSnapshot_Init(model);
  }
  ~SnapTarget() {
    VexaSnapshot_Close();
    VexaTargetRequest_Close();
    MdlTerminate();
    snapshotEnabled = 1;
    unsetenv("VX_TMODEL_WORK");
  }
  std::string zeroFile() const { return dir.path + "/zqtmodel_sm_master_0.snap"; }

  // Feedback frames of client 3 received so far (after sending what is queued).
  std::vector<ServiceFeedback> feedback(size_t count) {
    std::vector<ServiceFeedback> out;
    size_t used = 0;
    waitFor(
        [&] {
          VexaTargetRequest_Handle(-1, nullptr);
          auto chunks = host.ofClient(3);
          for (; used < chunks.size(); ++used) {
            TransmissionHeader h;
            std::string e;
            if (!decodeTransmissionHeader(chunks[used].data(), h, e)) continue;
            if (auto m = assembler.feed(h, chunks[used].data(), e)) {
              ServiceFeedback f;
              if (decodeServiceFeedback(*m, kVexaSnapFeedbackText, f, e)) out.push_back(f);
            }
          }
          return out.size() >= count;
        },
        count ? 5000 : 50);
    return out;
  }
  // The file's fate through the preparation and, when accepted, the restore.
  int restore(const std::string& path) {
    if (!path.empty()) {
      Bytes request = buildSnapshotRequest(52, path);
      EXPECT_EQ(VexaSnapshot_Recv(nullptr, request.data(), static_cast<int32_t>(request.size())), 0);
    }
    statusSnapshot = 14;
    if (VexaSnapshot_RestorePrep(model) != 13) return statusSnapshot;
    statusSnapshot = 10;
    return VexaSnapshot_Restore(model);
  }
  int take() {
    statusSnapshot = 5;
    VexaSnapshot_Take(model, 1, 0);
    return VexaSnapshot_WaitIsDone();
  }
};

// The step-0 file has the capacity's size; restoring it puts back every part of the state,
// but never the work area's reference member (an address of the run).
TEST(Snapshot, StepZeroFileRestoresTheModel) {
  SnapTarget t;
  ASSERT_EQ(t.init, 1);
  const ModelState before = ModelState::now();
  VexaSnapshot_StepZero(t.model);
  EXPECT_EQ(statusSnapshot, 0);
  struct stat st{};
  ASSERT_EQ(::stat(t.zeroFile().c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint32_t>(st.st_size), VexaSnapshot_Capacity());
  EXPECT_EQ(snapshot.counter, 2);
  const Image file = readAll(t.zeroFile());
  const char* comment = "Snapshot taken by Tembra at step 0";
  ASSERT_EQ(std::memcmp(file.data(), comment, std::strlen(comment) + 1), 0);

  disturb();
  void* const live = tmodel_DW.Scratch;
  unsigned char elsewhere[4];
  tmodel_DW.Scratch = elsewhere;
  EXPECT_EQ(t.restore(t.zeroFile()), 11);
  EXPECT_EQ(tmodel_DW.Scratch, static_cast<void*>(elsewhere)) << "a reference member was restored";
  tmodel_DW.Scratch = live;
  EXPECT_TRUE(ModelState::now() == before);
  EXPECT_STREQ(snapshot.comment, comment);
}

// Host requests: the file names, the numbering and the answers without a snapshot taken.
TEST(Snapshot, HostRequestsNameTheirFiles) {
  SnapTarget t;
  snapshot.counter = 3;
  struct Case {
    const char* path;
    bool numbered;
    uint16_t number;
    std::string file;
  } cases[] = {
      // One '/' in front of a name, whether it came absolute or was joined to the folder.
      {"/home/m/run", false, 0, "/home/m/run_3.snap"},
      {"/home/m/run", true, 7, "/home/m/run_3.snap"},
      {"/home/m/run", true, 1, "/home/m/run_1.snap"},
      {"run", false, 0, t.dir.path + "/run_3.snap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    snapshotCommand = 0;
    Bytes r = buildSnapshotRequest(51, c.path, "a comment", c.numbered, c.number);
    EXPECT_EQ(VexaSnapshot_Recv(nullptr, r.data(), static_cast<int32_t>(r.size())), 0);
    EXPECT_EQ(snapshotCommand, 1);
    EXPECT_EQ(std::string(snapshot.fileName), c.file);
    EXPECT_STREQ(snapshot.comment, "a comment");
  }
  Bytes r = buildSnapshotRequest(52, "/x/back.snap");
  snapshotCommand = 0;
  VexaSnapshot_Recv(nullptr, r.data(), static_cast<int32_t>(r.size()));
  EXPECT_EQ(snapshotCommand, 14);
  EXPECT_STREQ(snapshot.fileName, "/x/back.snap");
  EXPECT_TRUE(t.feedback(0).empty()) << "a request is answered when it is done";
}

// Requests that are refused at once: busy, a path that fills its field, a short request,
// and an unterminated comment kept cut to its field.
TEST(Snapshot, RefusedRequestsAnswerWithFeedback) {
  SnapTarget t;
  StatusLocal.w[0] |= 9u << 5;  // a snapshot is under way
  Bytes r = buildSnapshotRequest(52, "/x/y");
  VexaSnapshot_Recv(nullptr, r.data(), static_cast<int32_t>(r.size()));
  StatusLocal = Union_Status{};
  Bytes longPath = buildSnapshotRequest(51, "/x");
  std::memset(&longPath[8], 'a', 260);  // no terminator in the field
  longPath[8] = '/';
  VexaSnapshot_Recv(nullptr, longPath.data(), static_cast<int32_t>(longPath.size()));
  EXPECT_EQ(snapshotCommand, 0);
  auto f = t.feedback(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].code, 51);  // busy carries 51 whatever the request
  EXPECT_EQ(f[0].status, 16);
  EXPECT_EQ(f[0].text, "A snapshot command is currently in progress. Try again later");
  EXPECT_EQ(f[1].code, 51);
  EXPECT_EQ(f[1].status, 1);

  Bytes shortRequest(100, 0);
  EXPECT_EQ(VexaSnapshot_Recv(nullptr, shortRequest.data(), 100), -1);
  Bytes comment = buildSnapshotRequest(51, "/x/c");
  std::memset(&comment[268], 'c', 2048);
  EXPECT_EQ(VexaSnapshot_Recv(nullptr, comment.data(), static_cast<int32_t>(comment.size())), 0);
  EXPECT_EQ(std::strlen(snapshot.comment), 2047u);
  Bytes cut = buildSnapshotRequest(51, "/x/c", "abcdef");
  EXPECT_EQ(VexaSnapshot_Recv(nullptr, cut.data(), 268 + 3), 0);  // the comment ends with the request
  EXPECT_STREQ(snapshot.comment, "abc");
}

// A file that does not fit the model is refused, state 12, the model untouched: other
// solver, sizes record, the three sizes, a region's name or size, a longer file, no file.
TEST(Snapshot, FilesThatDoNotFitAreRefused) {
  SnapTarget t;
  VexaSnapshot_StepZero(t.model);
  const Image good = readAll(t.zeroFile());
  const size_t comment = std::strlen("Snapshot taken by Tembra at step 0") + 1;
  const size_t solver = comment + 16;  // "ode1"
  const size_t sizes = solver + 5;
  const size_t three = sizes + Vexa_GetSizesSize();
  // The region is the image's last part: name "tmodel", its size, 32 bytes.
  const size_t imageEnd = comment + 16 + VexaSnapshot_SizeOf_CheckSum(t.model) + VexaSnapshot_SizeOf_ModelData(t.model) +
                          VexaSnapshot_SizeOf_TimingData(t.model) + vexaSizeDwork + VexaSnapshot_SizeOf_UserData(t.model);
  const size_t region = imageEnd - (7 + 4 + sizeof tmodel_Region);
  ASSERT_EQ(std::memcmp(&good[region], "tmodel", 7), 0);
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"solver", solver, 'x'},          {"sizes record", sizes + 20, 0x55},
      {"work size", three + 4, 0x01},   {"region name", region + 1, 'X'},
      {"region size", region + 7, 0x21},
  };
  disturb();
  const ModelState disturbed = ModelState::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image bad = good;
    bad[c.at] = c.value;
    writeAll(t.dir.path + "/bad.snap", bad.data(), bad.size());
    EXPECT_EQ(t.restore(t.dir.path + "/bad.snap"), 12);
    EXPECT_TRUE(ModelState::now() == disturbed);
  }
  Image longer = good;
  longer.resize(VexaSnapshot_Capacity() + 2760 + 1);
  writeAll(t.dir.path + "/long.snap", longer.data(), longer.size());
  EXPECT_EQ(t.restore(t.dir.path + "/long.snap"), 12);
  EXPECT_EQ(t.restore(t.dir.path + "/none.snap"), 12);
  EXPECT_EQ(t.restore(t.dir.path), 12) << "a folder is no snapshot file";
  EXPECT_TRUE(ModelState::now() == disturbed);
}

// A file of the model with another work-area size is refused by the other.
TEST(Snapshot, OtherWorkAreaSizeIsRefused) {
  std::string file;
  Image image;
  {
    SnapTarget small(true, 32);
    VexaSnapshot_StepZero(small.model);
    image = readAll(small.zeroFile());
  }
  SnapTarget t(true, 64);
  writeAll(t.dir.path + "/small.snap", image.data(), image.size());
  disturb();
  const ModelState disturbed = ModelState::now();
  EXPECT_EQ(t.restore(t.dir.path + "/small.snap"), 12);
  EXPECT_TRUE(ModelState::now() == disturbed);
}

// Every cut of a valid file and a seeded mutation fuzz: refused (12) or restored (11), never
// a fault (the sanitizers watch), never a reference member written.
TEST(Snapshot, CutsAndMutationsAreRefusedOrRestoredCleanly) {
  SnapTarget t;
  VexaSnapshot_StepZero(t.model);
  const Image good = readAll(t.zeroFile());
  const std::string path = t.dir.path + "/f.snap";
  Bytes request = buildSnapshotRequest(52, path);
  VexaSnapshot_Recv(nullptr, request.data(), static_cast<int32_t>(request.size()));
  unsigned char mine[1];
  for (size_t n = 0; n < good.size(); ++n) {
    writeAll(path, good.data(), n);
    tmodel_DW.Scratch = mine;
    const int r = t.restore("");
    ASSERT_TRUE(r == 12 || r == 11) << "cut at " << n;
    ASSERT_EQ(tmodel_DW.Scratch, static_cast<void*>(mine));
  }
  std::mt19937 rng(29);
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    Image m = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) m[rng() % m.size()] = static_cast<uint8_t>(rng());
    writeAll(path, m.data(), m.size());
    tmodel_DW.Scratch = mine;
    const int r = t.restore("");
    ASSERT_TRUE(r == 12 || r == 11) << "mutation " << i;
    ASSERT_EQ(tmodel_DW.Scratch, static_cast<void*>(mine));
    refused += r == 12;
  }
  EXPECT_GT(refused, 0);
}

// A write that fails (a full disk) ends in state 12, not in a snapshot reported taken.
TEST(Snapshot, FailedWriteIsNoSnapshot) {
  SnapTarget t;
  Bytes r = buildSnapshotRequest(52, "/dev/full");  // names the current file without a suffix
  VexaSnapshot_Recv(nullptr, r.data(), static_cast<int32_t>(r.size()));
  EXPECT_EQ(t.take(), 12);
  EXPECT_EQ(statusSnapshot, 12);
  Bytes ok = buildSnapshotRequest(52, t.dir.path + "/after.snap");
  VexaSnapshot_Recv(nullptr, ok.data(), static_cast<int32_t>(ok.size()));
  EXPECT_EQ(t.take(), 9) << "the next write succeeds again";
}

// Snapshots disabled: regions refused, requests answered with status 19 on the master.
TEST(Snapshot, DisabledSnapshotsAnswer19) {
  SnapTarget t(false);
  EXPECT_EQ(t.init, 1);
  double d = 0;
  EXPECT_EQ(VexaSnapshotRegister(&d, 8, "x"), -1);
  Bytes take = buildSnapshotRequest(51, "/x/t"), restore = buildSnapshotRequest(52, "/x/r");
  VexaSnapshot_Recv(nullptr, take.data(), static_cast<int32_t>(take.size()));
  VexaSnapshot_Recv(nullptr, restore.data(), static_cast<int32_t>(restore.size()));
  EXPECT_EQ(snapshotCommand, 0);
  auto f = t.feedback(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].code, 51);
  EXPECT_EQ(f[0].status, 19);
  EXPECT_EQ(f[0].text, "Snapshot not taken because snapshot is disabled.");
  EXPECT_EQ(f[1].code, 52);
  EXPECT_EQ(f[1].status, 19);
  EXPECT_EQ(f[1].text, "Snapshot not restored because snapshot is disabled.");
}

// Parameters only: the parameters, the comment, the step counter and the applied step come
// back; nothing else.
TEST(Snapshot, ParametersOnlyRestoresParametersAndCounters) {
  setenv("SNAPSHOT_PARAMETER_ONLY", "on", 1);
  SnapTarget t;
  unsetenv("SNAPSHOT_PARAMETER_ONLY");
  ASSERT_EQ(snapshot.parametersOnly, 1);
  *VexaRtMemStepCounter() = 40;
  VexaSnapshot_StepZero(t.model);
  const ModelState before = ModelState::now();
  disturb();
  ModelState expected = ModelState::now();
  expected.p = before.p;
  expected.step = before.step;
  expected.applied = before.applied;
  EXPECT_EQ(t.restore(t.zeroFile()), 11);
  EXPECT_TRUE(ModelState::now() == expected);
}

}  // namespace
