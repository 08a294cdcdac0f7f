#include "framework/object/DeferredDelegates.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

std::atomic<bool> DeferredDelegates::hasSentAcceptedReply{false};

DeferredDelegate::~DeferredDelegate() {
  // The processing thread may still be between waking the waiter and setting the flag.
  // Yielding, because the woken waiter may have taken the core of the thread it waits for.
  while (atomicDone.get() != 1) Thread::yield();
}

namespace {
void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void futexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
}  // namespace

void DeferredDelegate::setCompleted() {
  // Only a waiter that said it sleeps is woken. The waiter's destructor waits for atomicDone,
  // so the word is still there for the wake-up.
  if (waitSignal.exchange(COMPLETE, std::memory_order_acq_rel) == SLEEPING) futexWakeAll(waitSignal);
  atomicDone.set(1);
}

void DeferredDelegate::waitForComplete() {
  for (;;) {
    uint32_t seen = waitSignal.load(std::memory_order_acquire);
    if (seen == COMPLETE) return;
    if (seen == RUNNING &&
        !waitSignal.compare_exchange_strong(seen, SLEEPING, std::memory_order_acq_rel, std::memory_order_acquire))
      continue;
    // Returns at once when the word is no longer SLEEPING; a wake-up without it is tested again.
    futexWait(waitSignal, SLEEPING);
  }
}

Status DeferredDelegate::sendAcceptedReply() {
  if (!responseWriter) return STATUS_FAILURE;
  DeferredDelegates::hasSentAcceptedReply.store(true);
  responseWriter->writeItem(ACCEPTED_REPLY);
  responseWriter->flushBuffer();
  return STATUS_SUCCESS;
}

DeferredDelegates::~DeferredDelegates() { stopAutoProcessing(); }

Status DeferredDelegates::sendCurrentAcceptedReply() {
  DeferredDelegate* item = currentItem.getValue();
  return item ? item->sendAcceptedReply() : STATUS_FAILURE;
}

bool DeferredDelegates::post(DeferredDelegate* item) {
  _posting.fetch_add(1);
  bool accepted = _accepting.load();
  if (accepted) addItem(item);
  _posting.fetch_sub(1);
  return accepted;
}

void DeferredDelegates::completeLeftItems() {
  // Posters that saw the queue accepting before it stopped may still be adding: drain until
  // none was under way when the drain began, so every item they added is completed too.
  _accepting.store(false);
  for (;;) {
    int posting = _posting.load();
    while (DeferredDelegate* item = takeLeftItem()) {
      bool remove = item->isAutoDelete();
      item->setCompleted();
      if (remove) delete item;
    }
    if (posting == 0) break;
    Thread::yield();
  }
}
