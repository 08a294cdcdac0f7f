#pragma once
// Parameters service: the host reads the model's tunable parameters page by page (client 1
// requests, client 2 frames) and changes them; a change is stored here, announced through the
// parameter field of the status word and applied at the same step on every subsystem taking
// part (the status merge of the executive drives it).
#include <cstdint>

#include "simulink/SimStruct.h"

extern "C" {

constexpr int kVexaMaxParamsValues = 4060;  // values per page
constexpr int kVexaParamReplyHeader = 47;   // records start here in a values reply
constexpr int kVexaParamFeedbackText = 55;  // text starts here in a feedback frame

// Paging, set by VexaParameter_Init from the model's total element count T.
extern int32_t VexaMaxParamsValues;          // page size
extern uint32_t VexaNumParamsValues;         // V: values per page (T when T fits one page)
extern uint32_t VexaNumParamsPages;          // pages
extern int32_t VexaNumParamsLastPageValues;  // values of the last page; 0 with one page

// A stored set request. The three arrays point into the storage behind the record:
// ids, then indexes 4N bytes further, then values 8N bytes from the storage start.
struct ParamStructDataLocal {
  int32_t subsystems;
  int32_t entries;  // N
  int32_t values;   // M
  uint32_t* ids;
  uint32_t* indexes;
  uint8_t* data;  // M f64 values, read with memcpy (8N need not be 8-aligned to the record)
};
// The receive records: three of them, one after the other, through which a request passes
// from the thread that receives it to the thread that applies it (VexaParameter.cpp).
extern ParamStructDataLocal* pVexaRecvParameterData;

int VexaParameter_Init(void);
// Client-1 handler (the receive records, request bytes and their length): 0 or -1; for a
// read, the reply's result. Set requests may arrive on another thread than the one that
// applies and completes changes; page reads and feedback share one send buffer and stay on
// one thread.
int VexaParameter_Recv(void* local, const uint8_t* payload, int32_t length);
int VexaReturnParams_Values(unsigned echo, unsigned page);
// Queues a feedback frame on the master; 0 at once elsewhere.
int VexaParameter_Feedback(short code, short error, const char* text);
// Applies the stored request at a step boundary; returns 3.
int VexaParameter_Update(SimStruct* model);
void parametersRTCallback(const char* name, double value);
void VexaParameter_Close(void);
// Per-step service of the one-step function: applies a pending change.
int VexaParameters_Update(void* callback, SimStruct* model);

// For the master's status merge: the subsystem count of the stored request, and the end of a
// change seen applied everywhere (counts cleared, success feedback with the request's code).
int VexaParameter_SubsystemsToWait(void);
void VexaParameter_Completed(void);

}  // extern "C"
