#pragma once
// Carries one object of the tree as a value (a method argument given as JSON text). The
// wrapper owns the object it holds: destroying the wrapper takes the object out of its root
// and deletes it.
#include "framework/reflection/GenericDescriptor.h"

class SerializableInstance {
 public:
  SerializableInstance() = default;
  // Two wrappers would both delete one object: a wrapper is never copied.
  SerializableInstance(const SerializableInstance&) = delete;
  SerializableInstance& operator=(const SerializableInstance&) = delete;
  ~SerializableInstance() { release(); }

  // Takes over object (may be null); the object held before is deleted.
  void reset(Object* object);
  Object* getObject() const { return object; }

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  Object* object = nullptr;

 private:
  void release();
};

// From JSON text (the object that text declares, or null for the empty text) and nothing
// else.
template <>
Status GenericDescriptor<SerializableInstance, Empty>::set(const Instance& destination, const Instance& source) const;
