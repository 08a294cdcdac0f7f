// Acquisition groups before the first step: the environment lists that size them, the
// registration by the model's blocks, the client memory, the triggers, the table the host
// reads as "STATIC_ACQ_INFO", and the settings application against that memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "comm/TargetComm.h"
#include "comm/VexaAcq.h"
#include "comm/VexaBlobs.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"
#include "tmodel_1_sm_master.h"

namespace {

using namespace linktest;

std::string printed() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i), all += '\n';
  return all;
}

uint32_t nibble(const Union_Status& s, int g) { return (s.w[VexaAcqStatusWord(g)] >> VexaAcqStatusShift(g)) & 0xf; }
uint32_t maskNibble(int g) { return (ACTIVE_ACQGR_MASK[VexaAcqStatusWord(g)] >> VexaAcqStatusShift(g)) & 0xf; }

bool allBytes(const void* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<const uint8_t*>(p)[i] != v) return false;
  return true;
}

// One subsystem's acquisition, from a clean start; every record is released at the end.
class Acq : public ::testing::Test {
 protected:
  double sig[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  double* sigPtr[8];

  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    nbSubSys = 1;
    VexaMaster = 1;
    sendStateFirst = 0;
    statusProbe = 0;
    subSysSampleTime = 0.001;
    StatusLocal = StatusRequest = StatusAcqSync = Union_Status{};
    std::memset(ACTIVE_ACQGR_MASK, 0, sizeof ACTIVE_ACQGR_MASK);
    for (auto* v : {"MaxDynamicSignals", "AcquisitionMemory"}) unsetenv(v);
    for (int i = 0; i < 8; ++i) sigPtr[i] = &sig[i];
    VexaHostPrint_Clear();
  }
  void TearDown() override {
    for (auto* v : {"MaxDynamicSignals", "AcquisitionMemory"}) unsetenv(v);
    VexaAcq_Init(nullptr);
    VexaBlobs_Reset();
    global_print_level = VEXA_PRINT_ALWAYS;
  }
  int init(const char* maxDyn) {
    if (maxDyn) setenv("MaxDynamicSignals", maxDyn, 1);
    else unsetenv("MaxDynamicSignals");
    AcqParam* params = nullptr;
    int r = VexaAcq_Init(&params);
    EXPECT_EQ(params, AcqLocal.param);
    return r;
  }
};

// ---- MaxDynamicSignals ----

TEST_F(Acq, MaxDynamicSignalsLists) {
  struct Case {
    const char* text;
    int result;
    std::map<int, int> maxima;  // group -> maximum expected after the call
    const char* message;
  } cases[] = {
      {"2/3/10/24/5", 0, {{3, 10}, {24, 0}}, nullptr},
      {"1/30/4", -2, {}, "Error getting max dynamic signals. Acquisition group 30 is invalid !"},
      {"1/-1/4", -2, {}, "Error getting max dynamic signals. Acquisition group -1 is invalid !"},
      {"1/2/-7", -3, {{2, 0}}, "Error getting max dynamic signals. Found negative value -7 !"},
      // Values the 16-bit maximum or the 32-bit sizes cannot hold are refused, not wrapped.
      {"1/2/99999999999", -3, {{2, 0}}, "Error getting max dynamic signals. Found invalid value 99999999999 !"},
      {"1/2/65536", -3, {{2, 0}}, "Found invalid value 65536 !"},
      {"1/2/65535", 0, {{2, 65535}}, nullptr},
      // The count bounds the pairs; a last group without its maximum sets nothing.
      {"1/1/4/2/7", 0, {{1, 4}, {2, 0}}, nullptr},
      {"3/1/4/2", 0, {{1, 4}, {2, 0}}, nullptr},
      {"x/1/4", -2, {{1, 0}}, "Error getting max dynamic signals. Cannot read \"x\" !"},
      {"", 0, {{0, 0}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VexaHostPrint_Clear();
    EXPECT_EQ(init(c.text), c.result);
    EXPECT_EQ(AcqLocal.initialised, c.result == 0 ? 1 : 0);
    for (auto [g, m] : c.maxima) {
      EXPECT_EQ(AcqLocal.param[g].maxDynSignals, m) << "group " << g;
      const AcqParam& p = AcqLocal.param[g];
      const AcqControl& k = AcqLocal.control[g];
      if (m == 0) {
        EXPECT_EQ(p.dynIds, nullptr);
        continue;
      }
      // Ids start as "no signal", tags as zero, in both the request and the working record.
      ASSERT_TRUE(p.dynIds && k.dynIds && p.tagList && k.tagList);
      EXPECT_TRUE(allBytes(p.dynIds, 8u * m, 0xff));
      EXPECT_TRUE(allBytes(k.dynIds, 8u * m, 0xff));
      EXPECT_TRUE(allBytes(p.tagList, 8u * m, 0));
      EXPECT_TRUE(allBytes(k.tagList, 8u * m, 0));
    }
    if (c.message) {
      EXPECT_NE(printed().find(c.message), std::string::npos) << printed();
    }
  }
}

// ---- registration ----

TEST_F(Acq, RegistrationCopiesSignalsAndRaisesTheGroupsBits) {
  ASSERT_EQ(init("1/9/2"), 0);
  double* caller[3] = {sigPtr[0], sigPtr[1], sigPtr[2]};
  ASSERT_EQ(VexaAcq_Register(caller, 3, 9), 0);
  caller[0] = caller[1] = caller[2] = nullptr;  // the block may reuse its array
  const AcqControl& c = AcqLocal.control[9];
  const AcqParam& p = AcqLocal.param[9];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.signals[i], &sig[i]);
  for (int i = 3; i < 5; ++i) EXPECT_EQ(c.signals[i], &VexaAcqDummmy);
  EXPECT_EQ(c.header.fixedSignals, 3);
  EXPECT_EQ(c.header.dynSignals, 0);
  EXPECT_EQ(c.state, ACQ_READY);
  EXPECT_EQ(c.registered, 1);
  EXPECT_EQ(c.header.valid, 0);  // acquires only once its settings are applied
  EXPECT_EQ(c.header.sampleTime, 0.001);
  EXPECT_EQ(c.connection.client, 15);
  EXPECT_EQ(c.connection.buffersCount, 2);
  EXPECT_TRUE(c.rowBuffer[0] && c.rowBuffer[1]);
  for (int v : {p.samples, p.lowWater, p.repeat, p.syncDecimation, p.decimation, p.continuous, c.armed,
                c.header.baseRepeat})
    EXPECT_EQ(v, 1);
  EXPECT_EQ(AcqLocal.registeredCount, 1);
  EXPECT_EQ(AcqLocal.registeredGroups[0], 9);
  // Group 9: word 2, second nibble.
  for (const Union_Status* s : {&StatusLocal, &StatusRequest, &StatusAcqSync}) EXPECT_EQ(nibble(*s, 9), 1u);
  EXPECT_EQ(StatusLocal.w[2], 0x10u);
  EXPECT_EQ(maskNibble(9), 0xfu);
  EXPECT_EQ(ACTIVE_ACQGR_MASK[1], 0u);
}

TEST_F(Acq, WidthZeroSendBlockGetsOneDynamicSignal) {
  ASSERT_EQ(init("2/4/3/5/0"), 0);
  ASSERT_EQ(VexaAcq_Register(nullptr, 0, 4), 0);
  EXPECT_EQ(AcqLocal.param[4].dynSignals, 1);
  EXPECT_EQ(AcqLocal.control[4].header.dynSignals, 1);
  // Without a maximum there is nothing to select.
  ASSERT_EQ(VexaAcq_Register(nullptr, 0, 5), 0);
  EXPECT_EQ(AcqLocal.param[5].dynSignals, 0);
  EXPECT_EQ(AcqLocal.control[5].header.dynSignals, 0);
}

TEST_F(Acq, RegistrationRefusals) {
  ASSERT_EQ(init(nullptr), 0);
  struct Case {
    int group, count;
  } cases[] = {{-1, 1}, {25, 1}, {29, 1}, {3, -1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.group);
    EXPECT_EQ(VexaAcq_Register(sigPtr, c.count, c.group), -1);
  }
  EXPECT_EQ(AcqLocal.registeredCount, 0);
  EXPECT_EQ(StatusLocal.w[1] | StatusLocal.w[4], 0u);
  // A second block on the same group would have it walked twice per step.
  ASSERT_EQ(VexaAcq_Register(sigPtr, 2, 0), 0);
  EXPECT_EQ(VexaAcq_Register(sigPtr, 3, 0), -1);
  EXPECT_EQ(AcqLocal.registeredCount, 1);
  EXPECT_EQ(AcqLocal.control[0].header.fixedSignals, 2);
}

// ---- triggers ----

TEST_F(Acq, TriggerRegistration) {
  ASSERT_EQ(init(nullptr), 0);
  double* s = &sig[0];
  double* l = &sig[1];
  double out = 0, out2 = 0;
  EXPECT_EQ(VexaAcq_TriggerRegister(&s, &l, &out, 2, 0, 0), -1);  // types 1 to 5
  EXPECT_EQ(VexaAcq_TriggerRegister(&s, &l, &out, 2, 6, 0), -1);
  EXPECT_EQ(VexaAcq_TriggerRegister(&s, &l, &out, 30, 2, 0), -1);
  EXPECT_EQ(VexaAcq_TriggerRegister(&s, &l, &out, -1, 2, 0), -1);
  EXPECT_EQ(nibble(StatusLocal, 2), 0u);
  ASSERT_EQ(VexaAcq_TriggerRegister(&s, &l, &out, 2, 2, -10), 0);
  const AcqParam& p = AcqLocal.param[2];
  EXPECT_EQ(p.trigType, 1);  // stored 0-based: rising edge
  EXPECT_EQ(p.trigOffset, -10);
  EXPECT_EQ(AcqLocal.control[2].trigHasSignalLevel, 1);
  EXPECT_EQ(nibble(StatusLocal, 2), 2u);
  EXPECT_EQ(maskNibble(2), 2u);
  // A second trigger for the group keeps the first.
  double* s2 = &sig[3];
  EXPECT_EQ(VexaAcq_TriggerRegister(&s2, nullptr, &out2, 2, 4, 5), -1);
  EXPECT_EQ(p.trigSignal, &s);
  EXPECT_EQ(p.trigType, 1);
  EXPECT_NE(printed().find("Found more than one ZqTrigger for acq group 3."), std::string::npos);
  // The dynamic change takes 0-based types and keeps the output already stored.
  EXPECT_EQ(VexaAcq_TriggerRegisterDynamic(&s2, nullptr, &out2, 2, 5, 0), -1);
  EXPECT_EQ(VexaAcq_TriggerRegisterDynamic(&s2, nullptr, &out2, 2, 0, 7), 0);
  EXPECT_EQ(p.trigSignal, &s2);
  EXPECT_EQ(p.trigOutput, &out);
  EXPECT_EQ(p.trigType, 0);
  EXPECT_EQ(p.trigOffset, 7);
  EXPECT_EQ(VexaAcq_TriggerRegisterDynamic(&s2, nullptr, &out2, 7, 0, 7), -1);  // no trigger there
  EXPECT_NE(printed().find("Cannot modify trigger for acq group 8."), std::string::npos);
  ASSERT_EQ(VexaAcq_TriggerUnregister(2), 0);
  EXPECT_EQ(nibble(StatusLocal, 2), 0u);
  EXPECT_EQ(maskNibble(2), 0u);
  EXPECT_EQ(VexaAcq_TriggerUnregister(2), -1);
  EXPECT_EQ(VexaAcq_TriggerUnregister(31), -1);
}

TEST_F(Acq, CloseRefusesGroupsOutsideTheRange) {
  ASSERT_EQ(init(nullptr), 0);
  EXPECT_EQ(VexaAcq_Close(30), -1);
  EXPECT_NE(printed().find("Cannot unregister acquisition group 31. Invalid group number."), std::string::npos);
  ASSERT_EQ(VexaAcq_Register(sigPtr, 2, 1), 0);
  EXPECT_EQ(VexaAcq_Close(1), 0);
  EXPECT_EQ(AcqLocal.control[1].signals, nullptr);
  EXPECT_EQ(AcqLocal.control[1].rowBuffer[0], nullptr);
}

TEST_F(Acq, OneSubsystemSynchronizesWithoutAnExchange) {
  ASSERT_EQ(init(nullptr), 0);
  ASSERT_EQ(VexaAcq_Register(sigPtr, 2, 1), 0);
  EXPECT_EQ(VexaAcq_Synchronize(), 0);
  // With two subsystems and no control socket the exchange itself fails.
  nbSubSys = 2;
  EXPECT_EQ(VexaAcq_Synchronize(), -2);
  nbSubSys = 1;
}

TEST_F(Acq, StatusRecordsFollowTheSubsystems) {
  struct Case {
    int subsystems, master, first;
    Union_Status *sync, *probe;
  } cases[] = {
      {1, 1, 1, &StatusLocal, &StatusLocal},
      {2, 1, 1, &StatusAcqSync, &StatusRequest},
      {2, 1, 0, &StatusAcqSync, &StatusLocal},
      {2, 0, 1, &StatusAcqSync, &StatusLocal},
  };
  for (auto c : cases) {
    nbSubSys = c.subsystems;
    VexaMaster = c.master;
    sendStateFirst = c.first;
    ASSERT_EQ(init(nullptr), 0);
    EXPECT_EQ(pStatusAcqSync, c.sync);
    EXPECT_EQ(ProbeStatus, c.probe);
  }
  nbSubSys = 1;
  sendStateFirst = 0;
}

// ---- client memory, default triggers and the host's table ----

// Target requests with a host on the data connection, for the client memory.
class AcqMemory : public Acq {
 protected:
  SysMem mem{"acq", 2005};
  TempDir dir;
  DataHost host;
  void SetUp() override {
    Acq::SetUp();
    VexaHostLink_SetAllowedHost(0);
    ASSERT_TRUE(startTargetRequests(mem, host));
  }
  void TearDown() override {
    Acq::TearDown();
    VexaTargetRequest_Close();
  }
  // Groups 0 (3 fixed), 1 (1 fixed, 2 dynamic at most), 3 (2 fixed); 6 has dynamic signals only.
  void registerGroups() {
    ASSERT_EQ(init("2/1/2/6/4"), 0);
    ASSERT_EQ(VexaAcq_Register(sigPtr, 3, 0), 0);
    ASSERT_EQ(VexaAcq_Register(sigPtr, 1, 1), 0);
    ASSERT_EQ(VexaAcq_Register(sigPtr, 2, 3), 0);
  }
  int memInit(const char* text) {
    if (text) setenv("AcquisitionMemory", text, 1);
    else unsetenv("AcquisitionMemory");
    return VexaAcq_MemInit(nullptr);
  }
};

TEST_F(AcqMemory, AcquisitionMemoryLists) {
  struct Case {
    const char* text;
    std::map<int, int> sized;  // group -> samples per signal
    std::vector<const char*> messages;
  } cases[] = {
      {"0,1000,3,0", {{0, 1000}}, {"AcqInit: Invalid acquisition memory size (0) for group 4."}},
      {"30,10,1,20", {{1, 20}}, {"AcqInit: Invalid acquisition group 31."}},
      {"5,100", {}, {}},                          // group 5 is not registered: nothing, silently
      {"0,abc,1,50", {{1, 50}}, {}},              // a malformed pair is skipped
      {"3,-4", {}, {"AcqInit: Invalid acquisition memory size (-4) for group 4."}},
      {"3", {{3, 0}}, {}},                        // a missing size counts as 0
      // Sizes whose buffers do not fit 32 bits are refused with the size message.
      {"0,2000000000", {}, {"AcqInit: Invalid acquisition memory size (2000000000) for group 1."}},
      {"0,99999999999", {}, {"AcqInit: Invalid acquisition memory size (99999999999) for group 1."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    registerGroups();
    VexaHostPrint_Clear();
    EXPECT_EQ(memInit(c.text), 0);
    for (int g : {0, 1, 3, 5}) {
      auto it = c.sized.find(g);
      EXPECT_EQ(VexaAcqDescriptor(g) != nullptr, it != c.sized.end()) << "group " << g;
      if (it != c.sized.end()) {
        EXPECT_EQ(AcqLocal.param[g].memSize, it->second);
      }
    }
    for (const char* m : c.messages) EXPECT_NE(printed().find(m), std::string::npos) << m << "\n" << printed();
    if (c.messages.empty()) {
      EXPECT_EQ(printed().find("AcqInit"), std::string::npos) << printed();
    }
  }
}

TEST_F(AcqMemory, SizingLaysOutBothBuffers) {
  registerGroups();
  ASSERT_EQ(memInit("1,1000"), 0);
  EXPECT_EQ(AcqLocal.frameOffset, 4142);
  AcqClientDesc* d = VexaAcqDescriptor(1);
  ASSERT_NE(d, nullptr);
  // 2 x (8 x 2 + 8 x 1000 + 4168 + 8 x 1000 x (2 + 1)) bytes.
  const int total = 2 * (16 + 8000 + 4168 + 24000);
  EXPECT_EQ(d->totalSize, total);
  EXPECT_EQ(d->clientId, 7);
  EXPECT_EQ(d->continuous, 1);
  EXPECT_EQ(d->buffersCount, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d->entry[i].capacity, total / 2 - 4142);
    EXPECT_EQ(d->entry[i].reservedHeader, 4096);
    EXPECT_EQ(d->entry[i].released, i > 0 ? 1u : 0u);  // buffer 0 free for the acquisition
    EXPECT_EQ(d->entry[i].taken, 0u);
    ASSERT_NE(d->entry[i].base, nullptr);
  }
  EXPECT_EQ(d->entry[1].base - d->entry[0].base, total / 2);
  // The whole of both buffers is writable memory.
  std::memset(d->entry[0].base, 0x5a, total);
}

TEST_F(AcqMemory, FinishingRegistersDynamicOnlyGroupsAndDefaultTriggers) {
  registerGroups();
  double* s = &sig[0];
  double* l = &sig[1];
  ASSERT_EQ(VexaAcq_TriggerRegister(&s, &l, nullptr, 3, 2, -10), 0);
  ASSERT_EQ(memInit(nullptr), 0);
  // Group 6 has only dynamic signals: registered with one, reading the dummy.
  EXPECT_EQ(AcqLocal.control[6].registered, 1);
  EXPECT_EQ(AcqLocal.param[6].dynSignals, 1);
  EXPECT_EQ(AcqLocal.registeredCount, 4);
  for (int g : {0, 1, 6}) {
    EXPECT_EQ(AcqLocal.param[g].trigType, 3) << g;
    EXPECT_EQ(AcqLocal.control[g].trigRegistered, 1);
    EXPECT_EQ(AcqLocal.control[g].trigHasSignalLevel, 0);
    EXPECT_EQ(nibble(StatusLocal, g) & 2u, 2u);
  }
  EXPECT_EQ(AcqLocal.param[3].trigType, 1);  // its own trigger stays
  EXPECT_EQ(AcqLocal.control[2].trigRegistered, 0);

  VexaBlobCallback cb = nullptr;
  void* user = nullptr;
  VexaBlobs_GetCallbackFromId("STATIC_ACQ_INFO", &cb, &user);
  ASSERT_NE(cb, nullptr);
  void* data = nullptr;
  unsigned size = 0;
  VexaLogicalNode = 2;
  ASSERT_EQ(cb(kVexaBlobWanted, &data, &size, user), 0);
  ASSERT_EQ(size, 300u);
  const uint8_t* b = static_cast<const uint8_t*>(data);
  for (int g = 0; g < 25; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(hostpeer::getU32(b + 12 * g), g == 3 ? 1u : 0u);  // a trigger on a signal
    EXPECT_EQ(hostpeer::getU32(b + 12 * g + 4), 2u);
    EXPECT_EQ(hostpeer::getU16(b + 12 * g + 8), g);
    EXPECT_EQ(hostpeer::getU16(b + 12 * g + 10), 0);
  }
  EXPECT_EQ(ZqTrigInfoData[3].signal, &s);
  EXPECT_EQ(ZqTrigInfoData[3].offset, -10);
  // A second finish does not register anything twice.
  ASSERT_EQ(memInit(nullptr), 0);
  EXPECT_EQ(AcqLocal.registeredCount, 4);
}

// ---- settings application ----

class AcqSettings : public AcqMemory {
 protected:
  // Group 0: 3 fixed signals, 1000 samples of memory; group 1: 1 fixed and up to 2 dynamic.
  void SetUp() override {
    AcqMemory::SetUp();
    VexaInitAdress();
    registerGroups();
    ASSERT_EQ(memInit("0,1000,1,1000,6,100"), 0);
  }
  AcqParam& P(int g) { return AcqLocal.param[g]; }
  AcqControl& C(int g) { return AcqLocal.control[g]; }
  AcqHeader& H(int g) { return AcqLocal.control[g].header; }
};

TEST_F(AcqSettings, UnsizedGroupIsRefused) {
  EXPECT_EQ(update_param(3, 1), -1);
  EXPECT_NE(printed().find("update_param: Memory buffer for acquisition group #4 has not been allocated!"),
            std::string::npos);
  // The setting that would size it, with the group's index as the setting counts it.
  EXPECT_NE(printed().find("start the model with AcquisitionMemory=3,<samples per signal> (for example 3,1000)"),
            std::string::npos)
      << printed();
  EXPECT_EQ(H(3).valid, 0);
}

TEST_F(AcqSettings, FirstApplicationFixesTheFactors) {
  struct Case {
    int repeat, sync;
    int baseRepeat, syncDecimation;
    const char* message;
  } cases[] = {
      {2, 4, 2, 4, nullptr},
      {0, 1, 1, 1, "Group 1: received invalid repeat factor (0)."},
      {-3, 1, 1, 1, "Group 1: received invalid repeat factor (-3)."},
      {1, 0, 1, 1, "Group 1: ignoring invalid acq. sync. decimation (0)."},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.repeat * 100 + c.sync);
    H(0).baseRepeat = H(0).repeat = H(0).syncDecimation = 1;
    VexaHostPrint_Clear();
    P(0).repeat = c.repeat;
    P(0).syncDecimation = c.sync;
    ASSERT_EQ(update_param(0, 1), 0);
    EXPECT_EQ(H(0).baseRepeat, c.baseRepeat);
    EXPECT_EQ(H(0).repeat, c.baseRepeat);
    EXPECT_EQ(H(0).syncDecimation, c.syncDecimation);
    if (c.message) {
      EXPECT_NE(printed().find(c.message), std::string::npos) << printed();
      EXPECT_NE(printed().find("this acquisition group may be lost if running in multirate mode."), std::string::npos);
    }
  }
  // Once the run has passed, the factors stay.
  AcqLocal.pass = 10;
  H(0).baseRepeat = 1;
  P(0).repeat = 5;
  ASSERT_EQ(update_param(0, 1), 0);
  EXPECT_EQ(H(0).baseRepeat, 1);
}

TEST_F(AcqSettings, DecimationAgainstTheBaseRepeatFactor) {
  struct Case {
    int base, requested;
    int decimation, repeat;
  } cases[] = {
      {2, 10, 5, 1}, {2, 1, 1, 2}, {2, 3, 1, 1}, {1, 3, 3, 1}, {4, 2, 1, 1},  // 2 / 4 would be 0
      {2, 0, 1, 2},  // below 1 counts as 1
      {3, -6, 1, 3},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.base) + " " + std::to_string(c.requested));
    AcqLocal.pass = 5;  // past the first application
    H(0).baseRepeat = c.base;
    P(0).decimation = c.requested;
    P(0).decimationChanged = 1;
    C(0).pendingRows = 2;
    ASSERT_EQ(update_param(0, 1), 0);
    EXPECT_EQ(H(0).decimation, c.decimation);
    EXPECT_EQ(H(0).repeat, c.repeat);
    EXPECT_EQ(P(0).repeat, c.repeat);
    EXPECT_EQ(P(0).decimationChanged, 0);
    EXPECT_EQ(C(0).pendingRows, 0);
  }
}

TEST_F(AcqSettings, SamplesAndLowWaterAgainstTheBuffer) {
  AcqClientDesc* d = VexaAcqDescriptor(0);
  ASSERT_NE(d, nullptr);
  // Continuous: two buffers, each holding (capacity - 26) / (8 x 3) samples.
  const int fit = (d->totalSize / 2 - 4142 - 26) / 24;
  struct Case {
    int samples, lowWater, tags;
    int result, effSamples, effLowWater;
    const char* message;
  } cases[] = {
      {100, 25, 0, 0, 100, 25, nullptr},
      {100, 500, 0, 0, 100, 100, nullptr},
      {fit + 1, 10, 0, 0, fit, 10, "the number of samples"},
      {0, 10, 0, -1, 0, 0, "Aquisition group 1 : Invalid number of samples (0)"},
      {100, 0, 0, -1, 100, 0, "Aquisition group 1 : Invalid low water mark (0 samples)"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.samples * 1000 + c.lowWater);
    VexaHostPrint_Clear();
    P(0).samples = c.samples;
    P(0).lowWater = c.lowWater;
    EXPECT_EQ(update_param(0, 1), c.result);
    EXPECT_EQ(H(0).valid, c.result == 0 ? 1 : 0);
    EXPECT_EQ(H(0).samples, c.effSamples);
    if (c.result == 0) {
      EXPECT_EQ(H(0).lowWater, c.effLowWater);
    }
    if (c.message) {
      EXPECT_NE(printed().find(c.message), std::string::npos) << printed();
    }
  }
  std::string warn = "Aquisition group 1 : the number of samples (" + std::to_string(fit + 1) + ") has been set to " +
                     std::to_string(fit) + " because it does not fit in buffer";
  P(0).samples = fit + 1;
  P(0).lowWater = 1;
  VexaHostPrint_Clear();
  ASSERT_EQ(update_param(0, 1), 0);
  EXPECT_NE(printed().find(warn), std::string::npos) << printed();
}

TEST_F(AcqSettings, NegativeTriggerOffsetIsLimitedToTheSamples) {
  P(0).samples = 1000;
  P(0).trigOffset = -5000;
  ASSERT_EQ(update_param(0, 1), 0);
  EXPECT_EQ(H(0).trigOffset, -1000);
  EXPECT_NE(printed().find("Acqusition Group 1: Setting negative trigger offset to -1000."), std::string::npos);
  P(0).trigOffset = -10;
  ASSERT_EQ(update_param(0, 1), 0);
  EXPECT_EQ(H(0).trigOffset, -10);
  EXPECT_EQ(H(0).trigOffsetRequested, -10);
}

TEST_F(AcqSettings, ContinuousOffArmsForOneMoreFrameOnOneBuffer) {
  ASSERT_EQ(update_param(0, 1), 0);
  EXPECT_EQ(C(0).connection.buffersCount, 2);
  C(0).state = ACQ_READY;
  P(0).continuous = 0;
  ASSERT_EQ(update_param(0, 1), 0);
  EXPECT_EQ(C(0).armed, 1);  // disarmed, then armed once
  EXPECT_EQ(P(0).armRequest, 0);
  EXPECT_EQ(C(0).state, ACQ_SYNC);
  EXPECT_EQ(C(0).connection.buffersCount, 1);
  AcqClientDesc* d = VexaAcqDescriptor(0);
  EXPECT_EQ(d->entry[0].capacity, d->totalSize - 4142);
  // Back to continuous: two buffers again, the second released for the capture.
  d->buffersCount = 1;
  VexaAcqBufReleased(d->entry[1]).store(7);
  P(0).continuous = 1;
  ASSERT_EQ(update_param(0, 1), 0);
  EXPECT_EQ(C(0).connection.buffersCount, 2);
  EXPECT_EQ(d->entry[1].released, 1u);
  EXPECT_EQ(d->entry[1].taken, 0u);
  EXPECT_EQ(d->entry[1].base - d->entry[0].base, d->totalSize / 2);
  // Arm requests: 1 disarms, 2 and 3 arm; each is used once.
  for (auto [request, armed] : {std::pair{1, 0}, {2, 1}, {1, 0}, {3, 1}}) {
    P(0).armRequest = request;
    ASSERT_EQ(update_param(0, 1), 0);
    EXPECT_EQ(C(0).armed, armed) << request;
    EXPECT_EQ(P(0).armRequest, 0);
  }
}

TEST_F(AcqSettings, DynamicSelection) {
  // Group 6 has dynamic signals only: an empty request keeps one slot on the dummy.
  ASSERT_EQ(update_param(6, 1), 0);
  EXPECT_EQ(H(6).dynSignals, 1);
  EXPECT_EQ(C(6).dynIds[0].signal, kAcqNoSignal);
  EXPECT_EQ(P(6).dynIds[0].signal, kAcqNoSignal);
  EXPECT_EQ(C(6).signals[0], &VexaAcqDummmy);
  EXPECT_EQ(C(6).signalsPerRow, 1);
  // Group 1: one fixed signal, then the selection (Sum, then an unknown signal, then Counter).
  P(1).dynSignals = 2;
  P(1).dynIds[0] = {2, 0};
  P(1).dynIds[1] = {9, 0};
  ASSERT_EQ(update_param(1, 1), 0);
  EXPECT_EQ(H(1).dynSignals, 2);
  EXPECT_EQ(C(1).signals[0], &sig[0]);
  EXPECT_EQ(C(1).signals[1], &tmodel_B.Sum);
  EXPECT_EQ(C(1).signals[2], &VexaAcqDummmy);  // resolves to nothing: reads the dummy
  EXPECT_NE(printed().find("signal (9, 0) not found"), std::string::npos) << printed();
  EXPECT_EQ(C(1).signalsPerRow, 3);
  // A count above the lists' size uses what the lists hold.
  P(1).dynSignals = 40;
  P(1).dynIds[1] = {1, 0};
  ASSERT_EQ(update_param(1, 1), 0);
  EXPECT_EQ(H(1).dynSignals, 2);
  EXPECT_EQ(C(1).signals[2], &tmodel_B.Counter);
  // No dynamic request: none in use.
  P(1).dynSignals = 0;
  ASSERT_EQ(update_param(1, 1), 0);
  EXPECT_EQ(H(1).dynSignals, 0);
  EXPECT_EQ(C(1).signalsPerRow, 1);
  // Tags follow the request.
  P(1).tags = 2;
  P(1).tagList[0] = 11;
  P(1).tagList[1] = 12;
  ASSERT_EQ(update_param(1, 1), 0);
  EXPECT_EQ(H(1).tags, 2);
  EXPECT_EQ(C(1).tagList[1], 12u);
}

// Group 24 reads the monitoring logger's values: two per probe, by index.
TEST_F(AcqMemory, MonitoringGroupReadsTheLoggersValues) {
  ASSERT_EQ(init(nullptr), 0);
  AcqLocal.param[24].maxDynSignals = 3;
  ASSERT_EQ(VexaAcq_AllocateDynIds(24), 0);
  double values[4] = {10, 11, 12, 13};
  mon_logger logger{};
  logger.nbProbes = 2;
  logger.acqValues = values;
  mon_logger* before = pMonLogger;
  pMonLogger = &logger;
  setenv("AcquisitionMemory", "24,50", 1);
  ASSERT_EQ(VexaAcq_MemInit(values), 0);
  AcqParam& p = AcqLocal.param[24];
  p.dynSignals = 3;
  p.dynIds[0] = {3, 0};
  p.dynIds[1] = {4, 0};  // beyond the logger's values
  p.dynIds[2] = {0, 0};
  EXPECT_EQ(update_param(24, 1), 0);
  const AcqControl& c = AcqLocal.control[24];
  EXPECT_EQ(c.signals[0], &values[3]);
  EXPECT_EQ(c.signals[1], &VexaAcqDummmy);
  EXPECT_EQ(c.signals[2], &values[0]);
  pMonLogger = before;
}

TEST_F(AcqSettings, WriteToFileRequestOnAProbeGroup) {
  P(1).dynSignals = 1;
  P(1).dynIds[0] = {2, 0};
  ASSERT_EQ(update_param(1, 1), 0);
  AcqClientDesc* d = VexaAcqDescriptor(1);
  const uint32_t releasedBefore = d->entry[0].released;
  C(1).state = ACQ_READY;
  C(1).fileState = ACQ_FILE_ERROR;
  P(1).writeToFile = 1;
  P(1).fileSizeLimit = 1000;
  std::strcpy(P(1).variableName, "probe");
  std::strcpy(P(1).filePath, "/tmp/probe.mat");
  P(1).samples = 10;
  P(1).lowWater = 3;
  ASSERT_EQ(update_param(1, 1), 0);
  EXPECT_EQ(C(1).fileSizeLimit, 5 + 21 + 1000);
  EXPECT_STREQ(C(1).filePath, "/tmp/probe.mat");
  EXPECT_STREQ(C(1).variableName, "probe");
  EXPECT_EQ(C(1).fileOpenClosePending, 1);
  EXPECT_EQ(C(1).fileState, ACQ_FILE_CLOSED);
  EXPECT_EQ(C(1).state, ACQ_WAIT);
  EXPECT_EQ(d->entry[0].released, releasedBefore + 1);
  EXPECT_EQ(C(1).connection.buffersCount, 1);
  EXPECT_EQ(H(1).lowWater, 10);  // a file writes whole blocks of samples
  EXPECT_EQ(C(1).signalsPerRow, 3);  // time, the fixed and the dynamic signal
  // Blocks of 3 x 10 x 8 bytes, each with 4 bytes of offset table behind the block area.
  const int capacity = d->totalSize - 4142;
  const int blocks = capacity / (240 + 4);
  EXPECT_EQ(d->entry[0].capacity, blocks * 240);
  // While the file is written the selection and the samples stay.
  C(1).started = 1;
  P(1).dynIds[0] = {1, 0};
  P(1).tags = 1;
  P(1).samples = 20;
  ASSERT_EQ(update_param(1, 1), 0);
  EXPECT_EQ(P(1).dynIds[0].signal, 2u);
  EXPECT_EQ(P(1).tags, 0);
  EXPECT_EQ(P(1).samples, 10);
  EXPECT_EQ(C(1).signals[1], &tmodel_B.Sum);
  EXPECT_NE(printed().find("Aquisition group 2 : cannot change number of samples when writing to file."),
            std::string::npos);
  // A limit of 0 stays "no limit".
  P(1).writeToFile = 0;
  ASSERT_EQ(update_param(1, 1), 0);
  P(1).writeToFile = 1;
  P(1).fileSizeLimit = 0;
  ASSERT_EQ(update_param(1, 1), 0);
  EXPECT_EQ(C(1).fileSizeLimit, 0);
}

TEST_F(AcqSettings, SynchronisedProbeCommandIsReportedApplied) {
  statusProbe = 2;
  ASSERT_EQ(update_param(0, 1), 0);
  EXPECT_EQ(statusProbe, 0);
  statusProbe = 1;
  ASSERT_EQ(update_param(0, 1), 0);
  EXPECT_EQ(statusProbe, 1);
  statusProbe = 0;
}

}  // namespace
