#pragma once
// Tracked allocation used by the framework (descriptors, reference-count blocks, ...).
#include <cstddef>
#include <new>
#include <utility>

// size * count bytes, 128-byte aligned, not zeroed; null on failure. The label names the use
// for diagnostics. VX_CREATENEW_FAIL_AFTER=n makes the (n+1)-th call fail, for tests.
void* createNew(size_t size, int count, const char* label, const char* file, int line);

// Test hook: the next n calls of createNew fail.
void setCreateNewFailures(int n);

class String;
namespace Memory {
// The tracked allocation's dump: one line per label, in label order, "<label>: <n> blocks,
// <bytes> bytes", counting what createNew handed out under it since the process started.
// VX_MEMORY_DUMP=<file> makes the process write it to that file when it exits.
String dumpTrackedAllocations();
}  // namespace Memory

template <class T, class... A>
T* createNew(const char* label, const char* file, int line, A&&... args) {
  void* p = createNew(sizeof(T), 1, label, file, line);
  return p ? new (p) T(std::forward<A>(args)...) : nullptr;
}

namespace Memory {
void* allocateBuffer(size_t bytes);
void zeroRange(void* p, size_t n);
// Frees memory of allocateBuffer and of createNew.
void release(void* p);
void rawCopy(const void* from, unsigned size, void* to);
}  // namespace Memory
