#include "infrastructure/DescriptorLink.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"

const Descriptor* DescriptorLink::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* DescriptorLink::getClassDescriptor() {
  return ClassDescriptorBuilder<DescriptorLink, Object>::build(
      "DescriptorLink", [](auto& b) { b.field("descriptor", &DescriptorLink::descriptor)->expendable = false; });
}

namespace {
bool registrator = DescriptorLink::getClassDescriptor() != nullptr;
}  // namespace
