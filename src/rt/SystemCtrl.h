#pragma once
// System-control commands from the host (client 0 of the host requests): pause, execute,
// single step, step size, reset, disconnect, reply request, model information, times. State
// commands only post a request to the status merge; their reply leaves once the state has
// changed. Also creates and removes the system-control memory of the process.
#include <cstdint>

extern "C" {

// Execution state shared with the step loop and the status merge.
extern volatile int32_t ButtonCommand;  // state request: 1 execute, 2 pause, 3 single step, 5 reset
extern volatile int32_t VexaExecState;  // 0 stop, 1 pause, 3 run, 4 single step, 5 reset, 6 model stop
extern int32_t speedFactor;
extern double calcStep;
extern double modelStopTime;
extern double modelPauseTime;
extern int32_t VexaMaster;
extern int32_t nbSubSys;

// True when the software timer paces the step (clock type 3, not the polling variant): the
// step may then not go below 20 us. Provided by the executive's timing.
int VexaSystemCtrl_SoftwareTimerPaced(void);

// The client-0 handler: `data` holds `length` bytes of the request.
int VexaSystemCtrl_Recv(void* receiveBuffer, const uint8_t* data, int32_t length);
// Creates the memory "ZQ_TR_SYS_<model>_<pid>" (the name given) with its creation fields,
// removes the model's old log files and reads the print threshold; 0, or -1 (address -1).
int VexaSystemCtrl_Init(const char* name, void** address, int* descriptor, uint32_t cpuSpeedMhz);
int VexaSystemCtrl_Stop(void** address, int* descriptor);

}  // extern "C"

// Old-log cleanup of the creation, given a folder and today's day of the year (for tests).
void VexaSystemCtrl_RemoveOldLogs(const char* folder, const char* modelName, int today);
