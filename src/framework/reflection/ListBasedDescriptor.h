#pragma once
// Descriptors of containers whose items are reached by index (lists) or by a key written as
// text (sets and maps), and of fixed-size vectors. isArray answering true is the one test
// that a descriptor is a ListBasedDescriptor: generic code then reads child as the item
// descriptor and calls these operations. The bases answer neutrally (nothing opened, found or removed).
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

 protected:
  // The container an instance addresses, when the instance is of this type; else null.
  template <class C>
  C* ownValue(const Instance& value) const {
    return value.instance && value.descriptor && value.descriptor->isADescriptor(this) ? value.get<C>() : nullptr;
  }
  // The container held by field in owner, when field is of this type; else null.
  template <class C>
  C* valueAt(const Field* field, void* owner) const {
    if (!field || !owner || !field->getType() || !field->getType()->isADescriptor(this)) return nullptr;
    return static_cast<C*>(field->getInstance(owner));
  }
  // The instance is an item of the item type.
  bool isItem(const Instance& item) const {
    return item.instance && item.descriptor && child && item.descriptor->isADescriptor(child);
  }
  // Item index of a container with list-like indexing, with the item descriptor.
  template <class C>
  bool itemAt(C* items, int index, Instance& item) const {
    if (!items || index < 0 || index >= items->getCount()) return false;
    item.set(items->getIterator(index), child);
    return true;
  }
};

// Yields {item address, item descriptor} for each item of a container C of items T, in its
// storage order. Made from a container instance, it walks the container only when the
// instance is of C's registered type (else nothing); the descriptors make it directly.
template <class C, class T>
class ContainerEnumerable : public InstanceList::InstancesEnumerable {
 public:
  using InstancesEnumerable::InstancesEnumerable;
  explicit ContainerEnumerable(const Instance& container)
      : InstancesEnumerable(nullptr, 0, 0, DescriptorHelper<T>::getDescriptor()) {
    const Descriptor* own = DescriptorHelper<C>::getDescriptor();
    if (!own || !container.instance || !container.descriptor || !container.descriptor->isADescriptor(own)) return;
    C* items = container.get<C>();
    i = reinterpret_cast<char*>(items->getBegin());
    end = i + items->getCount() * Integer(sizeof(T));
    next = Integer(sizeof(T));
  }
};

// The one-line text of a container into a String destination: "[", each item's text with
// one blank between items, "]". Any other destination is refused (-1). The text is sized once,
// from the lengths sizeItem knows (0 where it does not), written into a String of its own and
// then handed to the destination, which may be one of the items.
template <class Items, class SizeItem, class WriteItem>
Status writeItemsText(const Instance& destination, const Items& items, SizeItem sizeItem, WriteItem writeItem) {
  if (!destination.instance || !destination.descriptor || !destination.descriptor->isADescriptor(getStringDescriptor()))
    return STATUS_FAILURE;
  U64 size = 3;  // the brackets and the NUL
  for (const auto& item : items) size += U64(sizeItem(item)) + 1;
  String text;
  if (size <= U64(ListBase<char>::maxCount)) text.setCapacity(Integer(size));
  text.append('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) text.append(' ');
    first = false;
    writeItem(item, text);
  }
  text.append(']');
  destination.get<String>()->swap(text);
  return STATUS_SUCCESS;
}

// The tokens of a bracketed one-line text "[a b c]": false, and no token, unless the text
// itself begins with "[" and ends with "]" (no blank skipped); the inner text is split by
// String::parseList.
inline bool isBracketedText(const String& text) {
  Integer n = text.getCount();
  return n >= 2 && text.get()[0] == '[' && text.get()[n - 1] == ']';
}
inline bool readBracketedTokens(const String& text, List<String>& tokens) {
  if (!isBracketedText(text)) return false;
  String::parseList(text.get() + 1, text.getCount() - 2, tokens);
  return true;
}

class KeyBasedListBasedDescriptor : public ListBasedDescriptor {
 public:
  using ListBasedDescriptor::ListBasedDescriptor;
  bool isKeyBased() const override { return true; }
  virtual bool getInstanceItem(const Field*, void*, const String&, Instance&) const { return false; }
  virtual Status removeItem(const Field*, void*, const String&) { return STATUS_FAILURE; }
};

// Fixed-size vectors: a type whose descriptor has the one registered "BaseVector" among its
// ancestors is split over its elements by the data-exchange layer.
class BaseVectorDescriptor : public Descriptor {
 public:
  explicit BaseVectorDescriptor(const String& name) : Descriptor(name) {}
  virtual int getVectorSize() const { return -1; }
  virtual const Descriptor* getVectorItemDescriptor() const { return nullptr; }

  // The registered base, made once.
  static const Descriptor* getBase() { return getUniqueDescriptor<BaseVectorDescriptor>("BaseVector"); }
};
