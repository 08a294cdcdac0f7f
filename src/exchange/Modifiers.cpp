#include "exchange/Modifiers.h"

#include <cstring>

#include "framework/reflection/GenericDescriptor.h"
#include "system/core/Memory.h"
#include "system/text/Hashing.h"

namespace Vexa {
namespace Modifiers {

namespace {
// The CRC-32 of the bytes of the doubles as stored.
template <size_t N>
U32 keyOf(const double (&values)[N]) {
  unsigned char bytes[N * sizeof(double)];
  std::memcpy(bytes, values, sizeof(bytes));
  return Hashing::computeCRC32(bytes, sizeof(bytes));
}
}  // namespace

Modifier::~Modifier() = default;
const Descriptor* Modifier::getDescriptor() const { return getClassDescriptor(); }
U32 Modifier::getUniqueKey() const { return 0; }
const Descriptor* Modifier::getClassDescriptor() {
  return ClassDescriptorBuilder<Modifier>::build("Vexa::Modifiers::Modifier", [](auto&) {});
}

None::~None() = default;
void* None::operator new(std::size_t size, const char* label) noexcept {
  return createNew(size, 1, label, __FILE__, __LINE__);
}
void* None::operator new(std::size_t size) noexcept { return Memory::allocateBuffer(size); }
void None::operator delete(void* memory) noexcept { Memory::release(memory); }
void None::operator delete(void* memory, const char*) noexcept { Memory::release(memory); }
const Descriptor* None::getDescriptor() const { return getClassDescriptor(); }
const Descriptor* None::getClassDescriptor() {
  return ClassDescriptorBuilder<None, Modifier>::build("Vexa::Modifiers::None", [](auto&) {});
}

Copy::~Copy() = default;
const Descriptor* Copy::getDescriptor() const { return getClassDescriptor(); }
const Descriptor* Copy::getClassDescriptor() {
  return ClassDescriptorBuilder<Copy, Modifier>::build("Vexa::Modifiers::Copy", [](auto&) {});
}

Scale::~Scale() = default;
const Descriptor* Scale::getDescriptor() const { return getClassDescriptor(); }
U32 Scale::getUniqueKey() const { return keyOf({factor}); }
const Descriptor* Scale::getClassDescriptor() {
  return ClassDescriptorBuilder<Scale, Modifier>::build("Vexa::Modifiers::Scale",
                                                        [](auto& b) { b.field("factor", &Scale::factor); });
}

Threshold::~Threshold() = default;
const Descriptor* Threshold::getDescriptor() const { return getClassDescriptor(); }
U32 Threshold::getUniqueKey() const { return keyOf({threshold}); }
const Descriptor* Threshold::getClassDescriptor() {
  return ClassDescriptorBuilder<Threshold, Modifier>::build(
      "Vexa::Modifiers::Threshold", [](auto& b) { b.field("threshold", &Threshold::threshold); });
}

Saturation::~Saturation() = default;
const Descriptor* Saturation::getDescriptor() const { return getClassDescriptor(); }
U32 Saturation::getUniqueKey() const { return keyOf({minimum, maximum}); }
const Descriptor* Saturation::getClassDescriptor() {
  return ClassDescriptorBuilder<Saturation, Modifier>::build("Vexa::Modifiers::Saturation", [](auto& b) {
    b.field("minimum", &Saturation::minimum);
    b.field("maximum", &Saturation::maximum);
  });
}

ModifierList::~ModifierList() = default;
const Descriptor* ModifierList::getDescriptor() const { return getClassDescriptor(); }
const Descriptor* ModifierList::getClassDescriptor() {
  return ClassDescriptorBuilder<ModifierList, Modifier>::build("Vexa::Modifiers::ModifierList", [](auto&) {});
}
void ModifierList::insert(const SharedPtr<Modifier>& modifier) { modifiers.pushBackItem(modifier); }
SharedPtr<Modifier> ModifierList::convert() const { return ModifiersFactory::createModifier(modifiers); }

Global<ModifiersFactory>& gModifiersFactory() {
  // Never destroyed: the factory stays in Globals for libraries that run at exit.
  static Global<ModifiersFactory>* holder = new Global<ModifiersFactory>("ModifiersFactory");
  return *holder;
}

ModifiersFactory* ModifiersFactory::getFactory() { return gModifiersFactory().get(); }

String ModifiersFactory::getGroupKey(const List<SharedPtr<Modifier>>& modifiers) {
  String key;
  for (Integer i = 0; i < modifiers.getCount(); ++i) {
    const Descriptor* type = modifiers[i] ? modifiers[i]->getDescriptor() : nullptr;
    String name = type ? type->getClassName() : String();
    key = i == 0 ? name : String::format("%0,%1", key, name);
  }
  return key;
}

SharedPtr<Modifier> ModifiersFactory::createModifier(const List<SharedPtr<Modifier>>& modifiers) {
  if (modifiers.getCount() == 0) return SharedPtr<Modifier>(new ("Modifier") None());
  if (modifiers.getCount() == 1) return modifiers[0];
  ModifiersFactory* factory = getFactory();
  if (!factory) return SharedPtr<Modifier>();
  auto found = factory->groups.findItem(getGroupKey(modifiers));
  if (found == factory->groups.getEnd() || !found->value) return SharedPtr<Modifier>();
  return SharedPtr<Modifier>(found->value->createModifier(modifiers));
}

}  // namespace Modifiers
}  // namespace Vexa
