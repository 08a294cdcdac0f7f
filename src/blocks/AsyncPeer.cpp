#include "blocks/AsyncPeer.h"

#include <time.h>

#include <cerrno>

#include "blocks/genAsyncCtrl_process.h"
#include "system/threads/VexaMutex24.h"
#include "system/threads/VexaSem16.h"

namespace {

std::atomic<int> sliceMs{10};
std::atomic<int> limitMs{1000};

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

template <class Try>
int boundedWait(AsyncPeer* peer, Try attempt) {
  const bool manual = peer && peer->mode.load(std::memory_order_acquire) == int(AsyncPeerMode::Manual);
  if (manual) {
    for (;;) {
      const int r = attempt(-1);
      if (r == 0) return 0;
      if (errno != EINTR) return -1;
    }
  }
  const long long deadline = nowMs() + limitMs.load(std::memory_order_relaxed);
  for (;;) {
    if (attempt(sliceMs.load(std::memory_order_relaxed)) == 0) return 0;
    if (errno != ETIMEDOUT && errno != EINTR) return -1;  // not a semaphore (any more)
    if (!AsyncPeerAlive(peer) || nowMs() >= deadline) return -1;
  }
}

}  // namespace

void AsyncPeerSetWaitLimits(int slice, int limit) {
  sliceMs.store(slice > 0 ? slice : 1);
  limitMs.store(limit > 0 ? limit : 1);
}

bool AsyncPeerAlive(AsyncPeer* peer) {
  if (!peer) return false;
  const int mode = peer->mode.load(std::memory_order_acquire);
  if (mode == int(AsyncPeerMode::Manual)) return true;
  if (mode != int(AsyncPeerMode::Started) || peer->gone || !peer->launcher) return false;
  if (!peer->launcher->mProcess.isRunning()) peer->gone = true;
  return !peer->gone;
}

int AsyncPeerWait(AsyncPeer* peer, VexaSem16* s) {
  return boundedWait(peer, [s](int ms) { return ms < 0 ? vx_sem_wait(s) : vx_sem_waitms(s, ms); });
}

int AsyncPeerLock(AsyncPeer* peer, void* slot) {
  return boundedWait(peer, [slot](int ms) { return ms < 0 ? vx_mutex24_lock(slot) : vx_mutex24_timedlock(slot, ms); });
}
