#pragma once
// Base of reference-counted classes that are held through owned pointers and identify their
// concrete class through its descriptor: the owner's descriptor hands the held object out
// with that descriptor, which is how paths and serializers reach the concrete class.
#include "framework/reflection/Descriptor.h"
#include "system/containers/SharedPtr.h"

class PolymorphicClass : public Vexa::RefCounted {
 public:
  ~PolymorphicClass() override = default;
  // The descriptor of the concrete class.
  virtual const Descriptor* getDescriptor() const = 0;

  // The concrete class is d or derives from it (by name).
  bool isADescriptor(const Descriptor* d) const {
    const Descriptor* own = getDescriptor();
    return own && own->isADescriptor(d);
  }
  const PolymorphicClass* getAsClass(const Descriptor* d) const { return isADescriptor(d) ? this : nullptr; }
  PolymorphicClass* editAsClass(const Descriptor* d) { return isADescriptor(d) ? this : nullptr; }
};
