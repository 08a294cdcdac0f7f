#pragma once
// Small utilities of the runtime, also called by the model's blocks and other components:
// a doubly linked list, text and key-field helpers, paths and files, environment access,
// threads, semaphores and named shared memory, and a few system queries. Plain functions
// with integer results; none keeps state between calls.
#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <cstdint>

#include "rtbase/ObjectModelServices.h"

extern "C" {

// ---- list: circular and doubly linked, the head a node of the same shape ----
// The value holds an int or an address, so it is pointer-sized. The head's owner, next,
// previous and value are itself; count is kept in the head only. Nodes are allocated with
// malloc; an emptied head is released with free. The list has no lock.
struct ZqListNode {
  ZqListNode* owner;
  ZqListNode* next;
  ZqListNode* previous;
  intptr_t value;
  int32_t count;
};
ZqListNode* ZqCreateList(void);
// Appends at the tail; null for a null head, a node that is not a head, or no memory.
ZqListNode* ZqListInsert(ZqListNode* head, intptr_t value);
// Unlinks and frees the node and gives its value; 0 (nothing changed) for null or a head.
intptr_t ZqListRemove(ZqListNode* node);
ZqListNode* ZqListGetNext(ZqListNode* node);
ZqListNode* ZqListGetPrevious(ZqListNode* node);

// ---- text ----
char* strlwr(char* text);
char* strupr(char* text);
// "%d" for radix 10, "%x" for radix 16, "???" otherwise; the buffer needs 12 bytes.
char* itoa(int value, char* buffer, int radix);
// Hexadecimal value after the first "x" (else "X", else from the start); the first other
// character ends it; more than eight digits keep the low 32 bits.
int ascii_to_hexa(const char* text);
// Empties buffer, copies prefix (bounded), formats behind it; nothing for a null buffer,
// size <= 1 or null format. Returns the formatter's count for the formatted part (0 when
// nothing was formatted).
int safesprintf(char* buffer, int size, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// ---- key:value fields ("cpu: x86 mem: 2048"), found at their colons ----
constexpr int kZqFieldBytes = 100;  // key and value buffers: 99 characters and a NUL
int ZqExtractField(const char* text, char* key, char* value, int index);
// 0 match, 1 mismatch, -1 for a null text. Pattern words: "!" any, "." any character.
int ZqCompareFields(const char* value, const char* pattern);
// "count/i1/i2/..." sets table[i] to 1; 0, 7 (index out of range or not a number) or 11
// (null, empty or no count).
int GetActiveGroups(const char* text, int n, int* table);

// ---- paths and files ----
constexpr int kZqFolderBytes = 4096;  // folder output (longer folders are cut)
constexpr int kZqNameBytes = 256;     // name and extension outputs
// Folder with its final "/" ("./" without one), name before the first "." (leading dots
// skipped) and "." plus the rest as extension. Null outputs are skipped.
void zq_splitpath(const char* path, char* folder, char* name, char* extension);
// Drops every carriage return and end-of-file mark (13, 26) in place, keeping the file's
// times and mode. 0 done, 1 failed (the file is then unchanged).
int VexaDos2Unix(const char* path);
// Free space in MiB for unprivileged users, or a negative error number (-22 for null).
int64_t VexaUtils_Int_GetCurrentFreeDiskSpace(const char* path);

// ---- environment ----
// Newly allocated copy of a variable's value (the caller frees it), or null.
char* dupenv(const char* name);
// -1, 0 or 1 as the value compares (unsigned bytes) with text; -1 when not set.
int envcmp(const char* name, const char* text);

// ---- threads, processes, semaphores ----
typedef void* (*ZqThreadFunction)(void*);
// Detached threads; the identifier, or (pthread_t)-1 when none could be created.
pthread_t ZqBeginThread(ZqThreadFunction function, void* argument);
// Applies ZqSetThreadPrio(priority, policy) before the thread is detached, unless policy is -1.
pthread_t ZqBeginThread2(ZqThreadFunction function, void* argument, int unused, int priority, int policy);
// Thread 0: the caller. -1 keeps the priority or the policy; when both are given the priority
// is limited to the policy's maximum. The previous priority, or -1 with errno set.
int ZqSetThreadPrio(pthread_t thread, int priority, int policy);
pthread_t ZqGetCurrentThreadId(void);
// 1 when "/proc" lists the process, else 0.
int testOneProc(int pid);
int ZqSemInit(sem_t* semaphore, int shared, unsigned value);

// ---- named shared memory ("/" + name), mode 0600 ----
// Create (an old object of the name is removed first; zero-filled) or open (it must be at
// least length bytes) and map length bytes; the descriptor stays open and is stored through
// descriptor (-1 when none). MAP_FAILED on failure, errno kept from the failing step.
void* VexaShMemInit(const char* name, size_t length, int* descriptor, int create);
void VexaCloseMemory(const char* name, void* address, size_t length);
void VexaCloseMemoryEx(const char* name, void* address, size_t length, int unlink);

// ---- system queries ----
// CPU frequency in Hz, 0 when unknown. The 32-bit form keeps the low 32 bits (it wraps from
// about 4.29 GHz); the runtime uses the 64-bit one.
void GetCpuSpeedHz(uint32_t* hertz);
uint64_t GetCpuSpeedHz64(void);
// Measured time-stamp counter frequency; 0 when it cannot be measured. The polling wait
// divides by it, so it is the counter's own rate, not the CPU's maximum frequency.
uint64_t VexaMeasureCpuSpeedHz(void);
// The same from given files (the frequency file in kHz, then the cpuinfo text).
uint64_t VexaUtils_CpuSpeedFromFiles(const char* maxFrequencyPath, const char* cpuInfoPath);
void ZqGetUserInfo(char* user, int userSize, char* host, int hostSize);

}  // extern "C"
