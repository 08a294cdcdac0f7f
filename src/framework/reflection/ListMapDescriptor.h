#pragma once
// Pairs and sorted maps, as far as the reflection kernel needs them: a pair is described
// with its fields "key" and "value"; a map is a key-based container whose items are pairs,
// found by key and enumerated in key order, and its text form lists the keys. Value
// transfers, binary forms, insertion and the full text form belong to the pair and map
// descriptor layer that replaces this one.
#include "framework/reflection/ListBasedDescriptor.h"

// The pair descriptors' own operations.
class PairBaseDescriptor : public Descriptor {
 public:
  explicit PairBaseDescriptor(const String& name) : Descriptor(name) {}
  // value := {the pair's value member, the value descriptor}; false for a null pair.
  virtual bool getValueInstance(const Instance&, Instance&) const { return false; }

  // The field of the value member.
  const Field* field_value = nullptr;
};

template <class K, class V>
class PairDescriptor : public PairBaseDescriptor {
 public:
  using PairType = Pair<K, V>;
  explicit PairDescriptor(const String& name) : PairBaseDescriptor(name) {
    addFieldOfType("key", DescriptorHelper<K>::getDescriptor(), memberOffset<PairType>(&PairType::index));
    addFieldOfType("value", DescriptorHelper<V>::getDescriptor(), memberOffset<PairType>(&PairType::value));
    addChildType("key", DescriptorHelper<K>::getDescriptor());
    addChildType("value", DescriptorHelper<V>::getDescriptor());
    // Taken once both fields are in: the map does not move afterwards.
    field_value = getField("value");
  }
  MemSize getTypeSize() const override { return sizeof(PairType); }
  bool getValueInstance(const Instance& pair, Instance& value) const override {
    if (!pair.instance) return false;
    value.set(&pair.get<PairType>()->value, DescriptorHelper<V>::getDescriptor());
    return true;
  }
};

template <class K, class V>
struct DescriptorHelper<Pair<K, V>> {
  static const Descriptor* getDescriptor() {
    using D = PairDescriptor<K, V>;
    const Descriptor* cached = UniqueDescriptorCache<D>::instance.load(std::memory_order_acquire);
    return cached ? cached : getUniqueDescriptor<D>(Descriptor::makeName<K, V>("Pair"));
  }
};

class ListMapBaseDescriptor : public KeyBasedListBasedDescriptor {
 public:
  using KeyBasedListBasedDescriptor::KeyBasedListBasedDescriptor;
  using KeyBasedListBasedDescriptor::getInstanceItem;
  bool isMapArray() const override { return true; }
  // The pair under key (the address of a key value): item := {the pair, the pair
  // descriptor}; false when absent.
  virtual bool getInstanceItem(const Instance&, const void*, Instance&) const { return false; }
  // The item descriptor as the pair descriptor it is (child, typed); null when none.
  const PairBaseDescriptor* getPairDescriptor() const { return pairDescriptor; }

 protected:
  const PairBaseDescriptor* pairDescriptor = nullptr;
};

template <class K, class V>
class ListMapDescriptor : public ListMapBaseDescriptor {
 public:
  using MapType = ListMap<K, V>;
  explicit ListMapDescriptor(const String& name) : ListMapBaseDescriptor(name) {
    pairDescriptor = static_cast<const PairBaseDescriptor*>(DescriptorHelper<Pair<K, V>>::getDescriptor());
    child = pairDescriptor;
    addChildType("key", DescriptorHelper<K>::getDescriptor());
    addChildType("value", DescriptorHelper<V>::getDescriptor());
  }
  MemSize getTypeSize() const override { return sizeof(MapType); }
  void getEnumerable(StoredEnumerator<Instance>& enumerator, const Instance& map) const override {
    if (!map.instance) return;
    MapType* items = map.get<MapType>();
    enumerator.create<InstanceList::InstancesEnumerable>(items->getBegin(), items->getCount(),
                                                         Integer(sizeof(Pair<K, V>)), child);
  }
  bool getListItemInstance(const Instance& map, int index, Instance& item) const override {
    if (!map.instance || index < 0 || index >= map.get<MapType>()->getCount()) return false;
    item.set(map.get<MapType>()->getBegin() + index, child);
    return true;
  }
  bool getInstanceItem(const Instance& map, const void* key, Instance& item) const override {
    if (!map.instance || !key) return false;
    auto found = map.get<MapType>()->findItem(*static_cast<const K*>(key));
    if (found == map.get<MapType>()->getEnd()) return false;
    item.set(found, child);
    return true;
  }
  // "[key key ...]" into a String.
  Status get(const Instance& source, const Instance& destination) const override {
    if (!source.instance) return STATUS_FAILURE;
    return writeItemsText(destination, *source.get<MapType>(),
                          [](const Pair<K, V>& pair, String& text) { valueToString(pair.index, text); });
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
