#include "system/core/Memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
long long failAfter() {
  static long long n = [] {
    const char* v = std::getenv("VX_CREATENEW_FAIL_AFTER");
    return v ? std::atoll(v) : -1LL;
  }();
  return n;
}
std::atomic<long long> calls{0};
std::atomic<int> forcedFailures{0};
}  // namespace

void setCreateNewFailures(int n) { forcedFailures.store(n); }

void* createNew(size_t size, int count, const char*, const char*, int) {
  for (int f = forcedFailures.load(); f > 0;)
    if (forcedFailures.compare_exchange_weak(f, f - 1)) return nullptr;
  long long limit = failAfter();
  if (limit >= 0 && calls.fetch_add(1) >= limit) return nullptr;
  if (count < 0) return nullptr;
  size_t bytes = size * size_t(count);
  if (count && bytes / size_t(count) != size) return nullptr;
  bytes = (bytes + 127) & ~size_t(127);
  if (bytes == 0) bytes = 128;
  return std::aligned_alloc(128, bytes);
}

namespace Memory {
void* allocateBuffer(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void zeroRange(void* p, size_t n) {
  if (p && n) std::memset(p, 0, n);
}
void release(void* p) { std::free(p); }
void rawCopy(const void* from, unsigned size, void* to) {
  if (size) std::memcpy(to, from, size);
}
}  // namespace Memory
