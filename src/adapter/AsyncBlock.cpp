#include "adapter/AsyncBlock.h"

#include "adapter/BlockId.h"
#include "framework/reflection/GenericDescriptor.h"

const Descriptor* AsyncBlock::getClassDescriptor() {
  return ClassDescriptorBuilder<AsyncBlock, Object>::build("AsyncBlock", [](auto&) {});
}

// Both classes are known by name from start-up, before a peer's text names one.
bool AsyncBlock::registrator = AsyncBlock::getClassDescriptor() != nullptr;
