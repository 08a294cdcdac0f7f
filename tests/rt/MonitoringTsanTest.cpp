// Monitoring in a multitasking run: the communication thread (a task of its own) stamps the
// host requests and the status exchange while the base-rate thread computes, stamps and closes
// each step; a pause displays the history and every later step is analysed. Also built under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "RtTestSupport.h"
#include "comm/VexaMonitoring.h"
#include "rt/Executive.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/RunState.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "tmodel_1_sm_master.h"

namespace {

const char* const kEnv[] = {"DISPLAY_PRINTF", "DEBUG_MAIN_PROC", "VX_TMODEL_RATES", "MONITORING",
                            "MONITORING_DISPLAY", "MODEL_PAUSE_TIME", "MODEL_STOP_TIME"};

TEST(MonitoringMultitasking, CommunicationAndBaseRateThreadsStampTogether) {
  VexaClearErrorStatus();  // another test of this program may have set one
  VexaHostPrint_SetEcho(false);
  VexaHostPrint_Clear();
  const char* values[] = {"ON", "ON", "0.004,0.010", "ON", "ALL", "0.06", "0.12"};
  for (size_t i = 0; i < std::size(kEnv); ++i) setenv(kEnv[i], values[i], 1);
  VexaIoRegistriesClear();
  rttest::createNodeSegment();
  // The task of four steps becomes the communication thread's, as under the watchdog.
  Register_CB_Init(nullptr, [](void*) { *VexaRtMemI32(19596) = 4; }, 1, 0.0);
  rttest::HostPlan plan;
  plan.resumes = 2;
  plan.resumeDelay = 0.05;
  int status = rttest::withHost(
      [](const char* host) {
        const char* args[] = {"tmodel_1_sm_master", "0.001", "1", "1", "0", "1", "2", host};
        return VexaModelMain(8, const_cast<char**>(args), tmodel_1_sm_master, tmodel_1_sm_master_NumTasks(), 1);
      },
      plan);
  const std::string out = rttest::printed();
  for (const char* v : kEnv) unsetenv(v);
  VexaHostPrint_SetEcho(true);
  rttest::restoreAffinity();
  SCOPED_TRACE(out);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(FWtid, 2);
  // The close displays the history again: its last step is the stop's.
  EXPECT_GE(rttest::countOf(out, "Execution Cycle:"), 10u);
  EXPECT_NE(out.find("Handle host requests:"), std::string::npos);
  EXPECT_NE(out.find("Major computation time:"), std::string::npos);
  EXPECT_EQ(out.find("ZqMonitor: error"), std::string::npos);
  EXPECT_EQ(pMonLogger->times, nullptr);  // released by the close
}

}  // namespace
