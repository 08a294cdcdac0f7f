#pragma once
// Shutdown and process signals: the orderly close after a run, the close after a failed
// start-up (with the dump of the unsent prints), and the handlers that end the step loop on
// a termination request, a thread stop request or the death of the watchdog.
#include <cstdint>

#include "simulink/SimStruct.h"

extern "C" {

extern volatile int32_t GBLbuf[4];  // element 0: the loop-end flag
extern volatile int32_t baseSig, subSig;
extern volatile int32_t pidChildDied;

int VexaClose(SimStruct** model);
int VexaCloseAfterInitError(SimStruct** model);
void VexaCloseBeforeUserFunction(void);
void VexaCloseHostTargetRequests(void);
void VexaSysLogDump(void);
void VexaSetSignalHandlers(void);
int TestStop(void);

void childGone(int);
void intSignal(int);
void usr1Signal(int);
void killThread(int);

// Provided by the executive: the watchdog's process id (0 without watchdog) and the name
// under which the unsent prints are dumped (the model name).
int32_t VexaWatchdogPid(void);
const char* VexaDumpModelName(void);

}  // extern "C"
