#pragma once
// The asynchronous send and receive blocks: each owns one area of its controller's memory and
// exchanges its vector with the asynchronous process every step.
#include <cstdint>

#include "blocks/AsyncPeer.h"
#include "simulink/SimStruct.h"

extern "C" {

// What both blocks keep besides their own fields.
struct AsyncBlockCommon {
  int32_t width;
  uint8_t ctrlId;
  uint32_t blockId;
  uint8_t index;
  uint8_t initFailed;
  bool registered;
  double reals[5];
  char texts[5][1000];
  unsigned char* shm;   // the block's own mapping of the controller's memory
  uint32_t shmSize;
  unsigned char* area;  // null until the area is set up
  int32_t extraCount;
  double* extras;
  AsyncPeer* peer;
  bool peerLost;         // the process is gone: exchanges are skipped
  uint64_t lostExchanges;
};

struct SendAsyncData {
  AsyncBlockCommon c;
  uint8_t waitMode;  // parameter 2 minus 1
  // The block's own decimation and mode; the area holds copies for the process to read, as
  // the process (or anything else) may write there.
  int32_t decimation;
  int32_t decimationCounter;
  bool optimized;
  InputRealPtrsType dataIn;
  InputRealPtrsType triggerIn;
  double trigger;
  double* data;
  real_T* replyOut;
};

struct RecvAsyncData {
  AsyncBlockCommon c;
  InputRealPtrsType inputIn;
  real_T* out[3];
  double input;
};

void sfun_send_async(SimStruct* S);
void sfun_recv_async(SimStruct* S);
int VexaInit_sendAsync(SendAsyncData* record);
int VexaInit_recvAsync(RecvAsyncData* record);
int VexaClose_sendAsync(void);
int VexaClose_recvAsync(void);
void CB_AfterInit_SendRegisterIcon(void* record);
void CB_AfterInit_SendAddData(void* record);
void CB_AfterInit_RecvRegisterIcon(void* record);
void CB_AfterInit_RecvAddData(void* record);

}  // extern "C"
