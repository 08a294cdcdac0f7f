#pragma once
// Owned polymorphic items: a field of type UniquePtr<T> owns one item of T or of a class
// derived from T. Its descriptor hands the item out with the item's own descriptor (paths
// and serializers reach the concrete class), takes over items that decoders create, and
// has no value form of its own. Also the base descriptor of large-array types.
#include "framework/reflection/LinkDescriptor.h"
#include "system/containers/UniquePtr.h"

class UniquePtrBaseDescriptor : public ReferencedItemBaseDescriptor {
 public:
  UniquePtrBaseDescriptor(const String& name, const Descriptor* item) : ReferencedItemBaseDescriptor(name, item) {}
  bool isPolymorphicItem() const override { return true; }
};

template <class T>
class UniquePtrDescriptor : public UniquePtrBaseDescriptor {
 public:
  using PointerType = UniquePtr<T>;
  explicit UniquePtrDescriptor(const String& name) : UniquePtrBaseDescriptor(name, T::getClassDescriptor()) {
    addChildType("item", child);
  }

  // The held item with the descriptor it reports, or the null instance when empty.
  Instance getReferencedItem(void* value) const override {
    T* item = value ? static_cast<PointerType*>(value)->get() : nullptr;
    return item ? Instance(item, item->getDescriptor()) : Instance();
  }
  // Takes item over; the previous item is deleted unless it is item itself.
  void setInstance(void* value, void* item) const override {
    if (value) static_cast<PointerType*>(value)->reset(static_cast<T*>(item));
  }
  // An owned item is neither copied nor converted through its holder.
  Status get(const Instance&, const Instance&) const override { return STATUS_FAILURE; }
  Status set(const Instance&, const Instance&) const override { return STATUS_FAILURE; }
};

// A copy of an owned polymorphic item made through its concrete descriptor (a new instance
// of the item's own class, set from the item), for the copy of a record that owns one: the
// source keeps its item. Null for a null item or when the copy cannot be made.
template <class T>
T* cloneOwned(const T* item) {
  const Descriptor* type = item ? item->getDescriptor() : nullptr;
  void* made = type ? type->createInstance() : nullptr;
  if (!made) return nullptr;
  if (type->set(Instance(made, type), Instance(const_cast<T*>(item), type)) == STATUS_FAILURE) {
    type->deleteInstance(made);
    return nullptr;
  }
  return static_cast<T*>(made);
}

// "UniquePtr<class name of T>".
template <class T>
struct DescriptorHelper<UniquePtr<T>> {
  static const Descriptor* getDescriptor() {
    using D = UniquePtrDescriptor<T>;
    const Descriptor* cached = UniqueDescriptorCache<D>::instance.load(std::memory_order_acquire);
    if (cached) return cached;
    return getUniqueDescriptor<D>(Descriptor::makeName("UniquePtr", T::getClassDescriptor(), nullptr));
  }
};

namespace Vexa {

// The base of large-array descriptors, registered as "Vexa::BaseLargeArray": a descriptor
// that is one answers the descriptor of its items.
class BaseLargeArrayDescriptor : public Descriptor {
 public:
  explicit BaseLargeArrayDescriptor(const String& name) : Descriptor(name) {}
  virtual const Descriptor* getArrayItemDescriptor() const { return nullptr; }

  // The registered base, made once.
  static const Descriptor* getBase() { return getUniqueDescriptor<BaseLargeArrayDescriptor>("Vexa::BaseLargeArray"); }
};

}  // namespace Vexa
