#pragma once
// Shutdown and process signals: the orderly close after a run, the close after a failed
// start-up (with the dump of the unsent prints), and the handlers that end the step loop on
// a termination request, a thread stop request or the death of the watchdog.
#include <cstdint>

#include "rtbase/RunState.h"
#include "simulink/SimStruct.h"

extern "C" {

// GBLbuf (element 0: the loop-end flag) is in the run state (rtbase/RunState.h).
extern volatile int32_t baseSig, subSig;
extern volatile int32_t pidChildDied;

int VexaClose(SimStruct** model);
int VexaCloseAfterInitError(SimStruct** model);
void VexaCloseBeforeUserFunction(void);
void VexaCloseHostTargetRequests(void);
void VexaSysLogDump(void);
void VexaSetSignalHandlers(void);

void childGone(int);
void intSignal(int);
void usr1Signal(int);
void killThread(int);
// The model's answer to a shutdown of its process root asked from this machine: it ends its
// loop as on SIGTERM, and its end shuts the root down. Any thread may call it.
void VexaStopOnRootShutdown(void);

// The watchdog's process id from the RT memory (0 without watchdog).
int32_t VexaWatchdogPid(void);

}  // extern "C"
