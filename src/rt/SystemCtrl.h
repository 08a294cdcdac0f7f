#pragma once
// System-control commands from the host (client 0 of the host requests): pause, execute,
// single step, step size, reset, disconnect, reply request, model information, times. State
// commands only post a request to the status merge; their reply leaves once the state has
// changed. Also creates and removes the system-control memory of the process.
#include <cstdint>

#include "rtbase/RunState.h"

extern "C" {

// True when the software timer paces the step (clock type 3, not the polling variant): the
// step may then not go below 20 us.
int VexaSystemCtrl_SoftwareTimerPaced(void);

// The client-0 handler: `data` holds `length` bytes of the request.
int VexaSystemCtrl_Recv(void* receiveBuffer, const uint8_t* data, int32_t length);
// Creates the memory "ZQ_TR_SYS_<model>_<pid>" (the name given) with its creation fields,
// removes the model's old log files and reads the print threshold; 0, or -1 (address -1).
int VexaSystemCtrl_Init(const char* name, void** address, int* descriptor, uint32_t cpuSpeedMhz);
int VexaSystemCtrl_Stop(void** address, int* descriptor);
// The memory VexaSystemCtrl_Init created (null when none) and its descriptor.
void* VexaSystemCtrl_Memory(int* descriptor);

}  // extern "C"

// Old-log cleanup of the creation, given a folder and today's day of the year (for tests).
void VexaSystemCtrl_RemoveOldLogs(const char* folder, const char* modelName, int today);
