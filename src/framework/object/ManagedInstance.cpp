#include "framework/object/ManagedInstance.h"

#include <cstring>

#include "framework/reflection/Descriptor.h"

namespace Vexa {

void ManagedInstanceBase::set(Instance value) {
  cleanup();
  instance_ = value;
}

Status ManagedInstanceBase::setAndCheck(Instance value) {
  set(value);
  return value.instance ? STATUS_SUCCESS : STATUS_FAILURE;
}

void ManagedInstanceBase::cleanup() {
  if (owner_ && instance_.descriptor && instance_.instance) instance_.descriptor->deleteInstance(instance_.instance);
  instance_ = Instance();
  owner_ = false;
}

Status ManagedInstanceBase::makeOwned(const Descriptor* type) {
  void* made = type ? type->createInstance() : nullptr;
  if (!made) return STATUS_FAILURE;
  instance_.set(made, type);
  owner_ = true;
  return STATUS_SUCCESS;
}

Status DynamicallyManagedInstance::useAlternativeLocation(const Descriptor* type) {
  cleanup();
  return makeOwned(type);
}

Status StaticallyManagedInstance::useAlternativeLocation(const Descriptor* type) {
  cleanup();
  if (!type) return STATUS_FAILURE;
  // A number is constructed by zeroing it; anything else (a String, a container) needs its
  // own constructor and destructor, which only its descriptor's create and delete run.
  std::size_t size = type->getTypeSize();
  if (data_ref_ && type->isNumeric() && size > 0 && size <= size_) {
    std::memset(data_ref_, 0, size);
    instance_.set(data_ref_, type);
    return STATUS_SUCCESS;
  }
  return makeOwned(type);
}

}  // namespace Vexa
