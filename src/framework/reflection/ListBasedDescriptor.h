#pragma once
// Descriptors of containers whose items are reached by index (lists) or by a key written as
// text (sets and maps). isArray answering true is the one test that a descriptor is a
// ListBasedDescriptor: generic code then reads child as the item descriptor and calls these
// operations. The bases answer neutrally (nothing opened, found or removed).
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/InstanceList.h"

class ListBasedDescriptor : public Descriptor {
 public:
  explicit ListBasedDescriptor(const String& name) : Descriptor(name) {}
  bool isArray() const override { return true; }

  virtual void* newInstance(const Field*, void*) const { return nullptr; }
  virtual void* newInstance(const Field*, void*, int) const { return nullptr; }
  virtual void* addInstance(const Field*, void*, void*) const { return nullptr; }
  virtual bool addListItemInstance(const Instance&, Instance&) const { return false; }
  // Item index of the container value list: false when the index is outside it.
  virtual bool getListItemInstance(const Instance&, int, Instance&) const { return false; }
  virtual Status setListItemInstance(const Instance&, int, const Instance&) const { return STATUS_FAILURE; }
  virtual bool getInstanceIndex(const Field*, void*, int, Instance&) const { return false; }
  virtual Status removeIndex(const Field*, void*, int) const { return STATUS_FAILURE; }
  virtual bool isKeyBased() const { return false; }

  // The descriptor of one item.
  const Descriptor* child = nullptr;
};

// The one-line text of a container into a String destination: "[", each item's text with
// one blank between items, "]". Any other destination is refused (-1).
template <class Items, class WriteItem>
Status writeItemsText(const Instance& destination, const Items& items, WriteItem writeItem) {
  if (!destination.instance || !destination.descriptor || !destination.descriptor->isADescriptor(getStringDescriptor()))
    return STATUS_FAILURE;
  String text("[");
  bool first = true;
  for (const auto& item : items) {
    if (!first) text.append(" ");
    first = false;
    writeItem(item, text);
  }
  text.append("]");
  *destination.get<String>() = text;
  return STATUS_SUCCESS;
}

class KeyBasedListBasedDescriptor : public ListBasedDescriptor {
 public:
  using ListBasedDescriptor::ListBasedDescriptor;
  bool isKeyBased() const override { return true; }
  virtual bool getInstanceItem(const Field*, void*, String, Instance&) const { return false; }
  virtual Status removeItem(const Field*, void*, String) { return STATUS_FAILURE; }
};

// List<T>, as far as the reflection kernel walks it: items by index and in order. Item
// insertion, removal and the text form belong to the list descriptor layer.
template <class T>
class ListDescriptor : public ListBasedDescriptor {
 public:
  using ListType = List<T>;
  explicit ListDescriptor(const String& name) : ListBasedDescriptor(name) {
    child = DescriptorHelper<T>::getDescriptor();
    addChildType("item", child);
  }
  void* createInstance() const override { return new (std::nothrow) ListType(); }
  void deleteInstance(void* instance) const override { delete static_cast<ListType*>(instance); }
  MemSize getTypeSize() const override { return sizeof(ListType); }
  void getEnumerable(StoredEnumerator<Instance>& enumerator, const Instance& list) const override {
    if (!list.instance) return;
    ListType* items = list.get<ListType>();
    enumerator.create<InstanceList::InstancesEnumerable>(items->get(), items->getCount(), Integer(sizeof(T)), child);
  }
  bool getListItemInstance(const Instance& list, int index, Instance& item) const override {
    if (!list.instance || index < 0 || index >= list.get<ListType>()->getCount()) return false;
    item.set(list.get<ListType>()->get(index), child);
    return true;
  }
};

template <class T>
struct DescriptorHelper<List<T>> {
  static const Descriptor* getDescriptor() {
    const Descriptor* cached = UniqueDescriptorCache<ListDescriptor<T>>::instance.load(std::memory_order_acquire);
    return cached ? cached : getUniqueDescriptor<ListDescriptor<T>>(Descriptor::makeName<T>("List"));
  }
};
