#pragma once
// Registry of the asynchronous controllers of the model process: which send and receive blocks
// belong to each controller, their widths and extra-parameter counts, and the size of the
// controller's shared memory. Filled and read by the blocks' after-initialisation callbacks
// on one thread; nothing reads it while the model steps. No locks.
#include <cstdint>

extern "C" {

struct AsyncIconNode {
  int32_t width;
  uint32_t key;
  AsyncIconNode* next;
  int32_t extraCount;
};

struct AsyncCtrlNode {
  uint8_t id;
  int32_t memorySize;
  uint8_t sendCount;
  uint8_t recvCount;
  AsyncCtrlNode* next;
  AsyncIconNode* sendHead;
  AsyncIconNode* sendTail;
  AsyncIconNode* recvHead;
  AsyncIconNode* recvTail;
  void* peer;  // the controller block's process state, for its send and receive blocks
};

extern AsyncCtrlNode* headCtrl;
extern AsyncCtrlNode* tailCtrl;

int32_t AddAsyncCtrl(uint8_t id);
int32_t AddAsyncSend(uint8_t id, int32_t width, uint8_t* index, uint32_t key);
int32_t AddAsyncSend2(uint8_t id, int32_t width, uint8_t* index, uint32_t key, int32_t extraCount);
int32_t AddAsyncSendMult(uint8_t id, int32_t width, uint8_t* index, uint32_t key);
int32_t AddAsyncSendMult2(uint8_t id, int32_t width, uint8_t* index, uint32_t key, int32_t extraCount);
int32_t AddAsyncRecv(uint8_t id, int32_t width, uint8_t* index, uint32_t key);
int32_t AddAsyncRecv2(uint8_t id, int32_t width, uint8_t* index, uint32_t key, int32_t extraCount);
int32_t AddAsyncRecvMult(uint8_t id, int32_t width, uint8_t* index, uint32_t key);
int32_t AddAsyncRecvMult2(uint8_t id, int32_t width, uint8_t* index, uint32_t key, int32_t extraCount);
// The caller frees both arrays (with free) when the count is positive.
int32_t GetAsyncSend(uint8_t id, int32_t* count, int32_t** widths, int32_t** extraCounts);
int32_t GetAsyncRecv(uint8_t id, int32_t* count, int32_t** widths, int32_t** extraCounts);
int32_t SetCtrlMemorySize(uint8_t id, int32_t size);
int32_t GetCtrlMemorySize(uint8_t id, int32_t* size);

}  // extern "C"

// The controller node of an id, or null.
AsyncCtrlNode* AsyncCtrlFind(uint8_t id);
// Takes a controller out with its send and receive blocks (its terminate), so that the
// model started again in the process registers it anew. A node not in the registry is left.
void AsyncCtrlRemove(AsyncCtrlNode* node);
// Frees every node. The registry lives for the process; tests that build several models in
// one process call this in between.
void AsyncCtrlRegistryClear();
