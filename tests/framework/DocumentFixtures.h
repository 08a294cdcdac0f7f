#pragma once
// What the format tests share: a document's events as vx_doc prints them, and a small object
// graph with a nested structure, a list and an expendable link.
#include <string>

#include "framework/object/Object.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/serialization/Decoder.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"
#include "vx_doc/DocEvents.h"

// The events of a document in the named format, "failed" appended when the parse failed.
// Small pages make tokens and records cross page borders.
inline std::string decodeEvents(const std::string& bytes, const char* format, DocEvents&& events = DocEvents(),
                                Status* status = nullptr) {
  String copy(bytes.data(), int(bytes.size()));
  StringStream stream(&copy, 5);
  Status s = Decoder::parse<StringStream*>(&stream, &events, format);
  if (status) *status = s;
  return events.lines + (s == STATUS_FAILURE ? "failed\n" : "");
}

// A tiny-binary string: the 16-bit little-endian length, then the bytes.
inline std::string tinyString(const std::string& s) {
  return std::string{char(s.size() & 0xff), char(s.size() >> 8)} + s;
}

class Gauge : public Object {
 public:
  Gauge() = default;
  explicit Gauge(const String& name) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  I32 range = 10;
  Link<Object> owner;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Gauge, Object>::build("Gauge", [](auto& b) {
      b.field("range", &Gauge::range);
      b.field("owner", &Gauge::owner);
    });
  }
};

class Tank : public Object {
 public:
  struct Limits {
    F64 low = 0;
    F64 high = 1;
    static const Descriptor* getClassDescriptor() {
      return ClassDescriptorBuilder<Limits>::build("Tank::Limits", [](auto& b) {
        b.field("low", &Limits::low);
        b.field("high", &Limits::high);
      });
    }
  };
  Tank() = default;
  explicit Tank(const String& name) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  String label;
  Limits limits;
  List<String> tags;
  Link<Object> gauge;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Tank, Object>::build("Tank", [](auto& b) {
      b.field("label", &Tank::label);
      b.field("limits", &Tank::limits);
      b.field("tags", &Tank::tags);
      b.field("gauge", &Tank::gauge)->expendable = true;
    });
  }
};

// The serializer's document of top in a format, with a links mode.
inline std::string saveDocument(Object& top, Serializer::Format::Type format,
                                Serializer::LinkedObjects::Type links = Serializer::LinkedObjects::EXPORT_LIST,
                                Status* status = nullptr) {
  Serializer serializer;
  serializer.setFormat(format);
  serializer.setLinkedObjects(links);
  MemoryStream stream;
  Status s = serializer.save(Instance(&top, top.getDescriptor()), static_cast<StreamProvider*>(&stream), nullptr);
  if (status) *status = s;
  return std::string(stream.getData().getBegin(), size_t(stream.getData().getCount()));
}
