#include "rtbase/HostPrintPath.h"

#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kLineBytes = 512;
constexpr int kBusy = -2;
struct Slot {
  std::atomic<int> length{-1};
  char text[kLineBytes];
};
Slot slots[kHostPrintKept];
std::atomic<std::uint64_t> written{0};
std::atomic<std::uint64_t> firstKept{0};
// -1 until the first line: decided from DISPLAY_PRINTF then (or set by a test).
std::atomic<int> echo{-1};
std::atomic<const VexaHostPrintSink*> sink{nullptr};

// Standard output is not the channel for these lines, and a write to a pipe nobody drains
// would hold the printing thread (the step loop among them). Only a run that keeps the
// console (DISPLAY_PRINTF other than OFF) sees them there.
bool echoing() {
  int e = echo.load(std::memory_order_relaxed);
  if (e < 0) {
    const char* setting = std::getenv("DISPLAY_PRINTF");
    e = setting && strcasecmp(setting, "OFF") != 0 ? 1 : 0;
    echo.store(e, std::memory_order_relaxed);
  }
  return e != 0;
}
}  // namespace

extern "C" {

int VexaHostPrint_QueueLine(const char* text, int length) {
  if (!text || length < 0) return -1;
  if (length > kLineBytes - 1) length = kLineBytes - 1;
  std::uint64_t n = written.fetch_add(1, std::memory_order_acq_rel);
  Slot& s = slots[n % kHostPrintKept];
  // A writer that laps another one still copying into the same kept slot skips keeping it.
  int state = s.length.load(std::memory_order_acquire);
  if (state != kBusy && s.length.compare_exchange_strong(state, kBusy, std::memory_order_acq_rel)) {
    std::memcpy(s.text, text, static_cast<size_t>(length));
    s.text[length] = '\0';
    s.length.store(length, std::memory_order_release);
  }
  if (echoing()) {
    ssize_t r = ::write(STDOUT_FILENO, text, static_cast<size_t>(length));
    (void)r;
  }
  // Without a host link the line is only kept here.
  const VexaHostPrintSink* to = sink.load(std::memory_order_acquire);
  return to ? to->queue(text, length) : 0;
}

int VexaHostPrint_ImmediateEnabled(void) {
  const VexaHostPrintSink* s = sink.load(std::memory_order_acquire);
  return s ? s->immediate() : 0;
}

void VexaHostPrint_SendNow(void) {
  const VexaHostPrintSink* s = sink.load(std::memory_order_acquire);
  if (s) s->sendNow();
}

void VexaHostPrint_SetSink(const VexaHostPrintSink* s) { sink.store(s, std::memory_order_release); }

}  // extern "C"

int VexaHostPrint_Count() {
  std::uint64_t w = written.load(std::memory_order_acquire);
  std::uint64_t f = firstKept.load(std::memory_order_acquire);
  std::uint64_t n = w - f;
  return static_cast<int>(n > kHostPrintKept ? kHostPrintKept : n);
}

const char* VexaHostPrint_Line(int i) {
  std::uint64_t w = written.load(std::memory_order_acquire);
  std::uint64_t count = static_cast<std::uint64_t>(VexaHostPrint_Count());
  if (i < 0 || static_cast<std::uint64_t>(i) >= count) return nullptr;
  Slot& s = slots[(w - count + static_cast<std::uint64_t>(i)) % kHostPrintKept];
  // Read while no print is being queued (tests, the dump after a failed start-up).
  return s.length.load(std::memory_order_acquire) >= 0 ? s.text : "";
}

void VexaHostPrint_Clear() { firstKept.store(written.load(std::memory_order_acquire), std::memory_order_release); }

void VexaHostPrint_SetEcho(bool on) { echo.store(on ? 1 : 0, std::memory_order_relaxed); }
