// Overruns: counting (with the grace after a pause), the policy at the limit (pause and reset
// the count, or abort), and the reports at pause and at close.
#include <cstdlib>

#include "rtbase/Neighbours.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {

struct OverrunRecord {
  double step;
  double zero;  // always 0
};
constexpr int kMaxOverrunRecords = 65536;
OverrunRecord* overrunTable = nullptr;
int overrunTableSize = 0;

void metricLine(const char* name, const char* text, int status) {
  if (status == 0) VEXA_TRACE("\t\t%s: %s", name, text);
  else if (status == 1) VEXA_WARNING("\t\t%s: %s", name, text);
  else VEXA_ERROR("\t\t%s: %s", name, text);
}

}  // namespace

extern "C" {

int32_t VexaNbOverrun = -1;
double VexaLastOverrunStep = 0;
double OSLastPause = 0;
int32_t VexaNbOverrunWaitingForClock = 0;
uint8_t bVexaAskResetOverruns = 0;

int VexaAllocOverrunTable(void) {
  std::free(overrunTable);
  overrunTable = nullptr;
  overrunTableSize = 0;
  if (VexaStopOnOverrun <= 0) return 0;
  // The limit comes from the environment: the table is bounded, the count is not.
  int records = VexaStopOnOverrun < kMaxOverrunRecords ? VexaStopOnOverrun : kMaxOverrunRecords;
  overrunTable = static_cast<OverrunRecord*>(std::calloc(static_cast<size_t>(records), sizeof(OverrunRecord)));
  if (!overrunTable) return 1;
  overrunTableSize = records;
  return 0;
}

double VexaOverrunTableStep(int i) { return i >= 0 && i < overrunTableSize ? overrunTable[i].step : -1.0; }

// Counts one overrun at step s. Clock overruns (graceApplies) within the grace after the last
// pause are not counted.
void VexaCountOverrun(double s, int graceApplies) {
  if (graceApplies && !(s - OSLastPause > static_cast<double>(gNbStepWithoutOverruns) * VexaStatusDecimation)) return;
  if (VexaNbOverrun == -1) return;
  if (VexaStopOnOverrun <= 0) {
    VexaLastOverrunStep = s;
    VexaNbOverrun++;
    return;
  }
  if (VexaNbOverrun < VexaStopOnOverrun) {
    VexaLastOverrunStep = s;
    if (VexaNbOverrun < overrunTableSize) overrunTable[VexaNbOverrun] = {s, 0.0};
    VexaNbOverrun++;
  }
}

void onOverrunDetected(void) { VexaCountOverrun(VexaStepCount(), 1); }

void VexaApplyOverrunPolicy(void) {
  if (VexaStopOnOverrun <= 0 || VexaNbOverrun < VexaStopOnOverrun) return;
  if (VexaDelayStopPauseOnOverrun >= 1) {
    VexaDelayStopPauseOnOverrun--;
    return;
  }
  if (VexaOnOverrunAction == 2) {
    ButtonCommand = CODE_PAUSE;
    bVexaAskResetOverruns = 1;
    VexaNbOverrun = 0;
    VexaLastOverrunStep = 0;
    return;
  }
  // Only once: the count stays at the limit and the merge stops the model.
  if (VexaGetErrorStatus() == 20) return;
  VEXA_ERROR("Aborting real-time simulation.");
  VexaSetErrorStatus(20, "Timer");
}

// Pause-entry and end-of-loop total.
void VexaPrintOverrunTotal(void) {
  VEXA_NOTICE("\t\tTotal of %d Overrun%sdetected.", VexaNbOverrun, VexaNbOverrun > 1 ? "s " : " ");
}

void PrintOverrunMsg(void) {
  VEXA_TRACE("PrintOverrunMsg()");
  if (VexaStopOnOverrun < 0) return;
  if (VexaNbOverrun > 0) {
    VexaPrintDebug(VEXA_PREFIX_NONE, "", "\n\n");
    const char* suffix = VexaNbOverrun == 1 ? "" : "S";
    if (VexaStopOnOverrun != 0 && VexaNbOverrun >= VexaStopOnOverrun) {
      VEXA_ERROR("%d OVERRUN%s detected.", VexaNbOverrun, suffix);
      VEXA_ERROR("Stopping simulation.");
    } else {
      VEXA_WARNING("%d OVERRUN%s detected.", VexaNbOverrun, suffix);
    }
    if (VexaNbOverrunWaitingForClock > 0 && global_print_level <= VEXA_PRINT_DEBUG_ALL)
      VEXA_TRACE("%d OVERRUN%s detected while waiting for clock.", VexaNbOverrunWaitingForClock,
                 VexaNbOverrunWaitingForClock == 1 ? "" : "S");
  }
  if (VexaStopOnOverrun >= 1) {
    int n = VexaNbOverrun < overrunTableSize ? VexaNbOverrun : overrunTableSize;
    for (int i = 0; i < n; ++i) VEXA_WARNING(" [%.f] Overrun detected.", overrunTable[i].step);
  }
}

void VexaPrintPerformanceMetrics(void) {
  VexaPerformanceMetrics_SetPrintCallback(metricLine);
  VexaPerformanceMetrics_Print(VexaDisableInt == 1 ? 1 : 0);
}

void VexaResetPerformanceMetrics(void) { VexaPerformanceMetrics_Reset(); }

}  // extern "C"
