#include "framework/serialization/SerializableInstance.h"

#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "system/io/Stream.h"

void SerializableInstance::release() {
  if (!object) return;
  Object* held = object;
  object = nullptr;
  held->unregisterFromRoot();
  delete held;
}

void SerializableInstance::reset(Object* given) {
  if (given == object) return;
  release();
  object = given;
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
  String text = *source.get<String>();
  if (text.isEmpty()) {
    to->reset(nullptr);
    return STATUS_SUCCESS;
  }
  StringStream stream(&text, 1024);
  const Object* loaded = InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream);
  to->reset(const_cast<Object*>(loaded));
  // Text from which no object could be loaded is a failed write, as for every class value.
  return loaded ? STATUS_SUCCESS : STATUS_FAILURE;
}

namespace {
bool registrator = SerializableInstance::getClassDescriptor() != nullptr;
}  // namespace
