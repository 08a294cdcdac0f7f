#pragma once
// An order of the object tree: a unit of work with a four-valued state that a subclass
// executes, stops and terminates. The base class moves the state only when it terminates.
#include "framework/object/Object.h"

class Order : public Object {
 public:
  enum State : I32 { WAITING = 0, PENDING = 1, RUNNING = 2, COMPLETED = 3 };

  Order() = default;
  const Descriptor* getDescriptor() const override;
  // "Order", field "state" (a plain integer, written unchecked).
  static const Descriptor* getClassDescriptor();

  // Success; the state is the subclass's business.
  virtual Status execute();
  virtual Status stop();
  // Tells the parent (its onNotify, whose answer is ignored), then completes.
  virtual Status terminate();

  bool isWaiting() const { return state == WAITING; }
  bool isPending() const { return state == PENDING; }
  bool isRunning() const { return state == RUNNING; }
  bool isCompleted() const { return state == COMPLETED; }

  I32 state = WAITING;
};
