#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "RtTestSupport.h"
#include "adapter/VexaSyncExchangerManager.h"
#include "rt/Executive.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "tmodel_1_sm_master.h"

namespace {

// The acquisition layer's entry points as the executive meets them: this program's own
// definitions take the place of the layer's, count the calls and keep the step times handed
// over; with `noService` set the lookup finds no service.
int serviceToken;
bool noService = false;
struct AcquisitionCalls {
  long lookups = 0, updates = 0;
  uint64_t firstTimesUs[4] = {};
  uint64_t lastTimeUs = 0;
} acquisitionCalls;
}  // namespace

extern "C" void* getAcquisitionService(void) {
  ++acquisitionCalls.lookups;
  return noService ? nullptr : &serviceToken;
}
extern "C" int updateAcquisitionStep(void* service, uint64_t* timeUs) {
  const long n = ++acquisitionCalls.updates;
  if (n <= 4) acquisitionCalls.firstTimesUs[n - 1] = *timeUs;
  acquisitionCalls.lastTimeUs = *timeUs;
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
    acquisitionCalls = {};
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

  // The start-up asks for the acquisition service twice (before and after the host link);
  // every step hands it the time of the coming step.
  EXPECT_EQ(acquisitionCalls.lookups, 2);
  EXPECT_EQ(acquisitionCalls.updates, 1000);
  EXPECT_EQ(acquisitionCalls.firstTimesUs[0], 1000u);
  EXPECT_EQ(acquisitionCalls.firstTimesUs[3], 4000u);
  EXPECT_EQ(acquisitionCalls.lastTimeUs, 1000000u);
  // The adapter had the model's step and gave its manager back at the end.
  ASSERT_NE(getVexaSyncExchangerManager(), nullptr);
  EXPECT_EQ(getVexaSyncExchangerManager()->timeStep, 1e-3);
  EXPECT_EQ(getVexaSyncExchangerManager()->syncExchangerManager, nullptr);

  const ExecutiveStepCounts& c = VexaExecutiveStepCounts();
  EXPECT_EQ(c.steps, 1000);
  EXPECT_EQ(c.updateSR, 1000);
  EXPECT_EQ(c.acqData, 1000);
}

// NO_ACQ leaves out the host's acquisition frames, not the acquisition service's sources.
TEST_F(ModelMain, NoAcquisitionCallStillFeedsTheService) {
  setenv("MODEL_STOP_TIME", "0.01", 1);
  setenv("NO_ACQ", "on", 1);
  ASSERT_EQ(runMainInProcess(), 0);
  EXPECT_EQ(VexaExecutiveStepCounts().acqData, 0);
  EXPECT_EQ(acquisitionCalls.updates, 10);
  callAcq = 1;
}

// Without an acquisition service the model runs all the same: the start-up says so once (it
// looks the service up twice) and no step calls the service.
TEST_F(ModelMain, RunsWithoutAcquisitionServiceAndSaysSoOnce) {
  setenv("MODEL_STOP_TIME", "0.01", 1);
  noService = true;
  ASSERT_EQ(runMainInProcess(), 0);
  EXPECT_EQ(VexaGetErrorStatus(), 0);
  EXPECT_EQ(tmodel_DW.OutputCalls, 10);
  EXPECT_EQ(acquisitionCalls.lookups, 2);
  EXPECT_EQ(acquisitionCalls.updates, 0);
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
      // A wrong command line is refused before the registration: its line comes first, then the
      // pointer to --help; no block ran (the registration error is not reported), no start-up print was made.
      {env + "VX_TMODEL_ERROR=registration", "0.001 1 1 0 1 2", 2, {},
       {"tmodel_1_sm_master: Invalid number of arguments received: 6 fields, 7 expected\nTry 'tmodel_1_sm_master --help' for more information.\n"}, {"ERROR"}},
      {env, "1e-3x 1 1 0 1 2 h:1", 2, {}, {"tmodel_1_sm_master: Invalid argument: calc step = 1.000000e-03 (field 1, STEP, is \"1e-3x\": it must be a number"
        " of seconds above 0)\nTry 'tmodel_1_sm_master --help' for more information.\n"},
       {"ERROR"}},
      {env, "0.001 0 1 0 1 2 h:1", 2, {}, {"tmodel_1_sm_master: Invalid argument: Logical node = 0 (field 2, NODE, is \"0\": it must be a whole number from 1"
        " to 65535)\nTry 'tmodel_1_sm_master --help' for more information.\n"}, {"ERROR"}},
      {env, "0.001 1 4294967296 0 1 2 h:1", 2, {},
       {"tmodel_1_sm_master: Invalid argument: instance ID (FullModelId) = 4294967296 (field 3, MODEL_ID, is "
        "\"4294967296\": it must be a whole number from 1 to 4294967295)\nTry 'tmodel_1_sm_master --help' for more information.\n"}, {"ERROR"}},
      {env + "VX_TMODEL_COUNTER_PERIOD=1.5e-3", args, 1, {"Failed to initialize sample time engine: "},
       {"Failed to initialize sample time engine: "}, {}},
      // A model that ends on an error says so in its exit status: the executive's error status
      // it printed, else 1.
      {env + "VX_TMODEL_ERROR=start", args, 1,
       {"ERROR:    Simulink block initialization error.\n", "ERROR:    'tmodel: error injected at start'\n"},
       {"Simulink icon initialization error.\n"}, {}},
      {env + "VX_TMODEL_ERROR=registration", args, 46,
       {"ERROR:    Block error detected : 'tmodel: error injected at registration'\n", "ERROR_STATUS"}, {}, {}},
      {env + "VX_TMODEL_ERROR=run VX_TMODEL_ERROR_STEP=5", args, 1,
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
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind("tmodel_1_sm_master: ", 0), 0u) << "the command line's error is not the first line";
      EXPECT_EQ(rttest::readFile(r.dir + "/tmodel_1_sm_master.dump"), "") << "a refused command line left a dump";
      EXPECT_EQ(r.hostPrints, "");
    }
    std::system(("rm -rf " + r.dir).c_str());
  }
}

}  // namespace
