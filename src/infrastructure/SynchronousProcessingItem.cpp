#include "infrastructure/SynchronousProcessingItem.h"

#include "framework/reflection/GenericDescriptor.h"

namespace Vexa {

const Descriptor* SynchronousProcessingItem::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SynchronousProcessingItem::getClassDescriptor() {
  return ClassDescriptorBuilder<SynchronousProcessingItem, ProcessingItem>::build("Vexa::SynchronousProcessingItem",
                                                                                  [](auto&) {});
}

Status SynchronousProcessingItem::run(U64 argument) {
  if (aborted.get() != 0) {
    done.exchange(1);
    return STATUS_SUCCESS;
  }
  const Status status = body(argument);
  done.exchange(1);
  executedEvent.setSignal();
  return status;
}

Status SynchronousProcessingItem::waitForCompletion(Integer ms) {
  if (executedEvent.waitForSignal(ms) == STATUS_FAILURE) return STATUS_FAILURE;
  executedEvent.clearSignal();
  return STATUS_SUCCESS;
}

Status SynchronousProcessingItem::abort() {
  aborted.exchange(1);
  return STATUS_SUCCESS;
}

Status SynchronousProcessingItem::body(U64) { return STATUS_FAILURE; }

namespace {
bool registrator = SynchronousProcessingItem::getClassDescriptor() != nullptr;
}  // namespace

}  // namespace Vexa
