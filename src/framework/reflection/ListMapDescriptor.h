#pragma once
// The descriptor of the sorted map ListMap<K,V>: a key-based container whose items are its
// pairs (typed by the Pair<K,V> descriptor), reached by position in key order or by a key,
// inserted from a free pair, removed, copied, and converted to and from the one-line text
// "[k v k v]". A map never calls its field's insert callback.
#include "framework/reflection/ListBasedDescriptor.h"
#include "framework/reflection/PairDescriptor.h"

class ListMapBaseDescriptor : public KeyBasedListBasedDescriptor {
 public:
  using KeyBasedListBasedDescriptor::KeyBasedListBasedDescriptor;
  using KeyBasedListBasedDescriptor::getInstanceItem;
  bool isMapArray() const override { return true; }
  // The pair under key (the address of a key value) in the map itself: item := {the pair,
  // the pair descriptor}; false when absent.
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
  using PairType = Pair<K, V>;

  explicit ListMapDescriptor(const String& name) : ListMapBaseDescriptor(name) {
    pairDescriptor = static_cast<const PairBaseDescriptor*>(DescriptorHelper<PairType>::getDescriptor());
    child = pairDescriptor;
    addChildType("key", DescriptorHelper<K>::getDescriptor());
    addChildType("value", DescriptorHelper<V>::getDescriptor());
  }

  void* createInstance() const override { return new (std::nothrow) MapType(); }
  void deleteInstance(void* map) const override { delete static_cast<MapType*>(map); }
  MemSize getTypeSize() const override { return sizeof(MapType); }

  // The pairs in key order; an instance of any other type enumerates nothing.
  void getEnumerable(StoredEnumerator<Instance>& enumerator, const Instance& map) const override {
    MapType* items = ownMap(map);
    enumerator.create<InstanceList::InstancesEnumerable>(items ? items->getBegin() : nullptr,
                                                         items ? items->getCount() : 0, Integer(sizeof(PairType)),
                                                         child);
  }

  // A free pair from the pair descriptor, for the caller to fill, hand to addInstance and
  // delete through the pair descriptor; the map is not touched.
  void* newInstance(const Field* field, void* owner) const override { return newInstance(field, owner, -1); }
  void* newInstance(const Field*, void*, int) const override { return child ? child->createInstance() : nullptr; }

  // Inserts a copy of pair unless its key is present (the stored value then stays); the
  // stored pair of that key. pair itself stays the caller's.
  void* addInstance(const Field* field, void* owner, void* pair) const override {
    MapType* items = mapAt(field, owner);
    if (!items || !pair) return nullptr;
    return items->insertItem(*static_cast<const PairType*>(pair));
  }

  bool getInstanceIndex(const Field* field, void* owner, int index, Instance& item) const override {
    MapType* items = mapAt(field, owner);
    if (!items || Natural(index) >= Natural(items->getCount())) return false;
    item.set(items->getIterator(index), child);
    return true;
  }
  bool getInstanceItem(const Field* field, void* owner, const String& keyText, Instance& item) const override {
    K key{};
    return found(mapAt(field, owner), keyFromText(keyText, key), item);
  }
  bool getInstanceItem(const Instance& map, const void* key, Instance& item) const override {
    return key && found(ownMap(map), *static_cast<const K*>(key), item);
  }

  Status removeIndex(const Field* field, void* owner, int index) const override {
    MapType* items = mapAt(field, owner);
    if (!items || Natural(index) >= Natural(items->getCount())) return STATUS_FAILURE;
    items->removeItemAt(index);
    return STATUS_SUCCESS;
  }
  Status removeItem(const Field* field, void* owner, const String& keyText) override {
    MapType* items = mapAt(field, owner);
    K key{};
    Integer at = items ? items->findIndexOf(keyFromText(keyText, key)) : -1;
    if (at < 0) return STATUS_FAILURE;
    items->removeItemAt(at);
    return STATUS_SUCCESS;
  }

  // Into a map of this type (copied) or a String ("[k v k v]"); any other destination is
  // left alone (0).
  Status get(const Instance& source, const Instance& destination) const override {
    MapType* items = ownMap(source);
    if (!items || !destination.instance || !destination.descriptor) return STATUS_FAILURE;
    if (destination.descriptor->isADescriptor(this)) {
      destination.get<MapType>()->set(*items);
      return STATUS_SUCCESS;
    }
    if (!destination.descriptor->isADescriptor(getStringDescriptor())) return STATUS_SUCCESS;
    // Quoted where needed, as the list's items are: a blank or an empty text is one token.
    return writeItemsText(
        destination, *items,
        [](const PairType& pair) { return itemTextSize(pair.index) + 1 + itemTextSize(pair.value); },
        [](const PairType& pair, String& text) {
          appendItemText(pair.index, text);
          text.append(' ');
          appendItemText(pair.value, text);
        });
  }

  // From a map of this type (copied) or a bracketed text of key/value tokens, which replaces
  // the whole map (a repeated key keeps its first value). A text that is not bracketed, or
  // whose last key has no value, is refused and the map is unchanged.
  Status set(const Instance& destination, const Instance& source) const override {
    MapType* items = ownMap(destination);
    if (!items || !source.instance || !source.descriptor) return STATUS_FAILURE;
    if (source.descriptor->isADescriptor(this)) {
      items->set(*source.get<MapType>());
      return STATUS_SUCCESS;
    }
    if (!source.descriptor->isADescriptor(getStringDescriptor())) return STATUS_FAILURE;
    List<String> tokens;
    if (!readBracketedTokens(*source.get<String>(), tokens) || tokens.getCount() % 2) return STATUS_FAILURE;
    MapType made;
    for (Integer k = 0; k < tokens.getCount(); k += 2) {
      PairType pair;
      if constexpr (std::is_arithmetic_v<V>) pair.value = V();
      if constexpr (!std::is_class_v<K>) pair.index = K();  // a class key is default-made already
      takeValueText(tokens[k], pair.index);
      takeValueText(tokens[k + 1], pair.value);
      made.insertItem(std::move(pair));
    }
    items->swap(made);
    return STATUS_SUCCESS;
  }

 private:
  MapType* ownMap(const Instance& map) const {
    return map.instance && map.descriptor && map.descriptor->isADescriptor(this) ? map.get<MapType>() : nullptr;
  }
  MapType* mapAt(const Field* field, void* owner) const {
    if (!field || !owner || !field->getType() || !field->getType()->isADescriptor(this)) return nullptr;
    return static_cast<MapType*>(field->getInstance(owner));
  }
  // The key's own descriptor sets it from the text; its verdict is not looked at.
  static const K& keyFromText(const String& text, K& key) {
    const Descriptor* type = DescriptorHelper<K>::getDescriptor();
    if (type) type->set(Instance(&key, type), Instance(const_cast<String*>(&text), getStringDescriptor()));
    return key;
  }
  bool found(MapType* items, const K& key, Instance& item) const {
    if (!items) return false;
    auto at = items->findItem(key);
    if (at == items->getEnd()) return false;
    item.set(at, child);
    return true;
  }
};

// "ListMap<" + key class name + "," + value class name + ">", the key's descriptor made first.
// Null, and nothing made, while an element or the pair descriptor cannot be made.
template <class V>
struct DescriptorHelper<ListMap<String, V>> {
  static const Descriptor* getDescriptor() {
    using D = ListMapDescriptor<String, V>;
    const Descriptor* cached = UniqueDescriptorCache<D>::instance.load(std::memory_order_acquire);
    if (cached) return cached;
    const Descriptor* key = DescriptorHelper<String>::getDescriptor();
    const Descriptor* value = DescriptorHelper<V>::getDescriptor();
    if (!key || !value || !DescriptorHelper<Pair<String, V>>::getDescriptor()) return nullptr;
    return getUniqueDescriptor<D>(Descriptor::makeName("ListMap", key, value));
  }
};
