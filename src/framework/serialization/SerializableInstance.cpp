#include "framework/serialization/SerializableInstance.h"

#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "system/io/Stream.h"

namespace {
void destroy(Object* held) {
  held->unregisterFromRoot();
  delete held;
}
}  // namespace

void SerializableInstance::release() {
  Object* held = object;
  object = nullptr;
  if (held) destroy(held);
  for (Object* companion : companions) destroy(companion);
  companions.setEmpty();
}

void SerializableInstance::reset(Object* given) {
  if (given == object) return;
  release();
  object = given;
}

Status SerializableInstance::setFromJson(const String& given) {
  if (given.isEmpty()) {
    reset(nullptr);
    return STATUS_SUCCESS;
  }
  String text = given;
  StringStream stream(&text, 1024);
  List<Object*> made;
  Object* loaded = const_cast<Object*>(InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream, made));
  reset(loaded);
  companions = made;
  return loaded ? STATUS_SUCCESS : STATUS_FAILURE;
}

const Descriptor* SerializableInstance::getClassDescriptor() {
  return ClassDescriptorBuilder<SerializableInstance>::build("SerializableInstance", [](auto&) {});
}

template <>
Status GenericDescriptor<SerializableInstance, Empty>::set(const Instance& destination, const Instance& source) const {
  if (!source.descriptor || !source.instance || !source.descriptor->isADescriptor(getStringDescriptor()))
    return STATUS_FAILURE;
  SerializableInstance* to = destination.get<SerializableInstance>();
  if (!to) return STATUS_FAILURE;
  // Text from which no object could be loaded is a failed write, as for every class value.
  return to->setFromJson(*source.get<String>());
}

namespace {
bool registrator = SerializableInstance::getClassDescriptor() != nullptr;
}  // namespace
