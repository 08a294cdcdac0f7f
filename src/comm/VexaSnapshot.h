#pragma once
// Snapshot service: the whole state of the model written to a ".snap" file on the target
// (take) and put back from one in pause (restore). The host asks on client 2 of the host link;
// the step loop takes the step-0 snapshot and may restore a file at start. Every subsystem
// takes or restores its own file at the same step; the master alone answers the host with
// feedback frames of client 3. The image (VexaSnapshotImage.cpp) is also the file's layout:
//   comment\0, step counter f64, applied step f64, solver name\0, sizes record,
//   block-output size i32, work size i32, parameter size i32, parameters, block outputs,
//   continuous states, zero-crossing values, disabled flags (8 bytes each), model-data
//   block, timing block, work vectors, then each user region as name\0, size i32, bytes.
#include <cstddef>
#include <cstdint>

#include "comm/TargetRequest.h"
#include "simulink/SimStruct.h"

extern "C" {

constexpr int kVexaSnapFileName = 260;
constexpr int kVexaSnapBaseName = 525;
constexpr int kVexaSnapComment = 2048;
constexpr int kVexaSnapFeedbackPlace = 552;  // one feedback frame place of buffer 1
constexpr int kVexaSnapFeedbackPlaces = 5;
constexpr int kVexaSnapFeedbackText = 40;
constexpr int kVexaSnapRequestBytes = 2316;  // a host request: header, path, comment

// A region a block asked to be saved and restored with every snapshot.
struct SnapshotRegion {
  void* data;
  int32_t size;
  uint32_t zero;
  char* name;
  SnapshotRegion* next;
};

// The service record.
struct SnapshotService {
  char fileName[kVexaSnapFileName];         // the file the next take writes or restore reads
  char baseName[kVexaSnapBaseName];         // <cwd>/<model>_<subsystem>
  char zeroBaseName[kVexaSnapBaseName];     // <cwd>/zq<model>_<subsystem>
  char initRestoreFile[kVexaSnapBaseName];  // SNAPSHOT_INIT_RESTORE_FILE or ""
  char comment[kVexaSnapComment];
  int32_t counter;
  SnapshotRegion* head;
  SnapshotRegion* tail;
  CS_Connection connection;
  int32_t firstFeedback;
  int32_t parametersOnly;
  uint8_t* image;  // buffer 0 of client 3, after its control area
};
extern SnapshotService snapshot;
extern uint8_t* snapshotData;  // the restore buffer, C + 2760 bytes

// Adds a region (kept for the life of the process): 1, or -1 when snapshots are disabled,
// memory runs out, or the image was already sized (after VexaSnapshot_Init).
int VexaSnapshotRegister(void* data, int size, const char* name);
// 1, 12 (restore buffer not allocated) or -1 (client 3 not registered).
int VexaSnapshot_Init(void* model);
int VexaSnapshot_Init_FileName(void* model);
int VexaSnapshot_Alloc(CS_Connection* connection);
// Client-2 handler of the host link (request bytes and their length): 0, or -1.
int VexaSnapshot_Recv(void* unused, const uint8_t* payload, int32_t length);
// Queues a feedback frame on the master; 0 at once elsewhere.
int VexaSnapshot_Feedback(short command, short status, const char* text);
// Step work while the image is being written: 9 once its file is complete, 12 when it failed.
int VexaSnapshot_IsDone(void);
// Drives the target requests on the calling thread until the pending image is written.
int VexaSnapshot_WaitIsDone(void);
// The step loop before its first step: the step-0 snapshot, then the initial restore request.
void VexaSnapshot_StepZero(void* model);
// Status field codes 7 and 8: the next take writes the base name with the counter, or _0.
void VexaSnapshot_UseBaseName(int stepZero);
// Frees the buffers (regions stay: blocks own their memory for the life of the process).
void VexaSnapshot_Close(void);

// The image (VexaSnapshotImage.cpp).
int VexaSnapshot_Take(void* model, unsigned short kind, char verbose);
int VexaSnapshot_RestorePrep(void* model);
int VexaSnapshot_Restore(void* model);
// Capacity C of the image, computed by VexaSnapshot_Init from the model and the regions.
uint32_t VexaSnapshot_Capacity(void);
uint32_t VexaSnapshot_ComputeCapacity(void* model);
size_t VexaSnapshot_SizeOf_ModelData(void* model);
size_t VexaSnapshot_SizeOf_CheckSum(void* model);
size_t VexaSnapshot_SizeOf_TimingData(void* model);
size_t VexaSnapshot_SizeOf_UserData(void* model);
size_t VexaSnapshot_Take_ModelData(void* model, uint8_t* dst);
size_t VexaSnapshot_Take_CheckSum(void* model, uint8_t* dst);
size_t VexaSnapshot_Take_TimingData(void* model, uint8_t* dst);
size_t VexaSnapshot_Take_UserData(void* model, uint8_t* dst);
size_t VexaSnapshot_Restore_ModelData(void* model, const uint8_t* src);
size_t VexaSnapshot_Restore_TimingData(void* model, const uint8_t* src);
size_t VexaSnapshot_Restore_DWorkData(void* model, const uint8_t* src);
size_t VexaSnapshot_Restore_UserData(void* model, const uint8_t* src);

// The last feedback this subsystem produced (command 0 when none), master or not.
struct VexaSnapshotFeedbackRecord {
  int command, status;
  const char* text;
};
VexaSnapshotFeedbackRecord VexaSnapshot_LastFeedback(void);

}  // extern "C"
