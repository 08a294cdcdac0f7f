#pragma once
// Base class of every service object. Plug-ins derive their services from it; the process
// drives them through initialize and uninitialize and deletes them through the virtual
// destructor, so the layout is shared with every plug-in built against this library.
#include "framework/object/Object.h"

class Service : public Object {
 public:
  Service() = default;
  ~Service() override;

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // Called once when the service is started (not for a preloaded one); the base does nothing.
  virtual Status initialize();
  // Called before the service is deleted; a failure keeps it alive. The base does nothing.
  virtual Status uninitialize();

  // Another service by "Plugin/Service", through the registry this service hangs under
  // (parent a Plugin, grandparent a Services); null when it hangs under none.
  Service* getService(const String& name) const;
};
