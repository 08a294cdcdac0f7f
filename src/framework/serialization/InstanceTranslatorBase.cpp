#include "framework/serialization/InstanceTranslatorBase.h"

#include "framework/object/Context.h"
#include "framework/reflection/Field.h"

InstanceTranslatorBase::InstanceTranslatorBase(Context* context) { objectContext = context; }

InstanceTranslatorBase::InstanceTranslatorBase(Instance& instance, Context* context) {
  objectContext = context;
  firstState.instance = instance.instance;
  firstState.instanceDescriptor = instance.descriptor;
}

InstanceTranslatorBase::InstanceTranslatorBase(Instance& instance, const Field* field, Context* context) {
  objectContext = context;
  firstState.instance = instance.instance;
  firstState.instanceDescriptor = instance.descriptor;
  firstState.field = field;
  firstState.fieldDescriptor = field ? field->getType() : nullptr;
}

void* InstanceTranslatorBase::getNewTopInstance(const Descriptor* type) { return type ? type->createInstance() : nullptr; }

void InstanceTranslatorBase::afterTopInstanceDecoded(bool isTop, void* instance, const Descriptor* type) {
  if (instance && type && type->isADescriptor(Object::getClassDescriptor())) {
    Object* object = static_cast<Object*>(instance);
    onObjectLoaded(object);
    objects.pushBackItem(object);
  }
  if (isTop && instance) onTopInstanceCreated(instance, type);
}

void InstanceTranslatorBase::onAllObjectsDeserialized() {
  for (Object* object : objects) object->onDeserialized();
  objects.setEmpty();
}

void InstanceTranslatorBase::onCompleted() {
  onAllObjectsDeserialized();
  // A translator without a Context has nobody to tell.
  if (objectContext) objectContext->onAllObjectsDeserialized();
}
