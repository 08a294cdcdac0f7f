#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "RtTestSupport.h"
#include "rt/Executive.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "tmodel_1_sm_master.h"

namespace {

using C = NeighbourCall;

// The acquisition layer's entry points as the executive meets them, recorded in the
// neighbours' log; with `noService` set the lookup finds no service.
int serviceToken;
bool noService = false;
}  // namespace

extern "C" void* getAcquisitionService(void) {
  VexaNeighbourCallNote(C::GetAcquisitionService);
  return noService ? nullptr : &serviceToken;
}
extern "C" int updateAcquisitionSources(void* service, uint64_t* timeUs) {
  VexaNeighbourCallNote(C::UpdateAcquisitionSources);
  NeighbourCallLog& log = VexaNeighbourCallLog();
  const long n = log.counts[static_cast<int>(C::UpdateAcquisitionSources)];
  if (n <= 4) log.firstAcquisitionTimesUs[n - 1] = *timeUs;
  log.lastAcquisitionTimeUs = *timeUs;
  return service == &serviceToken ? 0 : -1;
}

namespace {

int runMainInProcess() {
  rttest::createNodeSegment();
  VexaIoRegistriesClear();
  // Simulation mode: the steps run without waiting for a clock. A host starts the run.
  return rttest::withHost([](const char* host) {
    const char* args[] = {"tmodel_1_sm_master", "0.001", "1", "1", "0", "1", "1", host};
    return VexaModelMain(8, const_cast<char**>(args), tmodel_1_sm_master);
  });
}

class ModelMain : public ::testing::Test {
 protected:
  void SetUp() override {
    VexaHostPrint_SetEcho(false);
    VexaHostPrint_Clear();
    VexaNeighbourCallLogReset();
    VexaExecutiveStepCounts() = {};
    setenv("DISPLAY_PRINTF", "ON", 1);  // keep the test's own console
    setenv("MODEL_STOP_TIME", "1.0", 1);
  }
  void TearDown() override {
    noService = false;
    unsetenv("MODEL_STOP_TIME");
    unsetenv("NO_ACQ");
    VexaHostPrint_SetEcho(true);
  }
};

TEST_F(ModelMain, ThousandStepsAtOneMillisecond) {
  ASSERT_EQ(runMainInProcess(), 0);
  EXPECT_EQ(tmodel_DW.OutputCalls, 1000);
  EXPECT_EQ(tmodel_DW.UpdateCalls, 1000);
  EXPECT_EQ(tmodel_M->Timing.t[0], 1.0);  // from the ticks, exactly
  EXPECT_NEAR(tmodel_X.Integrator_CSTATE, 1.0, 1e-9);
  EXPECT_EQ(tmodel_DW.CounterState, 1000.0);
  EXPECT_EQ(tmodel_M->errorStatus, nullptr);
  EXPECT_EQ(VexaGetErrorStatus(), 0);
  // The solver stop time is the next hit the engine announced before the last step.
  EXPECT_DOUBLE_EQ(tmodel_M->solverInfo.solverStopTime, 1.0);

  const NeighbourCallLog& log = VexaNeighbourCallLog();
  // The start-up asks for the acquisition service twice (before and after the host link);
  // the main-loop set-up asks whether an I/O board clocks the model.
  constexpr int kSetup = 9;
  std::vector<C> setup(log.order, log.order + kSetup);
  EXPECT_EQ(setup, (std::vector<C>{C::SystemInitialize, C::SetSimulationMode, C::Initialize, C::GetAcquisitionService,
                                   C::GetAcquisitionService, C::GetParameterService, C::GetParameterUpdateCallback,
                                   C::SetTimeStep, C::IsMasterConfigured}));
  EXPECT_EQ(log.timeStep, 1e-3);
  const std::vector<C> step{C::IsMasterConfigured, C::BeforeStep, C::AfterStep, C::UpdateAcquisitionSources,
                            C::UpdateRealTimeParameters};
  ASSERT_EQ(log.orderCount, kSetup + 1000 * 5 + 2);
  for (int s = 0; s < 1000; ++s) {
    std::vector<C> got(log.order + kSetup + 5 * s, log.order + kSetup + 5 + 5 * s);
    ASSERT_EQ(got, step) << "step " << s;
  }
  EXPECT_EQ(log.order[log.orderCount - 2], C::Stop);
  EXPECT_EQ(log.order[log.orderCount - 1], C::Uninitialize);
  EXPECT_EQ(log.firstAcquisitionTimesUs[0], 1000u);
  EXPECT_EQ(log.firstAcquisitionTimesUs[3], 4000u);
  EXPECT_EQ(log.lastAcquisitionTimeUs, 1000000u);

  const ExecutiveStepCounts& c = VexaExecutiveStepCounts();
  EXPECT_EQ(c.steps, 1000);
  EXPECT_EQ(c.updateSR, 1000);
  EXPECT_EQ(c.acqData, 1000);
  EXPECT_EQ(log.counts[static_cast<int>(C::UpdateRealTimeParameters)], 1000);
}

TEST_F(ModelMain, ClockMasterAndNoAcquisitionCall) {
  setenv("MODEL_STOP_TIME", "0.01", 1);
  setenv("NO_ACQ", "on", 1);
  VexaNeighbourCallLog().masterConfigured = 0x101;  // only the low byte counts
  ASSERT_EQ(runMainInProcess(), 0);
  const NeighbourCallLog& log = VexaNeighbourCallLog();
  EXPECT_EQ(log.counts[static_cast<int>(C::BeforeStepNoWait)], 10);
  EXPECT_EQ(log.counts[static_cast<int>(C::BeforeStep)], 0);
  EXPECT_EQ(VexaExecutiveStepCounts().acqData, 0);
  EXPECT_EQ(log.counts[static_cast<int>(C::UpdateAcquisitionSources)], 10);
  callAcq = 1;

  VexaNeighbourCallLogReset();
  VexaNeighbourCallLog().masterConfigured = 0x100;
  ASSERT_EQ(runMainInProcess(), 0);
  EXPECT_EQ(VexaNeighbourCallLog().counts[static_cast<int>(C::BeforeStep)], 10);
}

// Without an acquisition service the model runs all the same: the start-up says so once (it
// looks the service up twice) and no step calls the service.
TEST_F(ModelMain, RunsWithoutAcquisitionServiceAndSaysSoOnce) {
  setenv("MODEL_STOP_TIME", "0.01", 1);
  noService = true;
  ASSERT_EQ(runMainInProcess(), 0);
  EXPECT_EQ(VexaGetErrorStatus(), 0);
  EXPECT_EQ(tmodel_DW.OutputCalls, 10);
  const NeighbourCallLog& log = VexaNeighbourCallLog();
  EXPECT_EQ(log.counts[static_cast<int>(C::GetAcquisitionService)], 2);
  EXPECT_EQ(log.counts[static_cast<int>(C::UpdateAcquisitionSources)], 0);
  int told = 0;
  for (int i = 0; i < VexaHostPrint_Count(); ++i)
    if (std::string(VexaHostPrint_Line(i)).find("No acquisition service for displays") != std::string::npos) ++told;
  EXPECT_EQ(told, 1);
}

TEST_F(ModelMain, TimingCopyKeepsLivePointers) {
  setenv("MODEL_STOP_TIME", "0.005", 1);
  ASSERT_EQ(runMainInProcess(), 0);
  SimStruct* m = reinterpret_cast<SimStruct*>(tmodel_M);
  void* image = nullptr;
  ASSERT_EQ(Vexa_rtmCopyTimingData(m, &image), 1);
  auto before = tmodel_M->Timing;
  tmodel_M->Timing.tArray[0] = 99;
  tmodel_M->Timing.clockTick0 = 12345;
  size_t n = VexaSnapshot_Copy_TimingData(image, m);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, Vexa_GetTimingSize());
  EXPECT_EQ(tmodel_M->Timing.tArray[0], before.tArray[0]);
  EXPECT_EQ(tmodel_M->Timing.clockTick0, 5u);
  EXPECT_EQ(tmodel_M->Timing.t, before.t);
  EXPECT_EQ(tmodel_M->Timing.timingData, before.timingData);
  std::free(image);
  char* a = Vexa_rtmGetModelName();
  char* b = Vexa_rtmGetModelName();
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, b);
  std::free(a);
  std::free(b);
}

// main's ends, run as the model executable: exit status and messages.
TEST(ModelMainProcess, EndsWithStatusAndMessages) {
  const std::string args = "0.001 1 1 0 1 2 127.0.0.1:1";
  const std::string env = "DISPLAY_PRINTF=ON MODEL_STOP_TIME=0.02 ";
  struct Case {
    std::string env, args;
    int status;
    std::vector<std::string> out, err;
    std::vector<std::string> absent;
  } cases[] = {
      {env, "0.001 1 1 0 1 2", 1,
       {"ERROR:    Invalid number of arguments received\n", "ERROR:    Arg #6 = 2\n"},
       {"VexaInit error \n"}, {}},
      {env, "1e-3x 1 1 0 1 2 h:1", 1, {"Invalid argument: calc step"}, {"VexaInit error \n"}, {}},
      {env, "0.001 0 1 0 1 2 h:1", 1, {"Invalid argument: Logical node = 0"}, {"VexaInit error \n"}, {}},
      {env, "0.001 1 4294967296 0 1 2 h:1", 1, {"instance ID (FullModelId)"}, {"VexaInit error \n"}, {}},
      {env + "VX_TMODEL_COUNTER_PERIOD=1.5e-3", args, 1, {"Failed to initialize sample time engine: "},
       {"Failed to initialize sample time engine: "}, {}},
      {env + "VX_TMODEL_ERROR=start", args, 0,
       {"ERROR:    Simulink block initialization error.\n", "ERROR:    'tmodel: error injected at start'\n"},
       {"Simulink icon initialization error.\n"}, {}},
      {env + "VX_TMODEL_ERROR=registration", args, 0,
       {"ERROR:    Block error detected : 'tmodel: error injected at registration'\n", "ERROR_STATUS"}, {}, {}},
      {env + "VX_TMODEL_ERROR=run VX_TMODEL_ERROR_STEP=5", args, 0,
       {"ERROR:    tmodel: error injected while running\n"}, {"tmodel: error injected while running\n"}, {}},
      {env + "VX_TMODEL_STOP_STEP=3", args, 0, {" [3]: STOP asked by the model."}, {}, {"ERROR"}},
      {env + "VX_TMODEL_START_TIME=1.5", args, 0, {"WARNING:  Start time must be 0.0, ignoring value of 1.500000\n"},
       {}, {}},
      {env + "VX_TMODEL_DELAY_US=500", args, 0, {}, {}, {"ERROR"}},
  };
  for (const auto& c : cases) {
    rttest::Run r = rttest::runModel(c.env, c.args);
    SCOPED_TRACE(c.env + " | " + c.args + "\nstdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.status, c.status);
    for (const auto& s : c.out) EXPECT_NE(r.out.find(s), std::string::npos) << s;
    for (const auto& s : c.err) EXPECT_NE(r.err.find(s), std::string::npos) << s;
    for (const auto& s : c.absent) EXPECT_EQ(r.out.find(s), std::string::npos) << s;
    if (c.status == 1 && c.err.size() && c.err[0] == "VexaInit error \n") {
      // The failed start-up leaves its unsent prints in the dump.
      std::string dump = rttest::readFile(r.dir + "/tmodel_1_sm_master.dump");
      EXPECT_NE(dump.find("ERROR:    "), std::string::npos);
    }
    std::system(("rm -rf " + r.dir).c_str());
  }
}

}  // namespace
