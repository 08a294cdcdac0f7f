#pragma once
// One subsystem's acquisition in the test's process: target requests (outputs in the main
// thread, or in the send thread), a host on the data connection, a group of three signals of
// the test's own registered and sized as a model would, VexaAcq_Data called once per step;
// and a write-to-file group, whose MAT files SciPy reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaAcq.h"
#include "comm/VexaBlobs.h"
#include "hostpeer/ScriptAcq.h"
#include "rt/Executive.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/RunState.h"
#include "tmodel_1_sm_master.h"

namespace acqtest {

using namespace hostpeer;
using namespace linktest;

constexpr int kSignals = 3;

struct Settings {
  int samples = 10, lowWater = 10, decimation = 1, repeat = 1, continuous = 1;
};

// One subsystem with target requests, a host on the data connection and group `group` of
// three signals; signal i reads i x the call number.
struct AcqTarget {
  SysMem mem{"acq", 2005};
  TempDir dir;
  DataHost host;
  ChunkAssembler assembler;
  AcqFrameJoiner joiner;
  SimStruct* model = nullptr;
  double values[kSignals] = {};
  double* pointers[kSignals] = {};
  double level = 0, output = 0;
  double* levelPointer = &level;
  double* triggerSignal = &values[0];
  long calls = 0;
  int group;

  // Target requests in the main thread; with `fileThread` the file output in the send thread.
  bool start(bool fileThread) {
    uint16_t dataPort = 0;
    TR_Init_Struct tr{};
    tr.sysMem = mem.mem;
    tr.dataPort = &dataPort;
    tr.sendType = 1;
    tr.fileInThread = fileThread ? 1 : 0;
    tr.priority = 10;
    return VexaTargetRequest_Init(&tr) == 0 && host.connect(dataPort) && VexaTargetRequest_FinishInit() == 1;
  }

  explicit AcqTarget(int g = 0, bool trigger = false, int type = 2, int offset = 0, bool fileThread = false)
      : group(g) {
    VexaHostPrint_SetEcho(false);
    VexaHostLink_SetAllowedHost(0);
    VexaMaster = 1;
    nbSubSys = 1;
    FWrate = 1;
    StatusLocal = StatusRequest = StatusAcqSync = Union_Status{};
    for (auto& w : ACTIVE_ACQGR_MASK) w = 0;
    GBLbuf[0] = 0;
    model = tmodel_1_sm_master();
    if (!start(fileThread)) ADD_FAILURE() << "target requests not set up";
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
    VexaBlobs_Reset();  // the registration's blob, for the tests that follow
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
            for (const ClientMessage& whole : joiner.feed(*m)) {
              AcqFrame f;
              EXPECT_TRUE(decodeAcqFrame(whole, f, e)) << e;
              out.push_back(f);
            }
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

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

// SciPy's reading of a MAT file: "rows cols" then the matrix row by row, or the error.
inline std::string loadMat(const std::string& path, const std::string& variable) {
  const std::string out = path + ".txt";
  // The system Python, where Debian's python3-scipy lives.
  const std::string cmd = "/usr/bin/python3 -c \"import scipy.io,sys; m=scipy.io.loadmat(sys.argv[1])[sys.argv[2]]; "
                          "print(m.shape[0], m.shape[1]); [print(' '.join('%.17g' % v for v in r)) for r in m]\" '" +
                          path + "' '" + variable + "' > '" + out + "' 2>&1";
  std::system(cmd.c_str());
  return readText(out);
}

struct FileTarget : AcqTarget {
  int unregistered = -1;
  int* state = nullptr;
  explicit FileTarget(const std::string& name, int limit = 0, int samples = 10, int bytes = 100, bool fileThread = false)
      : AcqTarget(25, false, 2, 0, fileThread) {
    state = VexaAcq_WriteFileRegister(kSignals, pointers, 0.001, 0, name.c_str(), "data", 25, 1, samples, bytes, limit);
    EXPECT_NE(state, nullptr);
    if (!state) state = &unregistered;  // the test fails on its states, not on a null pointer
    VexaAcq_OpenCloseFile(-1, 1);  // the step loop does this when execution starts
  }
  // Stops logging and steps (a step a millisecond or so, up to 10 s) until the file is
  // closed; false when it did not close. The file writer may run in the send thread.
  bool stop() {
    VexaAcq_WriteFileChangeName(25, nullptr, nullptr);
    waitFor(
        [&] {
          step();
          return *state == ACQ_FILE_CLOSED;
        },
        10000);
    const AcqControl& c = AcqLocal.control[25];
    if (*state != ACQ_FILE_CLOSED)
      ADD_FAILURE() << "file state " << *state << ", group state " << c.state << ", blocks pending "
                    << AcqLocal.descriptor[25].pendingBlocks;
    return *state == ACQ_FILE_CLOSED;
  }
};

}  // namespace acqtest
