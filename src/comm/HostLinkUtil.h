#pragma once
// Small helpers shared by the host link's units: waits and clocks, little-endian fields,
// connection-state publication and the start of the link's threads.
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace vexa_link {

inline void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

inline int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Publishes a side's connected state; `changed` is set when it differs from the last one.
inline void publish(std::atomic<uint8_t>& connected, std::atomic<uint8_t>& changed, bool now) {
  const uint8_t v = now ? 1 : 0;
  if (connected.exchange(v, std::memory_order_acq_rel) != v) changed.store(1, std::memory_order_release);
}

// Shuts a connection down and closes it; the descriptor becomes -1.
inline void closeSocket(int& s) {
  if (s > 0) {
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
  }
  s = -1;
}

// Waits up to `seconds` for a link thread that was asked to stop: it must have said so
// (`stopped`) and ended. True when it was joined; otherwise it is detached and left running.
inline bool joinWithin(pthread_t thread, const std::atomic<uint8_t>& stopped, int seconds) {
  const int64_t end = nowMs() + static_cast<int64_t>(seconds) * 1000;
  while (nowMs() < end) {
    if (stopped.load(std::memory_order_acquire) && pthread_tryjoin_np(thread, nullptr) == 0) return true;
    sleepMs(10);
  }
  pthread_detach(thread);
  return false;
}

// Installed by the start-up: true when waiting for the host is pointless (the process was told
// to stop, or the host closed the control socket: it abandoned the start-up or died). The
// start-up's waits for the host end on it; without it they wait their full time.
extern bool (*startupAbandonedHook)();
inline bool startupAbandoned() { return startupAbandonedHook && startupAbandonedHook(); }

// A thread of the host link: round-robin real-time scheduling at `priority`, a small stack.
// Without the right to real-time scheduling it runs at the normal priority. 0 or the error.
int startThread(pthread_t* thread, int priority, void* (*body)(void*), void* argument, const char* name);

}  // namespace vexa_link
