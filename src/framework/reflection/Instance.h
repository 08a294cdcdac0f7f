#pragma once
// The typed pointer of the reflection core: an address and the descriptor that knows how to
// read, write, convert and enumerate the value there. It owns nothing.
#include "system/core/Types.h"

class Descriptor;
class Field;
class Object;
class String;

class Instance {
 public:
  Instance() = default;
  Instance(void* address, const Descriptor* type) : instance(address), descriptor(type) {}
  // The field's value inside object: {object + offset, the field's type}.
  Instance(Object* object, const Field* field);
  // {pointer, the descriptor of T}; a null pointer gives the null instance. Defined with the
  // descriptor accessors (framework/reflection/Descriptor.h).
  template <class T>
  explicit Instance(const T* pointer);

  void* getData() const { return instance; }
  const Descriptor* getType() const { return descriptor; }
  bool isNull() const { return instance == nullptr; }
  bool isNotNull() const { return instance != nullptr; }
  void set(void* address, const Descriptor* type) {
    instance = address;
    descriptor = type;
  }
  template <class T>
  T* get() const {
    return static_cast<T*>(instance);
  }
  template <class D>
  const D* getTypeAs() const {
    return static_cast<const D*>(descriptor);
  }

  // The value reached by walking path from this instance (see FieldInstance), or the null
  // instance.
  Instance getSubInstance(const String& path) const;
  // The descriptor's set with (this instance, value); -1 without a descriptor.
  Status setValue(const Instance& value) const;

  void* instance = nullptr;
  const Descriptor* descriptor = nullptr;
};
