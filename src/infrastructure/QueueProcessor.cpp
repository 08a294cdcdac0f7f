#include "infrastructure/QueueProcessor.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"

namespace Vexa {

const Descriptor* QueueProcessor::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* QueueProcessor::getClassDescriptor() {
  return ClassDescriptorBuilder<QueueProcessor, Service>::build("Vexa::QueueProcessor", [](auto& b) {
    b.field("items", &QueueProcessor::items)
        ->setInsertCallback(new AlreadyTypedSetter<Link<ProcessingItem>, QueueProcessor>(&QueueProcessor::onInsert));
  });
}

Status QueueProcessor::isValidItem(const ProcessingItem*) { return STATUS_FAILURE; }

Status QueueProcessor::processItem(ProcessingItem*) { return STATUS_FAILURE; }

Status QueueProcessor::onInsert(const Link<ProcessingItem>& item) {
  ProcessingItem* target = item.edit();
  if (!target) return STATUS_FAILURE;
  if (isValidItem(target) != STATUS_SUCCESS) return STATUS_FAILURE;
  processItem(target);
  return STATUS_SUCCESS;
}

namespace {
bool registrator = QueueProcessor::getClassDescriptor() != nullptr;
}  // namespace

}  // namespace Vexa
