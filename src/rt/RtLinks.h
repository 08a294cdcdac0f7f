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

}  // extern "C"
