#pragma once
// Field callbacks bound to a member function of the reflected class C over a value type T.
// Each callback takes the holding instance's address as a C without checking it: the field
// belongs to C's descriptor or to a subclass's.
#include "framework/reflection/Descriptor.h"

// Reads a field through Status C::member(T&): the member fills a temporary that is then
// stored into the target, converted to the target's type where that differs.
template <class T, class C>
class TypedGetter : public Getter {
 public:
  using CallType = Status (C::*)(T&);
  explicit TypedGetter(CallType member) : callback(member) {}

  // The member's -1, -1 for a target without descriptor, else the store's status.
  Status get(const Instance& object, const Instance& target) const override {
    T value{};
    if ((static_cast<C*>(object.instance)->*callback)(value) == STATUS_FAILURE) return STATUS_FAILURE;
    if (!target.descriptor) return STATUS_FAILURE;
    return target.descriptor->set(target, Instance(&value, DescriptorHelper<T>::getDescriptor()));
  }

 protected:
  Getter* do_clone() const override { return new TypedGetter(callback); }

 private:
  CallType callback;
};

// Writes a field through Status C::member(T const&) after converting the source into a T;
// a source that T's descriptor cannot read gives -1 and the member does not run.
template <class T, class C>
class TypedSetter : public Setter {
 public:
  using CallType = Status (C::*)(const T&);
  explicit TypedSetter(CallType member) : callback(member) {}

  Status set(const Instance& object, const Instance& source) const override {
    const Descriptor* type = DescriptorHelper<T>::getDescriptor();
    if (!type) return STATUS_FAILURE;
    T value{};
    if (type->set(Instance(&value, type), source) == STATUS_FAILURE) return STATUS_FAILURE;
    return (static_cast<C*>(object.instance)->*callback)(value);
  }

 protected:
  Setter* do_clone() const override { return new TypedSetter(callback); }

 private:
  CallType callback;
};

// Hands the source, which must hold a T, to Status C::member(T const&) unconverted (the
// insert path hands over the new list item itself).
template <class T, class C>
class AlreadyTypedSetter : public Setter {
 public:
  using CallType = Status (C::*)(const T&);
  explicit AlreadyTypedSetter(CallType member) : callback(member) {}

  Status set(const Instance& object, const Instance& source) const override {
    return (static_cast<C*>(object.instance)->*callback)(*static_cast<const T*>(source.instance));
  }

 protected:
  Setter* do_clone() const override { return new AlreadyTypedSetter(callback); }

 private:
  CallType callback;
};

// Judges a proposed value, which must be a T, through InfoStatus C::member(T const&) const.
template <class T, class C>
class TypedValidatorMethod : public Validator {
 public:
  using CallType = InfoStatus (C::*)(const T&) const;
  explicit TypedValidatorMethod(CallType member) : callback(member) {}

  InfoStatus validate(const Instance& object, const Instance& value) const override {
    return (static_cast<const C*>(object.instance)->*callback)(*static_cast<const T*>(value.instance));
  }

 protected:
  Validator* do_clone() const override { return new TypedValidatorMethod(callback); }

 private:
  CallType callback;
};

template <class T, class C>
void Field::setCustomGetter(Status (C::*member)(T&)) {
  setCustomGetter(new TypedGetter<T, C>(member));
}
