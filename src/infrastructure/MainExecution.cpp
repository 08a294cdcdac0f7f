#include "infrastructure/MainExecution.h"

#include <atomic>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/reflection/ValueDescriptors.h"

namespace Vexa {

const Descriptor* MainExecution::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* MainExecution::getClassDescriptor() {
  return ClassDescriptorBuilder<MainExecution, Service>::build("Vexa::MainExecution", [](auto& b) {
    b.field("running", &MainExecution::running)->setCustomSetter(new TypedSetter<bool, MainExecution>(&MainExecution::setRunning));
  });
}

Status MainExecution::update() { return STATUS_SUCCESS; }

bool MainExecution::getRunning() const {
  return std::atomic_ref<bool>(const_cast<bool&>(running)).load(std::memory_order_relaxed);
}

Status MainExecution::setRunning(const bool& value) {
  std::atomic_ref<bool>(running).store(value, std::memory_order_relaxed);
  return STATUS_SUCCESS;
}

namespace {
bool registrator = MainExecution::getClassDescriptor() != nullptr;
}  // namespace

}  // namespace Vexa
