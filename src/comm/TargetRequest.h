#pragma once
// Target requests: everything a subsystem sends to the host or writes into files through
// the host link. Producers queue (client, buffer) entries into two priority queues (system
// records through the system slots); VexaTargetRequest_Handle turns up to ten entries per
// call into transmissions or file operations, cut into chunks of at most 1400 data bytes,
// and hands them to the host or file output (at once, or through the send thread).
#include <atomic>
#include <cstdint>

extern "C" {

constexpr int kVexaClients = 36;
constexpr uint32_t kVexaChunk = 1400;
constexpr uint32_t kVexaClientHeader = 39;
constexpr uint32_t kVexaClientArea = 276;  // control area in front of a client's frame places
// In the control area: the path of the client's file (260 bytes) and the 32-bit value
// reported with its file notifications.
constexpr uint32_t kVexaClientPath = 12;
constexpr uint32_t kVexaClientPathBytes = 260;
constexpr uint32_t kVexaClientFileValue = 272;

// Set-up record built by the start-up.
struct TR_Init_Struct {
  void* sysMem;
  void* rtMem;
  uint16_t* dataPort;
  int32_t* secondProcess;
  int32_t sendType;        // 1 TCP
  int32_t hostInThread;    // host output: 1 send thread, 0 main thread
  int32_t fileInThread;    // file output: same
  int32_t priority;        // send thread priority
  int32_t alreadyConnected;
  int32_t timeoutExt;
  uint32_t cpuSpeedMhz;
};

// One output request (host transmission or file operation).
struct TargetReq {
  std::atomic<uint8_t> pending{0};  // set when filled, cleared by the output when done
  uint8_t destination = 0;          // 0 host, 1 file
  uint16_t client = 0;
  uint16_t buffer = 0;
  uint8_t release = 0;              // count the frame released once done
  uint8_t segments = 0;
  struct Segment {
    const uint8_t* data;
    uint32_t length;
  } segment[3] = {};
  int8_t printLevel = 0;            // file messages' level
  int32_t fileOperation = 0;        // file: 0 open, 1 write, 2 seek, 3 flush, 4 close
  int32_t openMode = 0;             // file: 0 "wb", 1 "a+t", other keeps the open file
  uint8_t* frame = nullptr;         // host: the frame (its header is sent first)
  uint32_t headerLength = 0;        // host: bytes of the frame sent before the segments
  uint8_t hasFrame = 0;
  int64_t seekOffset = 0;
  int32_t seekOrigin = 0;
  uint32_t chunkIndex = 0;
  uint32_t length = 0;              // host: whole transmission
  uint8_t last = 0;
  uint8_t failed = 0;               // file: set by the output when the client's file failed
};

// The record through which a service registers as a client.
struct CS_Connection {
  int32_t registered;
  int32_t client;
  void* mainMemory;
  void* clientRecord;
  int32_t bufferSize;  // bytes for all frame places together
  void* queue;
  uint8_t* buffers[2];
  int32_t buffersCount;  // 1, or 2 for the snapshot client
};

// A producer's "request sent" counters: the producer bumps `queued`, the sender `done`.
struct ZQ_FLAG {
  std::atomic<uint32_t> queued;
  std::atomic<uint32_t> done;
};

int VexaTargetRequest_Init(const TR_Init_Struct* init);
int VexaTargetRequest_FinishInit(void);
// count -1 or positive: handle up to ten entries; 3 nothing left, 11 ten handled, 14 not
// initialised, 16 output busy, else the first error.
int VexaTargetRequest_Handle(long count, long* unused);
void VexaTargetRequest_Close(void);
int VexaTargetRequest_SetClientBuf(int location, unsigned client);
int TR_GetClientPriority(int client);

int CS_RequestSendData(uint8_t* frame, CS_Connection* connection);
// True when the registered client's frames waiting at once are at its queue limit.
bool CS_ClientQueueFull(const CS_Connection* connection);
int CS_SetMainMemory(int modelIndex, int id, void* record);
void* CS_GetMainMemory(int modelIndex, int id);
void* CS_GetClientMainMemory(int modelIndex, int id);
int CS_Register(int modelIndex, int id, CS_Connection* connection, int allocate);
int CS_SetBufferSize(CS_Connection* connection, void* mainMemory);
void VexaWaitForRequestDone(ZQ_FLAG* flag);

// A two-buffer client (the snapshot client): buffer 0 becomes a file image of `fileBytes`
// right after the control area, with the write-to-file command 4; buffer 1, the rest, holds
// the frame places (command 0). 0, or -8 when not registered with two buffers or too big.
int CS_SetFileBuffer(CS_Connection* connection, uint32_t fileBytes);
// The client's control area (file path at kVexaClientPath, value at kVexaClientFileValue).
uint8_t* CS_ClientControlArea(CS_Connection* connection);
// Queues buffer 0's file command: the file output opens the path of the control area, writes
// the image, closes it. 0, -7 (priority queue full) or -8.
int CS_RequestWriteFile(CS_Connection* connection);
// Files the output has closed for this client so far, and how many of them failed (open,
// write or close). The step thread compares them with what it has acknowledged.
void CS_FileCounts(CS_Connection* connection, uint32_t* written, uint32_t* failed);

// System notification without text (value 0, count 1): 21 still closing, 22 closing done.
int VexaSendSysAsyncFeedback(int code);

}  // extern "C"

// ---- between the target requests, the system slots and the outputs ----
namespace vexa_tr {
// Output location of the host and file outputs (0 main thread, 1 send thread); -1 before set-up.
int hostLocation();
int fileLocation();
// A free output request of the location's queue at `priority`, or null (output busy).
TargetReq* freeRequest(int location, int priority);
// Hands a filled request to its output: executed at once in the main thread, else queued
// for the send thread. Returns the output's result (0 when queued).
int submit(int location, int priority, TargetReq* request);
// True when a request of `priority` is still pending at the location.
bool anyPending(int location, int priority);
// Counts one frame of `client` released (system slots: one more free slot); for a client's
// file buffer, one file written (`failed` when its open, write or close failed).
void releaseFrame(int client, int buffer, bool failed = false);
// Queues a (client, buffer) entry into the client's priority queue; false when it is full
// (reported). Acquisition groups queue their own frame pieces and file commands.
bool queueEntry(int client, int buffer);
// Acquisition groups (clients 6 to 35) lay out their buffers themselves: their entries are
// handled, and their releases counted, by the acquisition's own functions, installed before
// it queues anything (programs without acquisition do not link it).
using AcqProcessFn = int (*)(int client, int buffer);
using AcqReleaseFn = void (*)(int client, int buffer, bool failed);
// At the close, before the last requests are drained: queues the close of the files still open.
using AcqFinishFn = void (*)();
void setAcquisitionHandlers(AcqProcessFn process, AcqReleaseFn release, AcqFinishFn finish);
// Marks the closing notification as due (system commands 13, 14, 15).
void startClosingNotification();
// The file recorded for a client (open file, path and value).
struct ClientFile;
}  // namespace vexa_tr
