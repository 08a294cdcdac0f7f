#pragma once
// A small object graph for path walks and method calls: a plant (object of the tree) holds a
// list of records; each record a text-keyed map of channels; a channel links to a
// controller (a second object), which owns a polymorphic modifier (a scale). The plant also
// has a method "sum".
#include "framework/object/Objects.h"
#include "framework/reflection/FieldInstance.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/PolymorphicClass.h"
#include "framework/reflection/UniquePtrDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"

namespace PathFixture {

inline int& changes() {
  static int n = 0;
  return n;
}
inline int& modifiersDeleted() {
  static int n = 0;
  return n;
}

class Modifier : public PolymorphicClass {
 public:
  ~Modifier() override { ++modifiersDeleted(); }
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  F64 offset = 0.5;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Modifier>::build("PathFixture::Modifier", [](auto& b) {
      b.field("offset", &Modifier::offset);
    });
  }
};

class Scale : public Modifier {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  F64 factor = 2.0;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Scale, Modifier>::build("PathFixture::Scale", [](auto& b) {
      b.field("factor", &Scale::factor)->setChangedCallback([](const Instance&, const Field*) { ++changes(); });
    });
  }
};

class Controller : public Object {
 public:
  explicit Controller(const String& name = String()) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  I32 mode = 3;
  UniquePtr<Modifier> modifier;
  Link<Controller> next;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Controller, Object>::build("PathFixture::Controller", [](auto& b) {
      b.field("mode", &Controller::mode);
      b.field("modifier", &Controller::modifier);
      b.field("next", &Controller::next);
    });
  }
};

struct Channel {
  F64 level = 0;
  Link<Controller> target;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Channel>::build("PathFixture::Channel", [](auto& b) {
      b.field("level", &Channel::level);
      b.field("target", &Channel::target);
    });
  }
};

struct Record {
  I32 id = 0;
  ListMap<String, Channel> channels;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Record>::build("PathFixture::Record", [](auto& b) {
      b.field("id", &Record::id);
      b.field("channels", &Record::channels);
    });
  }
};

// Hands the rest of the path to whoever asks: records what it was given.
class EchoRouter : public Router {
 public:
  bool route(const String& path, FieldInstance& cursor) const override {
    cursor.validableInstancePath = path;
    return !path.isEmpty();
  }

 protected:
  Router* do_clone() const override { return new EchoRouter(*this); }
};

class Plant : public Object {
 public:
  explicit Plant(const String& name = String()) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  String title = "north";
  List<Record> records;
  Status sum(int a, int b, int* out) {
    *out = a + b;
    return STATUS_SUCCESS;
  }

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Plant, Object>::build("PathFixture::Plant", [](auto& b) {
      b.field("title", &Plant::title);
      b.field("records", &Plant::records);
      b.field("routed", &Plant::title)->setRouter(new EchoRouter());
      b.template virtualField<I32>("computed");
      MethodBuilder builder;
      builder.create(&Plant::sum);
      b.descriptor().addMethod("sum", builder);
    });
  }
};

// The graph: plant "p" with records 7 and 8; record 8's channels "gain" (linked to the
// controller "c" holding a scale), "idle" (no link), "/x" and "spare" (linked to "c2",
// which owns nothing).
struct Graph {
  Controller controller{"c"};
  Controller bare{"c2"};
  Plant plant{"p"};
  Graph() {
    controller.modifier.reset(new Scale());
    controller.next = &controller;
    plant.records.setCount(2);
    plant.records[0].id = 7;
    plant.records[1].id = 8;
    ListMap<String, Channel>& channels = plant.records[1].channels;
    channels["gain"].level = 1.25;
    channels["gain"].target = &controller;
    channels["idle"].level = 0;
    channels["/x"].level = 9;
    channels["spare"].target = &bare;
  }
};

// The value at an instance as text; "-" for structures, lists of structures and values
// without text; a map of structures shows its keys, "[k k]".
inline String textOf(const Instance& value) {
  String text("-");
  const Descriptor* type = value.descriptor;
  if (!type) return text;
  if (type->isArray()) {
    const Descriptor* item = static_cast<const ListBasedDescriptor*>(type)->child;
    if (type->isMapArray()) {
      const auto* pair = static_cast<const PairBaseDescriptor*>(item);
      if (!pair->value_descriptor->getHaveFields()) {
        type->get(value, Instance(&text, getStringDescriptor()));
        return text;
      }
      text = "[";
      StoredEnumerator<Instance> items;
      type->getEnumerable(items, value);
      Instance entry, key;
      for (bool first = true; items->getNext(entry); first = false) {
        if (!first) text.append(" ");
        pair->getKeyInstance(entry, key);
        text.append(*key.get<String>());
      }
      text.append("]");
      return text;
    }
    if (item && item->getHaveFields()) return text;
  }
  if (!type->getHaveFields()) type->get(value, Instance(&text, getStringDescriptor()));
  return text;
}

}  // namespace PathFixture
