#pragma once
// Reflected fixture classes shared by the reflection tests and the type-command demo: a
// plain record, a base and a derived class (a hiding field and a legacy name), an object of
// the tree and a nested class. Registered during static initialisation.
#include "framework/object/Objects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"

struct FixtureRecord {
  I32 count;
  F64 ratio;
  String label;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureRecord>::build("FixtureRecord", [](auto& b) {
      b.field("count", &FixtureRecord::count);
      b.field("ratio", &FixtureRecord::ratio);
      b.field("label", &FixtureRecord::label);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

class FixtureBase {
 public:
  virtual ~FixtureBase() = default;
  virtual const Descriptor* getDescriptor() const { return getClassDescriptor(); }
  I32 a = 1;
  I32 c = 3;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureBase>::build("FixtureBase", [](auto& b) {
      b.field("a", &FixtureBase::a);
      b.field("c", &FixtureBase::c);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

class FixtureDerived : public FixtureBase {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  I32 b = 2;
  I32 c = 30;  // hides FixtureBase::c
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureDerived, FixtureBase>::build("FixtureDerived", [](auto& b) {
      b.field("b", &FixtureDerived::b);
      b.field("c", &FixtureDerived::c);
      b.descriptor().addLegacyField("oldB", "b");
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

class FixtureObject : public Object {
 public:
  FixtureObject() = default;
  explicit FixtureObject(const String& name) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  I32 value = 0;
  Link<Object> peer;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureObject, Object>::build("FixtureObject", [](auto& b) {
      b.field("value", &FixtureObject::value);
      b.field("peer", &FixtureObject::peer);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

class FixtureOuter {
 public:
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureOuter>::build("FixtureOuter", [](auto&) {});
  }
  struct Inner {
    U16 code;
    static const Descriptor* getClassDescriptor() {
      return ClassDescriptorBuilder<Inner, Empty, FixtureOuter>::build("Inner", [](auto& b) {
        b.field("code", &Inner::code);
      });
    }
    static inline bool registrator = getClassDescriptor() != nullptr;
  };
};
