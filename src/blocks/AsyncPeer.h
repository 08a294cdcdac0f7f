#pragma once
// What the asynchronous blocks know of their controller's process, and the waits on the
// semaphores and mutexes that process shares with them. While the model started the process,
// waits are slices of a few milliseconds between liveness checks: a process that died (even
// holding a lock) or stays stuck past the exchange limit makes the wait give up instead of
// hanging the step. In manual mode the waits have no limit, as the user starts the process.
#include <sched.h>

#include <atomic>

struct ProcessLauncher;
struct VexaSem16;

enum class AsyncPeerMode : int { NotStarted = 0, Started = 1, Manual = 2 };

struct AsyncPeer {
  std::atomic<int> mode{static_cast<int>(AsyncPeerMode::NotStarted)};
  ProcessLauncher* launcher = nullptr;  // set once the process started
  bool gone = false;                    // the process ended; step thread only
  // Whether the waits spin, as last judged from where the process may run (-1 not yet) and
  // when (monotonic ns); step thread only.
  int spinJudged = -1;
  long long spinJudgedAtNs = 0;
};

// Time limits of the bounded waits (defaults: 10 ms slices, 1 s per exchange); tests shorten.
void AsyncPeerSetWaitLimits(int sliceMs, int limitMs);
// Every wait first spins up to this long (0: not at all), then sleeps as above: a peer on a
// core of its own answers within the spin, one that does not costs the spin and then the sleep.
// No wait spins where its process can only run on the waiting thread's own CPU: at the step's
// priority the spin would keep that process from answering. Where the process runs is read
// again every kAsyncPeerPlacementMs (it may move itself once started).
constexpr int kAsyncPeerSpinUs = 30;
constexpr int kAsyncPeerPlacementMs = 100;
void AsyncPeerSetSpin(int us);
// Whether spinning on CPU waiterCpu can see an answer from a process allowed on peerCpus:
// only when that process may run on another CPU.
bool AsyncPeerSpinCanBeAnswered(const cpu_set_t& peerCpus, int waiterCpu);

// 0 when the token or lock was taken; -1 when the wait gave up (process gone, limit passed,
// or a slot that holds no semaphore).
int AsyncPeerWait(AsyncPeer* peer, VexaSem16* s);
int AsyncPeerLock(AsyncPeer* peer, void* mutexSlot);
// True while the process may still answer (started and running, or in manual mode).
bool AsyncPeerAlive(AsyncPeer* peer);
