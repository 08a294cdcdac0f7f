#pragma once
// Seams between the executive and the host link's services (acquisition, parameters,
// snapshots, blobs, signals, monitoring, real-time links). The host link itself (control
// socket, request and data connections, system records) is src/comm; HostLinkStandIn.cpp
// gives each service call the least behaviour the executive relies on until the service
// exists. Utility seams of the runtime are at the end.
#include <cstdint>

#include "comm/CommRt.h"
#include "comm/ControlSocket.h"
#include "comm/HostRequest.h"
#include "comm/SystemNotify.h"
#include "comm/TargetRequest.h"
#include "comm/VexaAcq.h"
#include "comm/VexaBlobs.h"
#include "comm/VexaInfoRegister.h"
#include "comm/VexaMonitoring.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSignals.h"
#include "comm/VexaSnapshot.h"
#include "rt/SystemCtrl.h"
#include "simulink/SimStruct.h"

extern "C" {

// ---- host link (src/comm) ----
// ---- services ----
// Acquisition and probe control: comm/VexaAcq.h.

// ---- utility seams of the runtime ----
// Measured time-stamp counter frequency; 0 when it cannot be measured. The polling wait
// divides by it, so it is the counter's own rate, not the CPU's maximum frequency.
uint64_t VexaMeasureCpuSpeedHz(void);

}  // extern "C"
