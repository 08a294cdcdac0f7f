#pragma once
#include <sys/types.h>
// The watchdog process (see Watchdog.cpp).
extern "C" {
// Whether the watchdog runs (1) and its time-out, from WATCHDOG, WATCHDOG_TIMEOUT and
// ENABLE_WATCHDOG; warnings for bad values are printed.
int VexaWatchdogDecide(int noDataLoss, int* timeoutMs);
// The executable from REDHAWK_RODIZO_ROOT; 0 when the variable is absent.
int VexaWatchdogPath(char* out, int size);
// The watchdog process this model started (0: none): the only process its close signals.
pid_t VexaWatchdogStarted(void);
// Starts the watchdog process on the RT memory when the run asks for one.
int StartWatchdog(unsigned char* mem);
}
