#include "system/core/Memory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/text/String.h"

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
// Calls that still succeed before the forced failures begin.
std::atomic<int> forcedSuccesses{0};

// The labels createNew was given, each with what it handed out: a fixed table filled without
// a lock (a slot is claimed, written, then published), constant-initialised, so that the
// allocations of other units' start-up find it ready. Labels beyond its size are not counted.
constexpr int kLabels = 1024;
constexpr int kLabelText = 96;
struct LabelRecord {
  std::atomic<int> state{0};  // 0 free, 1 being written, 2 published
  char text[kLabelText] = {};
  std::atomic<unsigned long long> blocks{0};
  std::atomic<unsigned long long> bytes{0};
};
LabelRecord labels[kLabels];

void writeDumpAtExit() {
  const char* file = std::getenv("VX_MEMORY_DUMP");
  if (!file || !*file) return;
  const String text = Memory::dumpTrackedAllocations();
  if (FILE* f = std::fopen(file, "w")) {
    std::fwrite(text.get(), 1, size_t(text.getCount()), f);
    std::fclose(f);
  }
}

void countLabel(const char* label, size_t bytes) {
  static const bool dumpRegistered = (std::atexit(&writeDumpAtExit), true);
  (void)dumpRegistered;
  if (!label) label = "(no label)";
  char key[kLabelText];
  std::strncpy(key, label, kLabelText - 1);
  key[kLabelText - 1] = 0;
  unsigned hash = 2166136261u;
  for (const char* c = key; *c; ++c) hash = (hash ^ unsigned(static_cast<unsigned char>(*c))) * 16777619u;
  for (int probe = 0; probe < kLabels; ++probe) {
    LabelRecord& r = labels[(hash + unsigned(probe)) % kLabels];
    int state = r.state.load(std::memory_order_acquire);
    if (state == 0) {
      if (r.state.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
        std::memcpy(r.text, key, kLabelText);
        r.state.store(2, std::memory_order_release);
        state = 2;
      }
    }
    while (state == 1) {
      std::this_thread::yield();
      state = r.state.load(std::memory_order_acquire);
    }
    if (state == 2 && std::strcmp(r.text, key) == 0) {
      r.blocks.fetch_add(1, std::memory_order_relaxed);
      r.bytes.fetch_add(bytes, std::memory_order_relaxed);
      return;
    }
  }
}
}  // namespace

// Test hook (declared with the tests' tracked-allocation helpers): the next `after` calls of
// createNew succeed, the n after them fail.
void setCreateNewFailuresAfter(int after, int n) {
  forcedSuccesses.store(n > 0 ? after : 0);
  forcedFailures.store(n);
}

void setCreateNewFailures(int n) { setCreateNewFailuresAfter(0, n); }

void* createNew(size_t size, int count, const char* label, const char*, int) {
  bool spared = false;
  for (int k = forcedSuccesses.load(); k > 0 && !spared;) spared = forcedSuccesses.compare_exchange_weak(k, k - 1);
  for (int f = spared ? 0 : forcedFailures.load(); f > 0;)
    if (forcedFailures.compare_exchange_weak(f, f - 1)) return nullptr;
  long long limit = failAfter();
  if (limit >= 0 && calls.fetch_add(1) >= limit) return nullptr;
  if (count < 0) return nullptr;
  size_t bytes = size * size_t(count);
  if (count && bytes / size_t(count) != size) return nullptr;
  bytes = (bytes + 127) & ~size_t(127);
  if (bytes == 0) bytes = 128;
  void* made = std::aligned_alloc(128, bytes);
  if (made) countLabel(label, size * size_t(count));
  return made;
}

namespace Memory {
String dumpTrackedAllocations() {
  std::vector<std::string> lines;
  for (const LabelRecord& r : labels) {
    if (r.state.load(std::memory_order_acquire) != 2) continue;
    lines.push_back(std::string(r.text) + ": " + std::to_string(r.blocks.load(std::memory_order_relaxed)) +
                    " blocks, " + std::to_string(r.bytes.load(std::memory_order_relaxed)) + " bytes\n");
  }
  std::sort(lines.begin(), lines.end());
  String text;
  for (const std::string& line : lines) text.append(line.c_str());
  return text;
}

void* allocateBuffer(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void zeroRange(void* p, size_t n) {
  if (p && n) std::memset(p, 0, n);
}
void release(void* p) { std::free(p); }
void rawCopy(const void* from, unsigned size, void* to) {
  if (size) std::memcpy(to, from, size);
}
}  // namespace Memory
