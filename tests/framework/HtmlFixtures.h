#pragma once
// An object whose edit page holds every kind of row: text, number, enumeration and read-only
// fields, a nested structure within a structure, a list of numbers, a list of structures, a
// list of links, an empty link, a link to an object and a link that designates a type.
#include <string>

#include "framework/object/Object.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/SystemEnums.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

namespace HtmlTest {

struct Inner {
  I32 y = 7;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Inner>::build("HtmlTest::Inner", [](auto& b) { b.field("y", &Inner::y); });
  }
};

struct Sub {
  F64 x = 0.5;
  Inner inner;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Sub>::build("HtmlTest::Sub", [](auto& b) {
      b.field("x", &Sub::x);
      b.field("inner", &Sub::inner);
    });
  }
};

class Station : public Object {
 public:
  Station() = default;
  explicit Station(const String& name) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }

  String label = "abc";
  F64 gain = 1.5;
  ThreadModes mode;
  Name where = Name("far/away");  // not a text, a number or an enumeration: shown read-only
  List<String> tags;
  List<ThreadModes> modes;
  Sub sub;
  List<F64> ports;
  List<Sub> list;
  List<Link<Object>> peers;
  Link<Object> peer;
  Link<Object> owner;
  Link<Descriptor> kind;

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Station, Object>::build("HtmlTest::Station", [](auto& b) {
      b.field("label", &Station::label);
      b.field("gain", &Station::gain);
      b.field("mode", &Station::mode);
      b.field("where", &Station::where);
      b.field("sub", &Station::sub);
      b.field("tags", &Station::tags);
      b.field("modes", &Station::modes);
      b.field("ports", &Station::ports);
      b.field("list", &Station::list);
      b.field("peers", &Station::peers);
      b.field("peer", &Station::peer);
      b.field("owner", &Station::owner);
      b.field("kind", &Station::kind);
    });
  }
};

// The station "station" filled in: three ports, a tag, a mode, one list element, two peers,
// owner and kind set; peer stays empty.
struct StationFixture {
  Object other{"other"};
  Object third{"third"};
  Station station{"station"};
  StationFixture() {
    station.mode = ThreadModes::VYN;
    for (F64 p : {1.0, 2.0, 3.0}) station.ports.pushBackItem(p);
    station.tags.pushBackItem("t");
    station.modes.pushBackItem(ThreadModes(ThreadModes::NON_VYN));
    station.list.pushBackItem(Sub());
    station.peers.pushBackItem(Link<Object>(&other));
    station.peers.pushBackItem(Link<Object>(&third));
    station.owner = &other;
    station.kind = const_cast<Descriptor*>(Sub::getClassDescriptor());
  }
};

// The serializer's document of the instance in the HTML format.
inline std::string renderHtml(const Instance& instance) {
  Serializer serializer;
  serializer.setFormat(Serializer::Format::HTML);
  MemoryStream stream;
  serializer.save(instance, static_cast<StreamProvider*>(&stream), nullptr);
  return std::string(stream.getData().getBegin(), size_t(stream.getData().getCount()));
}

inline std::string renderHtml(Object& object) { return renderHtml(Instance(&object, object.getDescriptor())); }

}  // namespace HtmlTest
