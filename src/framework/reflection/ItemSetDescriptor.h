#pragma once
// What the descriptors of the set containers (ListSet, HashSet) share: a key-based
// container of items held by value, created and deleted, enumerated in its own order,
// copied whole, written as "[item item ...]" and read from a bracketed text whose tokens
// become items inserted in order (the set's insertion deciding about equal ones). A set
// opens no item in place: newInstance hands out a free item made by the item descriptor,
// which the caller owns and frees with the item descriptor's deleteInstance after giving a
// copy of it to addInstance.
#include <new>

#include "framework/reflection/ListBasedDescriptor.h"
#include "framework/reflection/ValueText.h"

template <class S, class T>
class ItemSetDescriptor : public KeyBasedListBasedDescriptor {
 public:
  using SetType = S;
  using SetEnumerable = ContainerEnumerable<S, T>;

  explicit ItemSetDescriptor(const String& name) : KeyBasedListBasedDescriptor(name) {
    child = DescriptorHelper<T>::getDescriptor();
    addChildType("item", child);
  }

  void* createInstance() const override { return new (std::nothrow) SetType(); }
  void deleteInstance(void* instance) const override { delete static_cast<SetType*>(instance); }
  MemSize getTypeSize() const override { return sizeof(SetType); }

  // The items in the set's order; an instance of any other type enumerates nothing.
  void getEnumerable(StoredEnumerator<Instance>& enumerator, const Instance& set) const override {
    SetType* items = ownValue<SetType>(set);
    enumerator.create<SetEnumerable>(items ? items->getBegin() : nullptr, items ? items->getCount() : 0,
                                     Integer(sizeof(T)), child);
  }

  // Into another set of this type (copied) or into a String (the text form). Any other
  // destination is left as it was, and that is no failure.
  Status get(const Instance& source, const Instance& destination) const override {
    SetType* items = ownValue<SetType>(source);
    if (!items || !destination.instance || !destination.descriptor) return STATUS_SUCCESS;
    if (destination.descriptor->isADescriptor(this)) {
      destination.get<SetType>()->set(*items);
      return STATUS_SUCCESS;
    }
    if (destination.descriptor->isADescriptor(getStringDescriptor()))
      writeItemsText(
          destination, *items, [](const T& item) { return itemTextSize(item); },
          [](const T& item, String& text) { appendItemText(item, text); });
    return STATUS_SUCCESS;
  }

  // From another set of this type (copied) or from a bracketed text, which replaces every
  // item (a token that does not convert still gives a default item). Anything else is
  // refused and the set is unchanged.
  Status set(const Instance& destination, const Instance& source) const override {
    SetType* items = ownValue<SetType>(destination);
    if (!items || !source.instance || !source.descriptor) return STATUS_FAILURE;
    if (source.descriptor->isADescriptor(this)) {
      items->set(*source.get<SetType>());
      return STATUS_SUCCESS;
    }
    if (!source.descriptor->isADescriptor(getStringDescriptor())) return STATUS_FAILURE;
    List<String> tokens;
    if (!readBracketedTokens(*source.get<String>(), tokens)) return STATUS_FAILURE;
    SetType made;
    for (const String& token : tokens) {
      T item;
      readValueText(token, item);
      made.insertItem(item);
    }
    items->swap(made);
    return STATUS_SUCCESS;
  }

  void* newInstance(const Field* field, void* owner) const override { return newInstance(field, owner, -1); }
  // A free default item outside the set, owned by the caller; null when the item type makes
  // none. The set is not touched.
  void* newInstance(const Field*, void*, int) const override { return child ? child->createInstance() : nullptr; }

  bool getInstanceIndex(const Field* field, void* owner, int index, Instance& item) const override {
    return itemAt(valueAt<SetType>(field, owner), index, item);
  }

 protected:
  // A key text as the "String" type reads it.
  static String keyText(const String& key) {
    String text;
    getStringDescriptor()->set(Instance(&text, getStringDescriptor()),
                               Instance(const_cast<String*>(&key), getStringDescriptor()));
    return text;
  }
};
