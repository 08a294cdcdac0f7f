#pragma once
// Blobs service: named blocks of bytes between the host and components of the model process.
// Components register a callback under a blob id; the host delivers (58) and fetches (59)
// blobs at a step the master chooses through the blob field of the status word, and asks
// for the number (60) and the list (61) of registered ids, answered at once. Requests come
// on client 5 of the host link, replies go out as client-5 frames.
#include <cstdint>

extern "C" {

// Type of a callback call: 0 a blob was received (*data, *size: the bytes; copy what is
// needed), 1 a blob is wanted (set *data and *size to the bytes to send).
typedef int ZQ_BLOB_CB_TYPE;
constexpr ZQ_BLOB_CB_TYPE kVexaBlobReceived = 0, kVexaBlobWanted = 1;
typedef int (*VexaBlobCallback)(ZQ_BLOB_CB_TYPE type, void** data, unsigned* size, void* user);

constexpr int kVexaBlobIdBytes = 256;       // an id field, terminating zero included
constexpr int kVexaBlobMaxBytes = 65536;    // largest blob in one frame
constexpr int kVexaBlobRequestHeader = 267; // data starts here in a deliver request
constexpr int kVexaBlobFeedbackText = 40;   // text starts here in a feedback frame
constexpr int kVexaBlobDataReply = 43;      // blob (or ids) start here in a data reply

// The request held between its reception and the step that handles it.
struct BlobDataStruct {
  uint16_t command;
  int32_t subsystems;      // echoed at offset 25 of the replies to 58 and 59
  uint8_t masterSyncOnly;
  char id[kVexaBlobIdBytes + 1];  // one byte more: a host id that fills its field stays terminated
  int32_t length;
  uint8_t data[kVexaBlobMaxBytes];
};
extern BlobDataStruct* pVexaRecvBlobsData;
extern uint32_t g_registeredIdCnt;

// ---- registry (registration happens during start-up, before the handlers run) ----
// 0 added, 22 the id already has a callback (or the id or callback is unusable), 12 no memory.
int VexaBlobs_RegisterCallback(const char* id, VexaBlobCallback callback, void* user);
bool VexaBlobs_IdHasCallbackRegistered(const char* id);
// Leaves both unchanged when the id is not registered.
void VexaBlobs_GetCallbackFromId(const char* id, VexaBlobCallback* callback, void** user);
int VexaBlobs_IsCallbackRegistered(VexaBlobCallback callback);
unsigned VexaBlobs_GetRegisteredIdCount(void);
struct VexaBlobIdList {
  unsigned copied, total;
};
// `capacity` in ids: every id goes into consecutive 256-byte fields, or nothing when the
// buffer is missing or holds fewer than all of them.
VexaBlobIdList VexaBlobs_GetRegisteredIdList(char* buffer, unsigned capacity);
int VexaBlobs_Reset(void);

// ---- service ----
int VexaBlobs_Initialize(void);
int VexaBlobs_MemInit(void);
// Client-5 handler (request bytes and their length): 0, or -1 for a refused request.
int VexaBlobs_Recv(void* data, const uint8_t* payload, int32_t length);
// 0, 2 no blob or no callback, 7 blob too big.
int VexaBlobs_Hanlde(void);
int VexaBlobs_Feedback(int command, int tag, int status, const char* text);
int VexaBlobs_ReplyToReqBlob(const void* data, unsigned size, int tag);
int VexaBlobs_ReplyToReqIdNum(void);
int VexaBlobs_ReplyToReqIdValues(void);
// Called every step: queues a reply that found client 5's place still taken. 0 nothing
// waits (or it was queued), 1 it still waits, else the queueing's error.
int VexaBlobs_SendWaiting(void);
int VexaBlobs_Close(void);

}  // extern "C"
