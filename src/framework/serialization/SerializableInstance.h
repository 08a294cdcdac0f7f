#pragma once
// Carries one object of the tree as a value (a method argument given as JSON text). The
// wrapper owns the object it holds: destroying the wrapper takes the object out of its root
// and deletes it, with the other objects its text made that the held object links to.
#include "framework/reflection/GenericDescriptor.h"
#include "system/containers/List.h"

class SerializableInstance {
 public:
  SerializableInstance() = default;
  // Two wrappers would both delete one object: a wrapper is never copied.
  SerializableInstance(const SerializableInstance&) = delete;
  SerializableInstance& operator=(const SerializableInstance&) = delete;
  ~SerializableInstance() { release(); }

  // Takes over object (may be null); the object held before is deleted.
  void reset(Object* object);
  // Holds the object the JSON text declares (null for the empty text); -1 when none could be
  // loaded. What the wrapper held before is deleted either way.
  Status setFromJson(const String& text);
  Object* getObject() const { return object; }

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  Object* object = nullptr;

 private:
  void release();

  // The objects the text made beside the held one, reached only through links: nobody else
  // owns them.
  List<Object*> companions;
};

// From JSON text (the object that text declares, or null for the empty text) and nothing
// else.
template <>
Status GenericDescriptor<SerializableInstance, Empty>::set(const Instance& destination, const Instance& source) const;
