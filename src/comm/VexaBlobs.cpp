#include "comm/VexaBlobs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "comm/TargetRequest.h"
#include "rtbase/ByteFields.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

extern "C" {
BlobDataStruct* pVexaRecvBlobsData = nullptr;
uint32_t g_registeredIdCnt = 0;
}

namespace {

constexpr uint16_t kDeliver = 58, kFetch = 59, kIdCount = 60, kIdList = 61;
constexpr int kIdEnd = 7 + kVexaBlobIdBytes;  // a request's fields up to here hold for every command
constexpr uint32_t kIdCountFrame = 299;
constexpr int32_t kLargePlace = 66092;        // room for the largest blob's data reply

struct Entry {
  char id[kVexaBlobIdBytes];
  VexaBlobCallback callback;
  void* user;
  Entry* next;
};

struct BlobsState {
  Entry* head = nullptr;
  CS_Connection connection{};
  // Every frame of this service is built here, sized at set-up: the handler runs between
  // model steps and must not allocate there.
  uint8_t* frame = nullptr;
  uint32_t frameBytes = 0;
};
BlobsState blobs;

using vexa_bytes::get16;
using vexa_bytes::geti32;
using vexa_bytes::put16;
using vexa_bytes::put32;

int cycle() { return static_cast<int>(VexaStepCount()); }

// Ids are compared on their first 256 characters; the first entry of an id is the one used.
Entry* find(const char* id) {
  if (!id) return nullptr;
  for (Entry* e = blobs.head; e; e = e->next)
    if (std::strncmp(e->id, id, kVexaBlobIdBytes) == 0) return e;
  return nullptr;
}

// Copies the first `most` ids into consecutive 256-byte fields; returns how many.
unsigned copyIds(char* field, unsigned most) {
  unsigned copied = 0;
  for (const Entry* e = blobs.head; e && copied < most; e = e->next, ++copied, field += kVexaBlobIdBytes)
    std::memcpy(field, e->id, kVexaBlobIdBytes);
  return copied;
}

// A reply built in the frame while client 5's one place still holds the previous reply:
// the host may send its next request as soon as it has that reply, before the output has
// released the place. The reply stays in the frame and goes out at the next step with room
// (VexaBlobs_SendWaiting) instead of being dropped.
std::atomic<bool> replyWaiting{false};

void releaseClient() {
  std::free(blobs.frame);
  blobs.frame = nullptr;
  blobs.frameBytes = 0;
  blobs.connection = CS_Connection{};
  replyWaiting.store(false, std::memory_order_release);  // its bytes went with the frame
}

// Registers client 5 sized for the ids registered now; false (after the error print) when
// the registration fails.
bool setUpClient() {
  releaseClient();
  g_registeredIdCnt = VexaBlobs_GetRegisteredIdCount();
  VEXA_INFO_RUN("Number of registered blobs ids = %d", static_cast<int>(g_registeredIdCnt));
  const uint64_t idBytes = uint64_t{kVexaBlobIdBytes} * g_registeredIdCnt;
  const int32_t place = idBytes <= kVexaBlobMaxBytes ? kLargePlace : static_cast<int32_t>(idBytes + 555);
  blobs.frame = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(place)));
  if (!blobs.frame) {
    VEXA_ERROR("VexaBlobs_MemInit : error %d registering", -12);
    return false;
  }
  blobs.frameBytes = static_cast<uint32_t>(place);
  blobs.connection.client = 5;
  blobs.connection.bufferSize = place;
  blobs.connection.buffersCount = 1;
  if (int r = CS_Register(0, 0, &blobs.connection, 1); r != 0) {
    VEXA_ERROR("VexaBlobs_MemInit : error %d registering", r);
    releaseClient();
    return false;
  }
  VEXA_INFO_INIT("VexaBlobs_MemInit, frame %d, actualDataSize %d", 0, place);
  return true;
}

bool clientReady(const char* notReady) {
  if (blobs.frame && blobs.connection.registered) return true;
  if (setUpClient()) return true;
  VEXA_ERROR("%s", notReady);
  return false;
}

// The header every client-5 frame starts with; `frameLength` bytes are cleared first.
uint8_t* startFrame(uint16_t command, uint16_t tag, uint32_t frameLength) {
  uint8_t* f = blobs.frame;
  std::memset(f, 0, frameLength);
  put16(f + 2, 5);
  put16(f + 9, command);
  put16(f + 25, tag);
  put32(f + 35, frameLength);
  return f;
}

int queue(uint16_t command) {
  VEXA_INFO_INIT("Sending feedback request for blobs (cmd %d)", command);
  if (CS_ClientQueueFull(&blobs.connection)) {
    VEXA_INFO_INIT("blobs: reply to cmd %d waits for the previous one to be sent", command);
    replyWaiting.store(true, std::memory_order_release);
    return 0;
  }
  return CS_RequestSendData(blobs.frame, &blobs.connection);
}

// The frame holds a reply not yet queued: nothing may build another one over it.
bool frameBusy(uint16_t command) {
  if (!replyWaiting.load(std::memory_order_acquire)) return false;
  VEXA_ERROR("Blob request reception: cmd %d refused, the reply to the previous one is not sent yet", command);
  return true;
}

// From a deliver or fetch accepted on reception until it is handled. The status fields pass
// through a state where neither the pending command nor the phase shows it (the command
// published, the phase not yet 1): a second request then would overwrite the waiting bytes.
std::atomic<bool> inFlight{false};

void endCommand() {
  statusBlobs = 3;
  inFlight.store(false, std::memory_order_release);
}

// A feedback frame; `endsCommand` marks the blob command handled (status phase 3). A request
// refused on reception never started one, so its feedback leaves the phase alone.
int sendFeedback(int command, int tag, int status, const char* text, bool endsCommand) {
  if (endsCommand) endCommand();
  if (!clientReady("Blobs not initialized")) return -8;
  const uint32_t room = blobs.frameBytes - kVexaBlobFeedbackText - 1;
  const uint32_t textBytes = text ? static_cast<uint32_t>(strnlen(text, room)) : 0;
  const uint32_t textLength = text ? textBytes + 1 : 0;
  uint8_t* f = startFrame(static_cast<uint16_t>(command), static_cast<uint16_t>(tag), textLength + kVexaBlobFeedbackText);
  put16(f + 13, static_cast<uint16_t>(status));
  put32(f + 27, textLength);
  if (text) std::memcpy(f + kVexaBlobFeedbackText, text, textBytes);
  return queue(static_cast<uint16_t>(command));
}

constexpr const char* kNoCallback = "No function registered for this blob id.";

// The entry of the request's id, or null after the error print and the feedback.
const Entry* callbackFor(const BlobDataStruct* d) {
  const Entry* e = find(d->id);
  if (e && e->callback) return e;
  VEXA_ERROR("Blob request reception: no callback registered for id %s", d->id);
  sendFeedback(d->command, d->subsystems, 2, kNoCallback, true);
  return nullptr;
}

int deliver(const BlobDataStruct* d) {
  const Entry* e = callbackFor(d);
  if (!e) return 2;
  void* data = const_cast<uint8_t*>(d->data);
  unsigned size = static_cast<unsigned>(d->length);
  // A callback that refuses the bytes says so: the host must not be told it was delivered.
  if (e->callback(kVexaBlobReceived, &data, &size, e->user) != 0) {
    sendFeedback(kDeliver, d->subsystems, 2, "The registered callback function refused the blob.", true);
    return 2;
  }
  sendFeedback(kDeliver, d->subsystems, 0, nullptr, true);
  return 0;
}

int fetch(const BlobDataStruct* d) {
  const Entry* e = callbackFor(d);
  if (!e) return 2;
  void* data = nullptr;
  unsigned size = 0;
  e->callback(kVexaBlobWanted, &data, &size, e->user);
  if (size > static_cast<unsigned>(kVexaBlobMaxBytes)) {
    char text[128];
    std::snprintf(text, sizeof text, "Requested blob is too big (%u bytes). Maximum size is %d", size, kVexaBlobMaxBytes);
    sendFeedback(kFetch, d->subsystems, 7, text, true);
    return 7;
  }
  if (!data || size == 0) {
    sendFeedback(kFetch, d->subsystems, 2, "The registered callback function did not return any blob.", true);
    return 2;
  }
  VexaBlobs_ReplyToReqBlob(data, size, d->subsystems);
  return 0;
}

// Counts and lists answer at once and never touch the receive buffer, where a deliver or
// fetch may wait for its step.
int answerAtOnce(uint16_t command) {
  return command == kIdCount ? VexaBlobs_ReplyToReqIdNum() : VexaBlobs_ReplyToReqIdValues();
}

// A deliver request is outside input: its data must fit the receive buffer and the request.
bool deliverFits(const uint8_t* p, int32_t length, int32_t& dataLength, int tag) {
  if (length < kVexaBlobRequestHeader) {
    VEXA_ERROR("Blob request reception: deliver request of %d bytes is too short", length);
    return false;
  }
  dataLength = geti32(p + 263);
  char text[128];
  if (dataLength < 0 || dataLength > kVexaBlobMaxBytes) {
    VEXA_ERROR("Blob request reception: blob of %d bytes refused (at most %d)", dataLength, kVexaBlobMaxBytes);
    std::snprintf(text, sizeof text, "Delivered blob has an invalid size (%d bytes). Maximum size is %d", dataLength,
                  kVexaBlobMaxBytes);
    sendFeedback(kDeliver, tag, 7, text, false);
    return false;
  }
  if (kVexaBlobRequestHeader + int64_t{dataLength} > length) {
    VEXA_ERROR("Blob request reception: blob of %d bytes in a request of %d bytes", dataLength, length);
    std::snprintf(text, sizeof text, "Delivered blob is incomplete (%d of %d bytes).",
                  static_cast<int>(length - kVexaBlobRequestHeader), dataLength);
    sendFeedback(kDeliver, tag, 2, text, false);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

// ---- registry ----

int VexaBlobs_RegisterCallback(const char* id, VexaBlobCallback callback, void* user) {
  if (!id || !*id || strnlen(id, kVexaBlobIdBytes) >= static_cast<size_t>(kVexaBlobIdBytes) || !callback) {
    VEXA_ERROR("blobs: cannot register a callback %s", callback ? "for an empty id or one of 256 characters or more"
                                                              : "without a function");
    return 22;
  }
  if (VexaBlobs_IdHasCallbackRegistered(id)) return 22;
  Entry* e = new (std::nothrow) Entry{};
  if (!e) return 12;
  std::strncpy(e->id, id, kVexaBlobIdBytes - 1);
  e->callback = callback;
  e->user = user;
  Entry** tail = &blobs.head;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  VEXA_TRACE("blobs: new callback function registered for blob id \"%s\"", id);
  return 0;
}

bool VexaBlobs_IdHasCallbackRegistered(const char* id) {
  const Entry* e = find(id);
  return e && e->callback;
}

void VexaBlobs_GetCallbackFromId(const char* id, VexaBlobCallback* callback, void** user) {
  const Entry* e = find(id);
  if (!e) return;
  if (callback) *callback = e->callback;
  if (user) *user = e->user;
}

int VexaBlobs_IsCallbackRegistered(VexaBlobCallback callback) {
  for (const Entry* e = blobs.head; e; e = e->next)
    if (e->callback == callback) return 1;
  return 0;
}

unsigned VexaBlobs_GetRegisteredIdCount(void) {
  unsigned n = 0;
  for (const Entry* e = blobs.head; e; e = e->next) ++n;
  return n;
}

VexaBlobIdList VexaBlobs_GetRegisteredIdList(char* buffer, unsigned capacity) {
  const unsigned total = VexaBlobs_GetRegisteredIdCount();
  if (!buffer || capacity < total) return {0, total};
  return {copyIds(buffer, total), total};
}

int VexaBlobs_Reset(void) {
  while (Entry* e = blobs.head) {
    blobs.head = e->next;
    delete e;
  }
  return 0;
}

// ---- service ----

int VexaBlobs_Initialize(void) {
  if (pVexaRecvBlobsData) return 0;
  pVexaRecvBlobsData = static_cast<BlobDataStruct*>(std::calloc(1, sizeof(BlobDataStruct)));
  if (!pVexaRecvBlobsData) {
    VEXA_NOTICE("Error allocating %d bytes for blobs", static_cast<int>(sizeof(BlobDataStruct)));
    return 12;
  }
  return 0;
}

int VexaBlobs_MemInit(void) { return setUpClient() ? 0 : -8; }

int VexaBlobs_Recv(void* record, const uint8_t* p, int32_t length) {
  auto* d = static_cast<BlobDataStruct*>(record ? record : pVexaRecvBlobsData);
  if (!p) {
    VEXA_ERROR("Blob request reception: invalid data pointer");
    return -1;
  }
  if (!d) {
    VEXA_ERROR("Blob request reception: not initialized yet.");
    return -1;
  }
  if (length < 2) {
    VEXA_ERROR("Blob request reception: request of %d bytes refused", length);
    return -1;
  }
  const uint16_t command = get16(p);
  VEXA_INFO_INIT("received blob cmd %d at cycle %d", command, cycle());
  if (frameBusy(command)) return -1;
  if (command == kIdCount || command == kIdList) return answerAtOnce(command) == 0 ? 0 : -1;
  if (length < kIdEnd) {
    VEXA_ERROR("Blob request reception: cmd %d in %d bytes is too short", command, length);
    return -1;
  }
  // One deliver or fetch at a time: a second one would overwrite the bytes the first still
  // waits to hand over.
  if (inFlight.load(std::memory_order_acquire) || blobsCommand || statusBlobs == 1 || statusBlobs == 2) {
    VEXA_ERROR("Blob request reception: cmd %d refused, blob cmd %d still in progress", command, d->command);
    return -1;
  }
  const int32_t subsystems = geti32(p + 2);
  int32_t dataLength = 0;
  if (command == kDeliver && !deliverFits(p, length, dataLength, subsystems)) return -1;
  d->command = command;
  d->subsystems = subsystems;
  d->masterSyncOnly = p[6];
  std::memcpy(d->id, p + 7, kVexaBlobIdBytes);
  d->id[kVexaBlobIdBytes] = 0;
  d->length = dataLength;
  if (dataLength > 0) std::memcpy(d->data, p + kVexaBlobRequestHeader, static_cast<size_t>(dataLength));
  blobNbSubsysToWait = subsystems;
  blobTakesNoPart = VexaMaster && d->masterSyncOnly ? 1 : 0;
  inFlight.store(true, std::memory_order_release);
  blobsCommand = 1;
  return 0;
}

int VexaBlobs_Hanlde(void) {
  const BlobDataStruct* d = pVexaRecvBlobsData;
  if (!d) {
    endCommand();
    return 2;
  }
  if (VexaMaster && d->masterSyncOnly) {
    VEXA_INFO_INIT("handling blob cmd %d at cycle %d (master sync only)", d->command, cycle());
    endCommand();
    return 0;
  }
  switch (d->command) {
    case kDeliver:
    case kFetch:
      VEXA_INFO_INIT("handling blob cmd %d at cycle %d (blob %s)", d->command, cycle(), d->id);
      return d->command == kDeliver ? deliver(d) : fetch(d);
    case kIdCount:
    case kIdList:
      answerAtOnce(d->command);
      return 0;
    default:
      // Ended here, or the subsystems waiting for this command would wait for ever.
      VEXA_ERROR("Blob request reception: unknown blob cmd %d", d->command);
      endCommand();
      return 0;
  }
}

int VexaBlobs_Feedback(int command, int tag, int status, const char* text) {
  return sendFeedback(command, tag, status, text, true);
}

int VexaBlobs_ReplyToReqBlob(const void* data, unsigned size, int tag) {
  endCommand();
  if (!clientReady("Blobs not initialized")) return -8;
  if (!data || size > static_cast<unsigned>(kVexaBlobMaxBytes)) return -7;
  uint8_t* f = startFrame(kFetch, static_cast<uint16_t>(tag), size + kVexaBlobDataReply);
  put16(f + 23, static_cast<uint16_t>(VexaLogicalNode));
  put32(f + 39, size);
  std::memcpy(f + kVexaBlobDataReply, data, size);
  return queue(kFetch);
}

int VexaBlobs_ReplyToReqIdNum(void) {
  if (!clientReady("Blobs have not been initialized.")) return -8;
  uint8_t* f = startFrame(kIdCount, 1, kIdCountFrame);
  put32(f + 39, g_registeredIdCnt);
  return queue(kIdCount);
}

int VexaBlobs_ReplyToReqIdValues(void) {
  if (!clientReady("Blobs have not been initialized.")) return -8;
  const uint32_t n = g_registeredIdCnt;
  uint8_t* f = startFrame(kIdList, 1, kVexaBlobIdBytes * n + kVexaBlobDataReply);
  put32(f + 39, n);
  // The ids counted at set-up: ids registered later are neither counted nor listed.
  if (copyIds(reinterpret_cast<char*>(f + kVexaBlobDataReply), n) != n) {
    VEXA_ERROR("Error trying to retrieve the list of registered ids");
    return -1;
  }
  return queue(kIdList);
}

int VexaBlobs_SendWaiting(void) {
  if (!replyWaiting.load(std::memory_order_acquire)) return 0;
  if (CS_ClientQueueFull(&blobs.connection)) return 1;
  replyWaiting.store(false, std::memory_order_relaxed);
  return CS_RequestSendData(blobs.frame, &blobs.connection);
}

int VexaBlobs_Close(void) {
  std::free(pVexaRecvBlobsData);
  pVexaRecvBlobsData = nullptr;
  releaseClient();
  inFlight.store(false);
  g_registeredIdCnt = 0;
  return VexaBlobs_Reset();
}

}  // extern "C"
