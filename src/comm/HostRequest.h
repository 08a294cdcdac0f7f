#pragma once
// Requests from the host controller: a listening socket whose port the start-up reports, a
// receiver that reads framed requests (i32 client id, i32 length, data) into a data ring and
// acknowledges each with one byte, a ring of pending requests, and a dispatcher that the step
// loop calls once per pass to hand the oldest request to the service of its client id.
// Reception runs on a receive thread, or inside the step loop ("main_thread").
#include <cstdint>

extern "C" {

constexpr int kVexaRequestRing = 131073;   // data ring: a request is stored whole in it
constexpr int kVexaRequestSlots = 16384;   // pending requests
constexpr int kVexaRequestHeader = 8;
constexpr int kVexaRequestClients = 6;

struct HR_Init_Struct {
  int32_t recvType;        // 1 TCP
  int32_t threadLocation;  // 1 receive thread, 0 main thread
  int32_t priority;        // receive thread priority
  int32_t alreadyConnected;
  int32_t timeoutExt;
  int32_t* loopStarted;    // non-zero once the execution loop runs
  uint32_t cpuSpeedMhz;
};

// A service's request handler: its receive buffer, the request's data and their length
// (every handler checks the length against its layout before reading). 0 on success.
typedef int (*VexaHostRequestHandler)(void* receiveBuffer, const uint8_t* data, int32_t length);

// The pending-request ring (one per process).
struct HostReqIf;

struct HRI_Init_Struct {
  int32_t recvType;      // 1 TCP
  HostReqIf* requests;
  int32_t* loopStarted;
};

int VexaHostRequest_Init(const HR_Init_Struct* init);
// Installs the handlers of the host link's services (clients 1 to 5). System control
// (client 0) is the executive's: it installs its handler itself; until then a client-0
// request is reported and removed like any request without a handler.
void VexaHostRequest_SetBuffers(void);
int VexaHostRequest_SetHandler(int client, VexaHostRequestHandler handler, void* receiveBuffer);
uint16_t VexaGetHostRequestPort(void);
int VexaHostRequest_FinishInit(void);
// Dispatches at most one pending request: 11 none pending, 22 invalid client id, 4 no
// handler (both removed), 14 not initialised, else the reception result (main thread) or 0.
int VexaHostRequest_Handle(long count, void* unused);
void VexaHostRequest_Close(void);
// 1 when the request at the read position waits to be handled.
int VexaHostRequest_IsPending(void);

// The receive interface: created with the ring it fills and the shared connection record;
// 1 on success, 0 on failure or when it exists already.
int VexaHostRecv_Init(HRI_Init_Struct* init);
void VexaHostRecv_Close(void);
// Opens the listening socket and prepares the receiver; 0 or the error (3: type not TCP).
int VexaFromHost_Init(int mainThread, int cpuMhz, char extendedTimeouts, int32_t* loopStarted);
// VexaFromHost_Init for a receive thread, then the thread itself; 0, or -1 on failure.
int RecvThread_Start(int priority, int cpuMhz, char extendedTimeouts, int32_t* loopStarted);

int VexaFromHost_Port(void);
// Waits for the host's request connection (the connect wait); gives up early when the start-up
// is abandoned (the stop flag, or the host closed the control socket). 1 when connected.
int VexaFromHost_Connect(void);
void VexaFromHost_TimeoutReset(void);
int VexaFromHost_LastErr(char* text);
int VexaFromHost_Request(void);
void VexaFromHost_Close(void);
int RecvThread_Stop(int seconds);
// 1 while the request connection is up.
int VexaFromHost_Connected(void);
// 1 when the host connected once and its request connection has closed since.
int VexaFromHost_HostGone(void);

}  // extern "C"
