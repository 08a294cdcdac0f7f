#pragma once
// The small tree the text commands are shown on: a root "r" with a calculator "r/calc"
// (a method sum(int, int, int*), a list, a link, a validated field, a field read through a
// getter, a list of links to parts and a set of tags) and two parts, one of a derived class.
#include "framework/object/RootObjects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/ListSetDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/reflection/ValueDescriptors.h"

namespace Shell {

class Part : public Object {
 public:
  Part() = default;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  I32 size = 1;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Part, Object>::build("Shell::Part", [](auto& b) { b.field("size", &Part::size); });
  }
};

class Gear : public Part {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  I32 teeth = 12;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Gear, Part>::build("Shell::Gear", [](auto& b) { b.field("teeth", &Gear::teeth); });
  }
};

class Calc : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }

  String label = "calc";
  I32 level = 5;
  List<I32> values;
  Link<Object> peer;
  List<Link<Part>> parts;
  ListSet<String> tags;

  Status sum(int a, int b, int* out) {
    *out = a + b;
    return STATUS_SUCCESS;
  }
  Status doubled(I32& out) {
    out = 2 * level;
    return STATUS_SUCCESS;
  }
  InfoStatus checkLevel(const I32& value) const {
    InfoStatus verdict;
    if (value < 0 || value > 100) {
      verdict.setStatus(STATUS_FAILURE);
      verdict.addMessage("level must lie between 0 and 100");
    }
    return verdict;
  }

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Calc, Object>::build("Shell::Calc", [](auto& b) {
      b.field("label", &Calc::label);
      b.field("level", &Calc::level)->setValidator(new TypedValidatorMethod<I32, Calc>(&Calc::checkLevel));
      b.template virtualField<I32>("doubled")->setCustomGetter(&Calc::doubled);
      b.field("values", &Calc::values);
      b.field("peer", &Calc::peer);
      b.field("parts", &Calc::parts);
      b.field("tags", &Calc::tags);
      MethodBuilder sum;
      sum.create(&Calc::sum);
      b.descriptor().addMethod("sum", sum);
    });
  }
};

// The root "r" with "r/calc" (values 1 2 3, linked to "r/spare"), "r/part1" and "r/gear1".
struct Tree {
  RootObjects root{"r"};
  Calc* calc;
  Part* part;
  Gear* gear;
  Tree() {
    // The classes are registered before any command names them.
    for (const Descriptor* type : {Calc::getClassDescriptor(), Part::getClassDescriptor(), Gear::getClassDescriptor()})
      (void)type;
    calc = root.createChildObject<Calc>(Name("calc"));
    part = root.createChildObject<Part>(Name("part1"));
    gear = root.createChildObject<Gear>(Name("gear1"));
    Part* spare = root.createChildObject<Part>(Name("spare"));
    for (I32 v : {1, 2, 3}) calc->values.pushBackItem(v);
    calc->peer = spare;
    calc->parts.pushBackItem(Link<Part>(part));
  }
  ~Tree() { root.deleteAllObjects(); }
};

}  // namespace Shell
