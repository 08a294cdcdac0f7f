#pragma once
// One unit of work handed to a service through the object tree. Work items are never
// saved with the tree: the constructor marks them transient.
#include "framework/object/Object.h"

namespace Vexa {

class ProcessingItem : public Object {
 public:
  ProcessingItem() { transient = true; }
  const Descriptor* getDescriptor() const override;
  // "Vexa::ProcessingItem", no fields of its own.
  static const Descriptor* getClassDescriptor();
};

}  // namespace Vexa
