#include "framework/object/DeferredDelegates.h"

std::atomic<bool> DeferredDelegates::hasSentAcceptedReply{false};

DeferredDelegate::~DeferredDelegate() {
  // The processing thread may still be between signalling the event and setting the flag.
  // Yielding, because the woken waiter may have taken the core of the thread it waits for.
  while (atomicDone.get() != 1) Thread::yield();
}

void DeferredDelegate::setCompleted() {
  waitEvent.setSignal();
  atomicDone.set(1);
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

void DeferredDelegates::completeLeftItems() {
  while (DeferredDelegate* item = takeLeftItem()) {
    bool remove = item->isAutoDelete();
    item->setCompleted();
    if (remove) delete item;
  }
}
