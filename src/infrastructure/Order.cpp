#include "infrastructure/Order.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"

const Descriptor* Order::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Order::getClassDescriptor() {
  return ClassDescriptorBuilder<Order, Object>::build("Order", [](auto& b) { b.field("state", &Order::state); });
}

Status Order::execute() { return STATUS_SUCCESS; }

Status Order::stop() { return STATUS_SUCCESS; }

Status Order::terminate() {
  if (Object* owner = getParent()) owner->onNotify(this);
  state = COMPLETED;
  return STATUS_SUCCESS;
}

namespace {
bool registrator = Order::getClassDescriptor() != nullptr;
}  // namespace
