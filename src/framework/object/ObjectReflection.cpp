// The reflective side of the object kernel: the class descriptors of Object, PlaceHolder,
// Objects, the registry's object list and its entries, and the object operations that go
// through descriptors (class tests, creation by type, link walks, field lookup by text).
#include <utility>

#include "framework/object/ObjectLinkDescriptor.h"
#include "framework/object/Objects.h"
#include "framework/reflection/FieldInstance.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/HashSetDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/reflection/ValueDescriptors.h"

namespace {
// The registry's entries are written only by registration: a write from outside (a text
// set, a decoder) would replace every entry with one designating no object and so empty
// the registry.
class RefusedWrite : public Setter {
 public:
  Status set(const Instance&, const Instance&) const override { return STATUS_FAILURE; }

 protected:
  Setter* do_clone() const override { return new RefusedWrite(*this); }
};

// The name is a member of the link-target part of Object, reached through an Object.
Integer nameOffset() {
  return memberOffset<Object>(static_cast<Name LinkTarget::*>(&LinkTarget::name));
}
}  // namespace

// The parent link is described as the plain link it is; its own refusal of cycles works
// whichever way it is written.
template <>
struct DescriptorHelper<ParentLink> : DescriptorHelper<Link<Object>> {};

const Descriptor* Object::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Object::getClassDescriptor() {
  return ClassDescriptorBuilder<Object>::build(
      "Object",
      [](ClassDescriptorBuilder<Object>& b) {
        Field* name = b.descriptor().addFieldOfType("name", DescriptorHelper<Name>::getDescriptor(), nameOffset());
        // Writing the reflected "name" renames the object and registers it under the new name.
        name->setCustomSetter(new TypedSetter<Name, Object>(&Object::setName));
        b.field("parent", &Object::parent)->expendable = false;
      },
      false);
}

// A placeholder stands for a named object of the tree; only the tree makes them.
template <>
struct DescriptorTraits<PlaceHolder> {
  static constexpr bool copyable = true;
  static constexpr bool remoteCreatable = false;
};

const Descriptor* PlaceHolder::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* PlaceHolder::getClassDescriptor() {
  return ClassDescriptorBuilder<PlaceHolder, Object>::build("PlaceHolder", [](auto&) {});
}

const Descriptor* Objects::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Objects::getClassDescriptor() {
  return ClassDescriptorBuilder<Objects, Object>::build("Objects", [](auto& b) { b.field("items", &Objects::items); });
}

const Descriptor* ObjectsInternal::ObjectsList::getClassDescriptor() {
  using Self = ObjectsInternal::ObjectsList;
  return ClassDescriptorBuilder<Self>::build("ObjectsInternal::ObjectsList",
                                             [](auto& b) { b.field("mItems", &Self::mItems)->setCustomSetter(new RefusedWrite()); });
}

namespace ObjectsInternal {

Status ObjectLinkDescriptor::get(const Instance& source, const Instance& destination) const {
  const Descriptor* type = destination.descriptor;
  if (!destination.instance || !type || !type->isADescriptor(getStringDescriptor())) return STATUS_FAILURE;
  const ObjectLink* entry = source.get<ObjectLink>();
  Object* target = entry ? entry->getTarget() : nullptr;
  *destination.get<String>() = target ? target->getName().getFullName() : String();
  return STATUS_SUCCESS;
}

int valueToString(const ObjectLink& entry, String& text) {
  const Descriptor* d = DescriptorHelper<ObjectLink>::getDescriptor();
  int before = text.getCount();
  String value;
  Instance source(const_cast<ObjectLink*>(&entry), d);
  if (d && d->get(source, Instance(&value, getStringDescriptor())) == STATUS_SUCCESS)
    text.append(value);
  else
    text.append(String::format("[%0]", d ? d->getClassName() : String("ObjectsInternal::ObjectLink")));
  return text.getCount() - before;
}

bool stringToValue(const String& text, ObjectLink& entry) {
  const Descriptor* d = DescriptorHelper<ObjectLink>::getDescriptor();
  Instance source(const_cast<String*>(&text), getStringDescriptor());
  return d && d->set(Instance(&entry, d), source) == STATUS_SUCCESS;
}

}  // namespace ObjectsInternal

bool isRegistryRoot(const Objects* root) {
  if (!root) return false;
  const Descriptor* own = root->getDescriptor();
  return own && own->isADescriptor(Objects::getClassDescriptor());
}

const Object* Object::getAsObject(const Descriptor* type) const {
  const Descriptor* own = getDescriptor();
  return type && own && own->isADescriptor(type) ? this : nullptr;
}

Object* Object::editAsObject(const Descriptor* type) {
  return const_cast<Object*>(std::as_const(*this).getAsObject(type));
}

Object* Object::createChildObject(const Name& childName, const Descriptor* type) const {
  // Only a class of the tree may be created here: anything else is not an Object.
  if (!type || !type->isADescriptor(Object::getClassDescriptor())) return nullptr;
  Object* child = static_cast<Object*>(type->createInstance());
  if (!child) return nullptr;
  child->parent = this;
  child->setName(childName);
  return child;
}

void Object::applyChangeToLinks(LinkChange change) {
  if (!change.isValid()) return;
  applyChangeToLinks(Instance(this, getDescriptor()), change);
}

void Object::applyChangeToLinks(Instance value, LinkChange change) {
  const Descriptor* d = value.descriptor;
  if (!value.instance || !d) return;
  if (d->isLink())
    change(static_cast<Link<Object>*>(value.instance));
  else if (d->isArray())
    applyChangeToLinksToList(value, change);
  else if (d->getHaveFields())
    applyChangeToLinksToFields(value, change);
}

void Object::applyChangeToLinksToFields(Instance value, LinkChange change) {
  if (!value.instance || !value.descriptor) return;
  for (Descriptor::Accessor a = value.descriptor->getBegin(); !a.isAtEnd(); ++a) {
    const Field* field = *a;
    // A virtual field has no storage of its own to hold a link.
    if (field->isVirtualField()) continue;
    applyChangeToLinks(Instance(field->getInstance(value.instance), field->getType()), change);
  }
}

void Object::applyChangeToLinksToList(Instance value, LinkChange change) {
  if (!value.instance || !value.descriptor) return;
  StoredEnumerator<Instance> items;
  value.descriptor->getEnumerable(items, value);
  if (items.isEmpty()) return;
  Instance item;
  while (items->getNext(item)) applyChangeToLinks(item, change);
}

Instance Objects::getInstance(const String& path) const {
  int cut = path.findIndexOfFirst('$');
  String objectName = cut >= 1 ? path.getSubString(0, cut) : path;
  String fieldPath = cut >= 1 ? path.getSubString(cut + 1) : String();
  FieldInstance cursor;
  cursor.set(getObject(Name(objectName)));
  if (!fieldPath.isEmpty()) cursor.moveToField(fieldPath);
  return cursor.getInstance();
}

namespace {
bool registrator = Object::getClassDescriptor() && PlaceHolder::getClassDescriptor() &&
                   Objects::getClassDescriptor() && ObjectsInternal::ObjectsList::getClassDescriptor();
}  // namespace
