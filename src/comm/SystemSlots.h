#pragma once
// The system-control shared memory: system record slots (prints, notifications, replies),
// the two priority queues of target requests, and the counters other processes of the
// subsystem share. Offsets are the memory's layout; integers are little-endian. Counters
// written by several threads or processes are updated with atomic operations, and a slot's
// ready byte is written last, so a reader never sends a half-written record.
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the shared layouts are little-endian");

namespace vexa_sys {
constexpr uint32_t kSlotBytes = 562;
constexpr uint32_t kFrameHeader = 50;
constexpr uint32_t kMaxText = 512;
constexpr uint32_t kDefaultLimit = 2005;  // print limit 2000 + 5
constexpr uint32_t kFixedBytes = 160372;
constexpr uint32_t kQueueEntries = 10000;
constexpr uint32_t kQueueBytes = kQueueEntries * 8 + 16;
// Offsets in the memory.
constexpr size_t kPid = 4, kWriteIndex = 8, kReadIndex = 12, kEarlyWritten = 16, kEarlyTaken = 20,
                 kPrintsBeforeWarning = 24, kUnreadyTries = 28, kTotalSize = 32, kSlotAreaSize = 36,
                 kImmediate = 40, kStartTime = 44, kStartCycles = 48, kCpuMhz = 56, kQueue0 = 60, kQueue1 = 80076,
                 kLogFile = 160092, kReleased = 160096, kUsed = 160100, kLogName = 160104, kLogValue = 160364,
                 kSlots = 160368;
static_assert(kQueue1 == kQueue0 + kQueueBytes && kLogFile == kQueue1 + kQueueBytes, "queues follow each other");
// Offsets in a queue.
constexpr size_t kQWrite = 80000, kQRead = 80004, kQWritten = 80008, kQReadCount = 80012;
// Offsets in a system frame.
constexpr size_t kFCode = 9, kFKind = 11, kFValue = 13, kFCount = 25, kFTextLength = 27, kFStep = 31, kFLength = 35,
                 kFReady = 39, kFLocked = 40, kFMode = 41, kFFileValue = 42, kFHostState = 46, kFTrailing = 48;
constexpr size_t memorySize(uint32_t limit) { return static_cast<size_t>(kSlotBytes) * limit + kFixedBytes; }
}  // namespace vexa_sys

extern "C" {

// Fields of one system record (the frame header of a slot without its framing).
struct VexaSysRecord {
  uint16_t command;
  int16_t kind;  // 0 reply to a host command, -1 notification
  uint16_t value;
  uint16_t count;
  char modeLetter;
  uint32_t fileValue;
  uint16_t hostState;
  int16_t trailing;
};

// Client 0's queue limit (slot count), 2005 unless VEXA_PRINT_MAX raises it.
uint32_t VexaSysMem_LimitFromEnvironment(void);
// Creates the memory "/" + name (an old one of that name is removed first; mode 0600) with
// `limit` slots, zero-filled; null on failure. `descriptor` receives the open descriptor.
uint8_t* VexaSysMem_Create(const char* name, uint32_t limit, int* descriptor);
// Opens an existing memory of that name; its size must hold `limit` slots.
uint8_t* VexaSysMem_Open(const char* name, uint32_t limit, int* descriptor);
// Unmaps (size from the header) and, when `unlink`, removes the name; closes the descriptor.
void VexaSysMem_Close(const char* name, uint8_t* memory, int descriptor, int unlink);
// The memory this process's system records go to (null: none, records are dropped).
void VexaSysMem_Use(uint8_t* memory);
uint8_t* VexaSysMem_Current(void);
uint32_t VexaSysMem_Limit(const uint8_t* memory);

// Stores one system record with its text (length without the NUL; the text is cut at 511
// characters) and queues it; 0, or -1 when dropped.
int CS_RequestSysSendData(const VexaSysRecord* record, const char* text, int length);
// Sends the next system frame; 0, or 16 when the host output is busy or the slot not ready.
int TR_SendSysData(int startupMode);

// A print record (command 5, notification) of `length` characters.
int VexaSysPrint(const char* text, int length);
// How long a slot must have stayed unready, beyond its ten attempts, before the sender skips
// it (default 1000 ms; tests shorten it).
void VexaSysMem_SetUnreadyWait(int milliseconds);
// Tests: called by every writer of this process between filling a slot and marking it ready.
void VexaSysMem_SetBeforeReadyHook(void (*hook)(void));
// 1 once the immediate flag of the memory is set (the host link is up).
int VexaSysMem_Immediate(void);

}  // extern "C"
