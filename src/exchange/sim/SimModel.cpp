#include "exchange/sim/SimModel.h"

#include "framework/reflection/GenericDescriptor.h"

namespace Sim {

const Descriptor* Model::getClassDescriptor() {
  return ClassDescriptorBuilder<Model>::build("Sim::Model", [](auto&) {});
}

}  // namespace Sim

namespace {
// Known by name before a model is first described.
[[maybe_unused]] const bool registrator = Sim::Model::getClassDescriptor() != nullptr;
}  // namespace
