// The send block: hands the signals on its input to one of the runtime's acquisition groups.
#include "blocks/BlockParams.h"
#include "blocks/ZqHostBlocks.h"
#include "comm/VexaAcq.h"
#include "comm/VexaSignals.h"
#include "rtbase/VexaPrint.h"

namespace {

constexpr int kIWork = 5;

// An error line of this block: the source column names the block below the ALWAYS threshold.
void printError(const char* format, int value) {
  if (global_print_level > VEXA_PRINT_ALWAYS) return;
  VexaPrintDebug(VEXA_PREFIX_ERROR, global_print_level == VEXA_PRINT_ALWAYS ? "" : "SEND", format, value);
}

void mdlInitializeSizes(SimStruct* S) {
  ssSetNumSFcnParams(S, 1);
  if (ssGetSFcnParamsCount(S) != ssGetNumSFcnParams(S)) {
    ssSetErrorStatus(S, "S-Function send needs 1 parameters.");
    return;
  }
  if (ssGetErrorStatus(S)) return;
  if (!ssSetNumSampleTimes(S, 1)) return;
  if (!ssSetNumInputPorts(S, 1)) return;
  ssSetInputPortWidth(S, 0, DYNAMICALLY_SIZED);
  ssSetInputPortDirectFeedThrough(S, 0, 1);
  ssSetNumIWork(S, kIWork);
  if (!ssSetNumOutputPorts(S, 0)) return;
  blocks::declareNoRealOrPointerWork(S);
}

void mdlInitializeSampleTimes(SimStruct* S) { blocks::continuousFixedInMinorSteps(S); }

void mdlInitializeConditions(SimStruct* S) {
  const int group = blocks::intParam(S, 0);
  if (group < 1 || group > kVexaAcqEntries) {
    // Nothing is registered: the acquisition has no group outside 1 to 25.
    printError("Bad acquisition group number: %d", group);
    VexaSetErrorStatus(16, "ZQ_SEND");
    return;
  }
  VexaRecvSimulinkStruct& d = VexaRecvSimulinkData;
  if (d.filledCount < 0 || d.filledCount >= kVexaAcqEntries) {
    // The host-exchange table has room for 25 send blocks.
    printError("Too many send blocks: the table holds %d", kVexaAcqEntries);
    VexaSetErrorStatus(16, "ZQ_SEND");
    return;
  }
  const int width = ssGetInputPortWidth(S, 0);
  double** signals = const_cast<double**>(ssGetInputPortRealSignalPtrs(S, 0));
  VexaAcqEntry& e = d.acq[d.filledCount];
  e.width = width;
  e.signals = signals;
  e.filled = 1;
  e.group = group - 1;
  ++d.filledCount;
  if (int_T* iw = ssGetIWork(S); iw && ssGetNumIWork(S) >= kIWork) {
    iw[0] = 0;
    iw[1] = group;
  }
  // A failed registration is reported by the acquisition itself; the block has nothing to add.
  (void)VexaAcq_Register(signals, width, group - 1);
}

void mdlOutputs(SimStruct*, int_T) {}
void mdlTerminate(SimStruct*) {}

}  // namespace

extern "C" void ZQ_SEND(SimStruct* S) {
  ssSetmdlInitializeSizes(S, mdlInitializeSizes);
  ssSetmdlInitializeSampleTimes(S, mdlInitializeSampleTimes);
  ssSetmdlInitializeConditions(S, mdlInitializeConditions);
  ssSetmdlOutputs(S, mdlOutputs);
  ssSetmdlTerminate(S, mdlTerminate);
}
