#pragma once
// Data log: up to 256 in-memory lists of fixed capacity that model code fills on the step
// thread and prints or saves from any thread. A list is a ring; the oldest entries are
// overwritten once it is full.
#include <atomic>
#include <cstdint>

inline constexpr int kVexaDataLogMaxLists = 256;
inline constexpr int kVexaDataLogMaxEntries = 1000000;
inline constexpr int kVexaDataLogMaxArgs = 6;

struct ZqDataLogEntry {
  char format[200];  // a first byte of 0 marks a free entry
  int32_t args[kVexaDataLogMaxArgs];
  int32_t argCount;  // 0 to 6
  int32_t step;
  uint32_t stamp;
};

struct ZqDataLogList {
  char label[100];
  int32_t writeIndex;  // place of the next entry
  int32_t capacity;
  // 0 free, 1 while a reader displays or saves, 2 while an entry is written. Readers wait for
  // it; the writer never waits and drops its entry instead.
  std::atomic<int32_t> busy;
  ZqDataLogEntry* entries;
};
static_assert(std::atomic<int32_t>::is_always_lock_free, "the busy flag is shared by any thread");

extern "C" {

extern ZqDataLogList* ZqDataLog[kVexaDataLogMaxLists];
extern int32_t ZqDataLogNbList;

// Creates a list; its index (lists are numbered from 0 in creation order), or -1.
int VexaInitDataLog(int capacity, const char* label);
// Frees the list. Its index is not given to another list; later calls on it do nothing.
// Not to be called while another thread still adds to or reads the list.
void VexaCloseDataLog(int index);
// Prints up to count of the latest entries, oldest first, through the print routine.
void VexaDisplayDataLog(int index, int count);
// Writes up to count of the latest entries to path; plain: messages only.
void VexaSaveDataLog(int index, int count, const char* path, char plain);

// Adds an entry: the message format (cut at 199 characters) and count integer arguments
// (0 to 6), stamped with the current step and the low 32 bits of the time-stamp counter.
// Step thread: no allocation, no lock, no wait: while a reader holds the list the entry is
// dropped. 0 when added, -1 when dropped or refused (bad index, count or format).
int VexaAddDataLog(int index, const char* format, int count, ...);

}  // extern "C"

// Reader wait on a busy list: `tries` attempts `intervalMs` apart (5000 and 1 by default).
void VexaDataLogSetReaderWait(int tries, int intervalMs);
// Formats an entry's message with its arguments into out (always terminated). Only integer
// conversions (d i u o x X c, with flags, width, precision and h/hh/l/ll) and "%%" are
// honoured, one argument each, up to count; any other directive is copied literally.
void VexaDataLogFormat(char* out, int size, const char* format, const int32_t* args, int count);
// Drops every list and resets the count (tests that start over in one process).
void VexaDataLogReset();
