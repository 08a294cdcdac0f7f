#pragma once
// Callback registries: I/O blocks, drivers and runtime services attach to fixed points of the
// execution. Registration runs on the main thread before the step loop; dispatch on the step
// thread, without allocation. A block takes its registrations back when it terminates, so
// that a model started again in the same process finds only its new blocks.
#include <cstdint>

extern "C" {

typedef void (*VexaCallback)(void* user);
typedef int (*VexaIntCallback)(void* user);

// Flags the step loop tests before walking a registry.
extern int32_t FirstIO, PreExecute, PreMultiRecv, PostExecute, ExecuteIO, WaitToGo;
extern int32_t IOSync, IORealTime;
extern int32_t FirstIOCompleted;

// Sample times closer than this are one group.
constexpr double kVexaSampleTimeTolerance = 1e-7;

int Register_CB_Init(void* user, VexaCallback fn, uint8_t prio, double sampleTime);
int Register_CB_Close(void* user, VexaCallback fn, uint8_t prio, double sampleTime);
int Register_CB_PreExecute(void* user, VexaCallback fn, uint8_t prio, double sampleTime);
int Register_CB_PostExecute(void* user, VexaCallback fn, uint8_t prio, double sampleTime);
int Register_CB_PreMultiRecv(void* user, VexaCallback fn, uint8_t prio, double sampleTime);
int Register_CB_ExecuteIO2(void* user, VexaCallback fn, uint8_t prio, double sampleTime);
int Register_CB_ExecuteIO(void* user, VexaCallback fn);
int Register_CB_FirstIO(void* user, VexaCallback fn, uint8_t prio, double sampleTime);
int Register_CB_Pause(void* user, VexaCallback fn);
int Register_CB_FromPause(void* user, VexaCallback fn);
int Register_CB_DuringPause(void* user, VexaCallback fn);
int Register_CB_SingleStep(void* user, VexaCallback fn);
int Register_CB_PreReset(void* user, VexaCallback fn);
int Register_CB_WaitForTimer(void* user, VexaCallback fn);
int Register_CB_WaitToGo(void* user, VexaIntCallback fn);
int Register_CB_EndOfTrim(void* user, VexaCallback fn);

void CB_VexaAfterInit(double sampleTime);
void CB_VexaClose(double sampleTime);
void CB_VexaPreExecute(double sampleTime);
void CB_VexaPostExecute(double sampleTime);
void CB_VexaPreMultiRecv(double sampleTime);
void CB_VexaExecuteIO(double sampleTime);
void CB_VexaFirstIO(double sampleTime);
void CB_VexaExecuteFirstIO(void);
void CB_VexaPause(void);
void CB_VexaFromPause(void);
void CB_VexaDuringPause(void);
void CB_VexaSingleStep(void);
void CB_VexaPreReset(void);
void CB_VexaEndOfTrim(void);
int CB_VexaWaitToGo(void);
void CB_VexaWaitForTimer(void);

}  // extern "C"

// Removes every callback registered with user from every registry, and clears the flag of a
// registry left empty. On the main thread, while no step dispatches (a block's terminate).
void VexaIoUnregister(void* user);

// Frees every registry and clears the flags. Registries live for the process; only tests
// that start the executive several times in one process use this.
void VexaIoRegistriesClear();
