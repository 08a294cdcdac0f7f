#include "exchange/ConnectionFiles.h"

#include "framework/reflection/Descriptor.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "system/io/Stream.h"

namespace {

template <class T>
Status decodeInstance(const String& text, Vexa::SharedPtr<T>& out) {
  out = Vexa::SharedPtr<T>();
  if (text.isEmpty()) return 0;
  String source(text);
  StringStream stream(&source, 1024);
  T* decoded = const_cast<T*>(InstanceLoader<T>::template loadFromStream<JsonDecoder>(&stream));
  if (!decoded) return -1;
  // Whatever the text names, only an instance of the asked class is taken.
  if (!decoded->getDescriptor()->isADescriptor(T::getClassDescriptor())) {
    decoded->getDescriptor()->deleteInstance(decoded);
    return -1;
  }
  out = Vexa::SharedPtr<T>(decoded);
  return 0;
}

}  // namespace

Status stringToInstance(const String& text, Vexa::SharedPtr<Vexa::Modifiers::Modifier>& out) {
  return decodeInstance(text, out);
}

Status stringToInstance(const String& text, Vexa::SharedPtr<Vexa::DataPoint::ExtraData>& out) {
  return decodeInstance(text, out);
}

bool stringToValue(const String& text, ListMap<String, String>& value) { return readValueText(text, value); }
