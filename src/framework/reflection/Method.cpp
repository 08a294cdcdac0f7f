#include "framework/reflection/Method.h"

#include "framework/reflection/LinkDescriptor.h"
#include "system/core/Log.h"

Method::Method(const String& methodName, const Vexa::SharedPtr<MethodSignatureBuilder>& signature,
               const Vexa::SharedPtr<MethodCaller>& caller, const Descriptor* owner)
    : parent(owner), name(methodName), methodCall(caller) {
  if (signature) signature->fillArguments(arguments);
}

Status MethodCaller::call(const Method*, const Object*, const List<const Argument*>&) const {
  return STATUS_FAILURE;
}

Method& Method::operator=(const Method& other) {
  if (&other == this) return *this;
  parent = other.parent;
  name = other.name;
  arguments = other.arguments;
  methodCall = other.methodCall;
  remoteCallable = other.remoteCallable;
  return *this;
}

Status Method::call(const Object* target, const List<const Argument*>& callArguments) const {
  if (methodCall) return methodCall->call(this, target, callArguments);
  Log::dev("Method - call: methodCall is null, avoid to execute it");
  return STATUS_FAILURE;
}

namespace {
Argument::PointerForms& pointerForms() {
  static Argument::PointerForms forms;
  return forms;
}

// The link argument's target, when it is a descriptor.
const Object* linkedDescriptor(const Descriptor* linkType, void* link) {
  Instance target = static_cast<const ReferencedItemBaseDescriptor*>(linkType)->getReferencedItem(link);
  if (!target.instance || !target.descriptor || !target.descriptor->isADescriptor(Descriptor::getClassDescriptor()))
    return nullptr;
  return static_cast<const Object*>(target.instance);
}
}  // namespace

void Argument::installPointerForms(const PointerForms& forms) { pointerForms() = forms; }
Argument::PointerForms Argument::getPointerForms() { return pointerForms(); }

void Argument::serialize(bool, String& text) const {
  text.setEmpty();
  const Descriptor* type = getType();
  void* data = getData();
  if (!type || !data) return;
  if (type->isPointer()) {
    if (pointerForms().toText) pointerForms().toText(data, text);
    return;
  }
  if (type->isLink()) {
    if (const Object* target = linkedDescriptor(type, data)) text = target->getName().getFullName();
    return;
  }
  type->get(Instance(data, type), Instance(&text, getStringDescriptor()));
}

Status Argument::unserialize(const String& text) const {
  const Descriptor* type = getType();
  void* data = getData();
  if (!type || !data) return STATUS_FAILURE;
  if (type->isPointer())
    return pointerForms().fromText ? pointerForms().fromText(data, text) : STATUS_FAILURE;
  if (type->isLink()) {
    auto linkType = static_cast<const ReferencedItemBaseDescriptor*>(type);
    // Only a link that can hold a descriptor takes one.
    if (!Descriptor::getClassDescriptor()->isADescriptor(linkType->child)) return STATUS_FAILURE;
    Descriptor* found = Descriptors::get(text);
    linkType->setInstance(data, static_cast<Object*>(found));
    return found ? STATUS_SUCCESS : STATUS_FAILURE;
  }
  return type->set(Instance(data, type), Instance(const_cast<String*>(&text), getStringDescriptor()));
}

Argument* ArgumentSignature::createArgument(const String& text) const {
  Argument* argument = createInstance();
  if (argument) argument->unserialize(text);
  return argument;
}
