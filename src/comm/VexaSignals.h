#pragma once
// Signals service: the host sets the control values that the receive-parameter block feeds
// into the model and reads them, the signals the send blocks acquire, and any signal of the
// model's signal address map (client 4 requests and client 4 frames).
#include <cstdint>

extern "C" {

constexpr int kVexaAcqEntries = 25;
constexpr int kVexaSignalsReplyValues = 41;  // values start here in a reply
constexpr int kVexaSignalsFrameBytes = 561;  // a reply frame without values beyond the first

// One send block's input, filled by its initialisation in initialisation order.
struct VexaAcqEntry {
  int32_t filled;
  int32_t width;      // signals of the block's input
  double** signals;   // the block's pointers to its input signals
  int32_t group;      // acquisition group, from 0
};

struct VexaRecvSimulinkStruct {
  VexaAcqEntry acq[kVexaAcqEntries];
  int32_t filledCount;
  // Set by the receive-parameter block's initialisation.
  int32_t controlRegistered;
  int32_t controlCount;
  double* controlValues;
};
extern VexaRecvSimulinkStruct VexaRecvSimulinkData;
extern int32_t g_signalsMaxValuesCnt;  // values a reply carries at most (8121)

int VexaSignals_Alloc(void);
void VexaSignals_Free(void);
int VexaSignals_Register(int nbytes);
// Client-4 handler (request bytes and their length): 0, -1, or the reply's queueing result.
int VexaReturnSignals_Recv(void* data, const uint8_t* payload, int32_t length);

// The replies, each built in the service's one frame and queued on client 4; the handler's
// result. 54: the control values (0 of them before the receive-parameter block registered).
int VexaSignals_ReqControlValues(VexaRecvSimulinkStruct* data);
// 55: the number of control values, in a 49-byte frame.
int VexaSignals_ReqNumControlSignals(VexaRecvSimulinkStruct* data);
// 56 and 57 take the request from its entry count on (offset 4) and the bytes from there:
// the count (u16), two unread bytes, then 8-byte entries. More entries than a reply carries,
// or than the bytes hold, are refused (-1) without a reply.
// 56: acquired signals by (index from 1, group from 0).
int VexaSignals_ReqAcqValues(VexaRecvSimulinkStruct* data, const uint8_t* entries, int32_t length);
// 57: signals by (id, element) of the signal address map; one without an address reads NaN.
int VexaSignals_ReqDynValues(const uint8_t* entries, int32_t length);

}  // extern "C"
