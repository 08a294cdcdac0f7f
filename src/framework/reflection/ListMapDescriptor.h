#pragma once
// Sorted maps keyed by String, as far as the reflection kernel's own fields need them: the
// type is named and recognised as a map, its key and value types are its child types, and
// its text form lists the keys. Enumeration, item access and the full text form belong to
// the map descriptor layer that replaces this one.
#include "framework/reflection/Descriptors.h"

template <class K, class V>
class ListMapDescriptor : public Descriptor {
 public:
  using MapType = ListMap<K, V>;
  explicit ListMapDescriptor(const String& name) : Descriptor(name) {
    addChildType("key", DescriptorHelper<K>::getDescriptor());
    addChildType("value", DescriptorHelper<V>::getDescriptor());
  }
  bool isArray() const override { return true; }
  bool isMapArray() const override { return true; }
  MemSize getTypeSize() const override { return sizeof(MapType); }
  // "[key key ...]" into a String.
  Status get(const Instance& source, const Instance& destination) const override {
    if (!source.instance || !destination.instance || !destination.descriptor ||
        !destination.descriptor->isADescriptor(getStringDescriptor()))
      return STATUS_FAILURE;
    String text("[");
    bool first = true;
    for (const auto& pair : *source.get<MapType>()) {
      if (!first) text.append(" ");
      first = false;
      valueToString(pair.index, text);
    }
    text.append("]");
    *destination.get<String>() = text;
    return STATUS_SUCCESS;
  }
};

template <class V>
struct DescriptorHelper<ListMap<String, V>> {
  static const Descriptor* getDescriptor() {
    using D = ListMapDescriptor<String, V>;
    const Descriptor* cached = UniqueDescriptorCache<D>::instance.load(std::memory_order_acquire);
    if (cached) return cached;
    return getUniqueDescriptor<D>(Descriptor::makeName<String, V>("ListMap"));
  }
};

// Pair<K,V> with its fields "key" and "value" and the child types of the same roles. The
// value transfers and binary forms belong to the pair descriptor layer.
template <class K, class V>
class PairDescriptor : public Descriptor {
 public:
  using PairType = Pair<K, V>;
  explicit PairDescriptor(const String& name) : Descriptor(name) {
    addFieldOfType("key", DescriptorHelper<K>::getDescriptor(), memberOffset<PairType>(&PairType::index));
    addFieldOfType("value", DescriptorHelper<V>::getDescriptor(), memberOffset<PairType>(&PairType::value));
    addChildType("key", DescriptorHelper<K>::getDescriptor());
    addChildType("value", DescriptorHelper<V>::getDescriptor());
  }
  MemSize getTypeSize() const override { return sizeof(PairType); }
};
