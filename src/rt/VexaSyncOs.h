#pragma once
// Software step timers: a POSIX interval timer whose SIGALRM the step thread sleeps for, or
// busy polling of the time-stamp counter. Either registers as the one wait-for-timer callback
// and counts an overrun when a step ends after its deadline.
#include <signal.h>
#include <time.h>

#include <cstdint>

extern "C" {

struct sync_OSStruct {
  double appliedStep;  // microseconds last applied; 0 after initialisation
  int32_t step;        // polling: the step in microseconds
  int32_t polling;     // 1 busy polling, 0 POSIX timer
  int32_t armed;
  timer_t timer;
  int32_t timerCreated;
  sigset_t scratch;
  sigset_t waitMask;  // the thread's mask before SIGALRM was blocked
};

extern sync_OSStruct* sync_OS_ld;
extern volatile uint64_t mon_sync_hdl_start;

void VexaInit_sync_OS(sync_OSStruct* s);
void VexaSetSyncOS(sync_OSStruct* s);
void CB_WaitForTimer_sync_OS(void* s);
void CB_WaitForTimer_sync_Polling(void* s);
void clock_handler(int);
void CB_Pause_sync_OS(void* s);
void VexaClose_sync_OS(sync_OSStruct* s);
// Moves the POSIX timer's signal to the calling thread (a base-rate thread of its own).
void VexaRetarget_sync_OS(sync_OSStruct* s);
int VexaCheckStepSize(sync_OSStruct* s, double stepUs);
void CB_WaitForTimer_ForExchangerManager(void*);
char* Vexa_getModelName(const char* blockPath);

}  // extern "C"

// The timer period for a step in microseconds, split into seconds and nanoseconds so that
// steps of one second or more are kept.
itimerspec VexaTimerPeriod(long long stepUs);
