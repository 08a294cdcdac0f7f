#pragma once
// The descriptor of List<T>, one per item type: creates and deletes lists, enumerates them,
// opens, reaches, overwrites and removes items by index, copies whole lists and converts
// them to and from the one-line text "[a b c]". Items are held by value; their text is that
// of appendValueText/readValueText (System conversions for values, the item descriptor for
// structures, maps and links).
//
// Copies of a list copy each item with T's copy constructor; the list storage relocates
// items with T's move constructor, so an item that owns something keeps it when the list
// grows and a copy owns a copy of its own.
#include <new>

#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/ValueText.h"

template <class T>
class ListDescriptor : public ListBasedDescriptor {
 public:
  using ListType = List<T>;
  // Also made from a list instance (List<String> and List<Name> enumerate that way).
  using ListEnumerable = ContainerEnumerable<ListType, T>;

  explicit ListDescriptor(const String& name) : ListBasedDescriptor(name) {
    child = DescriptorHelper<T>::getDescriptor();
    addChildType("item", child);
  }

  // A new, empty list owned by the caller; null when the storage is refused.
  void* createInstance() const override { return new (std::nothrow) ListType(); }
  void deleteInstance(void* instance) const override { delete static_cast<ListType*>(instance); }
  MemSize getTypeSize() const override { return sizeof(ListType); }

  // The items of a list of this type; an instance of any other type enumerates nothing.
  void getEnumerable(StoredEnumerator<Instance>& enumerator, const Instance& list) const override {
    ListType* items = ownList(list);
    enumerator.create<ListEnumerable>(items ? items->get() : nullptr, items ? items->getCount() : 0,
                                      Integer(sizeof(T)), child);
  }

  // Into another list of this type (copied) or into a String (the text form); else -1.
  Status get(const Instance& source, const Instance& destination) const override {
    ListType* items = ownList(source);
    if (!items || !destination.instance || !destination.descriptor) return STATUS_FAILURE;
    if (destination.descriptor->isADescriptor(this)) {
      destination.get<ListType>()->set(*items);
      return STATUS_SUCCESS;
    }
    return writeItemsText(
        destination, *items, [](const T& item) { return itemTextSize(item); },
        [](const T& item, String& text) { appendItemText(item, text); });
  }

  // From another list of this type (copied) or from a bracketed text, which replaces every
  // item (a token that does not convert still gives an item); anything else is refused and
  // the list is unchanged.
  Status set(const Instance& destination, const Instance& source) const override {
    ListType* items = ownList(destination);
    if (!items || !source.instance || !source.descriptor) return STATUS_FAILURE;
    if (source.descriptor->isADescriptor(this)) {
      items->set(*source.get<ListType>());
      return STATUS_SUCCESS;
    }
    if (!source.descriptor->isADescriptor(getStringDescriptor())) return STATUS_FAILURE;
    const String& text = *source.get<String>();
    if constexpr (std::is_same_v<T, String>) {
      // A text item is its token as it stands, written over the item that was there.
      if (!isBracketedText(text)) return STATUS_FAILURE;
      String::parseListInto(text.get() + 1, text.getCount() - 2, *items);
      return STATUS_SUCCESS;
    }
    List<String> tokens;
    if (!readBracketedTokens(text, tokens)) return STATUS_FAILURE;
    ListType made;
    made.setCapacity(tokens.getCount());
    for (const String& token : tokens) {
      T* item = new (made.moreItems(made.getEnd(), 1)) T();
      readValueText(token, *item);
    }
    items->swap(made);
    return STATUS_SUCCESS;
  }

  void* newInstance(const Field* field, void* owner) const override { return newInstance(field, owner, -1); }

  // A default item inserted before index when 0 <= index < count, else appended.
  void* newInstance(const Field* field, void* owner, int index) const override {
    ListType* items = listAt(field, owner);
    if (!items) return nullptr;
    Integer at = Natural(index) < Natural(items->getCount()) ? index : items->getCount();
    T* slot = items->moreItems(items->getBegin() + at, 1);
    return slot ? new (slot) T() : nullptr;
  }

  // Tells the field's insert callback about an item already in the list.
  void* addInstance(const Field* field, void* owner, void* item) const override {
    if (field)
      field->onInsert(Instance(owner, owner ? this : nullptr),
                      Instance(item, item ? descriptorOfValue(*static_cast<T*>(item)) : nullptr));
    return item;
  }

  // Appends a copy of an item of the item type; false for a foreign list or item.
  bool addListItemInstance(const Instance& list, Instance& item) const override {
    ListType* items = ownList(list);
    if (!items || !isItem(item)) return false;
    items->pushBackItem(*item.get<T>());
    return true;
  }

  bool getListItemInstance(const Instance& list, int index, Instance& item) const override {
    return itemAt(ownList(list), index, item);
  }

  // Writes the item at index through the item descriptor, whatever that accepts.
  Status setListItemInstance(const Instance& list, int index, const Instance& value) const override {
    Instance item;
    if (!itemAt(ownList(list), index, item)) return STATUS_FAILURE;
    if (child) child->set(Instance(item.instance, child), value);
    return STATUS_SUCCESS;
  }

  bool getInstanceIndex(const Field* field, void* owner, int index, Instance& item) const override {
    return itemAt(listAt(field, owner), index, item);
  }

  // Destroys the item at index; the later items move down.
  Status removeIndex(const Field* field, void* owner, int index) const override {
    ListType* items = listAt(field, owner);
    if (!items || !items->isValid(index)) return STATUS_FAILURE;
    items->removeItemAt(index);
    return STATUS_SUCCESS;
  }

 protected:
  ListType* ownList(const Instance& list) const { return ownValue<ListType>(list); }
  ListType* listAt(const Field* field, void* owner) const { return valueAt<ListType>(field, owner); }
};

// "List<" + the item descriptor's class name + ">". Null, and nothing made, while the item
// descriptor cannot be made.
template <class T>
struct DescriptorHelper<List<T>> {
  static const Descriptor* getDescriptor() {
    const Descriptor* cached = UniqueDescriptorCache<ListDescriptor<T>>::instance.load(std::memory_order_acquire);
    if (cached) return cached;
    const Descriptor* item = DescriptorHelper<T>::getDescriptor();
    return item ? getUniqueDescriptor<ListDescriptor<T>>(Descriptor::makeName("List", item, nullptr)) : nullptr;
  }
};
