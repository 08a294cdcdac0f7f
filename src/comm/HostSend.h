#pragma once
// The two outputs of the target requests: the host output owns the data connection (the
// host connects; every transmission waits for the host's one-byte acknowledgement) and the
// file output opens, writes and closes files for the clients and announces them to the
// host. Each runs in the main thread (requests executed by whoever queues them) or in the
// send thread, which sleeps until requests are queued.
#include <cstdint>

#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"

extern "C" {

// Set-up record built by VexaTargetRequest_Init.
struct HSI_Init_Struct {
  const int32_t* locations;  // host output, file output: 0 main thread, 1 send thread
  int32_t sendType;          // 1 TCP
  uint16_t* dataPort;        // receives the data port once listening
  uint8_t timeoutExt;
  void* const* outputs;      // the two output records (main thread, send thread)
};

int VexaHostSend_Init(const HSI_Init_Struct* init);  // 1 success, 0 failure
void VexaHostSend_Close(void);

int VexaToHost_Init(int procs);
// Waits for the host's data connection (the accept wait); gives up early when the start-up is
// abandoned (the stop flag, or the host closed the control socket). 1 when connected.
int VexaToHost_Connect(void);
// Without a request: one sender step (accepts or drops connections). With one: sends it.
int VexaToHost_Request(int procs, int location, long unused, long* out, TargetReq* request);
int VexaToHost_GetTcpPort(void);
int VexaToHost_LastErr(char* text);
void VexaToHost_Close(void);
// 1 when the data connection is up.
int VexaToHost_Connected(void);

int VexaToFile_Init(void);
int VexaToFile_Request(int procs, int location, long unused, long* out, TargetReq* request);
void VexaToFile_Close(void);

long SendThread_Start(int priority);
int SendThread_Stop(int seconds);

// File notifications (system records 30, 33) and the working directory (29).
int VexaSendFileName(const char* path, char modeLetter, uint32_t value);
int VexaSendClosedFileName(const char* path);
int VexaSendPathNotification(const char* path);

}  // extern "C"

namespace vexa_tr {
// Wakes the send thread for the output record of the send-thread location.
void wakeSendThread();
// Output record of a location: its wake-up counter.
std::atomic<uint32_t>* wakeCounter();
// Executes one request on its output (host or file) in the calling thread.
int execute(int location, TargetReq* request);
// Runs queued requests of the send-thread location; used by the send thread.
bool runOneQueued();
// Client file table kept by the file output.
void setClientFilePath(int client, const char* path, uint32_t value);
bool clientFileOpen(int client);
int recordedFileCount();
bool resendRecordedFile(int index);
}  // namespace vexa_tr
