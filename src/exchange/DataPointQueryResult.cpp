#include "exchange/DataPointQueryResult.h"

#include "framework/reflection/GenericDescriptor.h"

namespace Vexa {
namespace DataPoint {

ExtraData::~ExtraData() = default;

const Descriptor* ExtraData::getClassDescriptor() {
  return ClassDescriptorBuilder<ExtraData>::build("Vexa::DataPoint::ExtraData", [](auto&) {});
}

const Descriptor* ExtraData::getDescriptor() const { return getClassDescriptor(); }

namespace {
// Registered at start-up, before any peer text names the class.
[[maybe_unused]] const bool registrator = ExtraData::getClassDescriptor() != nullptr;
}  // namespace

}  // namespace DataPoint
}  // namespace Vexa
