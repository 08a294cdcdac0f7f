#pragma once
// The class descriptor of a reflected class T: creates, deletes and copies instances of T
// for callers that do not know T, and reads or writes a whole instance as text. One per
// class, made by the class's getClassDescriptor through ClassDescriptorBuilder.
#include <concepts>
#include <new>
#include <type_traits>

#include "framework/reflection/Descriptors.h"
#include "framework/reflection/SerializerSeam.h"

// Per-class policies that the template reads; specialise for a class that differs.
template <class T>
struct DescriptorTraits {
  // Whether set copies an instance source with T's copy assignment.
  static constexpr bool copyable = std::is_copy_assignable_v<T>;
  // Whether outside input (a type named in a document or request) may create a T.
  static constexpr bool remoteCreatable = true;
};

template <class T, class Outer = Empty>
class GenericDescriptor : public Descriptor {
 public:
  GenericDescriptor(const String& name, const Descriptor* superclass) : Descriptor(name, superclass) {}
  GenericDescriptor() = default;

  // A value-initialised T (members without a constructor of their own start zeroed); null
  // when the storage is refused, and then nothing is constructed. An over-aligned T gets
  // storage of its alignment, which the aligned delete of deleteInstance gives back.
  void* createInstance() const override {
    // A class with an allocation of its own (a labelled tracked one) is made through it, so
    // that the class's own delete in deleteInstance gives the storage back where it came from.
    if constexpr (requires { T::operator new(sizeof(T)); }) {
      return new T();
    } else {
      void* storage = nullptr;
      if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        storage = ::operator new(sizeof(T), std::align_val_t(alignof(T)), std::nothrow);
      else
        storage = ::operator new(sizeof(T), std::nothrow);
      if (!storage) return nullptr;
      return new (storage) T();
    }
  }

  // By kind of T: an object of the tree leaves its root and every link to it is reset
  // before its virtual destructor runs; other classes are destroyed and freed.
  void deleteInstance(void* instance) const override {
    if (!instance) return;
    T* item = static_cast<T*>(instance);
    if constexpr (std::is_base_of_v<Object, T>) item->unregisterFromRoot();
    delete item;
  }

  Status getValue(const Field*, void*, String&) const override { return STATUS_FAILURE; }
  Status setValue(const Field*, void*, const String&) const override { return STATUS_FAILURE; }

  // Text destinations receive the instance's text; nothing else is a destination.
  Status get(const Instance& source, const Instance& destination) const override {
    const Descriptor* text = getStringDescriptor();
    if (!destination.descriptor || !destination.instance || !destination.descriptor->isADescriptor(text))
      return STATUS_FAILURE;
    String* out = destination.get<String>();
    if (!source.instance) {
      out->setEmpty();
      return STATUS_SUCCESS;
    }
    String encoded;
    if (instanceToString(Instance(source.instance, typeOf(source.instance)), encoded) == STATUS_FAILURE)
      return STATUS_FAILURE;
    *out = encoded;
    return STATUS_SUCCESS;
  }

  // From text (decoded; an empty text changes nothing) or from an instance of T or of a
  // class derived from T (T's copy assignment; the derived part is ignored).
  Status set(const Instance& destination, const Instance& source) const override {
    const Descriptor* text = getStringDescriptor();
    if (!source.descriptor || !source.instance) return STATUS_FAILURE;
    if (source.descriptor->isADescriptor(text)) {
      const String& value = *source.get<String>();
      if (value.isEmpty()) return STATUS_SUCCESS;
      if (!destination.instance) return STATUS_FAILURE;
      return SerializerSeam::load(value, Instance(destination.instance, typeOf(destination.instance)));
    }
    const Descriptor* mine = DescriptorHelper<T>::getDescriptor();
    if (!mine || !source.descriptor->isADescriptor(mine) || !destination.instance) return STATUS_FAILURE;
    if constexpr (DescriptorTraits<T>::copyable) {
      T* to = destination.get<T>();
      const T* from = source.get<T>();
      if (to != from) *to = *from;
      return STATUS_SUCCESS;
    } else {
      return STATUS_FAILURE;
    }
  }

  bool isGenericDescriptor() const override { return true; }

 private:
  // The instance's own descriptor when T has a virtual one (objects of the tree, and the
  // reference-counted classes that name their concrete class), else T's class descriptor.
  const Descriptor* typeOf(void* instance) const {
    if constexpr (std::is_polymorphic_v<T> && requires(const T* t) {
                    { t->getDescriptor() } -> std::convertible_to<const Descriptor*>;
                  })
      return static_cast<T*>(instance)->getDescriptor();
    else
      return DescriptorHelper<T>::getDescriptor();
  }
};

// The shared part of every class's getClassDescriptor. A class writes
//   const Descriptor* C::getClassDescriptor() {
//     return ClassDescriptorBuilder<C, Base>::build("C", [](auto& b) { b.field("x", &C::x); });
//   }
// build returns the cached descriptor, or one registered under the name elsewhere (used as
// it is), or makes, registers and fills a new one. Only the first caller fills it; fields
// whose types refer back to C find the descriptor being built.
template <class T, class Parent = Empty, class Outer = Empty>
class ClassDescriptorBuilder {
 public:
  using DescriptorType = GenericDescriptor<T, Outer>;

  template <class Fill>
  static const Descriptor* build(const char* givenName, Fill fill, bool structure = true) {
    const Descriptor* cached = cache.load(std::memory_order_acquire);
    if (cached) return cached;
    ScopedLock hold(Descriptors::getLock());
    cached = cache.load(std::memory_order_relaxed);
    if (cached) return cached;
    if (building) return building;
    const Descriptor* super = Parent::getClassDescriptor();
    String name = registeredName(givenName);
    if (Descriptor* found = Descriptors::get(name)) {
      cache.store(found, std::memory_order_release);
      return found;
    }
    void* storage = ::operator new(sizeof(DescriptorType), std::nothrow);
    if (!storage) return nullptr;
    DescriptorType* made = new (storage) DescriptorType(name, super);
    building = made;
    made->structureType = structure;
    made->remoteCreatable = DescriptorTraits<T>::remoteCreatable;
    ClassDescriptorBuilder builder(made);
    fill(builder);
    made->consolidateFields();
    building = nullptr;
    cache.store(made, std::memory_order_release);
    return made;
  }

  // A field stored in member (of T or of a base of T).
  template <class M, class C>
  Field* field(const String& name, M C::*member) {
    return target->addFieldOfType(name, DescriptorHelper<M>::getDescriptor(), memberOffset<T>(member));
  }
  // A field without storage of its own, read and written through callbacks.
  template <class M>
  Field* virtualField(const String& name) {
    Field* f = target->addFieldOfType(name, DescriptorHelper<M>::getDescriptor(), 0);
    f->isVirtual = true;
    return f;
  }
  Descriptor& descriptor() { return *target; }

  // A nested class is registered under the outer class's name, "::" and its own name; a
  // given name that already starts so is used unchanged (lookup and registration use the
  // same name).
  static String registeredName(const char* givenName) {
    String name(givenName);
    const Descriptor* outer = Outer::getClassDescriptor();
    if (!outer) return name;
    String prefix = outer->getClassName();
    prefix.append("::");
    if (name.beginsWith(prefix)) return name;
    prefix.append(name);
    return prefix;
  }

 private:
  explicit ClassDescriptorBuilder(Descriptor* target) : target(target) {}
  Descriptor* target;
  static inline std::atomic<const Descriptor*> cache{nullptr};
  // The descriptor being filled, seen only by the thread that holds the creation lock.
  static inline const Descriptor* building = nullptr;
};
