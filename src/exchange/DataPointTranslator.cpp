#include "exchange/DataPointTranslator.h"

#include "framework/object/Objects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"

namespace Vexa {

DataPointTranslator::DataPointTranslator(const String& path, const ObjectPtr& handler, const String& direction,
                                         const String& type, const String& uiName, const String& label,
                                         const String& simulinkId)
    : path(path),
      handler(handler),
      direction(direction),
      type(type),
      uiName(uiName),
      label(label),
      simulinkId(simulinkId) {}

DataPointTranslator::~DataPointTranslator() = default;

const Descriptor* DataPointTranslator::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* DataPointTranslator::getClassDescriptor() {
  return ClassDescriptorBuilder<DataPointTranslator, Object>::build("Vexa::DataPointTranslator", [](auto& b) {
    b.template virtualField<MementoData>("memento")->setCustomGetter(&DataPointTranslator::getMemento);
    b.template virtualField<MementoData>("handlerMemento")->setCustomGetter(&DataPointTranslator::getHandlerMemento);
  });
}

Status DataPointTranslator::getMemento(MementoData& memento) {
  memento.insertItem("type", type);
  memento.insertItem("path", path);
  memento.insertItem("id", path);
  memento.insertItem("direction", direction);
  memento.insertItem("uiName", uiName);
  if (!label.isEmpty()) memento.insertItem("label", label);
  if (!simulinkId.isEmpty()) memento.insertItem("simulinkId", simulinkId);
  return STATUS_SUCCESS;
}

Status DataPointTranslator::getHandlerMemento(MementoData& memento) {
  // Held for the whole call, so that a handler released meanwhile stays usable.
  SharedPtr<ObjectPtr::Interface> target = *handler;
  if (!handler || !target) return STATUS_FAILURE;
  MementoData read;
  if (target->getValue("memento", Instance(&read, DescriptorHelper<MementoData>::getDescriptor())) == STATUS_FAILURE)
    return STATUS_FAILURE;
  for (const auto& pair : read) memento.insertItem(pair.index, pair.value);
  return STATUS_SUCCESS;
}

Status addNamedChild(const Object& parent, Object& child, const String& name) {
  String full = parent.getName().toString();
  full.append("/");
  full.append(name);
  child.parent = &parent;
  child.name = Name(full);
  Objects* root = parent.getRoot();
  if (!isRegistryRoot(root)) return STATUS_SUCCESS;
  root->addObject(&child);
  if (root->getObject(child.getName()) == &child) return STATUS_SUCCESS;
  child.parent = nullptr;
  return STATUS_FAILURE;
}

}  // namespace Vexa
