#pragma once
// The object "shared_values" that the node-root program adds under its root with
// --shared-values: named texts that the processes of the machine share. Any caller may set or
// read any name; names, values and their number are bounded, so that a peer cannot make the
// program grow without limit.
#include "framework/object/Object.h"
#include "framework/reflection/GenericDescriptor.h"
#include "system/containers/ListMap.h"
#include "system/threads/Lock.h"

class SharedValues : public Object {
 public:
  static constexpr Integer kMaxNameLength = 1024;
  static constexpr Integer kMaxValueLength = 4096;
  static constexpr Integer kMaxValues = 4096;

  SharedValues();
  SharedValues(const SharedValues& other);
  SharedValues& operator=(const SharedValues& other);

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // Stores value under name, replacing what was there; -1 when the name is empty or too long,
  // the value too long, or the name new and the map full.
  Status setValue(const String& name, const String& value);
  // found tells whether a value is stored under name; value receives it when it is. -1 only
  // without somewhere to write the outputs.
  Status getValue(const String& name, String* value, bool* found);

 private:
  ListMap<String, String> values;
  mutable Mutex lock;
};
