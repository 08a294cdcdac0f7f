#pragma once
// An object saved by the serializer into a byte string, in the given format.
#include <string>

#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

inline std::string saveAs(Object& top, Serializer::Format::Type format = Serializer::Format::JSON,
                          Serializer::LinkedObjects::Type linked = Serializer::LinkedObjects::EXPORT_LIST) {
  Serializer serializer;
  serializer.setFormat(format);
  serializer.setLinkedObjects(linked);
  String text;
  StringStream stream(&text, 1024);
  serializer.save(Instance(&top, top.getDescriptor()), static_cast<StreamProvider*>(&stream), nullptr);
  return std::string(text.get(), size_t(text.getCount()));
}
