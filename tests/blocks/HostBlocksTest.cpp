// The send and receive-parameter blocks on the S-function host: what they hand to the
// host-exchange table, the acquisition groups and the adapter when the model starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapter/RodiZoModel.h"
#include "blocks/BlockTestSupport.h"
#include "blocks/ZqHostBlocks.h"
#include "comm/VexaAcq.h"
#include "comm/VexaSignals.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

using namespace blocktest;

namespace {

constexpr double kTs = 5e-05;

std::string printed() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i), all += '\n';
  return all;
}

// A clean host-exchange table, acquisition, error status and print queue for every test.
class HostBlocks : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  // Everything back to a clean start, with a new host: one case of a table after another.
  void fresh() {
    release();
    host = std::make_unique<Vexa::SfunctionHost>(kTs);
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    VexaClearErrorStatus();
    VexaRecvSimulinkData = VexaRecvSimulinkStruct{};
    unsetenv("MaxDynamicSignals");
    AcqParam* params = nullptr;
    ASSERT_EQ(0, VexaAcq_Init(&params));
    tembrastruct = 1;
  }
  void TearDown() override {
    release();
    dropControlFile();
    VexaHostPrint_SetEcho(true);
  }
  void release() {
    if (host) host->terminate();
    host.reset();
    VexaAcq_Init(nullptr);
    VexaRecvSimulinkData = VexaRecvSimulinkStruct{};
    VexaClearErrorStatus();
    global_print_level = VEXA_PRINT_ALWAYS;
    tembrastruct = 0;
  }

  SimStruct* addSend(std::vector<Param> params, int width) {
    Vexa::SfunctionHost::ChildSpec c;
    c.name = "send";
    c.path = "model/SM/send";
    c.registration = ZQ_SEND;
    c.params = std::move(params);
    c.dynamicWidth = width;
    return host->addChild(c);
  }
  SimStruct* addRecv(std::vector<Param> params) {
    Vexa::SfunctionHost::ChildSpec c;
    c.name = "recv";
    c.path = "model/SM/recv";
    c.registration = RECV_Param;
    c.params = std::move(params);
    return host->addChild(c);
  }
  // The receive block's control values as the model registry reads them: a control-signals
  // file naming the element at byte offset `offset` of the block's output vector as "recv/ctl".
  void writeControlFile(int offset) {
    char pattern[] = "/tmp/vx_hostblocks_XXXXXX";
    controlFolder = mkdtemp(pattern);
    std::ofstream(controlFolder + "/VexaControlSignalsCreator.data")
        << "recv/ctl\nControl\n-\n" << offset << "\nF64\n1\n";
    getRtModelInstance()->setBasePath(Path(controlFolder.c_str()));
  }
  void dropControlFile() {
    if (controlFolder.empty()) return;
    getRtModelInstance()->setBasePath(Path());
    getRtModelInstance()->mParameters.clear();
    (void)std::system(("rm -rf '" + controlFolder + "'").c_str());
    controlFolder.clear();
  }
  // Where the registry placed "recv/ctl"; null when it holds none.
  void* controlPoint() { return RodiZoModel_GetDataPoint("recv/ctl", Vexa::InOrOut::INPUT).value.getData(); }

  std::string controlFolder;

  std::unique_ptr<Vexa::SfunctionHost> host;
};

TEST_F(HostBlocks, SendBlockRegistersItsInputWithTheTruncatedGroup) {
  struct Case {
    double parameter;
    int groupIndex;
  } cases[] = {{3.7, 2}, {1, 0}, {25, 24}, {25.99, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    fresh();
    SimStruct* S = addSend({num(c.parameter)}, 4);
    ASSERT_EQ(nullptr, host->errorStatus());
    ASSERT_EQ(1, ssGetNumInputPorts(S));
    EXPECT_EQ(0, ssGetNumOutputPorts(S));
    EXPECT_EQ(5, ssGetNumIWork(S));
    double* in = host->input(0, 0);
    for (int i = 0; i < 4; ++i) in[i] = 10.0 + i;
    EXPECT_EQ(-1, host->start());
    EXPECT_EQ(0, VexaGetErrorStatus());

    const VexaRecvSimulinkStruct& d = VexaRecvSimulinkData;
    ASSERT_EQ(1, d.filledCount);
    EXPECT_EQ(1, d.acq[0].filled);
    EXPECT_EQ(4, d.acq[0].width);
    EXPECT_EQ(c.groupIndex, d.acq[0].group);
    const int_T* iw = ssGetIWork(S);
    EXPECT_EQ((std::vector<int>{0, c.groupIndex + 1, 0, 0, 0}), std::vector<int>(iw, iw + 5));
    // The acquisition reads the block's inputs themselves.
    const AcqControl& g = AcqLocal.control[c.groupIndex];
    ASSERT_EQ(1, g.registered);
    EXPECT_EQ(4, g.header.fixedSignals);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(&in[i], g.signals[i]);
  }
}

TEST_F(HostBlocks, SendBlockOutsideTheGroupsRegistersNothing) {
  struct Case {
    double parameter;
    const char* message;
  } cases[] = {{0.5, "Bad acquisition group number: 0"},
               {0, "Bad acquisition group number: 0"},
               {26, "Bad acquisition group number: 26"},
               {-1, "Bad acquisition group number: -1"},
               {NAN, "Bad acquisition group number: 0"},
               {1e12, "Bad acquisition group number: 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    fresh();
    SimStruct* S = addSend({num(c.parameter)}, 3);
    host->start();
    EXPECT_EQ(16, VexaGetErrorStatus());
    EXPECT_STREQ("ZQ_SEND", VexaGetSourceError());
    EXPECT_NE(std::string::npos, printed().find(c.message)) << printed();
    EXPECT_EQ(0, VexaRecvSimulinkData.filledCount);
    EXPECT_EQ(0, VexaRecvSimulinkData.acq[0].filled);
    EXPECT_EQ(0, AcqLocal.registeredCount);
    EXPECT_EQ(0, ssGetIWork(S)[1]);
  }
}

TEST_F(HostBlocks, BadGroupMessageNamesTheBlockBelowTheAlwaysLevel) {
  struct Case {
    int level;
    const char* expected;
  } cases[] = {{VEXA_PRINT_ALWAYS, "ERROR:    Bad acquisition group number: 0"},
               {VEXA_PRINT_DEBUG_INIT, "SEND                 : Bad acquisition group number: 0"},
               {5, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    fresh();
    global_print_level = c.level;
    addSend({num(0.5)}, 1);
    host->start();
    if (c.expected) {
      EXPECT_NE(std::string::npos, printed().find(c.expected)) << printed();
    } else {
      EXPECT_EQ(std::string::npos, printed().find("Bad acquisition group")) << printed();
    }
    EXPECT_EQ(16, VexaGetErrorStatus());  // reported whatever the print level
  }
}

TEST_F(HostBlocks, SendBlocksTakeEntriesInInitialisationOrderUntilTheTableIsFull) {
  // Groups in an order of their own: entries follow the blocks, not the groups.
  for (int b = 0; b < kVexaAcqEntries; ++b) addSend({num(kVexaAcqEntries - b)}, 1 + b % 3);
  SimStruct* extra = addSend({num(1)}, 2);
  host->start();
  const VexaRecvSimulinkStruct& d = VexaRecvSimulinkData;
  ASSERT_EQ(kVexaAcqEntries, d.filledCount);
  for (int b = 0; b < kVexaAcqEntries; ++b) {
    EXPECT_EQ(kVexaAcqEntries - b - 1, d.acq[b].group) << "entry " << b;
    EXPECT_EQ(1 + b % 3, d.acq[b].width) << "entry " << b;
  }
  // The 26th block finds no entry: refused before it touches the table or the acquisition.
  EXPECT_EQ(16, VexaGetErrorStatus());
  EXPECT_STREQ("ZQ_SEND", VexaGetSourceError());
  EXPECT_NE(std::string::npos, printed().find("Too many send blocks")) << printed();
  EXPECT_EQ(0, ssGetIWork(extra)[1]);
  // Group 1 still holds the input of the 25th block, which named it.
  EXPECT_EQ(1 + (kVexaAcqEntries - 1) % 3, AcqLocal.control[0].header.fixedSignals);
  EXPECT_EQ(kVexaAcqEntries, AcqLocal.registeredCount);
}

TEST_F(HostBlocks, SendBlockWithAnotherParameterCountStopsItsSizes) {
  for (int count : {0, 2}) {
    SCOPED_TRACE(count);
    fresh();
    SimStruct* S = addSend(std::vector<Param>(count, num(1)), 3);
    EXPECT_STREQ("S-Function send needs 1 parameters.", host->errorStatus());
    EXPECT_EQ(0, ssGetNumIWork(S));
  }
}

TEST_F(HostBlocks, ReceiveBlockPublishesItsOutputWithTheInitialValues) {
  struct Case {
    const char* what;
    double width;
    std::vector<double> initial;
    std::vector<double> expected;
  } cases[] = {
      {"three zeros", 3, {0, 0, 0}, {0, 0, 0}},
      {"fewer initial values than the width: the rest start at 0", 3, {1.5, -2}, {1.5, -2, 0}},
      {"more initial values than the width", 2, {4, 5, 6}, {4, 5}},
      {"width truncated", 2.9, {7, 8, 9}, {7, 8}},
      {"no initial values at all", 2, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    dropControlFile();
    const int n = static_cast<int>(c.expected.size());
    writeControlFile((n - 1) * static_cast<int>(sizeof(real_T)));
    SimStruct* S = addRecv({num(c.width), nums(c.initial)});
    ASSERT_EQ(nullptr, host->errorStatus());
    ASSERT_EQ(n, ssGetOutputPortWidth(S, 0));
    EXPECT_EQ(0, ssGetNumInputPorts(S));
    real_T* out = ssGetOutputPortRealSignal(S, 0);
    for (int i = 0; i < n; ++i) out[i] = 99.0;  // what start must overwrite
    EXPECT_EQ(-1, host->start());
    EXPECT_EQ(0, VexaGetErrorStatus());
    EXPECT_EQ(c.expected, std::vector<double>(out, out + n));
    const VexaRecvSimulinkStruct& d = VexaRecvSimulinkData;
    EXPECT_EQ(1, d.controlRegistered);
    EXPECT_EQ(n, d.controlCount);
    EXPECT_EQ(out, d.controlValues);
    EXPECT_EQ(&out[n - 1], controlPoint());  // the registry's control values are the block's
  }
}

// The block hands the registry the length of its vector: a record one element past it is
// refused instead of pointing behind the block's memory.
TEST_F(HostBlocks, ReceiveBlockControlRecordPastItsVectorIsRefused) {
  writeControlFile(3 * static_cast<int>(sizeof(real_T)));
  addRecv({num(3), nums({1, 2, 3})});
  host->start();
  EXPECT_EQ(nullptr, controlPoint());
}

TEST_F(HostBlocks, ReceiveBlockBeforeTheExecutiveInitialisedLeavesItsOutputAlone) {
  tembrastruct = 0;
  writeControlFile(0);
  SimStruct* S = addRecv({num(3), nums({1, 2, 3})});
  real_T* out = ssGetOutputPortRealSignal(S, 0);
  for (int i = 0; i < 3; ++i) out[i] = 7.0;
  host->start();
  EXPECT_EQ((std::vector<double>{7, 7, 7}), std::vector<double>(out, out + 3));
  EXPECT_EQ(1, VexaRecvSimulinkData.controlRegistered);
  EXPECT_EQ(3, VexaRecvSimulinkData.controlCount);
  EXPECT_EQ(out, VexaRecvSimulinkData.controlValues);
  EXPECT_EQ(nullptr, controlPoint());
}

TEST_F(HostBlocks, ReceiveBlockWithANegativeWidthRegistersNothing) {
  addRecv({num(-2), nums({1, 2})});
  EXPECT_STREQ("RECV_Param: the number of values is negative.", host->errorStatus());
  host->clearErrorStatus();
  host->start();
  EXPECT_EQ(2, VexaGetErrorStatus());
  EXPECT_STREQ("RECV_Param", VexaGetSourceError());
  EXPECT_EQ(0, VexaRecvSimulinkData.controlRegistered);
  EXPECT_EQ(nullptr, VexaRecvSimulinkData.controlValues);
  EXPECT_EQ(nullptr, controlPoint());
  // The byte count was never announced either.
  EXPECT_EQ(std::string::npos, printed().find("VexaSignals_Register")) << printed();
}

TEST_F(HostBlocks, ReceiveBlockWithAnotherParameterCountDeclaresNothing) {
  SimStruct* S = addRecv({num(3)});
  EXPECT_EQ(nullptr, host->errorStatus());  // no message
  EXPECT_EQ(0, ssGetNumOutputPorts(S));
  host->start();
  // Without the output the model registration would give it, nothing is published.
  EXPECT_EQ(0, VexaRecvSimulinkData.controlRegistered);
}

}  // namespace
