#pragma once
// The service a launcher runs: it calls update about every 100 ms for as long as running
// is true, then uninitialises the service. running is read on the launcher's thread and
// written by the service or through the object interface on another, so it is accessed
// atomically; a change is seen at the latest one pass later.
#include "infrastructure/Service.h"

namespace Vexa {

class MainExecution : public Service {
 public:
  MainExecution() = default;
  const Descriptor* getDescriptor() const override;
  // "Vexa::MainExecution", field "running", written through setRunning.
  static const Descriptor* getClassDescriptor();

  // One pass of the service's work; the base class does nothing and succeeds.
  virtual Status update();

  bool getRunning() const;
  Status setRunning(const bool& value);
  void stop() { setRunning(false); }

  bool running = true;
};

}  // namespace Vexa
