#pragma once
// Waits of one call on other processes, bounded as a whole and kept from holding a queue.
//
// PeerWaitBound: how long the calling thread may still wait on other processes for the call
// under way. A call that must reach other servers (a manager translator's connect of many
// pairs, the loads of a start-up) sets one bound for all its waits; look-ups of remote names
// and replies of remote servers made on that thread wait no longer than what it leaves, and
// not at all once it is spent, so that servers that never answer delay the call by the bound
// in all, however many names it carries. Bounds nest: an inner one never outlasts an outer.
//
// QueueHandOff: while it lives, the queue of the calling thread, when that thread is a
// circular processor (an object root's command thread), is served by a stand-by thread of
// its pool, so that the root's other clients are answered while this call waits on a peer.
// The request being served gets its "202 Accepted" first when it allows one.
//
// Both belong to the thread that makes them and end with its scope.
#include "system/containers/SharedPtr.h"

class HofProcessorManager;

class PeerWaitBound {
 public:
  explicit PeerWaitBound(int ms);
  ~PeerWaitBound();
  PeerWaitBound(const PeerWaitBound&) = delete;
  PeerWaitBound& operator=(const PeerWaitBound&) = delete;

  // What a wait of the calling thread for another process may take: wantedMs (-1: without
  // limit) cut to what the innermost bound leaves, 0 once it is spent; wantedMs without one.
  static int limit(int wantedMs);
  // Whether a bound is set on the calling thread and spent.
  static bool isSpent();

 private:
  long long previous;
};

class QueueHandOff {
 public:
  QueueHandOff();
  ~QueueHandOff();
  QueueHandOff(const QueueHandOff&) = delete;
  QueueHandOff& operator=(const QueueHandOff&) = delete;
  // Whether a stand-by thread took the queue over for this scope.
  bool isHandedOff() const { return bool(share); }

 private:
  Vexa::SharedPtr<HofProcessorManager> share;
};
