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
void futexWakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }
}  // namespace

void DeferredDelegate::setCompleted() {
  // The signal, then atomicDone, then the wake-up of a waiter that said it sleeps. A waiter
  // woken on this thread's CPU takes it over as the wake-up returns; were atomicDone still 0
  // then, its destructor would have to yield the CPU back for the one store left, two more
  // switches per call. The wake-up only names the word's address (a private futex is never
  // read by the kernel on wake), so it is harmless when the waiter, having seen the signal by
  // itself, has already deleted the delegate: at worst a later waiter on a word at that
  // address wakes once for nothing and tests its word again, as every futex waiter does.
  uint32_t* const word = reinterpret_cast<uint32_t*>(&waitSignal);
  const bool sleeping = waitSignal.exchange(COMPLETE, std::memory_order_acq_rel) == SLEEPING;
  atomicDone.set(1);
  if (sleeping) futexWakeAll(word);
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
  if (acceptedSent) return STATUS_SUCCESS;
  acceptedSent = true;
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
