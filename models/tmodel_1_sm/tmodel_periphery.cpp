// Blocks of the test model that use the executive's periphery: an asynchronous emitter and
// receiver joined by a signal line, and a data-log user.
//   VX_TMODEL_ASYNC_PAIR=pair|no-emitter|no-receiver   the blocks present (line unconnected
//                                                      when one side is missing)
//   VX_TMODEL_DATALOG=1   a list of 4 labelled "tmodel" gets "entry %d" with 1 to 6 on steps
//                         1 to 6; the first pause after that displays 4 entries and saves
//                         them plain to "datalog.txt" in the working directory
#include <cstdlib>
#include <cstring>

#include "comm/VexaDataLog.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "rt/async_st_emit.h"
#include "tmodel_1_sm_master.h"

namespace {

bool hasEmitter = false, hasReceiver = false;
VexaLocalData_async_st_emit emitter, receiver;
double signalLine;             // the emitter's output, the receiver's input
double* receiverPort[1];       // the receiver's input port: one element pointer
bool pairReported = false;

int dataLog = -1;
bool dataLogShown = false;

template <class T>
T* allocate(size_t n) {
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

void onPause(void*) {
  if (dataLog < 0 || dataLogShown || tmodel_DW.OutputCalls < 6) return;
  dataLogShown = true;
  VexaDisplayDataLog(dataLog, 4);
  VexaSaveDataLog(dataLog, 4, "datalog.txt", 1);
}

}  // namespace

extern "C" void tmodel_PeripheryStart(void) {
  const char* pair = std::getenv("VX_TMODEL_ASYNC_PAIR");
  hasEmitter = pair && (std::strcmp(pair, "pair") == 0 || std::strcmp(pair, "no-receiver") == 0);
  hasReceiver = pair && (std::strcmp(pair, "pair") == 0 || std::strcmp(pair, "no-emitter") == 0);
  pairReported = false;
  signalLine = 0.0;
  if (hasEmitter) {
    emitter = {};
    emitter.ports = 1;
    emitter.widths = allocate<int32_t>(1);
    emitter.widths[0] = 2;
    emitter.outputSignal = allocate<double*>(1);
    emitter.outputSignal[0] = &signalLine;
    VexaInit_async_st_emit(&emitter);
  }
  if (hasReceiver) {
    receiver = {};
    receiver.isReceiver = 1;
    receiver.ports = 1;
    receiver.widths = allocate<int32_t>(1);
    receiver.widths[0] = 2;
    receiverPort[0] = &signalLine;
    receiver.inputSignal = allocate<double**>(1);
    receiver.inputSignal[0] = receiverPort;
    VexaInit_async_st_emit(&receiver);
  }
  dataLog = -1;
  dataLogShown = false;
  if (const char* d = std::getenv("VX_TMODEL_DATALOG"); d && std::strcmp(d, "1") == 0) {
    dataLog = VexaInitDataLog(4, "tmodel");
    Register_CB_Pause(nullptr, onPause);
  }
}

extern "C" void tmodel_PeripheryStep(int step) {
  if (hasEmitter && hasReceiver && !pairReported && receiver.record) {
    pairReported = true;
    VexaPrint("tmodel: async pair state %d\n", static_cast<int>(receiver.record->pairingState));
  }
  if (dataLog >= 0 && step >= 1 && step <= 6) VexaAddDataLog(dataLog, "entry %d", 1, step);
}

extern "C" void tmodel_PeripheryTerminate(void) {
  // The receiver first: the record stays the emitter's until the emitter closes.
  if (hasReceiver) VexaClose_async_st_emit(&receiver);
  if (hasEmitter) VexaClose_async_st_emit(&emitter);
  hasEmitter = hasReceiver = false;
  if (dataLog >= 0) VexaCloseDataLog(dataLog);
  dataLog = -1;
}
