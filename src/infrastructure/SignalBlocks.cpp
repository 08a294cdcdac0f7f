#include "infrastructure/SignalBlocks.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListDescriptor.h"

const Descriptor* SignalBlock::getClassDescriptor() {
  return ClassDescriptorBuilder<SignalBlock, Object>::build("SignalBlock", [](auto&) {});
}

void SignalBlocks::addItem(const String& name, const String& owner, SignalBlock* block) {
  if (names.hasItem(name)) return;
  names.insertItem(name, owner);
  items.pushBackItem(Link<SignalBlock>(block));
}

bool SignalBlocks::hasItem(const String& name) const { return names.hasItem(name); }

void SignalBlocks::getOwner(const String& name, String& owner) const {
  auto found = names.findItem(name);
  if (found != names.getEnd()) owner = found->value;
}

void SignalBlocks::clear() {
  names.clear();
  items.clear();
}

SignalBlocks& SignalBlocks::operator=(const SignalBlocks& other) {
  if (this == &other) return *this;
  items = other.items;
  names = other.names;
  return *this;
}

const Descriptor* SignalBlocks::getClassDescriptor() {
  return ClassDescriptorBuilder<SignalBlocks>::build("SignalBlocks", [](auto& b) {
    b.field("items", &SignalBlocks::items)->transient = true;
  });
}

namespace {
// Known to the type registry from start-up on, with the link and list types of the items.
void registerTypes() {
  SignalBlock::getClassDescriptor();
  SignalBlocks::getClassDescriptor();
  DescriptorHelper<Link<SignalBlock>>::getDescriptor();
  DescriptorHelper<List<Link<SignalBlock>>>::getDescriptor();
}
const bool registration = (Descriptors::addBaseTypeRegistration(&registerTypes), true);
}  // namespace
