#pragma once
// The lock to hold around remote calls. A plain Lock may not be held across a remote call
// (the HTTP client refuses: the other process may need this one to answer). A CommLock may:
// a processing thread of the object tree that finds it taken first answers its waiting HTTP
// caller "202 Accepted" and hands its queue to a stand-by thread, so that the process keeps
// serving requests while it waits; it serves its queue again after its last release.
//
// Re-entrant for its owner, at most MAX_NESTING deep. Real-time threads may not use it.
// Only a thread whose acquire returned true calls release.
#include "framework/object/CircularProcessing.h"
#include "system/core/Global.h"
#include "system/core/Types.h"
#include "system/threads/Lock.h"

class CommLock {
 public:
  // A share of a processor's hand-off: while a thread holds one, the hand-off stays in force.
  using ChildMgr = Vexa::SharedPtr<HofProcessorManager>;
  static constexpr int MAX_NESTING = 255;

  CommLock() = default;
  CommLock(const CommLock&) = delete;
  CommLock& operator=(const CommLock&) = delete;

  // False without holding anything: from a real-time thread (logged), at a nesting beyond
  // MAX_NESTING (logged), or when a processing thread could not hand its queue off.
  bool acquire();
  void release();
  // Whether the calling thread may use the lock (not a real-time thread).
  bool isAllowed() const;
  // Keeps the calling processing thread's hand-off share while it holds the lock; with
  // handOff, answers 202 and hands the queue off first. -1 when the hand-off was refused.
  Status initCommProcessor(bool handOff);
  // Drops the calling thread's share; the last share gives the queue back to its thread.
  Status stopCommProcessor();

 private:
  Mutex mutex;
  U8 reentrantCount = 0;
  ThreadLocalValue<ChildMgr, false> childProcMgr;
};
