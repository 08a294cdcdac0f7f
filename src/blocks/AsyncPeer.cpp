#include "blocks/AsyncPeer.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "blocks/genAsyncCtrl_process.h"
#include "system/threads/VexaMutex24.h"
#include "system/threads/VexaSem16.h"

namespace {

std::atomic<int> sliceMs{10};
std::atomic<int> limitMs{1000};
std::atomic<int> spinUs{kAsyncPeerSpinUs};

long long nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}
long long nowMs() { return nowNs() / 1000000; }

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Whether a spin can be answered: the process may run on a CPU other than the one this
// thread runs on. A process started by the model is asked where it may run; one started by
// the user may be anywhere, unless the machine has one CPU.
bool judgeSpin(AsyncPeer* peer) {
  if (!peer) return true;
  const int mode = peer->mode.load(std::memory_order_acquire);
  if (mode == int(AsyncPeerMode::Started) && peer->launcher) {
    const pid_t pid = peer->launcher->mProcess.getProcessId();
    cpu_set_t cpus;
    // A process that is gone answers nothing: the wait goes to sleep and finds out.
    if (peer->gone || pid <= 0 || sched_getaffinity(pid, sizeof cpus, &cpus) != 0) return false;
    return AsyncPeerSpinCanBeAnswered(cpus, sched_getcpu());
  }
  static const bool oneCpu = sysconf(_SC_NPROCESSORS_ONLN) == 1;
  return !oneCpu;
}

bool spinCanBeAnswered(AsyncPeer* peer, long long now) {
  if (!peer) return judgeSpin(peer);
  if (peer->spinJudged < 0 || now - peer->spinJudgedAtNs >= kAsyncPeerPlacementMs * 1000000LL) {
    peer->spinJudged = judgeSpin(peer) ? 1 : 0;
    peer->spinJudgedAtNs = now;
  }
  return peer->spinJudged == 1;
}

// Tries to take the token or lock for up to the spin time, without a system call (the clock
// is read through the vDSO): a process on a core of its own answers within microseconds,
// while a futex sleep and the wake-up that ends it cost more than that on the step's CPU.
template <class TryNow>
bool spin(AsyncPeer* peer, TryNow tryNow) {
  if (tryNow()) return true;
  const long long limit = spinUs.load(std::memory_order_relaxed) * 1000LL;
  if (limit <= 0) return false;
  const long long start = nowNs();
  if (!spinCanBeAnswered(peer, start)) return false;
  for (unsigned n = 1;; ++n) {
    cpuRelax();
    if (tryNow()) return true;
    if (n % 16 == 0 && nowNs() - start >= limit) return false;
  }
}

template <class TryNow, class Try>
int boundedWait(AsyncPeer* peer, TryNow tryNow, Try attempt) {
  if (spin(peer, tryNow)) return 0;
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

void AsyncPeerSetSpin(int us) { spinUs.store(us > 0 ? us : 0); }

bool AsyncPeerSpinCanBeAnswered(const cpu_set_t& peerCpus, int waiterCpu) {
  cpu_set_t elsewhere = peerCpus;
  if (waiterCpu >= 0 && waiterCpu < CPU_SETSIZE) CPU_CLR(waiterCpu, &elsewhere);
  return CPU_COUNT(&elsewhere) > 0;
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
  return boundedWait(
      peer, [s] { return vx_sem_trywait(s) == 0; }, [s](int ms) { return ms < 0 ? vx_sem_wait(s) : vx_sem_waitms(s, ms); });
}

int AsyncPeerLock(AsyncPeer* peer, void* slot) {
  return boundedWait(
      peer, [slot] { return vx_mutex24_trylock(slot) == 0; },
      [slot](int ms) { return ms < 0 ? vx_mutex24_lock(slot) : vx_mutex24_timedlock(slot, ms); });
}
