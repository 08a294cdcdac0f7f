#include "framework/object/PeerWait.h"

#include <algorithm>
#include <chrono>

#include "framework/object/CircularProcessing.h"
#include "system/threads/Thread.h"

namespace {
// Steady-clock milliseconds past which the calling thread waits no more; 0: no bound.
thread_local long long deadlineMs = 0;

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

PeerWaitBound::PeerWaitBound(int ms) : previous(deadlineMs) {
  const long long mine = nowMs() + std::max(0, ms);
  deadlineMs = previous != 0 ? std::min(previous, mine) : mine;
}

PeerWaitBound::~PeerWaitBound() { deadlineMs = previous; }

int PeerWaitBound::limit(int wantedMs) {
  if (deadlineMs == 0) return wantedMs;
  const long long left = std::max(0LL, deadlineMs - nowMs());
  if (wantedMs < 0) return int(std::min<long long>(left, 0x7fffffff));
  return int(std::min<long long>(left, wantedMs));
}

bool PeerWaitBound::isSpent() { return deadlineMs != 0 && nowMs() >= deadlineMs; }

QueueHandOff::QueueHandOff() {
  Thread* thread = Thread::getCurrentThread();
  BaseCircularProcessor* processor = thread ? thread->getAsCircularProcessor() : nullptr;
  if (!processor) return;
  Vexa::SharedPtr<HofProcessorManager> manager = processor->getChildManager();
  if (!manager) return;
  (void)processor->sendAcceptedReply();
  // Refused when the queue is handed off already: whoever did keeps it so.
  if (manager->handOff()) share = manager;
}

// The last share gone, the processor serves its own queue again.
QueueHandOff::~QueueHandOff() = default;
