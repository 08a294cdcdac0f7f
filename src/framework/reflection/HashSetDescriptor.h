#pragma once
// HashSet<T>, as far as the reflection kernel walks it: a key-based container whose items
// are enumerated and reached by position in storage order, found by a text key, and
// written as "[item item ...]". Removals are refused; insertion and reading from text
// belong to the set descriptor layer.
#include "framework/reflection/ListBasedDescriptor.h"
#include "system/HashSet.h"

template <class T>
class HashSetDescriptor : public KeyBasedListBasedDescriptor {
 public:
  using SetType = HashSet<T>;
  explicit HashSetDescriptor(const String& name) : KeyBasedListBasedDescriptor(name) {
    child = DescriptorHelper<T>::getDescriptor();
    addChildType("item", child);
  }
  void* createInstance() const override { return new (std::nothrow) SetType(); }
  void deleteInstance(void* instance) const override { delete static_cast<SetType*>(instance); }
  MemSize getTypeSize() const override { return sizeof(SetType); }

  void getEnumerable(StoredEnumerator<Instance>& enumerator, const Instance& set) const override {
    if (!set.instance) return;
    SetType* items = set.get<SetType>();
    enumerator.create<InstanceList::InstancesEnumerable>(items->getBegin(), items->getCount(), Integer(sizeof(T)),
                                                         child);
  }
  bool getInstanceIndex(const Field* field, void* owner, int index, Instance& item) const override {
    SetType* items = at(field, owner);
    if (!items || index < 0 || index >= items->getCount()) return false;
    item.set(items->getIterator(index), child);
    return true;
  }
  bool getInstanceItem(const Field* field, void* owner, String key, Instance& item) const override {
    SetType* items = at(field, owner);
    if (!items) return false;
    auto found = items->findItem(key);
    if (found == items->getEnd()) return false;
    item.set(found, child);
    return true;
  }

  // Into a String: "[", the items' texts in storage order separated by one blank, "]".
  Status get(const Instance& source, const Instance& destination) const override {
    if (!source.instance) return STATUS_FAILURE;
    return writeItemsText(destination, *source.get<SetType>(),
                          [](const T& item, String& text) { valueToString(item, text); });
  }

 private:
  static SetType* at(const Field* field, void* owner) {
    if (!field || !owner) return nullptr;
    return static_cast<SetType*>(field->getInstance(owner));
  }
};

template <class T>
struct DescriptorHelper<HashSet<T>> {
  static const Descriptor* getDescriptor() {
    using D = HashSetDescriptor<T>;
    const Descriptor* cached = UniqueDescriptorCache<D>::instance.load(std::memory_order_acquire);
    return cached ? cached : getUniqueDescriptor<D>(Descriptor::makeName<T>("HashSet"));
  }
};
