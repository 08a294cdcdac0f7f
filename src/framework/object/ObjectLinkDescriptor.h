#pragma once
// The descriptor of a registry entry: an entry reads as the full name of the object it
// designates (empty when it designates none) and is never read from data, so a saved
// registry lists its objects' names and loading never fills a registry.
#include "framework/object/ObjectLink.h"
#include "framework/reflection/Descriptors.h"

namespace ObjectsInternal {

class ObjectLinkDescriptor : public Descriptor {
 public:
  explicit ObjectLinkDescriptor(const String& name) : Descriptor(name) {}
  MemSize getTypeSize() const override { return sizeof(ObjectLink); }
  // Into a String (or a class derived from it): the target's full name; else -1.
  Status get(const Instance& source, const Instance& destination) const override;
  // Entries cannot be read from data.
  Status set(const Instance&, const Instance&) const override { return STATUS_FAILURE; }
};

// The entry's text, appended; the number of characters appended.
int valueToString(const ObjectLink& entry, String& text);
// Always false: an entry is not read from text.
bool stringToValue(const String& text, ObjectLink& entry);

}  // namespace ObjectsInternal

template <>
struct DescriptorHelper<ObjectsInternal::ObjectLink> {
  static const Descriptor* getDescriptor() {
    using D = ObjectsInternal::ObjectLinkDescriptor;
    const Descriptor* cached = UniqueDescriptorCache<D>::instance.load(std::memory_order_acquire);
    return cached ? cached : getUniqueDescriptor<D>("ObjectsInternal::ObjectLink");
  }
};
