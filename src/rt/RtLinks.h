#pragma once
// Real-time links of a subsystem (see RtLinks.cpp): data links declared by the model's
// communication blocks, status links, and the per-step exchange.
#include <cstdint>

#include "comm/CommRt.h"
#include "rtbase/RunState.h"

extern "C" {

extern Union_Status RecvStatus[65];  // status words last received, by logical node
// Limit of the start-up handshake's waits in seconds (60); tests shorten it.
extern int32_t VexaNodeOkWaitS;
extern int32_t PreMultiRecv_Index;

int VexaSendRtInit(unsigned char* mem, int node, int orderCheck, double sampleTime, const CommRtBlockList* blocks);
int VexaRecvRtInit(unsigned char* mem, int node, double sampleTime, const CommRtBlockList* blocks);
int VexaSendRt(unsigned char* mem, int node);
int VexaRecvRt(unsigned char* mem, int node);
void VexaMultiSend(unsigned char* mem);
CommRtConn* VexaRtRecvConn(int node);
CommRtConn* VexaRtSendConn(int node);
void VexaRtLinksReset(void);


// Master-slave links, the node handshake and the per-step status exchange.
int LienMasterSlave(unsigned char* mem);
int VexaInitMultiRecvLists(void);
int WaitAllNodeOk(int controlSocket, unsigned char* mem, uint16_t port, void* address);
int VexaSendStatus(unsigned char* mem, int buffer);
int VexaMultiReceive(unsigned char* mem, int which);
// One status exchange for a wait inside the step (installed in the acquisition at start-up).
void VexaExchangeStatusOnce(void);

}  // extern "C"
