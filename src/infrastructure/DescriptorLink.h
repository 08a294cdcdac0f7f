#pragma once
// An object of the tree that names one class descriptor; the link resets itself when the
// descriptor goes.
#include "framework/reflection/Descriptor.h"

class DescriptorLink : public Object {
 public:
  DescriptorLink() = default;
  const Descriptor* getDescriptor() const override;
  // "DescriptorLink", field "descriptor": never expanded inline when the object is written,
  // so a document carries the descriptor's name, not the descriptor.
  static const Descriptor* getClassDescriptor();

  Link<Descriptor> descriptor;
};
