#pragma once
// Acquisition groups: the records every acquisition unit shares (registration and sizing,
// settings application, per-step capture, frames and files, probe control) and their entry
// points. Thirty groups: 0 to 23 probe groups shown by the host, 24 the monitoring group, 25
// to 29 write-to-file groups. A group g is client g + 6 of the client memory.
//
// Threads: everything here runs on the start-up thread before the step loop and on the step
// thread afterwards, except the buffer counters of `AcqBufferEntry` (and the file handle),
// which the send path and the file writer change from their own thread: those are read and
// written through std::atomic_ref (see `VexaAcqBufReleased` and friends).
#include <atomic>
#include <cstdint>

#include "comm/TargetRequest.h"
#include "comm/VexaBlobs.h"
#include "rtbase/RunState.h"
#include "simulink/SimStruct.h"

extern "C" {

constexpr int kAcqGroups = 30;
constexpr int kAcqDynGroups = 25;        // groups 0 to 24 have dynamic signals and sized memory
constexpr int kAcqMonitoringGroup = 24;
constexpr int kAcqFirstFileGroup = 25;
constexpr int kAcqFirstClient = 6;       // client of group g is g + 6
constexpr int32_t kAcqFrameOffset = 4142;     // reserved header + the send path's 46-byte prefix
constexpr int32_t kAcqReservedHeader = 4096;
constexpr int32_t kAcqSendPrefix = 46;
constexpr int32_t kAcqFrameHeader = 26;       // decimation, fixed, dynamic, tags, start pass, reserved
constexpr int32_t kAcqAcqPrefix = 7;          // buffer index, frame length, continuous
constexpr int kAcqPathChars = 261;
constexpr int kAcqVariableChars = 32;
constexpr int kAcqMessageChars = 512;
constexpr int kAcqTrigTypes = 5;              // 0 either edge, 1 rising, 2 falling, 3 at/above, 4 at/below
constexpr uint32_t kAcqNoSignal = 0xffffffffu;  // dynamic id of a slot that reads VexaAcqDummmy
constexpr int kAcqSyncRecordBytes = 246;      // the record exchanged by VexaAcq_Synchronize
constexpr int kAcqSyncGroupBytes = 240;
constexpr int kAcqTrigNodeBytes = 300;        // the "STATIC_ACQ_INFO" blob

// Group states.
enum AcqState : int32_t { ACQ_WAIT = 0, ACQ_READY = 1, ACQ_CAPTURE = 2, ACQ_SYNC = 3 };
// File states (the block watching a write-to-file group reads it).
enum AcqFileState : int32_t {
  ACQ_FILE_CLOSED = 0, ACQ_FILE_CLOSING = 1, ACQ_FILE_OPEN = 2, ACQ_FILE_OPENING = 3,
  ACQ_FILE_FULL = 4, ACQ_FILE_ERROR = 5,
};
// Buffer types (the command the send path executes for a buffer).
enum AcqBufferType : int32_t { ACQ_BUF_FRAME = 0, ACQ_BUF_OPEN = 1, ACQ_BUF_DATA = 2, ACQ_BUF_CLOSE = 3 };
// Bits of a group's status nibble (nibble g mod 8 of word 1 + g div 8 of the status words).
enum AcqStatusBit : uint32_t {
  ACQ_BIT_ACTIVE = 1,       // capturing or triggered
  ACQ_BIT_TRIGGER = 2,      // a trigger is registered
  ACQ_BIT_HOST_READY = 4,   // the host is ready for the next frame
  ACQ_BIT_RESYNC = 8,       // re-synchronise after a completed frame
};
inline int VexaAcqStatusWord(int group) { return 1 + group / 8; }
inline int VexaAcqStatusShift(int group) { return 4 * (group % 8); }
inline uint32_t VexaAcqStatusBits(int group, uint32_t bits) { return bits << VexaAcqStatusShift(group); }

// One dynamic signal selected by the host: signal index and element index.
struct AcqDynId {
  uint32_t signal;
  uint32_t element;
};
static_assert(sizeof(AcqDynId) == 8, "8-byte entries as the host sends them");

// One buffer of a group's client memory. `base` is the buffer's start after the client's
// 276-byte control area: the reserved header bytes (the MAT header of a file group), the
// send path's 46-byte prefix, then from base + frame offset the frame or the file blocks.
// released/taken: a buffer is free for the acquisition when they differ; the acquisition takes
// it (taken + 1), the send path or the file writer gives it back (released + 1).
struct AcqBufferEntry {
  uint8_t* base;
  int32_t index;
  int32_t type;            // AcqBufferType
  int32_t capacity;        // bytes from base + frame offset
  int32_t reservedHeader;  // 4096
  int32_t length;          // frame length (host frames) or block length (file data)
  uint32_t sendOffset;     // 8 x ring start index of the values to send
  uint32_t released;       // atomic_ref: the send path's thread adds
  uint32_t taken;          // atomic_ref: the step thread adds
  void* file;              // atomic_ref: the file writer's handle, non-null while open
};

// The acquisition's view of its client descriptor (one per group, in `AcqLocalData`):
// what the step thread and the send path share about the group's buffers.
struct AcqClientDesc {
  int32_t clientId;        // group + 6
  int32_t continuous;
  int32_t buffersCount;    // 1 or 2 in use
  int32_t bufferToSend;
  int32_t totalSize;       // bytes of all buffers together
  AcqBufferEntry entry[2];
  // File groups.
  int32_t columns;         // signals per row, time column included
  char variableName[kAcqVariableChars];
  int32_t rowsWritten;     // MAT columns stored so far
  uint32_t pendingBlocks;  // atomic_ref: blocks queued and not yet stored
  int32_t dataOffset;      // running offset of the next block in the block area
};

struct AcqHeader {
  int32_t valid;
  double sampleTime;
  int32_t decimation;
  int32_t samples;          // per signal
  int32_t lowWater;         // samples
  int32_t repeat;
  int32_t baseRepeat;
  int32_t syncDecimation;   // steps
  int32_t fixedSignals;
  int32_t dynSignals;
  int32_t tags;
  int32_t holdOff;          // frames
  int32_t continuous;
  int32_t memSize;          // samples per signal from AcquisitionMemory
  int32_t trigType;         // 0 to 4
  int32_t trigOffset;       // in use; negative: pre-trigger samples
  int32_t trigOffsetRequested;
  uint8_t writeToFile;
};

struct AcqControl {
  int32_t registered;
  int32_t state;            // AcqState
  int32_t started;
  int32_t armed;
  int32_t holdOffCount;
  double decimationCount;
  int32_t postTrigDelay;
  int32_t signalsPerRow;    // fixed + dynamic + time column of file groups
  int32_t pendingRows;
  int32_t frameWindow;
  double** signals;         // fixed signals first, then the dynamic slots
  double** trigSignal;
  double** trigLevel;
  double* trigOutput;       // 1.0 when the trigger fires, 0.0 when re-armed
  int32_t trigHasSignalLevel;
  int32_t trigRegistered;
  double trigPrevious;
  double* rowBuffer[2];     // (fixed + max dynamic) x 8 + 8 bytes each
  AcqHeader header;
  char filePath[kAcqPathChars];
  char variableName[kAcqVariableChars];
  uint64_t* tagList;        // max dynamic entries
  AcqDynId* dynIds;         // max dynamic entries
  CS_Connection connection;
  int32_t writeIndex;
  int32_t valuesWritten;
  int32_t startIndex;
  int32_t chunksToQueue;
  int32_t chunksQueued;
  int32_t frameComplete;
  int32_t frameSent;
  int32_t preTrigAligned;
  int32_t fileState;        // AcqFileState
  uint16_t currentBuffer;
  int32_t fileBlockIndex;
  int32_t blocksPerBuffer;
  uint8_t bufferWrapped;
  int32_t lowWaterCopy;
  int32_t fileSizeLimit;    // bytes
  int32_t fileBytesWritten;
  uint8_t sendPending;
  uint8_t timeStepResync;
  uint8_t frameStarted;
  uint8_t shared;           // the group is also sent by another subsystem
  uint8_t waiting;
  uint32_t syncStepCounter; // step counter modulo the synchronisation decimation
  // Added: a file open or close is pending (set by update_param, served by WAIT).
  uint8_t fileOpenClosePending;
  // Added: the chunk size in bytes of the current frame (low-water rows x nbSig x 8).
  int32_t chunkBytes;
  // Added: the group's trigger signal lives in another subsystem; without a signal here the
  // group waits for that trigger's bit instead of starting the frame itself.
  uint8_t trigElsewhere;
};

struct AcqParam {
  int32_t updateState;       // 0 nothing pending, 1 apply next, 2 delayed
  int32_t syncPending;       // synchronised probe commands not yet applied
  int32_t decimation;
  int32_t decimationChanged;
  int32_t samples;
  int32_t lowWater;
  int32_t repeat;
  int32_t syncDecimation;
  int32_t dynSignals;
  int32_t tags;
  int32_t holdOff;
  int32_t continuous;
  int32_t armRequest;        // 0 none, 1 disarm, 2 arm, 3 arm once
  int32_t memSize;
  uint8_t writeToFile;
  int32_t fileSizeLimit;
  char filePath[kAcqPathChars];
  char variableName[kAcqVariableChars];
  int32_t fileCommand;       // 0 none, 1 start logging, 2 stop logging
  uint16_t maxDynSignals;
  uint64_t* tagList;
  AcqDynId* dynIds;
  double** trigSignal;
  double** trigLevel;
  double* trigOutput;
  int32_t trigType;
  int32_t trigOffset;
  // Added: as `AcqControl::trigElsewhere`, requested.
  uint8_t trigElsewhere;
};

struct AcqLocalData {
  int32_t initialised;
  int32_t firstPassChecked;
  double pass;               // base steps acquired so far
  double stepEndTime;        // seconds
  AcqControl control[kAcqGroups];
  AcqParam param[kAcqGroups];
  uint16_t registeredCount;
  int32_t registeredGroups[kAcqGroups];  // in registration order
  char message[kAcqMessageChars];
  int32_t frameOffset;       // 0 until a group's memory is sized, then 4142
  double* monitoringValues;  // the monitoring logger's 8-byte values (group 24's signals)
  // Added: each group's client descriptor, in use once `descriptorReady` is set (by
  // VexaAcq_MemInit for groups 0 to 24, by VexaAcq_WriteFileRegister for file groups).
  AcqClientDesc descriptor[kAcqGroups];
  uint8_t descriptorReady[kAcqGroups];
};

// The 12-byte records of the "STATIC_ACQ_INFO" blob.
struct ZqTrigNodeRecord {
  int32_t hasSignal;
  int32_t node;
  uint16_t group;
  uint8_t zero[2];
};
static_assert(sizeof(ZqTrigNodeRecord) == 12 && sizeof(ZqTrigNodeRecord) * kAcqDynGroups == kAcqTrigNodeBytes,
              "the host reads 25 records of 12 bytes");

// A group's own static trigger, kept so that probe control can restore it.
struct ZqTrigInfo {
  double** signal;
  double** level;
  double* output;
  int32_t type;
  int32_t offset;
};

extern AcqLocalData AcqLocal;
extern ZqTrigNodeRecord ZqTrigNodeData[kAcqDynGroups];
extern ZqTrigInfo ZqTrigInfoData[kAcqDynGroups];
extern double VexaAcqDummmy;
extern AcqParam* probeCtrlParam;
// The monitoring controller's settings, filled by VexaMonitoring_FinishCtrlInit and copied
// into group 24 by VexaAcq_MonitoringInit.
extern AcqParam mon_ctrl_init;
extern Union_Status* ProbeStatus;
extern Union_Status* pStatusAcqSync;

// ---- groups and registration ----
int VexaAcq_Init(AcqParam** params);
int VexaAcq_AllocateDynIds(int group);
int VexaAcq_MonitoringInit(AcqParam* controller);
int VexaAcq_Register(double** signals, int count, int group);
int VexaAcq_FinishRegister(void);
int VexaAcq_MemInit(double* monitoringValues);
int VexaAcq_Synchronize(void);
int VexaAcq_TriggerRegister(double** signal, double** level, double* output, int group, int type, int offset);
int VexaAcq_TriggerRegisterDynamic(double** signal, double** level, double* output, int group, int type, int offset);
int VexaAcq_TriggerUnregister(int group);
int AcqStatic_cb_fct(ZQ_BLOB_CB_TYPE type, void** data, unsigned* size, void* user);
int VexaAcq_Close(int group);
void VexaAcq_CloseAll(void);

// ---- settings application ----
int update_param(int group, unsigned char step);

// ---- per-step capture (VexaAcq_Data and VexaAcq_UpdateAcquisition: rt/Executive.h) ----
int VexaAcq_ZQ_STATE_WAIT(AcqControl* control, int group);
int VexaAcq_ZQ_STATE_SYNC(AcqControl* control);
int VexaAcq_ZQ_STATE_READY(AcqControl* control, AcqHeader* header, AcqLocalData* local, int word, int nibble,
                           int group);
int acq_one_data(AcqLocalData* local, AcqControl* control, int group, int* error);

// ---- frames and files ----
int* VexaAcq_WriteFileRegister(int nbSignals, double** signals, double sampleTime, int reserved, const char* fileName,
                               const char* variableName, int group, int decimation, int samples, int bufferBytes,
                               int fileLimit);
int VexaAcq_WriteFileChangeName(int group, const char* fileName, const char* variableName);
int* VexaAcq_WriteFileStatus(int group);
int VexaAcq_OpenCloseFile(int group, char wait);

// ---- probe control and the monitoring controller ----
int VexaProbeCtrl_Feedback(int group, int unused1, int unused2, short command);
int VexaMonitoring_ReturnInfos(int command);
int VexaProbeCtrl_Init(void);
int VexaMonitoring_InitController(void* logger);
int VexaMonitoring_FinishCtrlInit(AcqParam* controller);
void VexaProbe_Reply(void);

// ---- per-step services of the one-step function ----
int VexaAcq_Data(SimStruct* model, int flag);
int VexaAcq_UpdateAcquisition(void* service, SimStruct* model);
// The executive's status exchange for the no-data-loss wait (null: the wait only sleeps).
typedef void (*VexaAcqStatusExchangeFn)(void);
void VexaAcq_SetStatusExchange(VexaAcqStatusExchangeFn exchange);

}  // extern "C"

// ---- helpers shared by the acquisition units ----
// The buffer counters, changed by the send path's thread.
inline std::atomic_ref<uint32_t> VexaAcqBufReleased(AcqBufferEntry& e) { return std::atomic_ref<uint32_t>(e.released); }
inline std::atomic_ref<uint32_t> VexaAcqBufTaken(AcqBufferEntry& e) { return std::atomic_ref<uint32_t>(e.taken); }
inline std::atomic_ref<void*> VexaAcqBufFile(AcqBufferEntry& e) { return std::atomic_ref<void*>(e.file); }
inline std::atomic_ref<uint32_t> VexaAcqPendingBlocks(AcqClientDesc& d) { return std::atomic_ref<uint32_t>(d.pendingBlocks); }
// The group's client descriptor, or null while its memory is not sized (nor a file group's).
inline AcqClientDesc* VexaAcqDescriptor(int group) {
  return group >= 0 && group < kAcqGroups && AcqLocal.descriptorReady[group] ? &AcqLocal.descriptor[group] : nullptr;
}
// Status nibble bits of a group in a status record (set and clear).
void VexaAcqSetBits(Union_Status* status, int group, uint32_t bits);
void VexaAcqClearBits(Union_Status* status, int group, uint32_t bits);
