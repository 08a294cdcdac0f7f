#pragma once
// A work item whose work runs once on the thread that calls run, while other threads wait
// for it with a time-out or cancel it before it starts. No lock is taken: the two flags
// change by atomic exchange, and done is set before the event, so a woken waiter always
// finds the item done.
#include "infrastructure/ProcessingItem.h"
#include "system/threads/Atomic.h"
#include "system/threads/Event.h"

namespace Vexa {

class SynchronousProcessingItem : public ProcessingItem {
 public:
  SynchronousProcessingItem() : executedEvent(false, false), aborted(0), done(0) { transient = true; }
  const Descriptor* getDescriptor() const override;
  // "Vexa::SynchronousProcessingItem"; the event and the flags are not reflected.
  static const Descriptor* getClassDescriptor();

  // The caller's thread runs body with argument, unless abort came first (then success
  // without the work and without a signal). Each call runs the work again.
  Status run(U64 argument);
  // Waits at most ms milliseconds for a run; a successful wait consumes the signal. -1 on
  // time-out, and the event stays as it was.
  Status waitForCompletion(Integer ms);
  bool isDone() const { return done.get() != 0; }
  // Any thread, any time; it prevents the work only before run has looked. Whoever aborts
  // must not wait for the item without a bound.
  Status abort();

  // The work; the base class has none and fails.
  virtual Status body(U64 argument);

  Event executedEvent;
  Atomic aborted;
  Atomic done;
};

}  // namespace Vexa
