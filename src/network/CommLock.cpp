#include "network/CommLock.h"

#include "system/core/Log.h"

namespace {
constexpr const char* REAL_TIME_REFUSED = "Real-time threads cannot use locks of type 'CommLock'.";
}  // namespace

bool CommLock::isAllowed() const { return !Thread::isCurrentThreadRealTime(); }

bool CommLock::acquire() {
  if (!isAllowed()) {
    Log::error(REAL_TIME_REFUSED);
    return false;
  }
  if (mutex.acquire(0) != STATUS_SUCCESS) {
    // Someone else holds it: a processing thread lets its queue be served meanwhile.
    if (initCommProcessor(true) == STATUS_FAILURE) return false;
    mutex.acquire(-1);
  }
  // The count is 8 bits wide: one more level would wrap it to 0 and free the lock early.
  if (reentrantCount >= MAX_NESTING) {
    mutex.release();
    Log::error("CommLock: refused a nesting deeper than %0", MAX_NESTING);
    return false;
  }
  ++reentrantCount;
  ChildMgr& slot = childProcMgr.getValue();
  if (slot) return true;
  initCommProcessor(false);
  return true;
}

void CommLock::release() {
  if (!isAllowed()) {
    Log::error(REAL_TIME_REFUSED);
    return;
  }
  if (reentrantCount == 0) return;
  // Read before the mutex goes: afterwards the count belongs to the next owner.
  U8 left = --reentrantCount;
  mutex.release();
  if (left == 0) stopCommProcessor();
}

Status CommLock::initCommProcessor(bool handOff) {
  BaseCircularProcessor* processor = Thread::getCurrentThread()->getAsCircularProcessor();
  if (!processor) return STATUS_SUCCESS;
  ChildMgr manager = processor->getChildManager();
  ChildMgr& slot = childProcMgr.getValue();
  if (handOff) {
    // Answers the waiting caller only when its request allows an early reply.
    (void)processor->sendAcceptedReply();
    if (!manager || !manager->handOff()) {
      slot = ChildMgr();
      return STATUS_FAILURE;
    }
  }
  slot = manager;
  return STATUS_SUCCESS;
}

Status CommLock::stopCommProcessor() {
  ChildMgr& slot = childProcMgr.getValue();
  // Dropping the last share gives a handed-off queue back to its thread.
  if (slot) slot = ChildMgr();
  return STATUS_SUCCESS;
}
