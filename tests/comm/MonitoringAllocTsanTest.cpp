// Once the probe registry is closed, the step's monitoring allocates nothing: stamps, the
// links' probes and wait, the close of each step into the history and its analysis.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "comm/CommRt.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"
#include "system/CountingAllocator.h"

namespace {

TEST(MonitoringAllocations, StepsAllocateNothingAfterTheRegistryCloses) {
  const bool mallocs = countMallocs();
  VexaHostPrint_SetEcho(false);
  setenv("nODE_mAP_lOG_nAME", "1 here 2 here", 1);
  setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_master 2 ss_two", 1);
  static mon_logger rec{};
  rec.enabled = 1;
  rec.historyDepth = 10;
  rec.displayMode = 3;
  ASSERT_EQ(VexaMonitoring_InitLogger(&rec, 1, 1, 2, 1000.0, 1, 1, 0, static_cast<uint32_t>(getpid()), 1, "vxalloc"), 0);
  ASSERT_EQ(VexaMonitoring_InitAnalyzer(&rec), 0);
  ASSERT_EQ(VexaMonitoring_RegisterInternalProbes(), 0);
  ASSERT_EQ(VexaMonitoring_FinishLoggerInit(), 0);
  ASSERT_EQ(VexaMonitoring_StartLogger(), 0);
  rec.displayEnabled = rec.fullAnalysis = 1;  // as after a display: every step is analysed
  CommRtConn in{}, out{};
  in.node = out.node = 2;
  for (CommRtConn* c : {&in, &out}) {
    c->xferFunc = [](void* link, void*, void*) {
      auto* self = static_cast<CommRtConn*>(link);
      self->waitStart = self->waitEnd = 1;
      return 0;
    };
    c->linkContext = c;
    c->monitored = 1;
  }
  CommRtConn* conns[] = {&in};
  CommRtXferList list{1, 0, conns};
  CommRtXferList* lists[] = {&list};
  CommRtXferLists all{1, lists};
  VexaExecState = VEXA_STATE_RUN;
  const long before = allocations;
  for (int step = 1; step <= 100; ++step) {
    VexaMonitoring_LogStart(kMonMajorComputation);
    CommRtSend(&out);
    CommRtMultiRecv(&all);
    VexaMonitoring_LogStop(kMonMajorComputation);
    VexaMonitoring_CloseStep(step, 0.001, 0);
  }
  EXPECT_EQ(allocations - before, 0) << (mallocs ? "new and malloc counted" : "new counted");
  VexaExecState = VEXA_STATE_STOP;
  EXPECT_EQ(rec.nbAnalyzed, 100);
  VexaMonitoring_CloseLogger();
  VexaHostPrint_SetEcho(true);
}

}  // namespace
