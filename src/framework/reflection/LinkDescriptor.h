#pragma once
// Descriptors of references to other items, and the link descriptor template: Link<T> is
// described as a link whose child type "link" is T's class descriptor. A link has no text
// or binary form through its descriptor.
#include "framework/reflection/Descriptors.h"

// The base of every descriptor whose values refer to another item.
class ReferencedItemBaseDescriptor : public Descriptor {
 public:
  ReferencedItemBaseDescriptor(const String& name, const Descriptor* child) : Descriptor(name), child(child) {}
  // Points the value at owner at the item at instance.
  virtual void setInstance(void*, void*) const {}
  // The referenced item with its own descriptor, or the null instance.
  virtual Instance getReferencedItem(void*) const { return Instance(); }

  const Descriptor* child;
};

class LinkBasedDescriptor : public ReferencedItemBaseDescriptor {
 public:
  using ReferencedItemBaseDescriptor::ReferencedItemBaseDescriptor;
  bool isLink() const override { return true; }
};

template <class T>
class LinkDescriptor : public LinkBasedDescriptor {
 public:
  explicit LinkDescriptor(const String& name) : LinkBasedDescriptor(name, T::getClassDescriptor()) {
    addChildType("link", child);
  }

  // A free link; null when the storage is refused.
  void* createInstance() const override { return new (std::nothrow) Link<T>(); }
  // Off its target's ring, then freed.
  void deleteInstance(void* instance) const override { delete static_cast<Link<T>*>(instance); }

  void setInstance(void* owner, void* instance) const override {
    if (owner) static_cast<Link<T>*>(owner)->set(static_cast<const T*>(instance));
  }
  Instance getReferencedItem(void* instance) const override {
    T* target = instance ? static_cast<Link<T>*>(instance)->edit() : nullptr;
    return target ? Instance(target, target->getDescriptor()) : Instance();
  }

  // Into another Link<T> (takes the target, keeps its own owner) or into a T pointer (the
  // target when it is a T, else null); anything else is refused.
  Status get(const Instance& instance, const Instance& value) const override {
    if (!instance.instance || !value.instance || !value.descriptor) return STATUS_FAILURE;
    const Link<T>* link = instance.get<Link<T>>();
    if (value.descriptor->isADescriptor(DescriptorHelper<Link<T>>::getDescriptor())) {
      if (value.instance != instance.instance) value.get<Link<T>>()->set(*link);
      return STATUS_SUCCESS;
    }
    if (value.descriptor->isADescriptor(T::getClassDescriptor())) {
      T* target = link->edit();
      const Descriptor* own = target ? target->getDescriptor() : nullptr;
      *static_cast<T**>(value.instance) = own && own->isADescriptor(T::getClassDescriptor()) ? target : nullptr;
      return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
  }
  // From an object of T or of a class derived from T.
  Status set(const Instance& instance, const Instance& value) const override {
    if (!instance.instance || !value.descriptor || !value.descriptor->isADescriptor(T::getClassDescriptor()))
      return STATUS_FAILURE;
    setInstance(instance.instance, value.instance);
    return STATUS_SUCCESS;
  }
};

template <class T>
struct DescriptorHelper<Link<T>> {
  static const Descriptor* getDescriptor() {
    const Descriptor* cached = UniqueDescriptorCache<LinkDescriptor<T>>::instance.load(std::memory_order_acquire);
    if (cached) return cached;
    const Descriptor* target = T::getClassDescriptor();
    return getUniqueDescriptor<LinkDescriptor<T>>(Descriptor::makeName("Link", target, nullptr));
  }
};
