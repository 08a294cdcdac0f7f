#include "adapter/Alias.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"

namespace Vexa {

const Descriptor* Alias::getClassDescriptor() {
  return ClassDescriptorBuilder<Alias, Object>::build("Vexa::Alias", [](auto& b) {
    b.field("m_name", &Alias::m_name);
    b.field("memento", &Alias::memento);
    b.field("connected", &Alias::connected);
    b.template virtualField<bool>("isUserDefined")->setCustomGetter(&Alias::isUserDefined_internal);
    b.template virtualField<bool>("isZqInput")->setCustomGetter(&Alias::isZqInput_internal);
    b.template virtualField<bool>("isZqOutput")->setCustomGetter(&Alias::isZqOutput_internal);
  });
}

bool Alias::hasType(const char* type) const {
  auto found = memento.findItem(String(TAGS::ALIAS_TYPE));
  return found != memento.getEnd() && found->value == String(type);
}

bool Alias::isEqualBasedOnTAG(const Alias& other, const String& tagToCompare) const {
  auto mine = memento.findItem(tagToCompare);
  auto theirs = other.memento.findItem(tagToCompare);
  return mine != memento.getEnd() && theirs != other.memento.getEnd() && mine->value == theirs->value;
}

namespace {
[[maybe_unused]] const bool registrator = Alias::getClassDescriptor() != nullptr;
}  // namespace

}  // namespace Vexa
