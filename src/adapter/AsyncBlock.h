#pragma once
// The reflected base of asynchronous object-style blocks; every hook is an empty default.
#include "adapter/Simulink.h"
#include "framework/object/Object.h"

class AsyncBlock : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  // "AsyncBlock": base Object, no fields of its own.
  static const Descriptor* getClassDescriptor();
  virtual void initialize(Simulink*) {}
  virtual void start() {}
  virtual void stop() {}
  virtual void update(Simulink*) {}

  // Whether the descriptor was obtained at start-up.
  static bool registrator;
};
