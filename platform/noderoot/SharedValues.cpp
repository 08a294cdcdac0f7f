#include "SharedValues.h"

#include "framework/reflection/MethodBinding.h"
#include "system/core/Log.h"

SharedValues::SharedValues() { transient = true; }

SharedValues::SharedValues(const SharedValues& other) : Object(other) { *this = other; }

SharedValues& SharedValues::operator=(const SharedValues& other) {
  if (&other == this) return *this;
  Object::operator=(other);
  other.lock.acquire();
  ListMap<String, String> copied(other.values);
  other.lock.release();
  lock.acquire();
  values = copied;
  lock.release();
  return *this;
}

Status SharedValues::setValue(const String& name, const String& value) {
  if (name.isEmpty() || name.getCount() > kMaxNameLength || value.getCount() > kMaxValueLength) {
    Log::warning("shared_values: setValue refused (name of %0 bytes, value of %1 bytes)", name.getCount(),
                 value.getCount());
    return STATUS_FAILURE;
  }
  lock.acquire();
  const bool full = values.getCount() >= kMaxValues && !values.hasItem(name);
  if (!full) values[name] = value;
  lock.release();
  if (full) {
    Log::warning("shared_values: setValue %0 refused: %1 values held", name, kMaxValues);
    return STATUS_FAILURE;
  }
  Log::debug("shared_values: setValue %0", name);
  return STATUS_SUCCESS;
}

Status SharedValues::getValue(const String& name, String* value, bool* found) {
  if (!value || !found) return STATUS_FAILURE;
  lock.acquire();
  auto item = values.findItem(name);
  *found = item != values.getEnd();
  if (*found) *value = item->value;
  lock.release();
  // One line per query: the log shows how often a waiting process asked.
  Log::debug("shared_values: getValue %0 %1", name, *found ? "found" : "missing");
  return STATUS_SUCCESS;
}

const Descriptor* SharedValues::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SharedValues::getClassDescriptor() {
  return ClassDescriptorBuilder<SharedValues, Object>::build("SharedValues", [](auto& b) {
    MethodBuilder set;
    set.create(&SharedValues::setValue);
    b.descriptor().addMethod("setValue", set);
    MethodBuilder get;
    get.create(&SharedValues::getValue);
    b.descriptor().addMethod("getValue", get);
  });
}
