#include "infrastructure/ProcessingItem.h"

#include "framework/reflection/GenericDescriptor.h"

namespace Vexa {

const Descriptor* ProcessingItem::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* ProcessingItem::getClassDescriptor() {
  return ClassDescriptorBuilder<ProcessingItem, Object>::build("Vexa::ProcessingItem", [](auto&) {});
}

namespace {
bool registrator = ProcessingItem::getClassDescriptor() != nullptr;
}  // namespace

}  // namespace Vexa
