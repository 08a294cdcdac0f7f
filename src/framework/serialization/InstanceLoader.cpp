#include "framework/serialization/InstanceLoader.h"

#include "framework/reflection/SerializerSeam.h"
#include "framework/serialization/JsonDecoder.h"
#include "system/io/Stream.h"

namespace {
// A class value's set from text: the text is JSON, decoded into the existing value.
Status loadValueFromJson(const String& text, const Instance& value) {
  String copy = text;
  StringStream stream(&copy, 1024);
  return SingleValueLoader::load<JsonDecoder, StreamProvider*>(&stream, value);
}

struct InstallLoader {
  InstallLoader() { SerializerSeam::installLoad(&loadValueFromJson); }
} installLoader;
}  // namespace
