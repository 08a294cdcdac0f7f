// The reflective side of the object kernel: the class descriptors of Object, PlaceHolder,
// Objects and the registry's object list.
#include "framework/object/Objects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"

namespace {
// Writing the reflected "name" renames the object and registers it under the new name.
class NameSetter : public Setter {
 public:
  Status set(const Instance& object, const Instance& value) const override {
    if (!object.instance || !value.descriptor) return STATUS_FAILURE;
    Name name;
    if (DescriptorHelper<Name>::getDescriptor()->set(Instance(&name), value) == STATUS_FAILURE) return STATUS_FAILURE;
    return static_cast<Object*>(object.instance)->setName(name);
  }

 protected:
  Setter* do_clone() const override { return new NameSetter(*this); }
};

// The name is a member of the link-target part of Object, reached through an Object.
Integer nameOffset() {
  return memberOffset<Object>(static_cast<Name LinkTarget::*>(&LinkTarget::name));
}
}  // namespace

const Descriptor* Object::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Object::getClassDescriptor() {
  return ClassDescriptorBuilder<Object>::build(
      "Object",
      [](ClassDescriptorBuilder<Object>& b) {
        Field* name = b.descriptor().addFieldOfType("name", DescriptorHelper<Name>::getDescriptor(), nameOffset());
        name->setCustomSetter(new NameSetter());
        b.field("parent", &Object::parent)->expendable = false;
      },
      false);
}

const Descriptor* PlaceHolder::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* PlaceHolder::getClassDescriptor() {
  return ClassDescriptorBuilder<PlaceHolder, Object>::build("PlaceHolder", [](auto&) {});
}

const Descriptor* Objects::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Objects::getClassDescriptor() {
  return ClassDescriptorBuilder<Objects, Object>::build("Objects", [](auto&) {});
}

const Descriptor* ObjectsInternal::ObjectsList::getClassDescriptor() {
  using Self = ObjectsInternal::ObjectsList;
  return ClassDescriptorBuilder<Self>::build("ObjectsInternal::ObjectsList", [](auto&) {});
}

namespace {
bool registrator = Object::getClassDescriptor() && PlaceHolder::getClassDescriptor() &&
                   Objects::getClassDescriptor() && ObjectsInternal::ObjectsList::getClassDescriptor();
}  // namespace
