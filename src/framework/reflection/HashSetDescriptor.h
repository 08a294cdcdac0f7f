#pragma once
// The descriptor of HashSet<T>: a key-based container whose items are enumerated and
// reached by position in storage order, found by a text key, inserted as copies and
// written as "[item item ...]". Removals through the descriptor are refused (the set's
// owner removes its own entries), and so is reaching an item by list position.
#include "framework/reflection/ItemSetDescriptor.h"
#include "system/containers/HashSet.h"

template <class T>
class HashSetDescriptor : public ItemSetDescriptor<HashSet<T>, T> {
  using Base = ItemSetDescriptor<HashSet<T>, T>;

 public:
  using typename Base::SetType;
  using HashSetEnumerable = typename Base::SetEnumerable;
  using Base::Base;

  // Stores item with the set's insertion (an equal stored item takes its value) and returns
  // the stored item; item stays the caller's. Null, and nothing stored, for a null item.
  void* addInstance(const Field* field, void* owner, void* item) const override {
    SetType* items = this->template valueAt<SetType>(field, owner);
    if (!items || !item) return nullptr;
    return &items->insertItem(*static_cast<const T*>(item));
  }

  bool getInstanceItem(const Field* field, void* owner, const String& key, Instance& item) const override {
    SetType* items = this->template valueAt<SetType>(field, owner);
    if (!items) return false;
    auto found = findText(*items, key);
    if (found == items->getEnd()) return false;
    item.set(found, this->child);
    return true;
  }

 private:
  // Through the traits' key made once from the text when they have one, else through the
  // text as the "String" type reads it.
  static auto findText(SetType& items, const String& key) {
    if constexpr (requires { typename HashSetTraits<T>::TextKey; }) {
      const typename HashSetTraits<T>::TextKey textKey(key);
      return items.findItem(textKey);
    } else {
      return items.findItem(Base::keyText(key));
    }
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
