#pragma once
// The descriptor of ListSet<T>, one per item type: a sorted array without two equal items,
// reached by index and by a text key. Items of a set are never replaced in place; they come
// in as copies of free items (newInstance hands one out, addInstance stores a copy of it)
// and the free item stays the caller's, who deletes it with the item descriptor.
//
// The key of a set of links is the target's name; the key of a set of records is a record
// read from the key text, compared by the record's own order.
#include "framework/reflection/ItemSetDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "system/containers/ListSet.h"

template <class T>
class ListSetDescriptor : public ItemSetDescriptor<ListSet<T>, T> {
  using Base = ItemSetDescriptor<ListSet<T>, T>;

 public:
  using typename Base::SetType;
  using ListSetEnumerable = typename Base::SetEnumerable;
  using Base::Base;

  // Stores a copy of item at its sorted place unless an equal item is there, tells the
  // field's insert callback about the stored item and returns it. item stays the caller's.
  // Null for a null item or a field of another type: nothing is inserted.
  void* addInstance(const Field* field, void* owner, void* item) const override {
    SetType* items = this->template valueAt<SetType>(field, owner);
    if (!items || !item) return nullptr;
    T* stored = items->insertItem(*static_cast<const T*>(item));
    field->onInsert(Instance(items, this), Instance(stored, this->child));
    return stored;
  }

  // Inserts a copy of an item of the item type unless an equal one is there; false for a
  // foreign set or item.
  bool addListItemInstance(const Instance& set, Instance& item) const override {
    SetType* items = this->template ownValue<SetType>(set);
    if (!items || !this->isItem(item)) return false;
    items->insertItem(*item.get<T>());
    return true;
  }

  bool getListItemInstance(const Instance& set, int index, Instance& item) const override {
    return this->itemAt(this->template ownValue<SetType>(set), index, item);
  }

  Status removeIndex(const Field* field, void* owner, int index) const override {
    SetType* items = this->template valueAt<SetType>(field, owner);
    if (!items || index < 0 || index >= items->getCount()) return STATUS_FAILURE;
    items->removeItemAt(index);
    return STATUS_SUCCESS;
  }

  bool getInstanceItem(const Field* field, void* owner, const String& key, Instance& item) const override {
    SetType* items = this->template valueAt<SetType>(field, owner);
    Integer at = items ? findKey(*items, key) : -1;
    if (at < 0) return false;
    item.set(items->getIterator(at), this->child);
    return true;
  }

  Status removeItem(const Field* field, void* owner, const String& key) override {
    SetType* items = this->template valueAt<SetType>(field, owner);
    Integer at = items ? findKey(*items, key) : -1;
    if (at < 0) return STATUS_FAILURE;
    items->removeItemAt(at);
    return STATUS_SUCCESS;
  }

 private:
  // The index of the item the key text names, or -1.
  static Integer findKey(const SetType& items, const String& keyText) {
    if constexpr (std::is_base_of_v<LinkNode, T>) {
      // By the target's name (its full path, as names compare); an empty link never comes
      // before the key. The key's full path is made once, not a Name per comparison.
      const Name::PathKey key(keyText);
      Integer lo = 0, hi = items.getCount();
      while (lo < hi) {
        Integer mid = (lo + hi) / 2;
        const T& at = items.getItem(mid);
        if (at.getHook() && key.compareWith(at.getName()) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo < items.getCount() && key.compareWith(items.getItem(lo).getName()) == 0 ? lo : -1;
    } else {
      String text = Base::keyText(keyText);
      T key;
      readValueText(text, key);
      Integer at = items.findIndexOf(key);
      return at >= 0 ? at : -1;
    }
  }
};

// "ListSet<" + the item descriptor's class name + ">". Null, and nothing made, while the
// item descriptor cannot be made.
template <class T>
struct DescriptorHelper<ListSet<T>> {
  static const Descriptor* getDescriptor() {
    const Descriptor* cached = UniqueDescriptorCache<ListSetDescriptor<T>>::instance.load(std::memory_order_acquire);
    if (cached) return cached;
    const Descriptor* item = DescriptorHelper<T>::getDescriptor();
    return item ? getUniqueDescriptor<ListSetDescriptor<T>>(Descriptor::makeName("ListSet", item, nullptr)) : nullptr;
  }
};
