#pragma once
// The object the MAT tests save: every kind of field the MAT format maps (a number, a boolean,
// an enum, a text, a nested structure, a link, a list of structures, of numbers, of texts).
#include "framework/object/Object.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/SystemEnums.h"
#include "framework/reflection/ValueDescriptors.h"

class MatPump : public Object {
 public:
  struct Limits {
    F64 low = 0;
    F64 high = 0;
    static const Descriptor* getClassDescriptor() {
      return ClassDescriptorBuilder<Limits>::build("MatPump::Limits", [](auto& b) {
        b.field("low", &Limits::low);
        b.field("high", &Limits::high);
      });
    }
  };
  struct Stage {
    String id;
    F64 flow = 0;
    static const Descriptor* getClassDescriptor() {
      return ClassDescriptorBuilder<Stage>::build("MatPump::Stage", [](auto& b) {
        b.field("id", &Stage::id);
        b.field("flow", &Stage::flow);
      });
    }
  };

  MatPump() = default;
  explicit MatPump(const String& name) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }

  F64 speed = 0;
  bool running = false;
  ThreadModes mode;
  String label;
  Limits limits;
  Link<Object> peer;
  List<Stage> stages;
  List<F64> levels;
  List<String> tags;

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<MatPump, Object>::build("MatPump", [](auto& b) {
      b.field("speed", &MatPump::speed);
      b.field("running", &MatPump::running);
      b.field("mode", &MatPump::mode);
      b.field("label", &MatPump::label);
      b.field("limits", &MatPump::limits);
      b.field("peer", &MatPump::peer);
      b.field("stages", &MatPump::stages);
      b.field("levels", &MatPump::levels);
      b.field("tags", &MatPump::tags);
    });
  }

  // The values the tests look for.
  void fill(Object* peerObject) {
    speed = 1450.5;
    running = true;
    mode = ThreadModes::VYN;
    label = "main, \"inlet\"";
    limits.low = -2.5;
    limits.high = 7;
    peer = peerObject;
    for (auto [id, flow] : {std::pair{"s1", 0.5}, std::pair{"s2", 1.25}}) {
      Stage& s = stages.pushBackItem();
      s.id = id;
      s.flow = flow;
    }
    for (double l : {0.1, 0.2, 0.3}) levels.pushBackItem(l);
    tags.pushBackItem("north");
    tags.pushBackItem("east");
  }
};
